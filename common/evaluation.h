/*
 * Scores predicted labels against reference labels, as a plain hit rate and as precision, recall
 * and F1 over a chosen list of labels. Callers tally one item at a time; the output functions work
 * the ratios out from the integer counts when called and leave the counts alone, so tallying can
 * go on after a report. Per-label counts sit in one vector indexed by label, which must be sized
 * before a label is tallied or set.
 */
#pragma once
// Counters that compare predictions with reference labels, and their report
// lines. Ratios are written with four decimals; the stream goes back to its
// default number format after each line.

#include <ios>
#include <ostream>
#include <vector>

namespace tavorine {

namespace detail {
// Sets the iostream defaults rather than the state found on entry, so a precision or fixed format
// the caller had chosen is lost.
inline void restore_format(std::ostream& os)
{
    os.precision(6);
    os.unsetf(std::ios::floatfield);
}
inline double ratio(int num, int den) { return den == 0 ? 0.0 : static_cast<double>(num) / den; }
inline double f1(double p, double r) { return p + r == 0 ? 0.0 : 2 * p * r / (p + r); }
}  // namespace detail

class accuracy {
public:
    int num_correct = 0;
    int num_total = 0;

    virtual ~accuracy() = default;

    void tally(bool correct)
    {
        ++num_total;
        if (correct)
            ++num_correct;
    }

    void output(std::ostream& os) const
    {
        os << std::fixed;
        os.precision(4);
        // 3 correct of 4 gives "Accuracy: 0.7500 (3/4)"; with nothing tallied the ratio is 0.
        os << "Accuracy: " << detail::ratio(num_correct, num_total) << " (" << num_correct << "/"
           << num_total << ")" << '\n';
        detail::restore_format(os);
    }
};

class precall {
public:
    struct counter {
        int num_match = 0;
        int num_reference = 0;
        int num_prediction = 0;
    };

    explicit precall(int num_labels = 0) : labels_(static_cast<std::size_t>(num_labels)) {}
    virtual ~precall() = default;

    // Counts of labels below the new size survive; added labels start at zero.
    void resize(int num_labels) { labels_.resize(static_cast<std::size_t>(num_labels)); }
    int size() const { return static_cast<int>(labels_.size()); }
    const counter& operator[](int label) const { return labels_[label]; }
    void set(int label, const counter& c) { labels_[label] = c; }

    void tally(int reference, int prediction)
    {
        // A wrong prediction touches two labels: tally(1, 2) raises num_reference of 1 and
        // num_prediction of 2, and no num_match.
        ++labels_[reference].num_reference;
        ++labels_[prediction].num_prediction;
        if (reference == prediction)
            ++labels_[reference].num_match;
    }

    template <class Labels>
    void output_micro(std::ostream& os, const Labels& labels) const
    {
        int match = 0, reference = 0, prediction = 0;
        for (int l : labels) {
            // Counts are summed before dividing, so frequent labels weigh more: 9 matches of 10
            // predictions and 0 of 1 give 9/11 = 0.8182, where the macro precision is 0.45.
            match += labels_[l].num_match;
            reference += labels_[l].num_reference;
            prediction += labels_[l].num_prediction;
        }
        double p = detail::ratio(match, prediction);
        double r = detail::ratio(match, reference);
        os << std::fixed;
        os.precision(4);
        os << "Micro P, R, F1: " << p << " (" << match << "/" << prediction << ")"
           << ", " << r << " (" << match << "/" << reference << ")"
           << ", " << detail::f1(p, r) << '\n';
        detail::restore_format(os);
    }

    struct averages {
        double precision = 0.0, recall = 0.0, f1 = 0.0;
    };

    // The macro averages over the labels of the list that occur as reference
    // or prediction; all 0 when none does.
    template <class Labels>
    averages macro(const Labels& labels) const
    {
        double sp = 0, sr = 0, sf = 0;
        int counted = 0;
        for (int l : labels) {
            const counter& c = labels_[l];
            // A label seen on one side only still counts, with zeros.
            if (c.num_prediction == 0 && c.num_reference == 0)
                continue;
            double p = detail::ratio(c.num_match, c.num_prediction);
            double r = detail::ratio(c.num_match, c.num_reference);
            sp += p;
            sr += r;
            // Averages each label's own F1; f1() of the averaged precision and recall can differ.
            sf += detail::f1(p, r);
            ++counted;
        }
        if (counted > 0) {
            sp /= counted;
            sr /= counted;
            sf /= counted;
        }
        return {sp, sr, sf};
    }

    template <class Labels>
    void output_macro(std::ostream& os, const Labels& labels) const
    {
        const averages m = macro(labels);
        os << std::fixed;
        os.precision(4);
        os << "Macro P, R, F1: " << m.precision << ", " << m.recall << ", " << m.f1 << '\n';
        detail::restore_format(os);
    }

private:
    std::vector<counter> labels_;
};

}  // namespace tavorine
