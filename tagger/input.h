#pragma once
// The data lines of a tagging run: standard input is read in large blocks from
// file descriptor 0, any other stream (tests) through its read.

#include <iostream>
#include <string_view>

#include "common/line_reader.h"

namespace tavorine::tagger {

inline line_reader open_input(std::istream& is)
{
    if (&is == &std::cin)
        return line_reader(0);
    return line_reader(is);
}

inline bool is_comment(std::string_view line) { return line.empty() || line[0] == '#'; }

}  // namespace tavorine::tagger
