#include "block_storage.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

using draft2srt::block_list;
using draft2srt::text_blocks;
using draft2srt::whole_pages;

namespace {

// Advice is given only over pages that lie wholly inside the memory it is
// for: never a byte of a neighbour's.
TEST(WholePages, LieInsideTheRange) {
    struct c {
        const char* what;
        std::uintptr_t at;
        std::size_t n;
        std::uintptr_t page, from, to;
    };
    const std::vector<c> cases = {
        {"aligned, whole pages", 0x10000, 0x3000, 0x1000, 0x10000, 0x13000},
        {"one byte past a boundary", 0x10001, 0x3000, 0x1000, 0x11000, 0x13000},
        {"one byte before a boundary", 0x10FFF, 0x2001, 0x1000, 0x11000, 0x13000},
        {"ends one byte short of a page", 0x10000, 0x2FFF, 0x1000, 0x10000, 0x12000},
        {"huge pages", 0x1FFFFF, 0x400002, 0x200000, 0x200000, 0x600000},
    };
    for (const auto& k : cases) {
        const auto r = whole_pages(k.at, k.n, k.page);
        EXPECT_EQ(r.from, k.from) << k.what;
        EXPECT_EQ(r.to, k.to) << k.what;
    }
    // Less than a page, or no whole one: nothing to advise.
    for (const auto& [at, n] :
         {std::pair<std::uintptr_t, std::size_t>{0x10000, 0xFFF}, {0x10001, 0x1FFE}, {0x10001, 0}}) {
        const auto r = whole_pages(at, n, 0x1000);
        EXPECT_LE(r.to, r.from) << std::hex << at << " " << n;
    }
}

// A new block: huge pages over its whole 2 MiB pages; mapped in at once,
// the small pages before the first of those that the next write reaches.
TEST(WholePages, OfANewBlock) {
    struct c {
        const char* what;
        std::uintptr_t at;
        std::size_t capacity, n;
        std::uintptr_t huge_from, huge_to, head_from, head_to;
    };
    constexpr std::uintptr_t M2 = 0x200000;
    const std::vector<c> cases = {
        {"a large block", 0x7001000, 0x400000, 0x400000, 0x7200000, 0x7400000, 0x7001000, 0x7200000},
        {"written less than its capacity", 0x7001000, 0x400000, 0x3000, 0x7200000, 0x7400000, 0x7001000,
         0x7004000},
        {"unaligned", 0x7001234, 0x400000, 0x400000, 0x7200000, 0x7400000, 0x7002000, 0x7200000},
        {"beginning on a huge page", 7 * M2, 0x400000, 0x400000, 7 * M2, 9 * M2, 7 * M2, 7 * M2},
        {"smaller than a huge page", 0x7001000, 0x10000, 0x10000, 0x7200000, 0x7000000, 0x7001000, 0x7011000},
    };
    for (const auto& k : cases) {
        const auto a = draft2srt::advice_for_block(k.at, k.capacity, k.n);
        if (k.huge_to > k.huge_from) {
            EXPECT_EQ(a.huge.from, k.huge_from) << k.what;
            EXPECT_EQ(a.huge.to, k.huge_to) << k.what;
        } else {
            EXPECT_LE(a.huge.to, a.huge.from) << k.what;
        }
        if (k.head_to > k.head_from) {
            EXPECT_EQ(a.head.from, k.head_from) << k.what;
            EXPECT_EQ(a.head.to, k.head_to) << k.what;
        } else {
            EXPECT_LE(a.head.to, a.head.from) << k.what;
        }
    }
}

TEST(BlockList, KeepsItsValuesAcrossBlocksAndCopies) {
    using list = block_list<std::uint32_t>;
    list a;
    const std::uint32_t n = 3 * 8192 + 1;  // past the edge of three blocks
    for (std::uint32_t i = 0; i < n; ++i) a.push_back(i * 7);
    list longer;
    for (std::uint32_t i = 0; i < 5 * 8192; ++i) longer.push_back(1);
    const list copy(a);
    longer = a;  // replaces what it held
    for (const list* l : {&std::as_const(a), &copy, &std::as_const(longer)}) {
        ASSERT_EQ(l->size(), n);
        for (std::uint32_t i : {0u, 8191u, 8192u, 3 * 8192u}) EXPECT_EQ((*l)[i], i * 7) << i;
    }
    a.clear();
    EXPECT_EQ(a.size(), 0u);
    a.push_back(5);
    EXPECT_EQ(a[0], 5u);
    EXPECT_EQ(copy[1], 7u);  // a copy shares nothing
}

// A piece that just fits goes in the block at hand. A block emptied back to
// where it began and then passed over for a larger piece begins where the
// next one does: the text is read from the later one.
TEST(TextBlocks, FillTheirBlocksAndPassOverAnEmptiedOne) {
    text_blocks t;
    t.room(3) += "abc";
    const std::size_t first = t.blocks()[0].capacity();
    EXPECT_EQ(&t.room(first - 3), &t.blocks()[0]);  // just fits
    t.room(first) += std::string(first, 'x');       // the next block
    t.truncate(3);                                  // that block emptied
    const std::string big(4 * first, 'y');
    t.room(big.size()) += big;  // too large for it
    ASSERT_EQ(t.blocks().size(), 3u);
    EXPECT_EQ(t.size(), 3 + big.size());
    EXPECT_EQ(t.slice(0, 3), "abc");
    EXPECT_EQ(t.slice(3, 6), "yyy");
    t.clear();
    EXPECT_EQ(t.size(), 0u);
    t.room(2) += "zz";
    EXPECT_EQ(t.slice(0, 2), "zz");
}

// Blocks begin at 64 KiB and double up to 4 MiB, each reserved whole when it
// is begun: what is appended to a block never moves it.
TEST(TextBlocks, GrowByBlocksReservedWholeThatNeverMove) {
    text_blocks t;
    std::vector<std::size_t> sizes;
    for (int b = 0; b < 8; ++b) {
        std::string& block = t.room(1);
        block += 'x';
        const char* at = block.data();
        const std::size_t want = std::min(std::size_t{1} << (16 + b), std::size_t{1} << 22);
        EXPECT_GE(block.capacity(), want) << "block " << b;
        EXPECT_LT(block.capacity(), 2 * want) << "block " << b;
        while (block.size() + 10 <= block.capacity()) t.room(10) += "0123456789";
        EXPECT_EQ(t.blocks().size(), static_cast<std::size_t>(b + 1)) << "block " << b;
        EXPECT_EQ(t.blocks().back().data(), at) << "block " << b;
        t.room(block.capacity() - block.size() + 1) += 'y';  // too large for what is left
    }
}

}  // namespace
