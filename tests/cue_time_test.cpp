/*
 * Checks the subtitle time stamps that time_transform builds from a time_value, which holds either
 * whole microseconds (is_int, i) or a double (d). Fixed cases pin the format and the handling of
 * fractions, negatives and the int64 extremes. Random sweeps compare the output with integer
 * division, the whole-number shortcut of append_time_stamp with the double steps of
 * append_time_stamp_by_steps, and div1000 with a correctly rounded decimal quotient. The last
 * tests check that time_add keeps whole sums exact and refuses sums past 64 bits.
 */
#include "cue_time.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

using draft2srt::time_transform;
using draft2srt::time_value;

namespace {

struct stamp_case {
    const char* what;
    time_value in;
    const char* want;
};

// Time values are microseconds, and each constant is its unit's count of them.
constexpr std::int64_t us = 1, ms = 1000 * us, sec = 1000 * ms, minute = 60 * sec, hour = 60 * minute;

// A negative value traced through the floored steps: -1500000 us is -1500 ms, whose field is 500.
// Then -1.5 s floors to 58 in the seconds field and -0.025 min floors to 59. The hours, about
// -0.0004, truncate to 0, which gives 00:59:58,500.
TEST(TimeTransform, GivesTheStamp) {
    const stamp_case cases[] = {
        stamp_case{"zero", time_value::whole(0), "00:00:00,000"},
        stamp_case{"under a millisecond is dropped", time_value::whole(999), "00:00:00,000"},
        stamp_case{"one us short of a second", time_value::whole(sec - 1), "00:00:00,999"},
        stamp_case{"one us short of a minute", time_value::whole(minute - 1), "00:00:59,999"},
        stamp_case{"one minute", time_value::whole(minute), "00:01:00,000"},
        stamp_case{"1h 2m 3s 4ms 5us", time_value::whole(hour + 2 * minute + 3 * sec + 4 * ms + 5),
                   "01:02:03,004"},
        stamp_case{"1.5 s", time_value::whole(1500000), "00:00:01,500"},
        stamp_case{"fraction truncated", time_value::real(1500.3), "00:00:00,001"},
        stamp_case{"fraction just under a second", time_value::real(999999.9), "00:00:00,999"},
        stamp_case{"fractional whole seconds", time_value::real(4e6), "00:00:04,000"},
        stamp_case{"hours are not wrapped at 24", time_value::whole(25 * hour), "25:00:00,000"},
        stamp_case{"one hundred hours", time_value::whole(100 * hour), "100:00:00,000"},
        stamp_case{"ten thousand hours less 1 us", time_value::whole(10000 * hour - 1), "9999:59:59,999"},
        stamp_case{"largest whole value", time_value::whole(INT64_MAX), "2562047788:00:54,776"},
        stamp_case{"negative: floored fields, hours truncated", time_value::whole(-1500000), "00:59:58,500"},
        stamp_case{"negative past an hour", time_value::whole(-hour - 1 * sec), "-1:59:59,000"},
        stamp_case{"negative ten hours", time_value::whole(-10 * hour - 1 * sec), "-10:59:59,000"},
        stamp_case{"smallest whole value", time_value::whole(INT64_MIN), "-2562047788:59:05,224"},
        stamp_case{"a hair below zero stays within each field's range", time_value::real(-1e-300),
                   "00:59:59,999"},
        stamp_case{"negative zero", time_value::real(-0.0), "00:00:00,000"}};
    for (const stamp_case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(time_transform(c.in), c.want) << c.what;
    }
}

// For whole microseconds up to ten thousand hours the double steps agree with
// integer division; checked over a spread of values.
TEST(TimeTransformProperty, MatchesIntegerDivisionUpToTenThousandHours) {
    std::mt19937_64 rng(12345);
    std::uniform_int_distribution<std::int64_t> any(0, 10000 * hour);
    for (int i = 0; i < 200000; ++i) {
        // The first 1000 values are multiples of 999 up to 998001 us, which cross many millisecond
        // boundaries below a second. The rest are uniform up to ten thousand hours.
        const std::int64_t t = i < 1000 ? i * 999 : any(rng);
        char want[64];
        // The reference by integer division: the hours are not reduced modulo anything, and %02lld
        // pads each field to at least two digits.
        std::snprintf(want, sizeof want, "%02lld:%02lld:%02lld,%03lld", static_cast<long long>(t / hour),
                      static_cast<long long>(t / minute % 60), static_cast<long long>(t / sec % 60),
                      static_cast<long long>(t / ms % 1000));
        ASSERT_EQ(time_transform(time_value::whole(t)), want) << t;
    }
}

// append_time_stamp takes a shortcut through whole-number division for whole
// values from 0 up to ten thousand hours: it must give the stamps of the
// double-precision steps. Every value around each field boundary, then 10^8
// random values.
TEST(TimeStampShortcut, GivesTheStampsOfTheDoubleSteps) {
    // The random values are drawn below this limit, the range the shortcut serves.
    const std::int64_t limit = draft2srt::whole_division_limit;
    std::string fast, steps;
    // Both buffers are cleared first because the append functions add to what a buffer already
    // holds.
    auto check = [&](std::int64_t t) {
        fast.clear();
        steps.clear();
        draft2srt::append_time_stamp(fast, time_value::whole(t));
        draft2srt::append_time_stamp_by_steps(steps, time_value::whole(t));
        return fast == steps;
    };
    std::vector<std::int64_t> boundaries = {0, limit};
    for (const std::int64_t unit : {ms, sec, minute, hour}) {
        // Small multiples of each unit, where a field rolls over or gains a digit, and the last
        // two multiples at or below the limit.
        for (const std::int64_t k :
             {std::int64_t{1}, std::int64_t{2}, std::int64_t{9}, std::int64_t{10}, std::int64_t{59},
              std::int64_t{60}, std::int64_t{61}, std::int64_t{99}, std::int64_t{100}, std::int64_t{999},
              std::int64_t{1000}, std::int64_t{1001}, limit / unit - 1, limit / unit}) {
            boundaries.push_back(k * unit);
        }
    }
    for (const std::int64_t b : boundaries) {
        // Every microsecond within 3000 of each boundary, clamped so that no value is negative.
        for (std::int64_t t = std::max<std::int64_t>(0, b - 3000); t <= b + 3000; ++t) {
            ASSERT_TRUE(check(t)) << t << ": " << fast << " vs " << steps;
        }
    }
    std::mt19937_64 rng(2026);
    std::uniform_int_distribution<std::int64_t> any(0, limit - 1);
    for (int i = 0; i < 100000000; ++i) {
        const std::int64_t t = any(rng);
        // The assertion runs only on a mismatch, so the hundred million passing checks build no
        // message.
        if (!check(t)) {
            ASSERT_EQ(fast, steps) << t;
        }
    }
}

// t / 1000 must be the correctly rounded quotient even where t itself is not
// exact as a double. The reference is the exact decimal quotient, rounded by
// from_chars.
TEST(Div1000, IsCorrectlyRoundedBeyondTwoToThe53) {
    std::mt19937_64 rng(99);
    // The exact quotient is written as decimal text "q.rrr", which from_chars rounds to the
    // nearest double. That double is the value div1000 must return.
    auto reference = [](std::int64_t t) {
        const bool neg = t < 0;
        // Negating through unsigned arithmetic gives the magnitude of INT64_MIN, 2^63, which no
        // int64 can hold.
        const std::uint64_t a = neg ? 0 - static_cast<std::uint64_t>(t) : static_cast<std::uint64_t>(t);
        char buf[48];
        std::snprintf(buf, sizeof buf, "%s%llu.%03llu", neg ? "-" : "",
                      static_cast<unsigned long long>(a / 1000), static_cast<unsigned long long>(a % 1000));
        double d = 0;
        std::from_chars(buf, buf + std::strlen(buf), d);
        return d;
    };
    // 2^53 + 1 is the first integer a double cannot hold, and 9007199254740993000 is that number
    // times 1000.
    const std::int64_t edges[] = {INT64_MAX,
                                  INT64_MIN,
                                  INT64_MAX - 1,
                                  INT64_MIN + 1,
                                  (std::int64_t{1} << 53) + 1,
                                  -(std::int64_t{1} << 53) - 1,
                                  (std::int64_t{1} << 62) + 500,
                                  9007199254740993000};
    for (const std::int64_t t : edges) EXPECT_EQ(draft2srt::div1000(t), reference(t)) << t;
    for (int i = 0; i < 100000; ++i) {
        std::int64_t t = static_cast<std::int64_t>(rng());
        // Odd-numbered values are shifted right by 0 to 10 bits, which mixes smaller magnitudes in
        // with the full-width ones.
        if (i % 2) t >>= (i % 11);  // spread over magnitudes
        ASSERT_EQ(draft2srt::div1000(t), reference(t)) << t;
    }
}

// Above 2^53 a whole value is not exact as a double, so its stamp starts
// from the correctly rounded t / 1000 (not from t rounded, then divided),
// then takes the same steps. The reference here does exactly that.
TEST(TimeTransformBeyondTwoToThe53, FollowsTheStepsFromTheExactQuotient) {
    // std::fmod keeps the sign of x, so adding m to a negative remainder puts the result in [0,
    // m).
    auto floor_mod = [](double x, double m) {
        const double r = std::fmod(x, m);
        return r < 0 ? r + m : r;
    };
    // Only non-negative t are passed here, as the cast to unsigned and the unsigned print assume.
    // x starts as the correctly rounded count of milliseconds, and each field is the floored
    // remainder taken before dividing by the next unit.
    auto reference = [&](std::int64_t t) {
        char buf[48];
        const std::uint64_t a = static_cast<std::uint64_t>(t);
        std::snprintf(buf, sizeof buf, "%llu.%03llu", static_cast<unsigned long long>(a / 1000),
                      static_cast<unsigned long long>(a % 1000));
        double x = 0;
        std::from_chars(buf, buf + std::strlen(buf), x);
        const double ms_ = floor_mod(x, 1000.0);
        x /= 1000.0;
        const double s_ = floor_mod(x, 60.0);
        x /= 60.0;
        const double m_ = floor_mod(x, 60.0);
        x /= 60.0;
        std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld,%03lld", static_cast<long long>(x),
                      static_cast<long long>(m_), static_cast<long long>(s_), static_cast<long long>(ms_));
        return std::string(buf);
    };
    // Where dividing t rounded to a double gives ...,452 instead.
    EXPECT_EQ(time_transform(time_value::whole(9023438149451999)), "2506510:35:49,451");
    EXPECT_EQ(reference(9023438149451999), "2506510:35:49,451");
    EXPECT_EQ(reference(INT64_MAX), "2562047788:00:54,776");
    std::mt19937_64 rng(53);
    std::uniform_int_distribution<std::int64_t> any((std::int64_t{1} << 53) + 1, INT64_MAX);
    for (int i = 0; i < 100000; ++i) {
        // Even iterations walk upward from 2^53 in steps of 997. Odd ones draw anywhere from 2^53
        // + 1 to INT64_MAX.
        const std::int64_t t = i % 2 ? any(rng) : (std::int64_t{1} << 53) + i * 997;
        ASSERT_EQ(time_transform(time_value::whole(t)), reference(t)) << t;
    }
}

