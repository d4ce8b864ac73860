#pragma once
// The separator words of both programs: single characters compare exactly,
// names without regard to case, in a fixed order (so "c" is a comma for
// tokens and a colon for values).

#include <cctype>
#include <string>

namespace tavorine {

inline bool equals_nocase(const std::string& a, const char* b)
{
    std::size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return i == a.size() && !b[i];
}

inline bool parse_token_separator(const std::string& v, char& out)
{
    if (v == " " || equals_nocase(v, "s") || equals_nocase(v, "spc") || equals_nocase(v, "space"))
        out = ' ';
    else if (v == "," || equals_nocase(v, "c") || equals_nocase(v, "comma"))
        out = ',';
    else if (v == "\t" || equals_nocase(v, "t") || equals_nocase(v, "tab"))
        out = '\t';
    else
        return false;
    return true;
}

inline bool parse_value_separator(const std::string& v, char& out)
{
    if (v == ":" || equals_nocase(v, "c") || equals_nocase(v, "colon"))
        out = ':';
    else if (v == "=" || equals_nocase(v, "e") || equals_nocase(v, "eq") || equals_nocase(v, "equal"))
        out = '=';
    else if (v == "|" || equals_nocase(v, "b") || equals_nocase(v, "bar"))
        out = '|';
    else
        return false;
    return true;
}

// The usage texts' lines for -s and -c: both programs take the words above.
inline constexpr const char* separator_usage =
    "  -s, --token-separator=SEP assume SEP character as a token separator:\n"
    "      ' ',  s, spc, space       a SPACE (' ') character (DEFAULT)\n"
    "      '\\t', t, tab              a TAB ('\\t') character\n"
    "      ',',  c, comma            a COMMA (',') character\n"
    "  -c, --value-separator=SEP assume SEP character as a value separator:\n"
    "      ':',  c, colon            a COLON (':') character (DEFAULT)\n"
    "      '=',  e, equal            a EQUAL ('=') character\n"
    "      '|',  b, bar              a BAR ('|') character\n";

}  // namespace tavorine
