// The draft reader: the chunk loop (UTF-8 check, parser, byte-order mark and
// UTF-16 refusal) and the positions in its error messages. What is read from
// the document is the handler's (draft_handler.hpp).
#include "draft_file.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#ifdef __linux__
#include <sys/mman.h>
#endif

#include "draft_handler.hpp"
#include "json_reader.hpp"
#include "file_io.hpp"
#include "utf8.hpp"

namespace draft2srt {

std::string draft_message(std::string_view what) {
    std::string s = draft_name;
    s += ": ";
    s += what;
    return s;
}

std::string entries(std::size_t n) { return std::to_string(n) + (n == 1 ? " entry" : " entries"); }

// ------------------------------------------------------------- memory

namespace {

// Asks for huge pages over the whole 2 MiB pages inside [p, p + n), before
// they are first written.
void advise_huge_pages([[maybe_unused]] char* p, [[maybe_unused]] std::size_t n) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t huge = std::uintptr_t{1} << 21;
    const std::uintptr_t from = (reinterpret_cast<std::uintptr_t>(p) + huge - 1) & ~(huge - 1);
    const std::uintptr_t to = (reinterpret_cast<std::uintptr_t>(p) + n) & ~(huge - 1);
    if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);  // only advice
#endif
}

// Maps in, with one call, the small pages of [p, p + n) that lie before
// the first whole 2 MiB page: they are written next, and taking them one
// fault at a time costs far more.
void populate_head([[maybe_unused]] char* p, [[maybe_unused]] std::size_t n) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    constexpr std::uintptr_t small = 4096, huge = std::uintptr_t{1} << 21;
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t from = (at + small - 1) & ~(small - 1);
    const std::uintptr_t to = std::min((at + huge - 1) & ~(huge - 1), (at + n) & ~(small - 1));
    if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);  // only a hint
#endif
}

}  // namespace

void map_in([[maybe_unused]] void* p, [[maybe_unused]] std::size_t n) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    constexpr std::uintptr_t small = 4096;
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t from = (at + small - 1) & ~(small - 1);
    const std::uintptr_t to = (at + n) & ~(small - 1);
    if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);  // only a hint
#endif
}

void reserve_more(std::string& s, std::size_t n) {
    if (s.capacity() - s.size() >= n) return;
    std::string t;
    t.reserve(std::max({s.size() + n, 2 * s.capacity(), std::size_t{1} << 16}));
    advise_huge_pages(t.data(), t.capacity());
    populate_head(t.data(), s.size() + n);
    t.append(s);
    s.swap(t);
}

// ------------------------------------------------------------- segments

namespace {

std::uint64_t time_bits(const time_value& v) {
    std::uint64_t b = 0;
    if (v.is_int) {
        b = static_cast<std::uint64_t>(v.i);
    } else {
        std::memcpy(&b, &v.d, sizeof b);
    }
    return b;
}

time_value time_from_bits(std::uint64_t b, bool real) {
    if (!real) return time_value::whole(static_cast<std::int64_t>(b));
    double d = 0.0;
    std::memcpy(&d, &b, sizeof d);
    return time_value::real(d);
}

}  // namespace

void draft_content::add_segment(const segment_span& s) {
    segment_times_.push_back({time_bits(s.start), time_bits(s.end)});
    segment_kinds_.push_back(static_cast<std::uint8_t>((s.start.is_int ? 0 : 1) | (s.end.is_int ? 0 : 2)));
}

segment_span draft_content::segment(std::size_t i) const {
    const std::uint8_t k = segment_kinds_[i];
    const stored_span& t = segment_times_[i];
    return {time_from_bits(t.start, (k & 1) != 0), time_from_bits(t.end, (k & 2) != 0)};
}

void draft_content::clear_segments() {
    segment_times_.clear();
    segment_kinds_.clear();
}

// ------------------------------------------------------------- the reader

