#pragma once
// The features of sparse generation by attribute: for every attribute the
// (label, feature) pairs that exist, in label order, so that scoring an
// instance visits only its generated features instead of looking up every
// label of every attribute.

#include <algorithm>
#include <cstddef>
#include <vector>

namespace tavorine::train {

class sparse_pair_index {
public:
    struct pair {
        int label;
        int feature;
    };

    // Indexes every feature of the generator, a counting sort by attribute.
    template <class Generator>
    void build(const Generator& gen)
    {
        const int A = gen.num_attributes;
        const int F = gen.num_features();
        offsets_.assign(static_cast<std::size_t>(A) + 1, 0);
        for (int f = 0; f < F; ++f)
            ++offsets_[static_cast<std::size_t>(gen.backward(f).first) + 1];
        for (int a = 0; a < A; ++a)
            offsets_[a + 1] += offsets_[a];
        pairs_.resize(static_cast<std::size_t>(F));
        std::vector<int> fill(offsets_.begin(), offsets_.end() - 1);
        for (int f = 0; f < F; ++f) {
            auto [a, l] = gen.backward(f);
            pairs_[fill[a]++] = {l, f};
        }
        for (int a = 0; a < A; ++a)
            std::sort(pairs_.begin() + offsets_[a], pairs_.begin() + offsets_[a + 1],
                      [](const pair& x, const pair& y) { return x.label < y.label; });
    }

    // All pairs, attribute by attribute; the pairs of attribute a are
    // pairs()[offsets()[a] .. offsets()[a + 1]).
    std::size_t size() const { return pairs_.size(); }
    const pair* pairs() const { return pairs_.data(); }
    const int* offsets() const { return offsets_.data(); }

private:
    std::vector<int> offsets_;
    std::vector<pair> pairs_;
};

}  // namespace tavorine::train
