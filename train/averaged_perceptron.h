#pragma once
// The averaged perceptron: on every misclassified instance the weights move
// towards the truth and away from the prediction; the model is the average
// of all weight vectors held since training began.
//
// The average is kept apart from the working weights: `w` is the model
// (the average after `finalize`), `current` the unaveraged weights that
// score the instances, and `ws` the sum of (counter x update). Training
// continues from `current` after any `finalize`, so the model after every
// epoch is the average over all updates since `start`.

#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>

#include "common/memory_limit.h"
#include "common/parameter_exchange.h"
#include "train/alternatives.h"
#include "train/classifier_traits.h"

namespace tavorine::train {

template <class M>
class averaged_perceptron_base {
public:
    using classifier_type = M;
    using weights_type = classifier_weights_t<M>;

    averaged_perceptron_base() = default;
    averaged_perceptron_base(const averaged_perceptron_base&) = delete;
    averaged_perceptron_base& operator=(const averaged_perceptron_base&) = delete;
    virtual ~averaged_perceptron_base() = default;

    static std::string header() { return "Averaged perceptron for " + M::name(); }

    parameter_exchange& params() { return params_; }

    void initialize(int num_features)
    {
        const std::size_t F = num_features > 0 ? static_cast<std::size_t>(num_features) : 0;
        require_memory(3.0 * sizeof(double) * static_cast<double>(F),
                       "the weight vectors (3 x " + std::to_string(F) + " features)");
        w_.assign(F, 0.0);
        ws_.assign(F, 0.0);
        current_.assign(F, 0.0);
        c_ = 1;
        averaged_ = true;
    }

    void start()
    {
        w_.assign(w_.size(), 0.0);
        ws_.assign(ws_.size(), 0.0);
        current_.assign(current_.size(), 0.0);
        c_ = 1;
        misclassified_ = 0;
        loss_ = 0;
        norm_ = 0;
        averaged_ = true;
    }

    void end_epoch()
    {
        finalize();
        double s = 0.0;
        for (double v : w_)
            s += v * v;
        loss_ = misclassified_;
        norm_ = std::sqrt(s);
        misclassified_ = 0;
    }

    double loss() const { return loss_; }
    double norm() const { return norm_; }
    std::int64_t counter() const { return c_; }

    void report(std::ostream& os) const
    {
        os << "Loss: " << loss_ << '\n';
        os << "Feature L2-norm: " << norm_ << '\n';
    }

    // w = current - ws / c: the mean of the c weight vectors held after
    // 0, 1, ..., c - 1 instances.
    void finalize()
    {
        if (averaged_)
            return;
        const double c = static_cast<double>(c_);
        for (std::size_t i = 0; i < w_.size(); ++i)
            w_[i] = current_[i] - ws_[i] / c;
        averaged_ = true;
    }

    void finish() { finalize(); }

    const weights_type& weights() const { return w_; }
    const weights_type& unaveraged() const { return current_; }

protected:
    // One feature of an update of size d (the signed instance weight).
    void add(int id, double d, double value)
    {
        current_[id] += d * value;
        ws_[id] += static_cast<double>(c_) * d * value;
    }

    void count_instance()
    {
        ++c_;
        averaged_ = false;
    }

    double loss_ = 0.0;
    double norm_ = 0.0;
    weights_type w_;
    weights_type ws_;
    weights_type current_;
    bool averaged_ = false;
    double misclassified_ = 0.0;
    // 64 bits: epochs x instances easily passes the range of int.
    std::int64_t c_ = 1;
    parameter_exchange params_;
};

template <class M>
class averaged_perceptron_binary : public averaged_perceptron_base<M> {
public:
    template <class Instance>
    void update(const Instance& inst)
    {
        M cls(this->current_);
        cls.inner_product(inst.begin(), inst.end());
        if (cls.classify() != inst.label) {
            const double d = inst.label ? inst.weight : -inst.weight;
            for (const auto& e : inst)
                this->add(e.first, d, e.second);
            this->misclassified_ += 1;
        }
        this->count_instance();
    }
};

template <class M>
class averaged_perceptron_multi : public averaged_perceptron_base<M> {
public:
    averaged_perceptron_multi() : cls_(this->current_) {}

    template <class Alternatives>
    void update(const Alternatives& a)
    {
        if (!has_truth(a))
            return;
        const int n = a.size();
        const int t = a.truth();
        cls_.clear();
        cls_.resize(n);
        for (int j = 0; j < n; ++j)
            a.score(cls_, j);
        cls_.argmax();
        const int p = cls_.best();
        if (p != t) {
            const double u = a.weight();
            a.for_each(t, [this, u](int id, double v) { this->add(id, u, v); });
            a.for_each(p, [this, u](int id, double v) { this->add(id, -u, v); });
            this->misclassified_ += 1;
        }
        this->count_instance();
    }

private:
    M cls_;
};

}  // namespace tavorine::train
