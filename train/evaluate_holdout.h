#pragma once
// Evaluates the current weights on the held-out group and writes the report
// lines. One form per data family; instance weights play no part. Each
// returns the figures of its lines. With a pool of several threads the
// predictions are made in parallel and tallied in instance order.

#include <ostream>
#include <vector>

#include "common/cluster.h"
#include "common/evaluation.h"
#include "common/thread_pool.h"
#include "train/alternatives.h"
#include "train/training_observer.h"

namespace tavorine::train {

// With several ranks, each counts its own instances; the report gives the sums.
inline void add_up_over_ranks(accuracy& acc, precall* pr)
{
    if (!distributed())
        return;
    std::vector<long long> v{acc.num_correct, acc.num_total};
    if (pr)
        for (int l = 0; l < pr->size(); ++l) {
            const auto& c = (*pr)[l];
            v.insert(v.end(), {c.num_match, c.num_reference, c.num_prediction});
        }
    job_cluster().sum_counts(v.data(), v.size());
    acc.num_correct = static_cast<int>(v[0]);
    acc.num_total = static_cast<int>(v[1]);
    if (pr)
        for (int l = 0; l < pr->size(); ++l)
            pr->set(l, {static_cast<int>(v[2 + 3 * l]), static_cast<int>(v[3 + 3 * l]), static_cast<int>(v[4 + 3 * l])});
}

namespace detail {

// The predictions of the held-out instances, predict(cls, inst) on each,
// computed by the pool's members over contiguous ranges of the instances with
// a copy of the classifier each; then tally(inst, prediction) for each in
// instance order. Without a pool, one pass does both.
template <class Prediction, class Classifier, class Data, class Predict, class Tally>
void for_holdout(Classifier& cls, int holdout, const Data& data, thread_pool* pool, Predict predict, Tally tally)
{
    if (!pool || pool->size() == 1) {
        for (const auto& inst : data)
            if (inst.group == holdout)
                tally(inst, predict(cls, inst));
        return;
    }
    const auto& instances = data.instances;
    std::vector<Prediction> predicted(instances.size());
    pool->for_ranges(instances.size(), [&](int, std::size_t begin, std::size_t end) {
        Classifier mine(cls);
        for (std::size_t i = begin; i != end; ++i)
            if (instances[i].group == holdout)
                predicted[i] = predict(mine, instances[i]);
    });
    for (std::size_t i = 0; i != instances.size(); ++i)
        if (instances[i].group == holdout)
            tally(instances[i], predicted[i]);
}

}  // namespace detail

// Binary: accuracy, then the micro line over the positive class.
template <class Classifier, class Data>
holdout_figures evaluate_holdout_binary(std::ostream& os, Classifier& cls, int holdout, const Data& data,
                                        thread_pool* pool = nullptr)
{
    accuracy acc;
    precall pr(2);
    detail::for_holdout<char>(
        cls, holdout, data, pool,
        [](Classifier& c, const auto& inst) -> char {
            c.inner_product(inst.begin(), inst.end());
            return c.classify();
        },
        [&](const auto& inst, char predicted) {
            acc.tally(static_cast<bool>(predicted) == inst.label);
            pr.tally(inst.label ? 1 : 0, predicted ? 1 : 0);
        });
    add_up_over_ranks(acc, &pr);
    acc.output(os);
    static const int positive[] = {1};
    pr.output_micro(os, positive);
    return {true, acc.num_correct, acc.num_total, no_figure};
}

// Multi-class: accuracy, and unless the task is candidate, micro and macro
// lines over the positive labels. score(c, inst) gives c the scores of the
// instance's L labels (all 0 on entry).
template <class Classifier, class Data, class Score>
holdout_figures evaluate_holdout_labels(std::ostream& os, Classifier& cls, int holdout, const Data& data,
                                        const std::vector<int>& positive_labels, int L, Score score,
                                        bool is_candidate, thread_pool* pool = nullptr)
{
    accuracy acc;
    precall pr(L);
    detail::for_holdout<int>(
        cls, holdout, data, pool,
        [&](Classifier& c, const auto& inst) {
            c.clear();
            c.resize(L);
            score(c, inst);
            c.argmax();
            return c.best();
        },
        [&](const auto& inst, int best) {
            acc.tally(best == inst.label);
            if (!is_candidate)
                pr.tally(inst.label, best);
        });
    add_up_over_ranks(acc, is_candidate ? nullptr : &pr);
    acc.output(os);
    holdout_figures f{true, acc.num_correct, acc.num_total, no_figure};
    if (!is_candidate) {
        pr.output_micro(os, positive_labels);
        pr.output_macro(os, positive_labels);
        f.macro_f1 = pr.macro(positive_labels).f1;
    }
    return f;
}

// Multi-class, each label scored through the generator.
template <class Classifier, class Data, class Generator>
holdout_figures evaluate_holdout_multi(std::ostream& os, Classifier& cls, int holdout, const Data& data,
                                       const std::vector<int>& positive_labels, const Generator& gen,
                                       bool is_candidate, thread_pool* pool = nullptr)
{
    const int L = gen.num_labels;
    return evaluate_holdout_labels(
        os, cls, holdout, data, positive_labels, L,
        [&](Classifier& c, const auto& inst) {
            for (int l = 0; l < L; ++l)
                c.inner_product(l, gen, inst.begin(), inst.end(), l);
        },
        is_candidate, pool);
}

// Candidate: accuracy of the best candidate only.
template <class Classifier, class Data>
holdout_figures evaluate_holdout_candidate(std::ostream& os, Classifier& cls, int holdout, const Data& data,
                                           thread_pool* pool = nullptr)
{
    accuracy acc;
    detail::for_holdout<int>(
        cls, holdout, data, pool,
        [](Classifier& c, const auto& inst) {
            const int n = static_cast<int>(inst.candidates.size());
            c.clear();
            c.resize(n);
            for (int i = 0; i < n; ++i)
                c.inner_product(i, inst.candidates[i].begin(), inst.candidates[i].end());
            c.argmax();
            return c.best();
        },
        [&](const auto& inst, int best) { acc.tally(best == inst.truth); });
    add_up_over_ranks(acc, nullptr);
    acc.output(os);
    return {true, acc.num_correct, acc.num_total, no_figure};
}

// Multi-class or candidate data, as the data set's type says.
template <class Classifier, class Data>
holdout_figures evaluate_holdout_alternatives(std::ostream& os, Classifier& cls, int holdout, const Data& data,
                                              bool is_candidate, thread_pool* pool = nullptr)
{
    if constexpr (is_candidate_data_v<Data>)
        return evaluate_holdout_candidate(os, cls, holdout, data, pool);
    else
        return evaluate_holdout_multi(os, cls, holdout, data, data.positive_labels, data.generator,
                                      is_candidate, pool);
}

}  // namespace tavorine::train
