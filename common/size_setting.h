#pragma once
// Sizes that tests set small through the environment, so that tiny inputs
// are cut into many pieces.

#include <cstddef>
#include <cstdlib>

namespace tavorine {

// The positive whole number in environment variable `name`, or `fallback`.
inline std::size_t size_setting(const char* name, std::size_t fallback)
{
    if (const char* v = std::getenv(name)) {
        const long long n = std::atoll(v);
        if (n > 0)
            return static_cast<std::size_t>(n);
    }
    return fallback;
}

}  // namespace tavorine
