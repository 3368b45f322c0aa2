#include "block_storage.hpp"

#include <gtest/gtest.h>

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

// A block emptied back to where it began and then passed over for a larger
// piece begins where the next one does: the text is read from the later one.
TEST(TextBlocks, AnEmptiedBlockIsPassedOver) {
    text_blocks t;
    t.room(3) += "abc";
    const std::size_t first = t.blocks()[0].capacity();
    t.room(first) += std::string(first, 'x');  // the next block
    t.truncate(3);                             // that block emptied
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

}  // namespace
