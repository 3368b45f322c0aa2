// UTF-8 validation: strict (no overlong forms, no surrogates, nothing past
// U+10FFFF), over one buffer or over a stream of chunks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace draft2srt {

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

}  // namespace draft2srt
