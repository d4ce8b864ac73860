#pragma once
// Number conversion with the C library's atof/atoi semantics (the longest
// leading number, 0 for anything else, never an error) on text that is not
// NUL-terminated, without building strings.

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>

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

inline double parse_double(std::string_view text)
{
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

}  // namespace tavorine
