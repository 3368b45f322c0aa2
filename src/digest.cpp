#include "digest.hpp"

#include <cstring>

namespace draft2srt {

// The rounds and mixing of xxHash64: four lanes of multiply and rotate over
// 32-byte stripes, then the tail, then an avalanche.
namespace {

constexpr std::uint64_t p1 = 0x9E3779B185EBCA87ull, p2 = 0xC2B2AE3D27D4EB4Full, p3 = 0x165667B19E3779F9ull,
                        p4 = 0x85EBCA77C2B2AE63ull, p5 = 0x27D4EB2F165667C5ull;

constexpr std::uint64_t rotl(std::uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

std::uint64_t read64(const unsigned char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;  // in the machine's order: both reads are on the same machine
}

std::uint64_t round(std::uint64_t acc, std::uint64_t in) { return rotl(acc + in * p2, 31) * p1; }

std::uint64_t merge(std::uint64_t h, std::uint64_t lane) { return (h ^ round(0, lane)) * p1 + p4; }

}  // namespace

void digest::add(const char* data, std::size_t n) {
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    total_ += n;
    if (held_ > 0) {
        const std::size_t k = n < stripe - held_ ? n : stripe - held_;
        std::memcpy(buf_ + held_, p, k);
        held_ += k;
        p += k;
        n -= k;
        if (held_ < stripe) return;
        for (int i = 0; i < 4; ++i) lane_[i] = round(lane_[i], read64(buf_ + 8 * i));
        held_ = 0;
    }
    std::uint64_t a = lane_[0], b = lane_[1], c = lane_[2], d = lane_[3];
    for (; n >= stripe; p += stripe, n -= stripe) {
        a = round(a, read64(p));
        b = round(b, read64(p + 8));
        c = round(c, read64(p + 16));
        d = round(d, read64(p + 24));
    }
    lane_[0] = a, lane_[1] = b, lane_[2] = c, lane_[3] = d;
    std::memcpy(buf_, p, n);
    held_ = n;
}

std::uint64_t digest::value() const {
    std::uint64_t h;
    if (total_ >= stripe) {
        h = rotl(lane_[0], 1) + rotl(lane_[1], 7) + rotl(lane_[2], 12) + rotl(lane_[3], 18);
        for (const std::uint64_t lane : lane_) h = merge(h, lane);
    } else {
        h = lane_[2] + p5;
    }
    h += total_;
    const unsigned char* p = buf_;
    std::size_t n = held_;
    for (; n >= 8; p += 8, n -= 8) h = rotl(h ^ round(0, read64(p)), 27) * p1 + p4;
    if (n >= 4) {
        std::uint32_t w;
        std::memcpy(&w, p, 4);
        h = rotl(h ^ (std::uint64_t{w} * p1), 23) * p2 + p3;
        p += 4;
        n -= 4;
    }
    for (; n > 0; ++p, --n) h = rotl(h ^ (*p * p5), 11) * p1;
    h ^= h >> 33;
    h *= p2;
    h ^= h >> 29;
    h *= p3;
    return h ^ (h >> 32);
}

}  // namespace draft2srt
