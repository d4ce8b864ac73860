#pragma once
// The per-label report of an evaluation: precision, recall, F1 and support of
// every label, and the confusion matrix. Ratios are written as the other
// evaluation lines write them, four decimals; the matrix is TAB-separated.

#include <cstddef>
#include <ostream>
#include <string_view>
#include <vector>

#include "common/evaluation.h"

namespace tavorine {

// Counts of (reference, prediction) pairs over label identifiers 0 to n - 1;
// the identifiers may grow while counting (a reference the model does not know).
class confusion_matrix {
public:
    explicit confusion_matrix(int num_labels = 0) { resize(num_labels); }

    int size() const { return n_; }

    // Keeps every count; new labels start at 0.
    void resize(int num_labels)
    {
        if (num_labels <= n_)
            return;
        const auto m = static_cast<std::size_t>(num_labels);
        std::vector<int> grown(m * m, 0);
        for (std::size_t r = 0; r < static_cast<std::size_t>(n_); ++r)
            for (std::size_t p = 0; p < static_cast<std::size_t>(n_); ++p)
                grown[r * m + p] = counts_[r * static_cast<std::size_t>(n_) + p];
        counts_.swap(grown);
        n_ = num_labels;
    }

    void tally(int reference, int prediction)
    {
        ++counts_[static_cast<std::size_t>(reference) * static_cast<std::size_t>(n_) +
                  static_cast<std::size_t>(prediction)];
    }

    int count(int reference, int prediction) const
    {
        return counts_[static_cast<std::size_t>(reference) * static_cast<std::size_t>(n_) +
                       static_cast<std::size_t>(prediction)];
    }

private:
    int n_ = 0;
    std::vector<int> counts_;
};

// Writes, for the labels `ids` in that order (names[i] is the name of ids[i]),
// one line per label: "NAME: P (match/predicted), R (match/reference), F1,
// support", then the matrix with one row per reference label and one column
// per predicted label.
template <class Names>
void output_per_label(std::ostream& os, const precall& pr, const confusion_matrix& matrix,
                      const std::vector<int>& ids, const Names& names)
{
    os << "Per-label P, R, F1, support:" << '\n';
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const precall::counter& c = pr[ids[i]];
        const double p = detail::ratio(c.num_match, c.num_prediction);
        const double r = detail::ratio(c.num_match, c.num_reference);
        os << std::fixed;
        os.precision(4);
        os << names[i] << ": " << p << " (" << c.num_match << "/" << c.num_prediction << ")"
           << ", " << r << " (" << c.num_match << "/" << c.num_reference << ")"
           << ", " << detail::f1(p, r) << ", " << c.num_reference << '\n';
        detail::restore_format(os);
    }
    os << "Confusion matrix (rows: reference, columns: prediction):" << '\n';
    for (std::size_t i = 0; i < ids.size(); ++i)
        os << '\t' << names[i];
    os << '\n';
    for (std::size_t r = 0; r < ids.size(); ++r) {
        os << names[r];
        for (std::size_t p = 0; p < ids.size(); ++p)
            os << '\t' << matrix.count(ids[r], ids[p]);
        os << '\n';
    }
}

}  // namespace tavorine
