#include "cue_time.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace draft2srt {

namespace {

__extension__ typedef unsigned __int128 u128;

int bit_length(u128 v) {
    int n = 0;
    while (v != 0) {
        v >>= 1;
        ++n;
    }
    return n;
}

// Floored remainder for a positive divisor, in [0, m): for a tiny negative
// x, fmod(x, m) + m rounds to m, so the largest double below m is taken.
double floor_mod(double x, double m) {
    double r = std::fmod(x, m);
    if (r < 0.0) {
        r += m;
        if (r >= m) r = std::nextafter(m, 0.0);
    } else if (r == 0.0) {
        r = 0.0;  // no negative zero
    }
    return r;
}

// "00" to "99".
constexpr auto two_digits = [] {
    struct table {
        char d[100][2];
        constexpr const char* operator[](std::size_t i) const { return d[i]; }
    } t{};
    for (int i = 0; i < 100; ++i) {
        t.d[i][0] = static_cast<char>('0' + i / 10);
        t.d[i][1] = static_cast<char>('0' + i % 10);
    }
    return t;
}();

char* put_uint(char* p, std::uint64_t v, int min_digits) {
    char tmp[24];
    int n = 0;
    do {
        tmp[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    while (n < min_digits) tmp[n++] = '0';
    while (n > 0) *p++ = tmp[--n];
    return p;
}

}  // namespace

bool time_in_range(const time_value& v) {
    if (v.is_int) return true;
    return std::isfinite(v.d) && v.d >= -time_limit && v.d < time_limit;
}

bool time_add(const time_value& a, const time_value& b, time_value& sum) {
    if (a.is_int && b.is_int) {
        std::int64_t s = 0;
        if (__builtin_add_overflow(a.i, b.i, &s)) return false;
        sum = time_value::whole(s);
        return true;
    }
    double x = a.is_int ? static_cast<double>(a.i) : a.d;
    double y = b.is_int ? static_cast<double>(b.i) : b.d;
    sum = time_value::real(x + y);
    return time_in_range(sum);
}

double div1000(std::int64_t t) {
    constexpr std::int64_t exact = std::int64_t{1} << 53;
    if (t >= -exact && t <= exact) {
        // t is exact as a double, and one IEEE division rounds correctly.
        return static_cast<double>(t) / 1000.0;
    }
    const bool neg = t < 0;
    const std::uint64_t mag =
        neg ? std::uint64_t{0} - static_cast<std::uint64_t>(t) : static_cast<std::uint64_t>(t);
    const u128 a = mag;
    // Scale so that the quotient carries at least 55 significant bits, then
    // round to 53 with round-half-even, the remainder acting as sticky bit.
    const int qbits = bit_length(a / 1000);
    const int k = qbits < 56 ? 56 - qbits : 0;
    const u128 scaled = a << k;
    u128 q = scaled / 1000;
    const bool sticky = scaled % 1000 != 0;
    int extra = bit_length(q) - 53;
    if (extra > 0) {
        const u128 mask = (u128(1) << extra) - 1;
        const u128 low = q & mask;
        const u128 half = u128(1) << (extra - 1);
        q >>= extra;
        if (low > half || (low == half && (sticky || (q & 1) != 0))) ++q;
    } else {
        extra = 0;
    }
    double r = std::ldexp(static_cast<double>(static_cast<std::uint64_t>(q)), extra - k);
    return neg ? -r : r;
}

void append_time_stamp_by_steps(std::string& out, const time_value& v) {
    double x = v.is_int ? div1000(v.i) : v.d / 1000.0;
    const double ms = floor_mod(x, 1000.0);
    x /= 1000.0;
    const double s = floor_mod(x, 60.0);
    x /= 60.0;
    const double min = floor_mod(x, 60.0);
    x /= 60.0;
    const double h = std::trunc(x);  // |x| < 2^63 / 3.6e9, so this fits

    char buf[64];
    char* p = buf;
    const auto hours = static_cast<std::int64_t>(h);
    if (hours < 0) {
        *p++ = '-';
        // Printed like a zero-filled field of width two: the sign takes one
        // place of the two, so -5 is "-5" and -12 is "-12".
        p = put_uint(p, static_cast<std::uint64_t>(-hours), 1);
    } else {
        p = put_uint(p, static_cast<std::uint64_t>(hours), 2);
    }
    *p++ = ':';
    p = put_uint(p, static_cast<std::uint64_t>(min), 2);
    *p++ = ':';
    p = put_uint(p, static_cast<std::uint64_t>(s), 2);
    *p++ = ',';
    p = put_uint(p, static_cast<std::uint64_t>(ms), 3);
    out.append(buf, static_cast<std::size_t>(p - buf));
}

char* put_time_stamp(char* p, const time_value& v) {
    if (!v.is_int || v.i < 0 || v.i >= whole_division_limit) {
        std::string slow;
        append_time_stamp_by_steps(slow, v);
        std::memcpy(p, slow.data(), slow.size());
        return p + slow.size();
    }
    // Up to ten thousand hours the steps give the fields of whole-number
    // division, which is cheaper; two digits at a time from a table.
    const auto t = static_cast<std::uint64_t>(v.i);
    const auto ms_all = t / 1000u;  // whole milliseconds
    const auto s_all = ms_all / 1000;
    const auto ms = static_cast<unsigned>(ms_all - s_all * 1000);
    const auto min_all = s_all / 60;
    const auto s = static_cast<unsigned>(s_all - min_all * 60);
    const auto h = min_all / 60;
    const auto min = static_cast<unsigned>(min_all - h * 60);
    if (h < 100) {
        std::memcpy(p, two_digits[h], 2);
        p += 2;
    } else {
        p = put_uint(p, h, 2);
    }
    const unsigned ms_tens = ms / 10;
    p[0] = ':';
    std::memcpy(p + 1, two_digits[min], 2);
    p[3] = ':';
    std::memcpy(p + 4, two_digits[s], 2);
    p[6] = ',';
    std::memcpy(p + 7, two_digits[ms_tens], 2);
    p[9] = static_cast<char>('0' + (ms - ms_tens * 10));
    return p + 10;
}

void append_time_stamp(std::string& out, const time_value& v) {
    char buf[max_stamp_size];
    out.append(buf, static_cast<std::size_t>(put_time_stamp(buf, v) - buf));
}

std::string time_transform(const time_value& v) {
    std::string s;
    append_time_stamp(s, v);
    return s;
}

}  // namespace draft2srt
