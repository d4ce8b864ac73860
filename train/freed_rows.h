#pragma once
// Frees the elements of a data set's training instances as a compact copy
// takes them over, on the run's last use of the instances, and gives the
// memory back to the system every 16 MiB and after the last one, so that the
// instances and their copy never add up.
//
// Only the thread that made it frees: a thread keeps a few freed blocks of
// each small size in a cache of its own, beyond the reach of malloc_trim,
// and a team of threads freeing the rows would keep pages all over the heap
// that way. The others pass the rows they copied on to it.

#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

#include "common/free_memory.h"

namespace tavorine::train {

template <class D>
class freed_rows {
public:
    using instance_type = typename D::instance_type;

    // owner: the data set whose instances may be freed (nullptr: none);
    // count: how many will be.
    freed_rows(D* owner, std::size_t count) : owner_(owner)
    {
        if (owner_) {
            passed_.reserve(count);
            taken_.reserve(count);
        }
    }
    freed_rows(const freed_rows&) = delete;
    freed_rows& operator=(const freed_rows&) = delete;
    // What is still passed on, freed on the thread that made it.
    ~freed_rows()
    {
        if (!owner_)
            return;
        take_passed();
        if (free_taken())
            return_free_memory();
    }

    // Instance `inst` of the owner has been copied. Calls for different
    // instances may come from several threads at once.
    void operator()(const instance_type* inst)
    {
        if (!owner_)
            return;
        const std::size_t r = static_cast<std::size_t>(inst - owner_->instances.data());
        if (std::this_thread::get_id() != freer_) {
            const std::lock_guard<std::mutex> hold(lock_);
            passed_.push_back(r);
            return;
        }
        take_passed();
        taken_.push_back(r);
        if (free_taken() >= (std::size_t(16) << 20)) {
            return_free_memory();
            bytes_ = 0;
        }
    }

private:
    void take_passed()
    {
        const std::lock_guard<std::mutex> hold(lock_);
        taken_.insert(taken_.end(), passed_.begin(), passed_.end());
        passed_.clear();
    }
    // Frees the rows taken; returns the bytes freed since memory was last given back.
    std::size_t free_taken()
    {
        for (const std::size_t r : taken_) {
            auto& own = owner_->instances[r];
            bytes_ += own.size() * sizeof(*own.begin());
            own.release();
        }
        taken_.clear();
        return bytes_;
    }

    D* owner_;
    std::size_t bytes_ = 0;  // freed since memory was last given back
    const std::thread::id freer_ = std::this_thread::get_id();
    std::vector<std::size_t> passed_, taken_;
    std::mutex lock_;
};

}  // namespace tavorine::train
