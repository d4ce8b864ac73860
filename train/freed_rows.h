#pragma once
// Frees the elements of a data set's training instances as a compact copy
// takes them over, on the run's last use of the instances, and gives the
// memory back to the system every 16 MiB and after the last one, so that the
// instances and their copy never add up.

#include <cstddef>
#include <mutex>

#include "common/free_memory.h"

namespace tavorine::train {

template <class D>
class freed_rows {
public:
    using instance_type = typename D::instance_type;

    // owner: the data set whose instances may be freed (nullptr: none);
    // count: how many will be.
    freed_rows(D* owner, std::size_t count) : owner_(owner), count_(count) {}

    // Instance `inst` of the owner has been copied. Calls for different
    // instances may come from several threads at once: each frees its own
    // instance side by side with the others.
    void operator()(const instance_type* inst)
    {
        if (!owner_)
            return;
        auto& own = owner_->instances[static_cast<std::size_t>(inst - owner_->instances.data())];
        const std::size_t bytes = own.size() * sizeof(*own.begin());
        own.release();
        const std::lock_guard<std::mutex> hold(lock_);
        bytes_ += bytes;
        ++done_;
        if (bytes_ >= (std::size_t(16) << 20) || done_ == count_) {
            return_free_memory();
            bytes_ = 0;
        }
    }

private:
    D* owner_;
    std::size_t count_, done_ = 0, bytes_ = 0;
    std::mutex lock_;
};

}  // namespace tavorine::train
