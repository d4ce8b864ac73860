#pragma once
// The alternatives of one multi-class or candidate training instance: the
// labels (features generated from the instance's attributes) or the
// candidates (each with its own features). The multi-class trainers learn
// through this view only, so one update serves both kinds of data.

#include <utility>

#include "data/dataset.h"

namespace tavorine::train {

template <class Generator, class Instance>
class multi_alternatives {
public:
    multi_alternatives(const Generator& gen, const Instance& inst) : gen_(gen), inst_(inst) {}

    int size() const { return gen_.num_labels; }
    int truth() const { return inst_.label; }
    double weight() const { return inst_.weight; }

    template <class Classifier>
    void score(Classifier& cls, int j) const
    {
        cls.inner_product(j, gen_, inst_.begin(), inst_.end(), j);
    }

    // fn(feature, value) for every generated feature of label j, in attribute order;
    // pairs without a feature are skipped.
    template <class Fn>
    void for_each(int j, Fn&& fn) const
    {
        for (const auto& e : inst_) {
            const int f = gen_.forward(e.first, j);
            if (f >= 0)
                fn(f, e.second);
        }
    }

private:
    const Generator& gen_;
    const Instance& inst_;
};

template <class Instance>
class candidate_alternatives {
public:
    explicit candidate_alternatives(const Instance& inst) : inst_(inst) {}

    int size() const { return static_cast<int>(inst_.candidates.size()); }
    int truth() const { return inst_.truth; }
    double weight() const { return inst_.weight; }

    template <class Classifier>
    void score(Classifier& cls, int j) const
    {
        const auto& c = inst_.candidates[j];
        cls.inner_product(j, c.begin(), c.end());
    }

    template <class Fn>
    void for_each(int j, Fn&& fn) const
    {
        for (const auto& e : inst_.candidates[j])
            fn(e.first, e.second);
    }

private:
    const Instance& inst_;
};

template <class Data>
inline constexpr bool is_candidate_data_v = requires(const typename Data::instance_type& i) { i.candidates; };

template <class Data>
auto make_alternatives(const Data& data, const typename Data::instance_type& inst)
{
    if constexpr (is_candidate_data_v<Data>)
        return candidate_alternatives<typename Data::instance_type>(inst);
    else
        return multi_alternatives<typename Data::generator_type, typename Data::instance_type>(data.generator, inst);
}

// The view make_alternatives gives of the data set's instances.
template <class Data>
using alternatives_t =
    decltype(make_alternatives(std::declval<const Data&>(), std::declval<const typename Data::instance_type&>()));

// The true alternative of an instance that reaches a trainer must exist;
// one without it is not learnt from rather than indexed out of range.
template <class Alternatives>
bool has_truth(const Alternatives& a)
{
    return a.truth() >= 0 && a.truth() < a.size();
}

}  // namespace tavorine::train
