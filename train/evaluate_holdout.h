#pragma once
// Evaluates the current weights on the held-out group and writes the report
// lines. One form per data family; instance weights play no part.

#include <ostream>
#include <vector>

#include "common/evaluation.h"

namespace tavorine::train {

// Binary: accuracy, then the micro line over the positive class.
template <class Classifier, class Data>
void evaluate_holdout_binary(std::ostream& os, Classifier& cls, int holdout, const Data& data)
{
    accuracy acc;
    precall pr(2);
    for (const auto& inst : data) {
        if (inst.group != holdout)
            continue;
        cls.inner_product(inst.begin(), inst.end());
        const bool predicted = cls.classify();
        acc.tally(predicted == inst.label);
        pr.tally(inst.label ? 1 : 0, predicted ? 1 : 0);
    }
    acc.output(os);
    static const int positive[] = {1};
    pr.output_micro(os, positive);
}

// Multi-class: accuracy, and unless the task is candidate, micro and macro
// lines over the positive labels.
template <class Classifier, class Data, class Generator>
void evaluate_holdout_multi(std::ostream& os, Classifier& cls, int holdout, const Data& data,
                            const std::vector<int>& positive_labels, const Generator& gen, bool is_candidate)
{
    const int L = gen.num_labels;
    accuracy acc;
    precall pr(L);
    for (const auto& inst : data) {
        if (inst.group != holdout)
            continue;
        cls.clear();
        cls.resize(L);
        for (int l = 0; l < L; ++l)
            cls.inner_product(l, gen, inst.begin(), inst.end(), l);
        cls.argmax();
        acc.tally(cls.best() == inst.label);
        if (!is_candidate)
            pr.tally(inst.label, cls.best());
    }
    acc.output(os);
    if (!is_candidate) {
        pr.output_micro(os, positive_labels);
        pr.output_macro(os, positive_labels);
    }
}

// Candidate: accuracy of the best candidate only.
template <class Classifier, class Data>
void evaluate_holdout_candidate(std::ostream& os, Classifier& cls, int holdout, const Data& data)
{
    accuracy acc;
    for (const auto& inst : data) {
        if (inst.group != holdout)
            continue;
        const int n = static_cast<int>(inst.candidates.size());
        cls.clear();
        cls.resize(n);
        for (int i = 0; i < n; ++i)
            cls.inner_product(i, inst.candidates[i].begin(), inst.candidates[i].end());
        cls.argmax();
        acc.tally(cls.best() == inst.truth);
    }
    acc.output(os);
}

}  // namespace tavorine::train
