// Storage that grows by blocks which never move: a list of values and a text.
// Growing either copies nothing and leaves no freed memory behind, and the
// memory of a new block is asked for in whole pages before it is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace draft2srt {

// Maps in the whole pages of [p, p + n) at once, before they are written:
// fresh memory otherwise costs a page fault every 4 KiB. Only a hint.
void map_in(void* p, std::size_t n);

// The whole pages of `page` bytes (a power of two) that lie inside
// [at, at + n): from..to, empty when to <= from.
struct page_range {
    std::uintptr_t from, to;
};
page_range whole_pages(std::uintptr_t at, std::size_t n, std::uintptr_t page);

// The advice on a new block of capacity bytes at `at`, its first n written
// next: huge pages over its whole 2 MiB pages, the small pages before them
// (within the n bytes) mapped in at once.
struct block_advice {
    page_range huge, head;
};
block_advice advice_for_block(std::uintptr_t at, std::size_t capacity, std::size_t n);

// A list that grows by blocks of a fixed size.
template <class T>
class block_list {
public:
    block_list() = default;
    block_list(const block_list& o) { append(o); }
    block_list& operator=(const block_list& o) {
        if (this != &o) {
            clear();
            append(o);
        }
        return *this;
    }
    block_list(block_list&&) noexcept = default;
    block_list& operator=(block_list&&) noexcept = default;
    ~block_list() = default;

    void push_back(const T& v) {
        if (size_ == blocks_.size() * block) {
            blocks_.emplace_back(new T[block]);               // no zero fill
            map_in(blocks_.back().get(), block * sizeof(T));  // it will be filled
        }
        blocks_[size_ / block][size_ % block] = v;
        ++size_;
    }
    const T& operator[](std::size_t i) const { return blocks_[i / block][i % block]; }
    std::size_t size() const { return size_; }
    void clear() {
        blocks_.clear();
        size_ = 0;
    }

private:
    static constexpr std::size_t block = 8192;

    void append(const block_list& o) {
        for (std::size_t i = 0; i < o.size_; ++i) push_back(o[i]);
    }

    std::vector<std::unique_ptr<T[]>> blocks_;
    std::size_t size_ = 0;
};

// Text kept in blocks that are filled in turn. A piece asked room for lies
// within one block.
class text_blocks {
public:
    // The block to append the next n bytes to, with room for them.
    std::string& room(std::size_t n);
    std::size_t size() const { return blocks_.empty() ? 0 : starts_.back() + blocks_.back().size(); }
    // Back to an earlier size within the last block (what was appended to it
    // since), or to nothing.
    void truncate(std::size_t size);
    void clear();
    // The text from..to, which lies within one block.
    std::string_view slice(std::size_t from, std::size_t to) const;
    const std::vector<std::string>& blocks() const { return blocks_; }

private:
    std::vector<std::string> blocks_;
    std::vector<std::size_t> starts_;  // where each block begins in the text
};

}  // namespace draft2srt
