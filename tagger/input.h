#pragma once
// The data lines of a tagging run: standard input is read in large blocks from
// file descriptor 0, any other stream (tests) through its read.

#include <cstdint>
#include <iostream>
#include <string>
#include <string_view>

#include "common/invalid_data.h"
#include "common/line_reader.h"

namespace tavorine::tagger {

inline line_reader open_input(std::istream& is)
{
    if (&is == &std::cin)
        return line_reader(0);
    return line_reader(is);
}

// invalid_data for a data line. The counter is 64 bits wide so that very long
// inputs cannot overflow it; the text is the one invalid_data composes.
inline invalid_data data_error(std::string_view message, std::string_view line, std::int64_t lineno)
{
    std::string text(message);
    text += ": lines ";
    text += std::to_string(lineno);
    return invalid_data(text, line, 0);
}

inline bool is_comment(std::string_view line) { return line.empty() || line[0] == '#'; }

}  // namespace tavorine::tagger
