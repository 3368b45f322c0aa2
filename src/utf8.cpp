#include "utf8.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstring>

namespace draft2srt {

namespace {

// Length of the UTF-8 sequence at p (avail bytes left): its length when it is
// valid, 0 when it is not, -1 when it is a valid start cut short by avail.
int utf8_sequence(const unsigned char* p, std::size_t avail) {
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

}  // namespace

std::size_t find_invalid_utf8(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    std::size_t i = 0;
    while (i < n) {
        // Drafts are mostly ASCII: skip it 64 bytes, then 8 bytes at a time.
        constexpr std::uint64_t high = 0x8080808080808080ull;
#if defined(__SSE2__)
        while (i + 64 <= n) {
            const auto* v = reinterpret_cast<const __m128i*>(p + i);
            const __m128i any = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(v), _mm_loadu_si128(v + 1)),
                                             _mm_or_si128(_mm_loadu_si128(v + 2), _mm_loadu_si128(v + 3)));
            if (_mm_movemask_epi8(any) != 0) break;
            i += 64;
        }
#else
        while (i + 64 <= n) {
            std::uint64_t w[8];
            std::memcpy(w, p + i, 64);
            if (((w[0] | w[1] | w[2] | w[3] | w[4] | w[5] | w[6] | w[7]) & high) != 0) break;
            i += 64;
        }
#endif
        while (i + 8 <= n) {
            std::uint64_t w;
            std::memcpy(&w, p + i, 8);
            if ((w & high) != 0) break;
            i += 8;
        }
        if (i >= n) break;
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        // Chinese text: three-byte sequences from U+1000 to U+CFFF, one
        // after another, need no special bounds.
        while (i + 3 <= n && p[i] >= 0xE1 && p[i] <= 0xEC && (p[i + 1] & 0xC0) == 0x80 &&
               (p[i + 2] & 0xC0) == 0x80) {
            i += 3;
        }
        if (i >= n) break;
        if (p[i] < 0x80) continue;
        const int len = utf8_sequence(p + i, n - i);
        if (len <= 0) return i;
        i += static_cast<std::size_t>(len);
    }
    return std::string_view::npos;
}

std::int64_t utf8_checker::feed(const char* data, std::size_t n, std::uint64_t base) {
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    std::size_t i = 0;
    if (held_ != 0) {
        while (held_ < 4 && i < n) hold_[held_++] = p[i++];
        const int len = utf8_sequence(hold_, held_);
        if (len == 0) return static_cast<std::int64_t>(held_at_);
        if (len < 0) return -1;                      // still cut short: all of p went in
        i -= static_cast<std::size_t>(held_ - len);  // bytes after it are p's
        held_ = 0;
    }
    const std::size_t bad = find_invalid_utf8(std::string_view(data + i, n - i));
    if (bad == std::string_view::npos) return -1;
    const std::size_t at = i + bad;
    if (utf8_sequence(p + at, n - at) < 0) {
        held_ = n - at;
        std::memcpy(hold_, p + at, held_);
        held_at_ = base + at;
        return -1;
    }
    return static_cast<std::int64_t>(base + at);
}

std::int64_t utf8_checker::finish() const { return held_ != 0 ? static_cast<std::int64_t>(held_at_) : -1; }

}  // namespace draft2srt
