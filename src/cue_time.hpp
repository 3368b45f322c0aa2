// Cue timing: turning a time value in microseconds into a SubRip time stamp.
#pragma once

#include <cstdint>
#include <string>

namespace draft2srt {

// A time value as the draft stores it: a whole number of microseconds, kept
// exact, or a number with a fraction or exponent, kept as a double.
// Only the member is_int names is read. Packed, as the segments are kept
// as they are: nine bytes a time value.
struct [[gnu::packed]] time_value {
    bool is_int;
    union {
        std::int64_t i;
        double d;
    };

    time_value() : is_int(true), i(0) {}
    static time_value whole(std::int64_t v) {
        time_value t;
        t.i = v;
        return t;
    }
    static time_value real(double v) {
        time_value t;
        t.is_int = false;
        t.d = v;
        return t;
    }
};
static_assert(sizeof(time_value) == 9);

// Largest magnitude of a time value the tool accepts: |t| < 2^63 microseconds
// (about 292,000 years). Values beyond it are reported as out of range.
inline constexpr double time_limit = 9223372036854775808.0;

// True when v lies within the accepted range and is finite.
bool time_in_range(const time_value& v);

// start + duration, added as the numbers they are: two whole numbers add
// exactly, otherwise the sum is a double. Returns false when the sum leaves
// the accepted range (or is not finite).
bool time_add(const time_value& start, const time_value& duration, time_value& sum);

// The correctly rounded double nearest to t / 1000.
double div1000(std::int64_t t);

// HH:MM:SS,mmm for a time value in range. Step by step in double precision,
// with floored remainders, each field truncated toward zero when written.
std::string time_transform(const time_value& v);

// Appends the time stamp to out (no allocation when out has room).
void append_time_stamp(std::string& out, const time_value& v);

// The longest time stamp: a signed hours field of up to 11 characters, then
// ":MM:SS,mmm".
inline constexpr std::size_t max_stamp_size = 21;

// Writes the time stamp from p on (room for max_stamp_size); where it ends.
char* put_time_stamp(char* p, const time_value& v);

// The same, always by the double-precision steps; append_time_stamp divides
// whole numbers from 0 up to whole_division_limit (ten thousand hours),
// where the steps give the same fields.
void append_time_stamp_by_steps(std::string& out, const time_value& v);
inline constexpr std::int64_t whole_division_limit = std::int64_t{10000} * 3600 * 1000000;

}  // namespace draft2srt