TEST(TimeAdd, WholeNumbersAddExactlyAndFractionsAsDoubles) {
    time_value sum;
    // Two whole values give a whole sum: 1500000 + 2500000 makes 4000000 with is_int set.
    ASSERT_TRUE(draft2srt::time_add(time_value::whole(1500000), time_value::whole(2500000), sum));
    EXPECT_TRUE(sum.is_int);
    EXPECT_EQ(sum.i, 4000000);

    // 2^53 + 1 is not a double: an exact sum keeps the last microsecond.
    ASSERT_TRUE(draft2srt::time_add(time_value::whole(std::int64_t{1} << 53), time_value::whole(1), sum));
    EXPECT_EQ(sum.i, (std::int64_t{1} << 53) + 1);

    // One double operand makes the sum a double: 1 + 0.5 = 1.5.
    ASSERT_TRUE(draft2srt::time_add(time_value::whole(1), time_value::real(0.5), sum));
    EXPECT_FALSE(sum.is_int);
    EXPECT_EQ(sum.d, 1.5);
}

TEST(TimeAdd, RefusesSumsOutOfRange) {
    time_value sum;
    EXPECT_FALSE(draft2srt::time_add(time_value::whole(INT64_MAX), time_value::whole(1), sum));
    EXPECT_FALSE(draft2srt::time_add(time_value::whole(INT64_MIN), time_value::whole(-1), sum));
    // 9e18 + 9e18 is a finite double, 1.8e19, but it lies beyond 2^63 and so is refused. The next
    // line's sum is infinite.
    EXPECT_FALSE(draft2srt::time_add(time_value::real(9e18), time_value::real(9e18), sum));
    EXPECT_FALSE(draft2srt::time_add(time_value::real(1e308), time_value::real(1e308), sum));
    // Operands at opposite extremes still fit: INT64_MAX + INT64_MIN = -1.
    EXPECT_TRUE(draft2srt::time_add(time_value::whole(INT64_MAX), time_value::whole(INT64_MIN), sum));
    EXPECT_EQ(sum.i, -1);
}

}  // namespace
