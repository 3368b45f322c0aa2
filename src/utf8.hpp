// Text encodings: UTF-8 validation, strict (no overlong forms, no
// surrogates, nothing past U+10FFFF), over one buffer or a stream of chunks;
// and telling UTF-16 text by its first bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace draft2srt {

// Length of the UTF-8 sequence at p (avail bytes left, at least one): its
// length when it is valid, 0 when it is not, -1 when it is a valid start cut
// short by avail. The rule every check here follows.
inline int utf8_sequence(const unsigned char* p, std::size_t avail) {
    const unsigned c = p[0];
    if (c < 0x80) return 1;
    int len = 0;
    unsigned lo = 0x80, hi = 0xBF;  // bounds of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0) lo = 0xA0;  // no overlong forms
        if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0) lo = 0x90;  // no overlong forms
        if (c == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
    } else {
        return 0;
    }
    for (int k = 1; k < len; ++k) {
        if (static_cast<std::size_t>(k) >= avail) return -1;
        const unsigned b = p[k];
        if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return 0;
    }
    return len;
}

// From p on, past the valid sequences of more than one byte that follow
// each other: where that stops, at end, at an ASCII byte, or at a sequence
// that is invalid or cut short by end.
inline const unsigned char* skip_utf8_sequences(const unsigned char* p, const unsigned char* end) {
    while (p != end && *p >= 0x80) {
        // Chinese text: three-byte sequences from U+1000 to U+CFFF, one
        // after another, need no special bounds.
        while (end - p >= 3 && p[0] >= 0xE1 && p[0] <= 0xEC && (p[1] & 0xC0) == 0x80 &&
               (p[2] & 0xC0) == 0x80) {
            p += 3;
        }
        if (p == end || *p < 0x80) break;
        const int len = utf8_sequence(p, static_cast<std::size_t>(end - p));
        if (len <= 0) break;
        p += len;
    }
    return p;
}

// Offset of the first byte of the first invalid UTF-8 sequence, or npos.
std::size_t find_invalid_utf8(std::string_view bytes);

// Checks UTF-8 chunk by chunk, carrying a sequence that a chunk's end cuts.
class utf8_checker {
public:
    // Offset of the first invalid sequence in this chunk (or one carried into
    // it), or -1. base is the offset of data[0] in the whole input.
    std::int64_t feed(const char* data, std::size_t n, std::uint64_t base);

    // At the end of the input: a sequence still cut short is invalid.
    std::int64_t finish() const;

private:
    unsigned char hold_[4] = {};
    std::size_t held_ = 0;
    std::uint64_t held_at_ = 0;
};

// Whether the first n bytes at p begin UTF-16 text: its byte-order mark,
// or up to four ASCII characters, each a zero and a non-zero byte in turn.
bool looks_like_utf16(const char* p, std::size_t n);

}  // namespace draft2srt
