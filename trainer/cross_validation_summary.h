#pragma once
// The block after the last fold of a cross validation: each fold's final
// holdout accuracy (and macro F1 where the task has it), their mean and
// their standard deviation.

#include <cmath>
#include <ios>
#include <ostream>
#include <vector>

#include "train/training_observer.h"

namespace tavorine::trainer {

struct cross_validation_result {
    std::vector<train::holdout_figures> folds;  // the last evaluation of each fold
    int evaluated = 0;                          // folds with an evaluation
    double mean_accuracy = 0.0;
    double deviation_accuracy = 0.0;
    double mean_macro_f1 = train::no_figure;
    double deviation_macro_f1 = train::no_figure;
};

// Population statistics (divided by the number of folds): the folds are all
// there is, not a sample of them.
inline cross_validation_result summarize_folds(const std::vector<train::holdout_figures>& folds)
{
    cross_validation_result r;
    r.folds = folds;
    double sa = 0.0, sf = 0.0;
    bool macro = false;
    for (const train::holdout_figures& f : folds) {
        if (!f.evaluated)
            continue;
        ++r.evaluated;
        sa += f.accuracy();
        if (!std::isnan(f.macro_f1)) {
            macro = true;
            sf += f.macro_f1;
        }
    }
    if (r.evaluated == 0)
        return r;
    r.mean_accuracy = sa / r.evaluated;
    if (macro)
        r.mean_macro_f1 = sf / r.evaluated;
    double va = 0.0, vf = 0.0;
    for (const train::holdout_figures& f : folds) {
        if (!f.evaluated)
            continue;
        va += (f.accuracy() - r.mean_accuracy) * (f.accuracy() - r.mean_accuracy);
        if (macro)
            vf += (f.macro_f1 - r.mean_macro_f1) * (f.macro_f1 - r.mean_macro_f1);
    }
    r.deviation_accuracy = std::sqrt(va / r.evaluated);
    if (macro)
        r.deviation_macro_f1 = std::sqrt(vf / r.evaluated);
    return r;
}

// Ratios with four decimals, as in the evaluation lines.
inline void write_cross_validation_summary(std::ostream& os, const cross_validation_result& r)
{
    os << "===== Cross validation summary =====" << '\n';
    os << std::fixed;
    os.precision(4);
    for (std::size_t i = 0; i < r.folds.size(); ++i) {
        const train::holdout_figures& f = r.folds[i];
        os << "Fold " << i + 1 << ": ";
        if (!f.evaluated) {
            os << "not evaluated (no iteration)" << '\n';
            continue;
        }
        os << "Accuracy " << f.accuracy() << " (" << f.correct << "/" << f.total << ")";
        if (!std::isnan(f.macro_f1))
            os << ", Macro F1 " << f.macro_f1;
        os << '\n';
    }
    if (r.evaluated > 0) {
        const bool macro = !std::isnan(r.mean_macro_f1);
        os << "Mean: Accuracy " << r.mean_accuracy;
        if (macro)
            os << ", Macro F1 " << r.mean_macro_f1;
        os << '\n';
        os << "Standard deviation: Accuracy " << r.deviation_accuracy;
        if (macro)
            os << ", Macro F1 " << r.deviation_macro_f1;
        os << '\n';
    }
    os.precision(6);
    os.unsetf(std::ios::floatfield);
    os << '\n';
}

}  // namespace tavorine::trainer
