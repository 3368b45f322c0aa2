#include "caption.hpp"

#include <cstring>

#include "json_reader.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace draft2srt {

namespace {

constexpr std::string_view open_mark = "000>";
constexpr std::string_view close_mark = "</size";

// Offset of the first "000>" in line, or npos. Styled content is full of
// zeros ("1.000000") and has few '>', so the '>' are looked for.
std::size_t find_open(std::string_view line) {
    std::size_t from = open_mark.size() - 1;
    while (from < line.size()) {
        const void* gt = std::memchr(line.data() + from, '>', line.size() - from);
        if (gt == nullptr) return std::string_view::npos;
        const std::size_t i = static_cast<std::size_t>(static_cast<const char*>(gt) - line.data());
        if (line.compare(i - 3, 3, "000") == 0) return i - 3;
        from = i + 1;
    }
    return std::string_view::npos;
}

}  // namespace

void append_caption(std::string& out, std::string_view content) {
    std::size_t pos = 0;
    const std::size_t n = content.size();
    while (pos < n) {
        const void* nl = std::memchr(content.data() + pos, '\n', n - pos);
        const std::size_t line_end =
            nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - content.data()) : n;
        const std::string_view line = content.substr(pos, line_end - pos);
        // On one line the leftmost "000>" opens the match and the greedy
        // capture runs to the last "</size"; after it the line holds no
        // further "</size", so a line gives at most one capture.
        const std::size_t a = find_open(line);
        if (a != std::string_view::npos) {
            const std::size_t b = line.rfind(close_mark);
            if (b != std::string_view::npos && b >= a + open_mark.size()) {
                out.append(line.substr(a + open_mark.size(), b - a - open_mark.size()));
            }
        }
        pos = line_end + 1;
    }
}

namespace {

// The first byte of [p, end) that is a or b; end if there is none.
inline const char* find_either(const char* p, const char* end, char a, char b) {
#if defined(__SSE2__)
    const __m128i va = _mm_set1_epi8(a), vb = _mm_set1_epi8(b);
    while (end - p >= 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(x, va), _mm_cmpeq_epi8(x, vb)));
        if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
        p += 16;
    }
#endif
    for (; p != end; ++p) {
        if (*p == a || *p == b) return p;
    }
    return end;
}

// The text of [from, to), escapes of one character decoded, to out.
void append_decoded(std::string& out, const char* from, const char* to) {
    for (;;) {
        const void* bs = std::memchr(from, '\\', static_cast<std::size_t>(to - from));
        if (bs == nullptr) break;
        const char* e = static_cast<const char*>(bs);
        out.append(from, static_cast<std::size_t>(e - from));
        out += json_detail::unescaped(e[1]);
        from = e + 2;
    }
    out.append(from, static_cast<std::size_t>(to - from));
}

}  // namespace

void append_caption_escaped(std::string& out, std::string_view text) {
    // Line by line, as append_caption, but the lines end at a "\n" escape:
    // the text holds no line feed of its own, and the bytes of the marks
    // ('0', '>', '<', "/size") stand for themselves, but for "\/". Each
    // backslash met in turn begins an escape of two bytes. The caption is
    // decoded only once it is cut.
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p != end) {
        const char* const line = p;
        const char* open = nullptr;   // just past the line's first "000>"
        const char* close = nullptr;  // the last "</size" after it
        // The first "000>" of the line.
        for (;;) {
            p = find_either(p, end, '>', '\\');
            if (p == end || *p == '\\') {
                if (p == end || p[1] == 'n') break;  // the line's end
                p += 2;
                continue;
            }
            ++p;
            if (p - line >= 4 && std::memcmp(p - 4, open_mark.data(), 3) == 0) {
                open = p;
                break;
            }
        }
        // The last "</size" after it, to the line's end.
        if (open != nullptr) {
            for (;;) {
                p = find_either(p, end, '<', '\\');
                if (p == end || *p == '\\') {
                    if (p == end || p[1] == 'n') break;
                    p += 2;
                    continue;
                }
                const auto left = static_cast<std::size_t>(end - p);
                if ((left >= 6 && std::memcmp(p + 1, "/size", 5) == 0) ||
                    (left >= 7 && std::memcmp(p + 1, "\\/size", 6) == 0)) {
                    close = p;
                }
                ++p;
            }
            if (close != nullptr) append_decoded(out, open, close);
        }
        if (p == end) break;
        p += 2;  // past the "\n"
    }
}

std::string extract_caption(std::string_view content) {
    std::string out;
    append_caption(out, content);
    return out;
}

}  // namespace draft2srt
