// Fuzz target: time_transform on arbitrary whole numbers and doubles. Every
// value in range gives a well-formed stamp; whole values up to ten thousand
// hours agree with integer division.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "cue_time.hpp"
#include "fuzz_check.hpp"

using draft2srt::time_value;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 9) return 0;
    std::uint64_t bits;
    std::memcpy(&bits, data + 1, 8);
    time_value v;
    if (data[0] & 1) {
        double d;
        std::memcpy(&d, &bits, 8);
        v = time_value::real(d);
        if (!draft2srt::time_in_range(v)) return 0;  // refused before timing
    } else {
        v = time_value::whole(static_cast<std::int64_t>(bits));
    }
    const std::string s = draft2srt::time_transform(v);
    fuzz_require(is_time_stamp(s), "malformed stamp");
    if (v.is_int && v.i >= 0 && v.i <= std::int64_t{36000000000000}) {
        const long long t = v.i;
        char want[64];
        std::snprintf(want, sizeof want, "%02lld:%02lld:%02lld,%03lld", t / 3600000000LL, t / 60000000LL % 60,
                      t / 1000000LL % 60, t / 1000LL % 1000);
        fuzz_require(s == want, "differs from integer division");
    }
    // Start plus duration never escapes the range unnoticed.
    if (size >= 17) {
        std::int64_t other;
        std::memcpy(&other, data + 9, 8);
        time_value sum;
        if (draft2srt::time_add(v, time_value::whole(other), sum)) {
            fuzz_require(draft2srt::time_in_range(sum), "sum out of range accepted");
            fuzz_require(is_time_stamp(draft2srt::time_transform(sum)), "malformed stamp of a sum");
        }
    }
    return 0;
}
