#pragma once
// exp and log for the hot loops of training. glibc's exp and log are
// wrappers that look at the result to set errno around cores that the
// library also exports, for old programs, as __exp_finite and __log_finite.
// Calling the cores directly saves about a tenth of the cost of each call
// and gives the same bits; nothing here reads errno. Where the build found no
// such cores (other C libraries, static links) these are std::exp and
// std::log.

#include <cmath>

#if defined(TAVORINE_HAVE_MATH_CORES)
extern "C" double tavorine_exp_finite(double);
extern "C" double tavorine_log_finite(double);
__asm__(".symver tavorine_exp_finite,__exp_finite@GLIBC_2.15");
__asm__(".symver tavorine_log_finite,__log_finite@GLIBC_2.15");
#endif

namespace tavorine {

inline double exp_core(double x)
{
#if defined(TAVORINE_HAVE_MATH_CORES)
    return tavorine_exp_finite(x);
#else
    return std::exp(x);
#endif
}

inline double log_core(double x)
{
#if defined(TAVORINE_HAVE_MATH_CORES)
    return tavorine_log_finite(x);
#else
    return std::log(x);
#endif
}

}  // namespace tavorine
