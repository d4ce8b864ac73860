#pragma once
// Truncated gradient: stochastic gradient steps on the loss plus a
// cumulative L1 penalty that pulls weights towards zero and clips them there.
// The penalty is lazy: q is the total penalty per weight since `start`, and
// mark[i] the part of it that weight i has already received. A weight is
// brought up to date only when an instance uses it, and every weight at the
// end of an epoch, so an update costs time in the instance's features only.

#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>

#include "common/memory_limit.h"
#include "common/parameter_exchange.h"
#include "train/alternatives.h"
#include "train/classifier_traits.h"
#include "train/learning_rate.h"

namespace tavorine::train {

template <class M>
class truncated_gradient_base {
public:
    using classifier_type = M;
    using weights_type = classifier_weights_t<M>;

    truncated_gradient_base()
    {
        params_.init("c", c_, 1.0, "Coefficient for L1 regularization.");
        params_.init("n", n_, 1.0, "The number of instances in the data set.");
        params_.init("eta", eta0_, 0.1, "Initial learning rate");
        params_.init("truncate_period", period_, 1, "Period for truncate");
    }
    truncated_gradient_base(const truncated_gradient_base&) = delete;
    truncated_gradient_base& operator=(const truncated_gradient_base&) = delete;
    virtual ~truncated_gradient_base() = default;

    static std::string header() { return "Truncated Gradient for " + M::name(); }

    parameter_exchange& params() { return params_; }

    void initialize(int num_features)
    {
        const std::size_t F = num_features > 0 ? static_cast<std::size_t>(num_features) : 0;
        require_memory(2.0 * sizeof(double) * static_cast<double>(F),
                       "the weight vectors (2 x " + std::to_string(F) + " features)");
        w_.assign(F, 0.0);
        mark_.assign(F, 0.0);
        clear();
    }

    void clear()
    {
        w_.assign(w_.size(), 0.0);
        mark_.assign(mark_.size(), 0.0);
        up_to_date_ = true;
        q_ = 0.0;
    }

    // As in Pegasos, 1 / (lambda x eta) must be a finite positive number, or
    // every learning rate and the penalty are infinite or not a number.
    void check_parameters() const
    {
        if (!(c_ > 0))
            throw invalid_parameter("The parameter c must be greater than 0");
        if (!(eta0_ > 0))
            throw invalid_parameter("The parameter eta must be greater than 0");
        if (period_ < 1)
            throw invalid_parameter("The parameter truncate_period must be at least 1");
        learning_rate_schedule::check(c_ / n_, eta0_, "c / n");
    }

    void start()
    {
        check_parameters();
        clear();
        count_ = 0;
        schedule_.start(c_ / n_, eta0_);
        sum_loss_ = 0.0;
        loss_ = norm1_ = norm2_ = 0.0;
        active_ = 0;
    }

    // Applies the penalty weight i has not received yet, never crossing zero.
    void truncate(int i)
    {
        const double x = q_ - mark_[i];
        if (x <= 0)
            return;
        double& v = w_[i];
        if (v > 0) {
            v -= x;
            if (v < 0)
                v = 0;
        } else if (v < 0) {
            v += x;
            if (v > 0)
                v = 0;
        }
        mark_[i] = q_;
    }

    void end_epoch()
    {
        finalize();
        double s1 = 0.0, s2 = 0.0;
        std::int64_t active = 0;
        for (double v : w_) {
            s1 += std::fabs(v);
            s2 += v * v;
            if (v != 0)
                ++active;
        }
        norm1_ = s1;
        norm2_ = std::sqrt(s2);
        active_ = active;
        loss_ = sum_loss_ + c_ * norm1_;
        sum_loss_ = 0.0;
    }

    double loss() const { return loss_; }
    double norm1() const { return norm1_; }
    double norm2() const { return norm2_; }
    std::int64_t active() const { return active_; }
    double eta() const { return eta_; }
    double penalty() const { return q_; }
    std::int64_t count() const { return count_; }

    void report(std::ostream& os) const
    {
        os << "Loss: " << loss_ << '\n';
        os << "Feature L1-norm: " << norm1_ << '\n';
        os << "Feature L2-norm: " << norm2_ << '\n';
        os << "Learning rate (eta): " << eta_ << '\n';
        os << "Active features: " << active_ << " / " << w_.size() << '\n';
        // One less than the number of updates, as this report has always shown.
        os << "Total number of feature updates: " << count_ - 1 << '\n';
    }

    void finalize()
    {
        if (up_to_date_)
            return;
        truncate_all();
    }

    // The penalty of the updates since the last multiple of the period.
    void finish()
    {
        const double eta_c = schedule_.rate(count_);
        q_ += static_cast<double>(count_ % period_) * schedule_.lambda() * eta_c;
        truncate_all();
    }

    const weights_type& weights() const { return w_; }

protected:
    double next_rate()
    {
        ++count_;
        eta_ = schedule_.rate(count_);
        return eta_;
    }

    void add(int id, double change)
    {
        w_[id] += change;
        mark_[id] = q_;
    }

    void end_update()
    {
        if (count_ % period_ == 0) {
            up_to_date_ = false;
            q_ += period_ * schedule_.lambda() * eta_;
        }
    }

    void truncate_all()
    {
        const int F = static_cast<int>(w_.size());
        for (int i = 0; i < F; ++i)
            truncate(i);
        up_to_date_ = true;
    }

    double loss_ = 0.0;
    double norm1_ = 0.0;
    double norm2_ = 0.0;
    std::int64_t active_ = 0;
    weights_type w_;
    weights_type mark_;
    learning_rate_schedule schedule_;
    double eta_ = 0.0;
    std::int64_t count_ = 0;
    double sum_loss_ = 0.0;
    double q_ = 0.0;
    parameter_exchange params_;
    double c_ = 1.0;
    double n_ = 1.0;
    double eta0_ = 0.1;
    int period_ = 1;
    bool up_to_date_ = true;
};

template <class M>
class truncated_gradient_binary : public truncated_gradient_base<M> {
public:
    template <class Instance>
    void update(const Instance& inst)
    {
        const double eta = this->next_rate();
        for (const auto& e : inst)
            this->truncate(e.first);
        M cls(this->w_);
        cls.inner_product(inst.begin(), inst.end());
        double l = 0.0;
        const double g = binary_loss(cls, inst.label, l);
        const double u = inst.weight;
        this->sum_loss_ += u * l;
        const double k = eta * g * u;
        for (const auto& e : inst)
            this->add(e.first, -(k * e.second));
        this->end_update();
    }
};

template <class M>
class truncated_gradient_multi : public truncated_gradient_base<M> {
public:
    truncated_gradient_multi() : cls_(this->w_) {}

    template <class Alternatives>
    void update(const Alternatives& a)
    {
        if (!has_truth(a))
            return;
        const int n = a.size();
        const int t = a.truth();
        const double eta = this->next_rate();
        for (int j = 0; j < n; ++j)
            a.for_each(j, [this](int id, double) { this->truncate(id); });
        cls_.clear();
        cls_.resize(n);
        for (int j = 0; j < n; ++j)
            a.score(cls_, j);
        cls_.normalize();
        const double u = a.weight();
        this->sum_loss_ += u * (cls_.lognorm() - cls_.score(t));
        for (int j = 0; j < n; ++j) {
            const double g = cls_.prob(j) - (j == t ? 1.0 : 0.0);
            const double k = eta * g * u;
            a.for_each(j, [this, k](int id, double v) { this->add(id, -(k * v)); });
        }
        this->end_update();
    }

private:
    M cls_;
};

}  // namespace tavorine::train
