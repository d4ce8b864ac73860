#pragma once
// The features of sparse generation by attribute: for every attribute a run
// of (label, feature) slots, so that scoring an instance visits only its
// generated features instead of looking up every label of every attribute.
//
// An attribute met with at least half of the labels has a full run: L slots,
// slot l for label l, where a label without a feature has feature -1. Its
// weights are then laid out as those of dense generation, and the dense
// kernels score it; a missing pair holds the weight 0, whose terms change no
// score. Any other attribute has a short run of its pairs in label order.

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
        L_ = gen.num_labels;
        std::vector<std::size_t> count(static_cast<std::size_t>(A), 0);
        for (int f = 0; f < F; ++f)
            ++count[static_cast<std::size_t>(gen.backward(f).first)];
        offsets_.assign(static_cast<std::size_t>(A) + 1, 0);
        for (int a = 0; a < A; ++a) {
            const std::size_t n = count[a];
            offsets_[a + 1] = offsets_[a] + (is_full(n) ? static_cast<std::size_t>(L_) : n);
        }
        pairs_.resize(offsets_[A]);
        std::vector<std::size_t> fill(offsets_.begin(), offsets_.end() - 1);
        for (int a = 0; a < A; ++a)
            if (full(a))
                for (int l = 0; l < L_; ++l)
                    pairs_[offsets_[a] + l] = {l, -1};
        for (int f = 0; f < F; ++f) {
            auto [a, l] = gen.backward(f);
            if (full(a))
                pairs_[offsets_[a] + l].feature = f;
            else
                pairs_[fill[a]++] = {l, f};
        }
        for (int a = 0; a < A; ++a)
            if (!full(a))
                std::sort(pairs_.begin() + offsets_[a], pairs_.begin() + offsets_[a + 1],
                          [](const pair& x, const pair& y) { return x.label < y.label; });
    }

    // All slots, attribute by attribute; the slots of attribute a are
    // pairs()[offsets()[a] .. offsets()[a + 1]).
    std::size_t size() const { return pairs_.size(); }
    const pair* pairs() const { return pairs_.data(); }
    const std::size_t* offsets() const { return offsets_.data(); }
    int num_labels() const { return L_; }

    // Whether attribute a has a full run (slot offsets()[a] + l for label l).
    bool full(int a) const { return offsets_[a + 1] - offsets_[a] == static_cast<std::size_t>(L_); }

private:
    bool is_full(std::size_t n) const { return 2 * n >= static_cast<std::size_t>(L_); }

    std::vector<std::size_t> offsets_;
    std::vector<pair> pairs_;
    int L_ = 0;
};

}  // namespace tavorine::train
