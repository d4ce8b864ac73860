#pragma once
// Error lines name an exception's class the way run-time type information
// spells it: "class " and the fully qualified name.

#include <cstdlib>
#include <cxxabi.h>
#include <exception>
#include <memory>
#include <string>
#include <typeinfo>

namespace tavorine {

inline std::string exception_class_name(const std::exception& e)
{
    const char* mangled = typeid(e).name();
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    return std::string("class ") + (status == 0 && demangled ? demangled.get() : mangled);
}

// The one line the programs write for an exception that reached their entry.
inline std::string error_line(const std::exception& e)
{
    return "ERROR: " + exception_class_name(e) + ": " + e.what();
}

}  // namespace tavorine
