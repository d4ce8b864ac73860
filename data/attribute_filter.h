#pragma once
// The attribute filter (-F): which patterns the regular-expression library
// can take safely, how a pattern is compiled, and the test a reader applies
// to every attribute name.

#include <regex>
#include <string>
#include <string_view>

namespace tavorine {

// Why the regular-expression library cannot take a filter safely, or nullptr.
// Its compiler recurses once per element of the pattern and reads repeat
// counts and back-reference numbers into a long without an overflow check;
// back-references would also need the matcher that recurses per character.
inline const char* unsupported_filter(const std::string& pattern)
{
    if (pattern.size() > 4096)
        return "longer than 4096 characters";
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '\\' && i + 1 < pattern.size()) {
            ++i;
            if (pattern[i] >= '1' && pattern[i] <= '9')
                return "back-references are not supported";
        } else if (pattern[i] == '{') {
            std::size_t digits = 0;
            for (std::size_t j = i + 1; j < pattern.size() && pattern[j] != '}'; ++j) {
                digits = (pattern[j] >= '0' && pattern[j] <= '9') ? digits + 1 : 0;
                if (digits > 9)
                    return "repeat count too large";
            }
        }
    }
    return nullptr;
}

// A pattern that unsupported_filter accepts; throws std::regex_error when it
// is not a regular expression. The polynomial (breadth-first) matcher: the
// default one recurses once per character and overflows the stack on a long
// name.
inline std::regex compile_filter(const std::string& pattern)
{
    return std::regex(pattern, std::regex::ECMAScript | std::regex_constants::__polynomial);
}

// The attribute filter is a search, not a full match, of the name.
template <class Option>
bool filtered_out(const Option& opt, std::string_view name)
{
    return !opt.filter_string.empty() && !std::regex_search(name.begin(), name.end(), opt.filter);
}

}  // namespace tavorine
