#pragma once
// What a finished run leaves for the end of the process instead of freeing
// it: its data set, its last trainer and its threads, once the model file is
// complete. Freeing them piece by piece (every instance's elements, the
// copies, waking each thread to join it) takes milliseconds; the system takes
// the whole address space back at exit at once. They stay reachable, so a
// leak checker does not count them as lost. A run first frees what a run
// before it in the same process kept, so nothing piles up. Called by the
// thread that runs the program.

#include <memory>
#include <utility>
#include <vector>

namespace tavorine {

namespace detail {

struct kept_object {
    void* object;
    void (*destroy)(void*);
};

// Never destroyed itself: its objects must outlive every static destructor
// that could still run on the kept threads' behalf.
inline std::vector<kept_object>& kept_objects()
{
    static auto* kept = new std::vector<kept_object>;
    return *kept;
}

}  // namespace detail

// Frees what earlier runs kept.
inline void free_kept_objects()
{
    auto& kept = detail::kept_objects();
    // Newest first, as the scope they came from would have freed them.
    while (!kept.empty()) {
        const detail::kept_object k = kept.back();
        kept.pop_back();
        k.destroy(k.object);
    }
}

template <class T>
void keep_to_exit(std::unique_ptr<T> p)
{
    if (!p)
        return;
    auto& kept = detail::kept_objects();
    kept.reserve(kept.size() + 1);
    kept.push_back({p.release(), [](void* object) { delete static_cast<T*>(object); }});
}

}  // namespace tavorine
