// Checks shared by the fuzz targets.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

inline void fuzz_require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "property violated: %s\n", what);
        std::abort();
    }
}

// HH:MM:SS,mmm: hours of two digits or more (or a minus sign and at least
// one digit), minutes and seconds 00..59, milliseconds 000..999.
inline bool is_time_stamp(std::string_view s) {
    const std::size_t c1 = s.find(':');
    if (c1 == std::string_view::npos || c1 < 2) return false;
    std::size_t i = s[0] == '-' ? 1 : 0;
    for (; i < c1; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
    }
    const std::string_view rest = s.substr(c1);
    if (rest.size() != 10 || rest[0] != ':' || rest[3] != ':' || rest[6] != ',') return false;
    auto digits = [&](std::size_t at, std::size_t n) {
        for (std::size_t k = at; k < at + n; ++k) {
            if (rest[k] < '0' || rest[k] > '9') return false;
        }
        return true;
    };
    return digits(1, 2) && digits(4, 2) && digits(7, 3) && rest[1] <= '5' && rest[4] <= '5';
}
