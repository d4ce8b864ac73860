#pragma once
// A growable run of bytes for the large tables of a data set's names. Small
// runs come from malloc, at a cache line boundary; large ones from a mapping of their own, which asks
// for huge pages (a table probed at random spares most TLB misses, and a
// large run takes few page faults) and grows by moving its pages into a
// larger mapping rather than by copying them.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <sys/mman.h>

namespace tavorine {

class page_buffer {
public:
    page_buffer() = default;
    // `bytes` bytes, all zero when `zeroed`.
    page_buffer(std::size_t bytes, bool zeroed)
    {
        if (bytes >= mapped_from) {
            map(bytes);  // fresh pages are zero
        } else if (bytes > 0) {
            p_ = static_cast<char*>(std::aligned_alloc(line, (bytes + line - 1) & ~(line - 1)));
            if (!p_)
                throw std::bad_alloc();
            if (zeroed)
                std::memset(p_, 0, bytes);
            capacity_ = bytes;
        }
    }
    page_buffer(const page_buffer& o) : page_buffer(o.capacity_, false)
    {
        if (capacity_ > 0)
            std::memcpy(p_, o.p_, capacity_);
    }
    page_buffer& operator=(const page_buffer& o)
    {
        if (this != &o)
            *this = page_buffer(o);
        return *this;
    }
    page_buffer(page_buffer&& o) noexcept
        : p_(std::exchange(o.p_, nullptr)), capacity_(std::exchange(o.capacity_, 0)), mapped_(o.mapped_)
    {
    }
    page_buffer& operator=(page_buffer&& o) noexcept
    {
        std::swap(p_, o.p_);
        std::swap(capacity_, o.capacity_);
        std::swap(mapped_, o.mapped_);
        return *this;
    }
    ~page_buffer() { release(); }

    char* data() const { return p_; }
    std::size_t capacity() const { return capacity_; }

    // At least `bytes` bytes, the first capacity() of them kept; the new ones
    // are undefined.
    void reserve(std::size_t bytes)
    {
        if (bytes <= capacity_)
            return;
        if (mapped_) {
            // The pages move to the start of a larger mapping, huge ones whole.
            page_buffer bigger(bytes, false);
            if (::mremap(p_, capacity_, capacity_, MREMAP_MAYMOVE | MREMAP_FIXED, bigger.p_) == MAP_FAILED)
                throw std::bad_alloc();
            p_ = nullptr;
            capacity_ = 0;
            mapped_ = false;
            *this = std::move(bigger);
        } else {
            page_buffer bigger(bytes, false);
            if (capacity_ > 0)
                std::memcpy(bigger.p_, p_, capacity_);
            *this = std::move(bigger);
        }
    }

    // Gives back the room past the first `bytes` bytes, which are kept (a
    // mapping keeps whole huge pages).
    void shrink(std::size_t bytes)
    {
        if (bytes >= capacity_)
            return;
        if (mapped_) {
            const std::size_t keep = (bytes + huge - 1) & ~(huge - 1);
            if (keep == 0) {
                release();
            } else if (keep < capacity_) {
                ::munmap(p_ + keep, capacity_ - keep);
                capacity_ = keep;
            }
        } else {
            page_buffer smaller(bytes, false);
            if (bytes > 0)
                std::memcpy(smaller.p_, p_, bytes);
            *this = std::move(smaller);
        }
    }

private:
    static constexpr std::size_t huge = std::size_t(1) << 21;
    static constexpr std::size_t mapped_from = huge;
    static constexpr std::size_t line = 64;  // small runs start at a cache line

    // A mapping of whole huge pages at a huge page boundary, so that the
    // system can back all of it by huge pages and move them whole.
    void map(std::size_t bytes)
    {
        bytes = (bytes + huge - 1) & ~(huge - 1);
        void* q = ::mmap(nullptr, bytes + huge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (q == MAP_FAILED)
            throw std::bad_alloc();
        char* const start = static_cast<char*>(q);
        char* const aligned = reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(start) + huge - 1) & ~(huge - 1));
        if (aligned > start)
            ::munmap(start, static_cast<std::size_t>(aligned - start));
        if (aligned + bytes < start + bytes + huge)
            ::munmap(aligned + bytes, static_cast<std::size_t>(start + bytes + huge - (aligned + bytes)));
        p_ = aligned;
        capacity_ = bytes;
        mapped_ = true;
        advise();
    }
    void advise() const { ::madvise(p_, capacity_, MADV_HUGEPAGE); }
    void release()
    {
        if (mapped_)
            ::munmap(p_, capacity_);
        else
            std::free(p_);
        p_ = nullptr;
        capacity_ = 0;
        mapped_ = false;
    }

    char* p_ = nullptr;
    std::size_t capacity_ = 0;
    bool mapped_ = false;
};

}  // namespace tavorine
