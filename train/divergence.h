#pragma once
// Training that left the range of doubles. Large finite values (a feature of
// 1e200, a weight of 1e308) overflow in the loss or the updates; from then on
// every weight they touch is infinite or not a number. Such a run stops with
// training_diverged, so that no model with a non-finite weight is written.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavorine {

class training_diverged : public std::runtime_error {
public:
    // `where` completes "became infinite or not a number ...", for example
    // "in iteration 3".
    explicit training_diverged(const std::string& where)
        : std::runtime_error("the loss or a weight became infinite or not a number " + where +
                             "; scale the feature values, instance weights or bias down")
    {
    }
};

namespace train {

// Whether no value is infinite or not a number. Looks at the exponent bits
// only, so the loop has no branch and no floating-point compare.
inline bool all_finite(const double* p, std::size_t n)
{
    std::uint64_t bad = 0;
    for (std::size_t i = 0; i < n; ++i) {
        std::uint64_t bits;
        std::memcpy(&bits, p + i, sizeof bits);
        bad |= (((bits >> 52) & 0x7ff) + 1) >> 11;  // 1 for the exponent 0x7ff only
    }
    return bad == 0;
}

inline bool all_finite(const std::vector<double>& w) { return all_finite(w.data(), w.size()); }

inline std::string in_iteration(long long k) { return "in iteration " + std::to_string(k); }

}  // namespace train
}  // namespace tavorine
