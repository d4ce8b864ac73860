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

// The same digits from one double operation where that provably gives
// them: 10^k is exact for |k| <= 22, so y = fl(ax * 10^k) (or the quotient)
// is within half an ulp, below 2^-33, of the exact value Y. Where y keeps
// a margin from the ends of the digit range, from its integers and from
// the halves between them, floor(Y) and the rounding of Y are those of y.
// False (the exact path decides) for anything else, exact ties included.
inline bool six_digits_fast(double ax, int exponent, std::uint32_t& digits)
{
    static constexpr double tens[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                      1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    constexpr double margin = 1.0 / (1 << 30);
    const int k = 5 - exponent;
    if (k < -22 || k > 22)
        return false;
    const double y = k >= 0 ? ax * tens[k] : ax / tens[-k];
    if (!(y >= 100000.0 + margin && y < 999999.5 - margin))
        return false;
    const auto whole = static_cast<std::uint32_t>(y);
    const double fraction = y - static_cast<double>(whole);  // exact: y < 2^20
    if (fraction < margin || fraction > 1.0 - margin || (fraction > 0.5 - margin && fraction < 0.5 + margin))
        return false;
    digits = whole + (fraction > 0.5 ? 1 : 0);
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
    bool found = detail::six_digits_fast(x < 0 ? -x : x, exponent, digits);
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
    // The digits go out in whole words and the ends are trimmed after: the
    // room of 32 bytes takes the overlong stores.
    static constexpr char pairs[] = "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
                                    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
                                    "8081828384858687888990919293949596979899";
    char d[16];
    std::memcpy(d, pairs + 2 * (digits / 10000), 2);
    std::memcpy(d + 2, pairs + 2 * (digits / 100 % 100), 2);
    std::memcpy(d + 4, pairs + 2 * (digits % 100), 2);
    std::memset(d + 6, '0', 10);
    int last = 5;  // the last digit that is not a trailing zero
    while (last > 0 && d[last] == '0')
        --last;
    if (exponent >= -4 && exponent < 6) {
        if (exponent >= 0) {
            // d[0..exponent], then the point and d[exponent + 1..last] where there are any
            std::memcpy(p, d, 8);
            std::memcpy(p + exponent + 2, d + exponent + 1, 8);
            p[exponent + 1] = '.';
            return p + (last > exponent ? last + 2 : exponent + 1);
        }
        // "0.", -exponent - 1 zeros, d[0..last]
        std::memcpy(p, "0.000000", 8);
        std::memcpy(p + 1 - exponent, d, 8);
        return p + 2 - exponent + last;
    }
    *p++ = d[0];
    if (last > 0) {
        p[0] = '.';
        std::memcpy(p + 1, d + 1, 8);
        p += last + 1;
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
