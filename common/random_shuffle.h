#pragma once
// The instance shuffle of the trainer. Both the training run (-f) and the
// online scheduler draw from the C library's rand, so runs are repeatable and
// their order must stay the one the standard library's random_shuffle gives.

#include <climits>
#include <cstdlib>
#include <iterator>
#include <utility>

namespace tavorine {

// A value in [0, range) from rand(), reduced modulo range. A range up to
// RAND_MAX + 1 takes one rand value, exactly as the standard random_shuffle
// does; a wider range (more instances than rand can address) combines
// further rand values, so that every position stays reachable.
inline unsigned long long random_below(unsigned long long range)
{
    constexpr unsigned long long base = static_cast<unsigned long long>(RAND_MAX) + 1;
    unsigned long long r = static_cast<unsigned long long>(std::rand());
    unsigned long long top = RAND_MAX;
    while (top < range - 1 && top <= (ULLONG_MAX - RAND_MAX) / base) {
        r = r * base + static_cast<unsigned long long>(std::rand());
        top = top * base + RAND_MAX;
    }
    return r % range;
}

// For k = 1 ... n - 1: j = random_below(k + 1), then swap positions k and j.
// Constrained so that an unqualified call never competes with std::random_shuffle
// found through argument-dependent lookup.
template <class RandomIt>
    requires std::random_access_iterator<RandomIt>
void random_shuffle(RandomIt first, RandomIt last)
{
    using diff = typename std::iterator_traits<RandomIt>::difference_type;
    const diff n = last - first;
    for (diff k = 1; k < n; ++k) {
        const diff j = static_cast<diff>(random_below(static_cast<unsigned long long>(k) + 1));
        if (j != k)
            std::iter_swap(first + k, first + j);
    }
}

}  // namespace tavorine
