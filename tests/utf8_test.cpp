// The strict UTF-8 check over one buffer.
#include "utf8.hpp"

#include <gtest/gtest.h>

#include "utf8_cases.hpp"

namespace {

TEST(FindInvalidUtf8, AcceptsValidAndPointsAtTheFirstBadSequence) {
    for (const auto& k : utf8_cases::table)
        EXPECT_EQ(draft2srt::find_invalid_utf8(k.bytes), k.bad) << k.bytes;
}

}  // namespace
