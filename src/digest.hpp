// A fast 64-bit digest of a stream of bytes, to tell whether two reads of a
// file gave the same bytes. Not meant to stand against anyone who crafts
// collisions: a file saved by an editor is no such adversary.
#pragma once

#include <cstddef>
#include <cstdint>

namespace draft2srt {

class digest {
public:
    // Adds the next n bytes; the same bytes give the same digest however
    // they are cut into pieces.
    void add(const char* p, std::size_t n);
    // The digest of every byte added so far.
    std::uint64_t value() const;
    std::uint64_t size() const { return total_; }

private:
    static constexpr std::size_t stripe = 32;
    std::uint64_t lane_[4] = {0x9E3779B185EBCA87ull + 0xC2B2AE3D27D4EB4Full, 0xC2B2AE3D27D4EB4Full, 0,
                              0 - 0x9E3779B185EBCA87ull};
    unsigned char buf_[stripe] = {};
    std::size_t held_ = 0;  // bytes in buf_, short of a stripe
    std::uint64_t total_ = 0;
};

}  // namespace draft2srt
