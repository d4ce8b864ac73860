/*
 * Scores each alternative of one instance against a borrowed weight container, then picks the
 * highest score or turns the scores into probabilities. Callers size the score array, fill its
 * slots with inner_product or add, and run argmax or normalize before reading best, prob or
 * lognorm. Later score changes do not update those results.
 */
#pragma once
// Multi-class linear classifiers: one score per alternative (a label, or a
// candidate of a block), the best alternative, and softmax probabilities.

#include <cmath>
#include <string>
#include <vector>

namespace tavorine::classify {

template <class W>
class linear_multi {
public:
    explicit linear_multi(const W& weights) : weights_(weights) {}
    virtual ~linear_multi() = default;

    void clear()
    {
        scores_.clear();
        best_ = -1;
    }
    // Slots that already exist keep their scores; only added ones start at 0, so clear must come
    // first when add is to accumulate from zero.
    void resize(int n) { scores_.resize(static_cast<std::size_t>(n), 0.0); }
    int size() const { return static_cast<int>(scores_.size()); }

    template <class Iterator>
    void inner_product(int i, Iterator first, Iterator last)
    {
        double s = 0.0;
        for (; first != last; ++first)
            s += weights_[first->first] * first->second;
        scores_[i] = s;
    }

    // Multi-class data: the features of label i are the generated (attribute, i) pairs.
    template <class Generator, class Iterator>
    void inner_product(int i, const Generator& gen, Iterator first, Iterator last, int label)
    {
        double s = 0.0;
        for (; first != last; ++first) {
            // The slot i and the label given to the generator are separate arguments. A negative
            // identifier is skipped, as it cannot index the weights.
            int f = gen.forward(first->first, label);
            if (f >= 0)
                s += weights_[f] * first->second;
        }
        scores_[i] = s;
    }

    template <class Key>
    void add(int i, const Key& key, double value)
    {
        scores_[i] += weights_[key] * value;
    }
    void add_score(int i, double value) { scores_[i] += value; }

    void argmax()
    {
        if (scores_.empty())
            return;
        best_ = 0;
        double m = scores_[0];
        for (int i = 0; i < static_cast<int>(scores_.size()); ++i) {
            // The strict comparison gives ties to the lowest index: scores 2, 5, 5 yield 1.
            if (scores_[i] > m) {
                best_ = i;
                m = scores_[i];
            }
        }
    }

    double score(int i) const { return scores_[i]; }
    int best() const { return best_; }
    std::vector<double>& scores() { return scores_; }

    static std::string name() { return "linear classifier (multi)"; }

protected:
    // Held by reference, so the container must outlive the classifier.
    const W& weights_;
    std::vector<double> scores_;
    int best_ = -1;
};

template <class W>
class linear_multi_logistic : public linear_multi<W> {
public:
    using linear_multi<W>::linear_multi;

    void clear()
    {
        linear_multi<W>::clear();
        lognorm_ = 0.0;
    }

    void normalize()
    {
        this->argmax();
        if (this->scores_.empty())
            return;
        const double m = this->scores_[this->best_];
        double sum = 0.0;
        // Subtracting the maximum keeps every exponent at or below 0, so exp cannot overflow:
        // scores 1000 and 1000 give sum 2, lognorm about 1000.693 and probabilities of 0.5.
        for (double s : this->scores_)
            sum += std::exp(s - m);
        lognorm_ = m + std::log(sum);
    }

    double prob(int i) const { return std::exp(this->scores_[i] - lognorm_); }
    double lognorm() const { return lognorm_; }

    static std::string name() { return "linear classifier (multi) with logistic loss"; }

private:
    double lognorm_ = 0.0;
};

}  // namespace tavorine::classify
