#include "digest.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using draft2srt::digest;

std::string letters(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('A' + i % 26);
    return s;
}

// Fed in pieces of the given sizes, in turn, until all of s is in.
std::uint64_t in_pieces(const std::string& s, const std::vector<std::size_t>& sizes) {
    digest d;
    std::size_t at = 0;
    for (std::size_t i = 0; at < s.size(); ++i) {
        const std::size_t n = std::min(sizes[i % sizes.size()], s.size() - at);
        d.add(s.data() + at, n);
        at += n;
    }
    EXPECT_EQ(d.size(), s.size());
    return d.value();
}

// The values of xxHash64 with seed 0, whose rounds it uses: each length
// takes another path through the stripes and the tail.
TEST(Digest, GivesXxHash64sValuesForEachPathThroughStripesAndTail) {
    const std::pair<std::size_t, std::uint64_t> cases[] = {
        {0, 0xef46db3751d8e999ull},    {31, 0x67c8a75623f38b83ull}, {32, 0x208d5bed9931592eull},
        {33, 0xdf670aa114ffb566ull},   {64, 0x775d3d73f97690fcull}, {100, 0x90ea05b4db400364ull},
        {1000, 0x69f8ef7a9b517decull},
    };
    for (const auto& [n, want] : cases) {
        EXPECT_EQ(in_pieces(letters(n), {1 << 20}), want) << n << " bytes";
    }
    digest abc;
    abc.add("abc", 3);
    EXPECT_EQ(abc.value(), 0x44bc2cf5ad770999ull);
}

TEST(Digest, TheSameBytesInAnyPiecesGiveTheSameValue) {
    const std::string s = letters(1000);
    const std::uint64_t whole = in_pieces(s, {s.size()});
    const std::vector<std::vector<std::size_t>> cuts = {{1}, {7}, {31}, {32}, {33}, {3, 61, 0, 29}, {500, 1}};
    for (const auto& c : cuts) EXPECT_EQ(in_pieces(s, c), whole) << "pieces of " << c[0];
}

// One byte changed anywhere (in a stripe, across pieces, in the tail), or
// one more byte, changes the value.
TEST(Digest, AnyByteChangedOrAddedChangesTheValue) {
    const std::string s = letters(100);
    const std::uint64_t was = in_pieces(s, {13});
    for (std::size_t i = 0; i < s.size(); ++i) {
        std::string t = s;
        t[i] = static_cast<char>(t[i] ^ 1);
        EXPECT_NE(in_pieces(t, {13}), was) << "byte " << i;
    }
    EXPECT_NE(in_pieces(s + '\0', {13}), was);
    EXPECT_NE(in_pieces(s.substr(1), {13}), was);
}

}  // namespace
