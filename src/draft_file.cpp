// The draft reader: the chunk loop (UTF-8 check, parser, byte-order mark and
// UTF-16 refusal) and the positions in its error messages. What is read from
// the document is the handler's (draft_handler.hpp).
#include "draft_file.hpp"

#include <boost/json/basic_parser_impl.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>

#ifdef __linux__
#include <sys/mman.h>
#endif

#include "draft_handler.hpp"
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

using draft_parser = json::basic_parser<draft_handler>;

// A source of the draft's bytes, read front to back in chunks. read() fills
// up to n bytes and returns how many; 0 at the end.
using chunk_reader = std::function<std::size_t(char*, std::size_t)>;
using reader_factory = std::function<chunk_reader()>;

bool json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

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

std::string parse_error_text(const json::error_code& ec) {
    switch (static_cast<json::error>(ec.value())) {
        case json::error::syntax: return "syntax error";
        case json::error::extra_data: return "unexpected text after the end of the document";
        case json::error::incomplete: return "the document ends too early (is the file cut short?)";
        case json::error::exponent_overflow: return "number with too large an exponent";
        case json::error::too_deep: return "nested deeper than 10000 levels";
        case json::error::illegal_leading_surrogate:
        case json::error::illegal_trailing_surrogate:
            return "\\u escape with an unpaired surrogate";
        case json::error::expected_hex_digit: return "\\u escape without four hex digits";
        default: return ec.message();
    }
}

// Re-reads the source with a fresh parser: all bytes before from in whole
// chunks, then from there on in pieces of step bytes. Returns the offset of
// the piece in which the error shows.
std::uint64_t narrow_parse_error(const reader_factory& open, std::uint64_t from, std::size_t step) {
    chunk_reader read = open();
    auto p = std::make_unique<draft_parser>(draft_parse_options());
    const std::unique_ptr<char[]> buf(new char[read_chunk_size]);  // no zero fill
    std::uint64_t at = 0;
    json::error_code ec;
    for (;;) {
        const std::size_t n = read(buf.get(), read_chunk_size);
        if (n == 0) {
            p->write_some(false, nullptr, 0, ec);
            return at;
        }
        std::size_t i = 0;
        if (at < from) {
            // The bytes before from parsed cleanly before.
            i = static_cast<std::size_t>(std::min<std::uint64_t>(n, from - at));
            p->write_some(true, buf.get(), i, ec);
            if (ec) return at;
        }
        for (; i < n; i += step) {
            const std::size_t k = std::min(step, n - i);
            p->write_some(true, buf.get() + i, k, ec);
            if (ec) return at + i;
        }
        at += n;
    }
}

// The offset of the byte at which a parse error shows, given the chunk in
// which it did: narrowed down in two more passes rather than one byte at a
// time through the whole chunk.
std::uint64_t locate_parse_error(const reader_factory& open, std::uint64_t chunk_start) {
    const std::uint64_t piece = narrow_parse_error(open, chunk_start, 4096);
    return narrow_parse_error(open, piece, 1);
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

draft_content parse_source(const reader_factory& open) {
    chunk_reader read = open();
    auto p = std::make_unique<draft_parser>(draft_parse_options());
    const std::unique_ptr<char[]> buf(new char[read_chunk_size]);  // no zero fill
    std::uint64_t at = 0;  // offset of buf[0] in the file
    bool first = true;
    utf8_checker check;
    json::error_code ec;

    auto syntax_failure = [&](std::uint64_t offset, const std::string& what) {
        const std::int64_t bad = first_invalid_utf8(open);
        if (bad >= 0) fail_utf8(bad);
        throw draft_error(draft_message(position_text(open, offset) + ": " + what));
    };
    // After the end of the document only white space may follow.
    auto only_space = [&](std::size_t from, std::size_t n) {
        for (std::size_t i = from; i < n; ++i) {
            if (!json_space(buf[i])) syntax_failure(at + i, parse_error_text(json::error::extra_data));
        }
    };

    for (;;) {
        std::size_t n = read(buf.get(), read_chunk_size);
        if (first) {
            first = false;
            // Keep reading until the byte-order-mark check has three bytes.
            while (n < 3) {
                const std::size_t more = read(buf.get() + n, read_chunk_size - n);
                if (more == 0) break;
                n += more;
            }
            if (n >= 3 && std::memcmp(buf.get(), "\xEF\xBB\xBF", 3) == 0) {
                throw draft_error(draft_message("begins with a byte-order mark (save it as UTF-8 without BOM)"));
            }
            if (looks_like_utf16(buf.get(), n)) {
                throw draft_error(draft_message("the file is UTF-16 text; save the draft as UTF-8"));
            }
            if (n == 0) throw draft_error(draft_message("the file is empty"));
        }
        if (n == 0) break;
        const std::int64_t bad = check.feed(buf.get(), n, at);
        if (bad >= 0) fail_utf8(bad);
        if (p->done()) {
            only_space(0, n);
        } else {
            const std::size_t used = p->write_some(true, buf.get(), n, ec);
            if (ec) syntax_failure(locate_parse_error(open, at), parse_error_text(ec));
            only_space(used, n);
        }
        at += n;
    }
    if (check.finish() >= 0) fail_utf8(check.finish());
    if (!p->done()) {
        p->write_some(false, nullptr, 0, ec);
        if (ec) syntax_failure(at, parse_error_text(ec));
    }
    return std::move(p->handler().out);
}

}  // namespace

draft_content parse_draft(std::string_view bytes) {
    return parse_source([bytes]() -> chunk_reader {
        std::size_t pos = 0;
        return [bytes, pos](char* dst, std::size_t n) mutable -> std::size_t {
            const std::size_t k = std::min(n, bytes.size() - pos);
            std::memcpy(dst, bytes.data() + pos, k);
            pos += k;
            return k;
        };
    });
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
    });
}

}  // namespace draft2srt
