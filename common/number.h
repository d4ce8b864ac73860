#pragma once
// Number conversion with the C library's atof/atoi semantics (the longest
// leading number, 0 for anything else, never an error) on text that is not
// NUL-terminated, without building strings.

#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>

#include "common/hash.h"

namespace tavorine {

namespace detail {
inline bool is_c_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// strtod on a bounded copy; only for the rare forms from_chars does not cover.
inline double strtod_bounded(std::string_view text)
{
    char small[128];
    if (text.size() < sizeof(small)) {
        std::memcpy(small, text.data(), text.size());
        small[text.size()] = '\0';
        return std::strtod(small, nullptr);
    }
    std::string copy(text);
    return std::strtod(copy.c_str(), nullptr);
}
}  // namespace detail

namespace detail {
// Consumes the run of decimal digits at p into mantissa (mantissa * 10 + d
// per digit, wrapping like the plain loop) and returns its end. Eight bytes
// at a time where the text has them: the digits of a word are found and
// summed in a few multiplications instead of a branch per digit.
inline const char* digit_run(const char* p, const char* end, std::uint64_t& mantissa, int& count)
{
    static constexpr std::uint64_t scales[] = {1,      10,      100,      1000,      10000,
                                               100000, 1000000, 10000000, 100000000};
    while (end - p >= 8) {
        const std::uint64_t x = load_word<std::uint64_t>(p) - 0x3030303030303030ull;
        // The high bit of a byte is set where it holds no digit.
        const std::uint64_t other = (x | (x + 0x7676767676767676ull)) & 0x8080808080808080ull;
        const int n = other ? __builtin_ctzll(other) / 8 : 8;
        if (n == 0)
            return p;
        std::uint64_t v = x << (8 * (8 - n));  // the digits in the high bytes, zeros before them
        v = (v * 10 + (v >> 8)) & 0x00ff00ff00ff00ffull;
        v = (v * 100 + (v >> 16)) & 0x0000ffff0000ffffull;
        v = (v * 10000 + (v >> 32)) & 0xffffffffull;
        mantissa = mantissa * scales[n] + v;
        count += n;
        p += n;
        if (n < 8)
            return p;
    }
    for (; p != end && static_cast<unsigned>(*p - '0') < 10; ++p, ++count)
        mantissa = mantissa * 10 + static_cast<unsigned>(*p - '0');
    return p;
}
}  // namespace detail

// Plain decimals ("0.25", "-3", "17.125") of at most 15 significant digits,
// also with a power of ten ("1.23457e-05", as %g writes small weights) that
// keeps the scale within 10^22: the digits and the power of ten are both
// exact doubles, so one multiplication or division is the correctly rounded
// value, as from strtod. Reads such a number from the start of the text and
// returns its length; 0 where the text starts with none (then the caller
// takes the slow path, which reads every form).
inline std::size_t plain_decimal_prefix(std::string_view text, double& out)
{
    const char* const begin = text.data();
    const char* p = begin;
    const char* end = p + text.size();
    bool negative = false;
    if (p != end && (*p == '-' || *p == '+')) {
        negative = *p == '-';
        ++p;
    }
    static constexpr double powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                        1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    std::uint64_t mantissa = 0;
    int digits = 0, fraction = 0;
    p = detail::digit_run(p, end, mantissa, digits);
    if (p != end && *p == '.') {
        ++p;
        p = detail::digit_run(p, end, mantissa, fraction);
        digits += fraction;
    }
    // Leading zeros count as digits: only the rare long forms miss the fast path.
    if (digits == 0 || digits > 15)
        return 0;
    int scale = -fraction;
    if (p != end && (*p == 'e' || *p == 'E')) {
        ++p;
        bool below = false;
        if (p != end && (*p == '-' || *p == '+')) {
            below = *p == '-';
            ++p;
        }
        int exponent = 0, exponent_digits = 0;
        for (; p != end && static_cast<unsigned>(*p - '0') < 10 && exponent_digits < 4; ++p, ++exponent_digits)
            exponent = exponent * 10 + (*p - '0');
        if (exponent_digits == 0)
            return 0;
        scale += below ? -exponent : exponent;
    }
    if (scale < -22 || scale > 22)
        return 0;
    const double m = static_cast<double>(mantissa);
    const double v = scale < 0 ? m / powers[-scale] : m * powers[scale];
    out = negative ? -v : v;
    return static_cast<std::size_t>(p - begin);
}

// The whole text is such a plain decimal.
inline bool parse_plain_decimal(std::string_view text, double& out)
{
    double v;
    if (text.empty() || plain_decimal_prefix(text, v) != text.size())
        return false;
    out = v;
    return true;
}

inline double parse_double(std::string_view text)
{
    if (double v; parse_plain_decimal(text, v))
        return v;
    std::size_t i = 0;
    while (i < text.size() && detail::is_c_space(text[i]))
        ++i;
    const std::size_t start = i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i == text.size())
        return 0.0;
    // Hexadecimal floats are accepted by atof but not by from_chars' general format.
    if (text[i] == '0' && i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X'))
        return detail::strtod_bounded(text.substr(start));
    // from_chars takes no sign: a second sign ("+-1") is not a number for atof either.
    if (text[i] == '+' || text[i] == '-')
        return 0.0;
    double value = 0.0;
    auto [ptr, ec] = std::from_chars(text.data() + i, text.data() + text.size(), value,
                                     std::chars_format::general);
    if (ec == std::errc::result_out_of_range)
        return detail::strtod_bounded(text.substr(start));  // inf or a denormal/zero, as atof
    if (ec != std::errc())
        return 0.0;
    return negative ? -value : value;
}

// A key of one word for a short text, for the memories of recent texts: a
// text of 1 to 7 bytes is keyed by its bytes with its length in the top
// byte; one of 8 bytes by its bytes, unless the top one is below 8 (such a
// key could be a shorter text's). No key is 0, the key of empty entries. The
// keys are built from word loads inside the text: a byte-wise copy into a
// word would stall the load that reads it back. false for other texts.
inline bool short_text_key(std::string_view text, std::uint64_t& key)
{
    const std::size_t n = text.size();
    if (n == 0 || n > 8)
        return false;
    key = short_text_word(text.data(), n);
    if (n < 8)
        key |= static_cast<std::uint64_t>(n) << 56;
    else if ((key >> 56) < 8)
        return false;
    return true;
}

// parse_double with a memory of recent short texts: data sets repeat a few
// value texts ("1", "0.5", "0.329") millions of times, and a hit costs a load
// and a compare instead of a parse.
class value_cache {
public:
    double parse(std::string_view text)
    {
        std::uint64_t key;
        if (!short_text_key(text, key))
            return parse_double(text);
        entry& e = entries_[(key * 0x9e3779b97f4a7c15ull) >> (64 - bits)];
        if (e.key == key)
            return e.value;
        const double v = parse_double(text);
        e.key = key;
        e.value = v;
        return v;
    }

private:
    static constexpr int bits = 11;
    struct entry {
        std::uint64_t key = 0;
        double value = 0;
    };
    entry entries_[1 << bits];
};

// atoi: the leading decimal integer; overflow is undefined for atoi, here it saturates.
inline int parse_int(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && detail::is_c_space(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > static_cast<long long>(INT_MAX) + 1)
            value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative)
        value = -value;
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

// Strict forms for settings, where text that is no number must not pass for
// 0: the whole text is an optionally signed decimal integer that fits an int.
inline bool parse_whole_number(std::string_view text, int& out)
{
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    if (i == text.size() || text.size() - i > 10)
        return false;
    long long v = 0;
    for (std::size_t j = i; j < text.size(); ++j) {
        if (text[j] < '0' || text[j] > '9')
            return false;
        v = v * 10 + (text[j] - '0');
    }
    if (text[0] == '-')
        v = -v;
    if (v < INT_MIN || v > INT_MAX)
        return false;
    out = static_cast<int>(v);
    return true;
}

// The whole text is a finite number in any form strtod reads (no leading
// white space, no "nan" or "inf", nothing that overflows).
inline bool parse_finite_number(std::string_view text, double& out)
{
    if (text.empty() || detail::is_c_space(text[0]))
        return false;
    std::string copy(text);
    char* end = nullptr;
    const double v = std::strtod(copy.c_str(), &end);
    if (end != copy.c_str() + copy.size() || !std::isfinite(v))
        return false;
    out = v;
    return true;
}

}  // namespace tavorine
