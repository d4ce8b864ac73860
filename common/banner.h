#pragma once
// The one-line banner (program, version, copyright) and the empty line after it.

#include <ostream>

#include "version.h"

namespace tavorine {

inline void write_banner(std::ostream& os, const char* program)
{
    os << program << ' ' << version << "  " << copyright << '\n' << '\n';
}

}  // namespace tavorine
