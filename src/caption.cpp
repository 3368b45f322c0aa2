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

// Whether the backslash at q begins an escape of a JSON string's text that
// begins at text: the backslashes right before it pair up.
bool begins_escape(const char* text, const char* q) {
    const char* r = q;
    while (r != text && r[-1] == '\\') --r;
    return (q - r) % 2 == 0;
}

// The first "\n" escape of [p, end), within the text that begins at text,
// or end. Sixteen bytes at a time, the last ones in a block that overlaps
// the one before.
const char* line_end_of(const char* text, const char* p, const char* end) {
#if defined(__SSE2__)
    const __m128i slash = _mm_set1_epi8('\\'), n = _mm_set1_epi8('n');
    auto pairs = [&](const char* at) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 1));
        return static_cast<unsigned>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(x, slash), _mm_cmpeq_epi8(y, n))));
    };
    if (end - text >= 17) {
        for (;;) {
            const char* at = p;
            unsigned mask = 0;
            if (end - p >= 17) {
                mask = pairs(at);
            } else {
                if (end - p < 2) return end;
                at = end - 17;  // the last block, less what was looked at
                mask = pairs(at) & (~0u << (p - at));
            }
            for (; mask != 0; mask &= mask - 1) {
                const char* q = at + __builtin_ctz(mask);
                if (begins_escape(text, q)) return q;
            }
            if (at != p) return end;
            p += 16;
        }
    }
#endif
    for (; end - p >= 2; ++p) {
        if (p[0] == '\\' && p[1] == 'n' && begins_escape(text, p)) return p;
    }
    return end;
}

// The bytes of the sixteen at `at` that are c, as bits.
inline unsigned bytes_of(const char* at, char c) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_set1_epi8(c))));
}

// The first "000>" of the line [line, e), or nullptr: its '>' looked for.
const char* find_open_in(const char* line, const char* e) {
    const char* p = line + 3;
    auto opens = [](const char* q) { return q[-1] == '0' && q[-2] == '0' && q[-3] == '0'; };
#if defined(__SSE2__)
    if (e - line >= 16) {
        for (; e - p >= 16; p += 16) {
            for (unsigned m = bytes_of(p, '>'); m != 0; m &= m - 1) {
                const char* q = p + __builtin_ctz(m);
                if (opens(q)) return q - 3;
            }
        }
        if (p >= e) return nullptr;
        const char* at = e - 16;  // the last block, less what was looked at
        for (unsigned m = bytes_of(at, '>') & (~0u << (p - at)); m != 0; m &= m - 1) {
            const char* q = at + __builtin_ctz(m);
            if (opens(q)) return q - 3;
        }
        return nullptr;
    }
#endif
    for (; p < e; ++p) {
        if (*p == '>' && opens(p)) return p - 3;
    }
    return nullptr;
}

// The last "</size" (or "<\/size") that begins in [from, e) and ends by e,
// or nullptr: its '<' looked for from the end.
const char* find_close_in(const char* from, const char* e) {
    auto closes = [e](const char* q) {
        return (e - q >= 6 && std::memcmp(q + 1, "/size", 5) == 0) ||
               (e - q >= 7 && std::memcmp(q + 1, "\\/size", 6) == 0);
    };
    const char* top = e;  // what is left to look at lies before it
#if defined(__SSE2__)
    if (e - from >= 16) {
        for (; top - from >= 16; top -= 16) {
            for (unsigned m = bytes_of(top - 16, '<'); m != 0; m &= ~(1u << (31 - __builtin_clz(m)))) {
                const char* q = top - 16 + (31 - __builtin_clz(m));
                if (closes(q)) return q;
            }
        }
        if (top == from) return nullptr;
        // The first block, less what was looked at.
        for (unsigned m = bytes_of(from, '<') & ((1u << (top - from)) - 1); m != 0;
             m &= ~(1u << (31 - __builtin_clz(m)))) {
            const char* q = from + (31 - __builtin_clz(m));
            if (closes(q)) return q;
        }
        return nullptr;
    }
#endif
    while (top != from) {
        --top;
        if (*top == '<' && closes(top)) return top;
    }
    return nullptr;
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
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    const char* p = begin;
    while (p != end) {
        const char* const line_end = line_end_of(begin, p, end);
        if (const char* a = find_open_in(p, line_end)) {
            const char* const open = a + open_mark.size();
            if (const char* b = find_close_in(open, line_end)) append_decoded(out, open, b);
        }
        if (line_end == end) break;
        p = line_end + 2;  // past the "\n"
    }
}

std::string extract_caption(std::string_view content) {
    std::string out;
    append_caption(out, content);
    return out;
}

}  // namespace draft2srt
