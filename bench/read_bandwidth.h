#pragma once
// The sequential read bandwidth of a pool's members together: each member
// sums its contiguous share of a buffer far larger than the caches, and a
// pass takes as long as the slowest member. The best of several passes, in
// bytes per second; the pool's wake-up is part of every pass.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/thread_pool.h"

namespace tavorine::bench {

// A buffer of `mebibytes`, its pages touched by the members that will read them.
inline std::vector<std::uint64_t> bandwidth_buffer(thread_pool& pool, std::size_t mebibytes)
{
    std::vector<std::uint64_t> buffer;
    buffer.reserve(mebibytes * 1024 * 1024 / sizeof(std::uint64_t));
    buffer.resize(buffer.capacity());
    pool.for_ranges(buffer.size(), [&](int, std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i != end; ++i)
            buffer[i] = i;
    });
    return buffer;
}

inline double read_bandwidth(thread_pool& pool, const std::vector<std::uint64_t>& buffer, int passes = 7)
{
    std::vector<std::uint64_t> sums(static_cast<std::size_t>(pool.size()) * 8);
    double best = 0;
    for (int pass = 0; pass < passes; ++pass) {
        const auto begin = std::chrono::steady_clock::now();
        pool.for_ranges(buffer.size(), [&](int k, std::size_t first, std::size_t last) {
            // Independent sums so that the loop is bound by memory, not by adds.
            std::uint64_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
            const std::uint64_t* p = buffer.data();
            std::size_t i = first;
            for (; i + 4 <= last; i += 4) {
                s0 += p[i];
                s1 += p[i + 1];
                s2 += p[i + 2];
                s3 += p[i + 3];
            }
            for (; i != last; ++i)
                s0 += p[i];
            // One cache line per member keeps the results apart.
            sums[static_cast<std::size_t>(k) * 8] += s0 + s1 + s2 + s3;
        });
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        const double rate = static_cast<double>(buffer.size() * sizeof(std::uint64_t)) / seconds;
        if (rate > best)
            best = rate;
    }
    // Keeps the sums observable.
    std::uint64_t total = 0;
    for (std::uint64_t s : sums)
        total += s;
    return total == 42 ? best + 1 : best;
}

}  // namespace tavorine::bench