namespace {

// A source of the draft's bytes, read front to back in chunks. read() fills
// up to n bytes and returns how many; 0 at the end.
using chunk_reader = std::function<std::size_t(char*, std::size_t)>;
using reader_factory = std::function<chunk_reader()>;

// Line and column (both from 1, the column counted in characters) of a byte
// offset, for a message.
std::string position_text(const reader_factory& open, std::uint64_t offset) {
    chunk_reader read = open();
    const std::unique_ptr<char[]> buf(new char[read_chunk_size]);  // no zero fill
    std::uint64_t line = 1, column = 1, at = 0;
    while (at < offset) {
        const std::size_t n = read(buf.get(), read_chunk_size);
        if (n == 0) break;
        for (std::size_t i = 0; i < n && at < offset; ++i, ++at) {
            const auto c = static_cast<unsigned char>(buf[i]);
            if (c == '\n') {
                ++line;
                column = 1;
            } else if ((c & 0xC0) != 0x80) {
                ++column;
            }
        }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// Offset of the first invalid UTF-8 sequence in the whole source, or -1.
std::int64_t first_invalid_utf8(const reader_factory& open) {
    chunk_reader read = open();
    const std::unique_ptr<char[]> buf(new char[read_chunk_size]);  // no zero fill
    utf8_checker check;
    std::uint64_t at = 0;
    for (;;) {
        const std::size_t n = read(buf.get(), read_chunk_size);
        if (n == 0) return check.finish();
        const std::int64_t bad = check.feed(buf.get(), n, at);
        if (bad >= 0) return bad;
        at += n;
    }
}

std::string parse_error_text(json_error e) {
    switch (e) {
        case json_error::syntax: return "syntax error";
        case json_error::extra_data: return "unexpected text after the end of the document";
        case json_error::incomplete: return "the document ends too early (is the file cut short?)";
        case json_error::exponent_overflow: return "number with too large an exponent";
        case json_error::too_deep: return "nested deeper than " + std::to_string(max_nesting) + " levels";
        case json_error::unpaired_surrogate: return "\\u escape with an unpaired surrogate";
        case json_error::expected_hex_digit: return "\\u escape without four hex digits";
        case json_error::none: break;
    }
    return "syntax error";
}

[[noreturn]] void fail_utf8(std::int64_t bad) {
    throw draft_error(draft_message("not valid UTF-8 at byte " + std::to_string(bad)));
}

// A byte-order mark of UTF-16, or the zero byte beside the first character
// that UTF-16 text of a JSON document has (JSON itself never holds one).
bool looks_like_utf16(const char* p, std::size_t n) {
    if (n < 2) return false;
    const auto a = static_cast<unsigned char>(p[0]), b = static_cast<unsigned char>(p[1]);
    if ((a == 0xFF && b == 0xFE) || (a == 0xFE && b == 0xFF)) return true;
    return (a == 0) != (b == 0);
}

// A chunk of the draft, in order, and the first byte in it (or carried into
// it) that is not UTF-8, or -1. Size 0 at the end, where bad tells whether
// the file ends inside a character.
struct checked_chunk {
    const char* data;
    std::size_t size;
    std::int64_t bad;
};

// The first chunk holds at least three bytes if the file does, for the
// byte-order-mark check.
std::size_t read_first(const chunk_reader& read, char* buf) {
    std::size_t n = read(buf, read_chunk_size);
    while (n < 3) {
        const std::size_t more = read(buf + n, read_chunk_size - n);
        if (more == 0) break;
        n += more;
    }
    return n;
}

// Reads and checks chunks in the caller's thread.
class direct_chunks {
public:
    explicit direct_chunks(const chunk_reader& read) : read_(read) {}

    checked_chunk next() {
        const std::size_t n = first_ ? read_first(read_, buf_.get()) : read_(buf_.get(), read_chunk_size);
        first_ = false;
        const std::int64_t bad = n == 0 ? check_.finish() : check_.feed(buf_.get(), n, at_);
        at_ += n;
        return {buf_.get(), n, bad};
    }

private:
    const chunk_reader& read_;
    const std::unique_ptr<char[]> buf_{new char[read_chunk_size]};  // no zero fill
    utf8_checker check_;
    std::uint64_t at_ = 0;
    bool first_ = true;
};

// Reads and checks chunks ahead on a thread of its own while the caller
// parses the ones before: reading and the UTF-8 check then cost the parse
// no time where a second core is free.
class chunks_ahead {
public:
    explicit chunks_ahead(const chunk_reader& read) : read_(read) {
        for (slot& s : slots_) s.buf.reset(new char[read_chunk_size]);  // no zero fill
        thread_ = std::thread([this] { run(); });
    }

    ~chunks_ahead() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    chunks_ahead(const chunks_ahead&) = delete;
    chunks_ahead& operator=(const chunks_ahead&) = delete;

    // The next chunk; it stays valid until the next call. Throws what
    // reading it threw.
    checked_chunk next() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (holding_) {
            ++taken_;  // the chunk handed out last may be filled again
            changed_.notify_all();
        }
        changed_.wait(lock, [this] { return filled_ > taken_; });
        holding_ = true;
        const slot& s = slots_[taken_ % slot_count];
        if (s.error) std::rethrow_exception(s.error);
        return {s.buf.get(), s.size, s.bad};
    }

private:
    static constexpr std::size_t slot_count = 4;

    struct slot {
        std::unique_ptr<char[]> buf;
        std::size_t size = 0;
        std::int64_t bad = -1;
        std::exception_ptr error;
    };

    void run() {
        utf8_checker check;
        std::uint64_t at = 0;
        for (std::size_t i = 0;; ++i) {
            {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [this] { return stop_ || filled_ - taken_ < slot_count; });
                if (stop_) return;
            }
            slot& s = slots_[i % slot_count];  // the caller is not reading it
            bool last = false;
            try {
                s.size = i == 0 ? read_first(read_, s.buf.get()) : read_(s.buf.get(), read_chunk_size);
                s.bad = s.size == 0 ? check.finish() : check.feed(s.buf.get(), s.size, at);
                at += s.size;
                last = s.size == 0 || s.bad >= 0;
            } catch (...) {
                s.error = std::current_exception();
                last = true;
            }
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                ++filled_;
            }
            changed_.notify_all();
            if (last) return;  // nothing after it is read
        }
    }

