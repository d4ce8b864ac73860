#pragma once
// A double as a stream writes it by default and as printf's %g does: six
// significant digits, correctly rounded (ties to even, on the exact binary
// value), fixed or with an exponent as %g chooses, trailing zeros dropped.
// Model files and the tagger's scores hold millions of them. The six digits
// come from exact integer arithmetic for the magnitudes weights and scores
// have (about 1e-17 to 1e37); any other value goes through to_chars with
// precision 6, which writes the same bytes, only slower.

#include <charconv>
#include <cstdint>
#include <cstring>

namespace tavorine {

namespace detail {

// 10^k as a 128-bit integer, 0 <= k <= 32.
inline unsigned __int128 power_of_ten(int k)
{
    struct table {
        unsigned __int128 p[33];
        constexpr table() : p()
        {
            p[0] = 1;
            for (int i = 1; i < 33; ++i)
                p[i] = p[i - 1] * 10;
        }
    };
    static constexpr table powers;
    return powers.p[k];
}

// The six digits of |x| rounded, for x = m * 2^e2 (m < 2^53) and a guess of
// its decimal exponent: false when the guess is wrong (then `low` tells it
// was too high) or the value is outside the exact range. 1000000 when the
// rounding carries.
inline bool six_digits(std::uint64_t m, int e2, int exponent, std::uint32_t& digits, bool& low)
{
    using u128 = unsigned __int128;
    const int k = 5 - exponent;  // digits = round(x * 10^k) = round(q + rem / d)
    u128 q, twice_rem, d;
    if (k >= 0) {
        // 10^22 * 2^53 < 2^127
        if (k > 22 || e2 >= 0 || -e2 > 120)
            return false;
        const u128 n = static_cast<u128>(m) * power_of_ten(k);
        const int s = -e2;
        q = n >> s;
        twice_rem = (n & ((static_cast<u128>(1) << s) - 1)) << 1;
        d = static_cast<u128>(1) << s;
    } else {
        // 10^32 < 2^107; every shift below keeps the numbers under 2^127.
        if (-k > 32)
            return false;
        u128 n;
        d = power_of_ten(-k);
        if (e2 >= 0) {
            if (e2 > 73)
                return false;
            n = static_cast<u128>(m) << e2;
        } else {
            if (4 * -k - e2 > 124)
                return false;
            n = m;
            d <<= -e2;
        }
        q = n / d;
        twice_rem = (n % d) << 1;
    }
    if (q < 100000 || q >= 1000000) {
        low = q < 100000;
        return false;
    }
    if (twice_rem > d || (twice_rem == d && (q & 1)))
        ++q;
    digits = static_cast<std::uint32_t>(q);
    return true;
}

}  // namespace detail

// Writes x at out (room for 32 bytes) and returns the end.
inline char* format_default_float(char* out, double x)
{
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    const int biased = static_cast<int>((bits >> 52) & 0x7ff);
    const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
    if (biased == 0 || biased == 0x7ff)  // zero, subnormal, infinite, NaN
        return std::to_chars(out, out + 32, x, std::chars_format::general, 6).ptr;
    const std::uint64_t m = fraction | (std::uint64_t{1} << 52);
    const int e2 = biased - 1075;  // x = m * 2^e2
    // floor(log10(2^(e2 + 52))), then corrected by the digits themselves.
    int exponent = static_cast<int>((static_cast<long long>(e2 + 52) * 78913) >> 18);
    // Mostly one short of the exponent or right; a comparison settles most
    // cases (the digits themselves settle the others).
    static constexpr double tens[] = {1e-17, 1e-16, 1e-15, 1e-14, 1e-13, 1e-12, 1e-11, 1e-10, 1e-9, 1e-8,
                                      1e-7,  1e-6,  1e-5,  1e-4,  1e-3,  1e-2,  1e-1,  1e0,   1e1,  1e2,
                                      1e3,   1e4,   1e5,   1e6,   1e7,   1e8,   1e9,   1e10,  1e11, 1e12,
                                      1e13,  1e14,  1e15,  1e16,  1e17,  1e18,  1e19,  1e20,  1e21, 1e22};
    if (exponent >= -18 && exponent <= 21 && (x < 0 ? -x : x) >= tens[exponent + 18])
        ++exponent;
    std::uint32_t digits = 0;
    bool found = false;
    for (int tries = 0; tries < 3 && !found; ++tries) {
        bool low = false;
        found = detail::six_digits(m, e2, exponent, digits, low);
        if (!found) {
            if (exponent < -17 || exponent > 37)
                break;
            exponent += low ? -1 : 1;
        }
    }
    if (!found)
        return std::to_chars(out, out + 32, x, std::chars_format::general, 6).ptr;
    if (digits == 1000000) {
        digits = 100000;
        ++exponent;
    }

    char* p = out;
    if (bits >> 63)
        *p++ = '-';
    char d[6];
    for (int i = 5; i >= 0; --i) {
        d[i] = static_cast<char>('0' + digits % 10);
        digits /= 10;
    }
    int last = 5;  // the last digit that is not a trailing zero
    while (last > 0 && d[last] == '0')
        --last;
    if (exponent >= -4 && exponent < 6) {
        if (exponent >= 0) {
            for (int i = 0; i <= exponent; ++i)
                *p++ = d[i];
            if (last > exponent) {
                *p++ = '.';
                for (int i = exponent + 1; i <= last; ++i)
                    *p++ = d[i];
            }
        } else {
            *p++ = '0';
            *p++ = '.';
            for (int i = -1; i > exponent; --i)
                *p++ = '0';
            for (int i = 0; i <= last; ++i)
                *p++ = d[i];
        }
        return p;
    }
    *p++ = d[0];
    if (last > 0) {
        *p++ = '.';
        for (int i = 1; i <= last; ++i)
            *p++ = d[i];
    }
    *p++ = 'e';
    *p++ = exponent < 0 ? '-' : '+';
    const int e = exponent < 0 ? -exponent : exponent;
    if (e >= 100)
        *p++ = static_cast<char>('0' + e / 100);
    *p++ = static_cast<char>('0' + e / 10 % 10);
    *p++ = static_cast<char>('0' + e % 10);
    return p;
}

}  // namespace tavorine
