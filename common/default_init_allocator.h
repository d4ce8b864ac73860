#pragma once
// An allocator whose value-less construct() leaves trivial elements
// uninitialised, so that resize() on a vector that is filled afterwards (by
// several threads, each at its own offsets) touches no page before its
// filler does: the pages are taken as the data is written, not all at once.

#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace tavorine {

template <class T>
class default_init_allocator : public std::allocator<T> {
public:
    using value_type = T;
    template <class U>
    struct rebind {
        using other = default_init_allocator<U>;
    };
    default_init_allocator() = default;
    template <class U>
    default_init_allocator(const default_init_allocator<U>&) noexcept
    {
    }

    template <class U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>)
    {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args)
    {
        std::construct_at(p, std::forward<Args>(args)...);
    }
};

template <class T>
using fill_later_vector = std::vector<T, default_init_allocator<T>>;

}  // namespace tavorine
