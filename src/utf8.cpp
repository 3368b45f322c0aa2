/*
 * Validates UTF-8 by the rule of utf8_sequence. find_invalid_utf8 strides over ASCII and hands
 * each non-ASCII run to skip_utf8_sequences. utf8_checker applies it chunk by chunk, carrying a
 * sequence that a chunk's end cuts into the next feed or into finish.
 */
#include "utf8.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstring>

namespace draft2srt {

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
            // A non-zero mask means some byte of the 64 has its high bit set. The 8-byte loop
            // below then narrows in on it.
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
        // skip_utf8_sequences stops at the end, at ASCII, or at a bad or cut-short sequence.
        // Stopping on a high byte before n means the latter, so a sequence cut short by the
        // buffer's end counts as invalid here.
        i = static_cast<std::size_t>(skip_utf8_sequences(p + i, p + n) - p);
        if (i < n && p[i] >= 0x80) return i;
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
        // Hands back the bytes of p taken past the sequence. With two held bytes of a three-byte
        // sequence and two more taken, held_ is 4, i is 2 and len is 3, so i becomes 1.
        i -= static_cast<std::size_t>(held_ - len);  // bytes after it are p's
        held_ = 0;
    }
    const std::size_t bad = find_invalid_utf8(std::string_view(data + i, n - i));
    if (bad == std::string_view::npos) return -1;
    const std::size_t at = i + bad;
    if (utf8_sequence(p + at, n - at) < 0) {
        // Only a cut-short tail of the chunk is held, at most three bytes, with its offset in the
        // whole input.
        held_ = n - at;
        std::memcpy(hold_, p + at, held_);
        held_at_ = base + at;
        return -1;
    }
    return static_cast<std::int64_t>(base + at);
}

std::int64_t utf8_checker::finish() const { return held_ != 0 ? static_cast<std::int64_t>(held_at_) : -1; }

bool looks_like_utf16(const char* p, std::size_t n) {
    if (n < 2) return false;
    const auto a = static_cast<unsigned char>(p[0]), b = static_cast<unsigned char>(p[1]);
    if ((a == 0xFF && b == 0xFE) || (a == 0xFE && b == 0xFF)) return true;
    const std::size_t units = std::min<std::size_t>(n / 2, 4);
    bool little = true, big = true;
    for (std::size_t i = 0; i < units; ++i) {
        const bool low_zero = p[2 * i] == 0, high_zero = p[2 * i + 1] == 0;
        little = little && !low_zero && high_zero;
        big = big && low_zero && !high_zero;
    }
    return little || big;
}

}  // namespace draft2srt
