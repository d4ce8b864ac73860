#pragma once
// Binary linear classifiers: a score from an inner product with a weight
// container (dense by identifier in the trainer, keyed by name in the
// tagger), decided by its sign, with the logistic or the hinge loss.

#include <cmath>
#include <string>

#include "common/math_core.h"

namespace tavorine::classify {

template <class W>
class linear_binary {
public:
    explicit linear_binary(const W& weights) : weights_(weights) {}
    virtual ~linear_binary() = default;

    template <class Iterator>
    void inner_product(Iterator first, Iterator last)
    {
        double s = 0.0;
        for (; first != last; ++first)
            s += weights_[first->first] * first->second;
        score_ = s;
    }

    template <class Key>
    void add(const Key& key, double value)
    {
        score_ += weights_[key] * value;
    }

    double score() const { return score_; }
    void set_score(double s) { score_ = s; }
    bool classify() const { return score_ > 0; }

    static std::string name() { return "linear classifier (binary)"; }

protected:
    const W& weights_;
    double score_ = 0.0;
};

template <class W>
class linear_binary_logistic : public linear_binary<W> {
public:
    using linear_binary<W>::linear_binary;

    // Returns the derivative of the loss by the score; linear beyond |s| > 30
    // so that neither exp nor log can overflow.
    double logistic_loss(bool label, double& loss) const { return logistic(this->score_, label, loss); }

    static double logistic(double s, bool label, double& loss)
    {
        const double t = label ? 1.0 : 0.0;
        if (s < -30) {
            loss = -s * t;
            return 0 - t;
        }
        if (s > 30) {
            loss = -(s * (t - 1));
            return 1 - t;
        }
        const double p = 1.0 / (exp_core(-s) + 1.0);
        loss = label ? -log_core(p) : -log_core(1.0 - p);
        return p - t;
    }

    double prob() const { return this->score_ > -100 ? 1.0 / (1.0 + std::exp(-this->score_)) : 0.0; }

    static std::string name() { return "linear classifier (binary) with logistic loss"; }
};

template <class W>
class linear_binary_hinge : public linear_binary<W> {
public:
    using linear_binary<W>::linear_binary;

    double hinge_loss(bool label, double& loss) const { return hinge(this->score_, label, loss); }

    static double hinge(double s, bool label, double& loss)
    {
        const double y = label ? 1.0 : -1.0;
        const double d = 1.0 - y * s;
        if (d > 0) {
            loss = d;
            return -y;
        }
        loss = 0;
        return 0;
    }

    static std::string name() { return "linear classifier (binary) with hinge loss"; }
};

}  // namespace tavorine::classify
