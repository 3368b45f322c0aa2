// Block storage, and the advice to the system on the memory of new blocks.
#include "block_storage.hpp"

#include <algorithm>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace draft2srt {

// ------------------------------------------------------------- memory

page_range whole_pages(std::uintptr_t at, std::size_t n, std::uintptr_t page) {
    return {(at + page - 1) & ~(page - 1), (at + n) & ~(page - 1)};
}

namespace {

constexpr std::uintptr_t small_page = 4096, huge_page = std::uintptr_t{1} << 21;

// The advice of madvise() that each step gives, or -1 where the system has
// none.
#if defined(__linux__) && defined(MADV_HUGEPAGE)
constexpr int huge_pages = MADV_HUGEPAGE;
#else
constexpr int huge_pages = -1;
#endif
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
constexpr int populate_write = MADV_POPULATE_WRITE;
#else
constexpr int populate_write = -1;
#endif

// Gives advice on the pages of r. Only a hint: a failure is of no concern.
void advise([[maybe_unused]] page_range r, [[maybe_unused]] int advice) {
#ifdef __linux__
    if (advice >= 0 && r.to > r.from) ::madvise(reinterpret_cast<void*>(r.from), r.to - r.from, advice);
#endif
}

std::uintptr_t address(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

}  // namespace

void map_in(void* p, std::size_t n) { advise(whole_pages(address(p), n, small_page), populate_write); }

block_advice advice_for_block(std::uintptr_t at, std::size_t capacity, std::size_t n) {
    const std::uintptr_t first_huge = whole_pages(at, n, huge_page).from;
    return {whole_pages(at, capacity, huge_page),
            whole_pages(at, std::min<std::uintptr_t>(n, first_huge - at), small_page)};
}

// ------------------------------------------------------------- text blocks

namespace {

// Gives a new, empty block room for n bytes, backed by huge pages where the
// system offers them, the small pages before them mapped in at once.
void reserve_block(std::string& block, std::size_t n) {
    block.reserve(n);
    const block_advice a = advice_for_block(address(block.data()), block.capacity(), n);
    advise(a.huge, huge_pages);
    advise(a.head, populate_write);
}

}  // namespace

std::string& text_blocks::room(std::size_t n) {
    if (!blocks_.empty() && blocks_.back().capacity() - blocks_.back().size() >= n) return blocks_.back();
    // Blocks grow from 64 KiB to 4 MiB, so a small text takes little and a
    // large one few blocks; a piece larger than that gets a block of its own.
    constexpr std::size_t first = std::size_t{1} << 16, largest = std::size_t{1} << 22;
    const std::size_t want = blocks_.empty() ? first : std::min(2 * blocks_.back().capacity(), largest);
    starts_.push_back(size());
    blocks_.emplace_back();
    reserve_block(blocks_.back(), std::max(want, n));
    return blocks_.back();
}

void text_blocks::truncate(std::size_t size) {
    if (blocks_.empty()) return;
    blocks_.back().resize(size - starts_.back());
}

void text_blocks::clear() {
    blocks_.clear();
    starts_.clear();
}

std::string_view text_blocks::slice(std::size_t from, std::size_t to) const {
    // The last block that begins at or before from (an emptied block may
    // begin where the next one does).
    const auto it = std::upper_bound(starts_.begin(), starts_.end(), from);
    const auto b = static_cast<std::size_t>(it - starts_.begin()) - 1;
    return std::string_view(blocks_[b]).substr(from - starts_[b], to - from);
}

}  // namespace draft2srt
