#pragma once
// The allocator's growth while several threads fill fresh memory at once. A
// thread other than the first allocates in an arena of its own, whose heap
// glibc makes readable by one mprotect per allocation past its end; the
// threads then wait for the process's memory map lock in turn, for every few
// pages. With a top pad as large as such a heap, each heap is made readable
// whole when it is made (the pages are still only taken when touched).

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tavorine {

class arena_padding {
public:
    arena_padding() { pad(heap_bytes); }
    ~arena_padding() { pad(default_pad); }
    arena_padding(const arena_padding&) = delete;
    arena_padding& operator=(const arena_padding&) = delete;

private:
    static constexpr int heap_bytes = 64 << 20;   // an arena heap's largest size on 64-bit systems
    static constexpr int default_pad = 128 << 10;  // glibc's own

    static void pad(int bytes)
    {
#if defined(__GLIBC__)
        ::mallopt(M_TOP_PAD, bytes);
#else
        (void)bytes;
#endif
    }
};

}  // namespace tavorine
