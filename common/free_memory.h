#pragma once
// Gives the memory that the allocator holds free back to the system. The
// threads of a parallel read allocate in arenas of their own, and what they
// free there (chunk texts, per-chunk data sets) stays resident otherwise,
// beside the data set that training goes on to copy by column.

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tavorine {

inline void return_free_memory()
{
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
}

}  // namespace tavorine