    const chunk_reader& read_;
    slot slots_[slot_count];
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t filled_ = 0, taken_ = 0;  // chunks filled, and handed out and done with
    bool holding_ = false;
    bool stop_ = false;
    std::thread thread_;
};

template <class Chunks>
draft_content parse_chunks(const reader_factory& open, Chunks& chunks) {
    draft_handler handler;
    json_reader<draft_handler> reader(handler, max_nesting);

    // A broken document: but bytes that are not UTF-8, anywhere in the file,
    // are the first thing to mend.
    auto syntax_failure = [&]() {
        const std::int64_t bad = first_invalid_utf8(open);
        if (bad >= 0) fail_utf8(bad);
        throw draft_error(draft_message(position_text(open, reader.error_offset()) + ": " +
                                        parse_error_text(reader.error())));
    };

    for (bool first = true;; first = false) {
        const checked_chunk c = chunks.next();
        if (first) {
            if (c.size >= 3 && std::memcmp(c.data, "\xEF\xBB\xBF", 3) == 0) {
                throw draft_error(draft_message("begins with a byte-order mark (save it as UTF-8 without BOM)"));
            }
            if (looks_like_utf16(c.data, c.size)) {
                throw draft_error(draft_message("the file is UTF-16 text; save the draft as UTF-8"));
            }
            if (c.size == 0) throw draft_error(draft_message("the file is empty"));
        }
        if (c.bad >= 0) fail_utf8(c.bad);
        if (c.size == 0) break;
        if (!reader.feed(c.data, c.size)) syntax_failure();
    }
    if (!reader.finish()) syntax_failure();
    return std::move(handler.out);
}

// Parses the source, read ahead on a second thread where one can be had.
draft_content parse_source(const reader_factory& open, bool ahead) {
    const chunk_reader read = open();
    std::unique_ptr<chunks_ahead> threaded;
    if (ahead) {
        try {
            threaded = std::make_unique<chunks_ahead>(read);
        } catch (const std::system_error&) {
            // no thread to be had: read in this one
        }
    }
    if (threaded) return parse_chunks(open, *threaded);
    direct_chunks direct(read);
    return parse_chunks(open, direct);
}

}  // namespace

draft_content parse_draft(std::string_view bytes) {
    return parse_source(
        [bytes]() -> chunk_reader {
        std::size_t pos = 0;
        return [bytes, pos](char* dst, std::size_t n) mutable -> std::size_t {
            const std::size_t k = std::min(n, bytes.size() - pos);
            std::memcpy(dst, bytes.data() + pos, k);
            pos += k;
            return k;
        };
        },
        false);  // in memory already: nothing to read ahead
}

namespace {

// The draft's wording of a failure to open or read it.
[[noreturn]] void fail_open(const open_error& e, const std::filesystem::path& path, const std::string& shown_dir) {
    switch (e.why) {
        case open_error::kind::not_found:
            throw draft_error(std::string(draft_name) + " not found in " + shown_dir +
                              ": run draft2srt in the project's folder");
        case open_error::kind::path_too_long:
            throw draft_error("the working folder's path is too long for this system (" +
                              std::to_string(path_text(path.parent_path()).size()) + " bytes)");
        default:
            throw draft_error(std::string("cannot read ") + draft_name + ": " + e.what());
    }
}

}  // namespace

draft_content read_draft(const std::filesystem::path& path, const std::string& shown_dir) {
    return parse_source([&]() -> chunk_reader {
        std::shared_ptr<input_file> file;
        try {
            file = std::make_shared<input_file>(path);
        } catch (const open_error& e) {
            fail_open(e, path, shown_dir);
        }
        return [file](char* dst, std::size_t n) {
            try {
                return file->read(dst, n);
            } catch (const io_error& e) {
                throw draft_error(std::string("cannot read ") + draft_name + ": " + e.what());
            }
        };
    }, true);
}

}  // namespace draft2srt
