#pragma once
// Pegasos: L2-regularised training with a decreasing learning rate and a
// projection onto the ball of radius 1 / sqrt(lambda). The weights are
// stored as scale x w, so that the decay of every step and the projection
// only change the scale and an update touches just the instance's features;
// the scale is folded into w at the end of every epoch.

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
class pegasos_base {
public:
    using classifier_type = M;
    using weights_type = classifier_weights_t<M>;

    pegasos_base()
    {
        params_.init("c", c_, 1.0, "Coefficient for L2 regularization.");
        params_.init("n", n_, 1.0, "The number of instances in the data set.");
        params_.init("eta", eta0_, 0.1, "Initial learning rate");
    }
    pegasos_base(const pegasos_base&) = delete;
    pegasos_base& operator=(const pegasos_base&) = delete;
    virtual ~pegasos_base() = default;

    static std::string header() { return "Pegasos for " + M::name(); }

    parameter_exchange& params() { return params_; }

    void initialize(int num_features)
    {
        const std::size_t F = num_features > 0 ? static_cast<std::size_t>(num_features) : 0;
        require_memory(sizeof(double) * static_cast<double>(F),
                       "the weight vector (" + std::to_string(F) + " features)");
        w_.assign(F, 0.0);
        stored_zero_ = true;
        clear();
    }

    void clear()
    {
        // Zeroing is skipped while nothing has been stored since the last
        // clear: the reset of a non-positive first decay then costs nothing.
        if (!stored_zero_)
            w_.assign(w_.size(), 0.0);
        stored_zero_ = true;
        sqnorm_ = 0.0;
        decay_ = proj_ = scale_ = 1.0;
    }

    // The schedule's constants must exist: a c or eta so small (or so large)
    // that 1 / (lambda x eta) is not a finite positive number makes every
    // learning rate infinite or not a number.
    void check_parameters() const
    {
        if (!(c_ > 0))
            throw invalid_parameter("The parameter c must be greater than 0");
        if (!(eta0_ > 0))
            throw invalid_parameter("The parameter eta must be greater than 0");
        learning_rate_schedule::check(2 * c_ / n_, eta0_, "2 * c / n");
    }

    void start()
    {
        check_parameters();
        clear();
        updates_ = 0;
        schedule_.start(2 * c_ / n_, eta0_);
        sum_loss_ = 0.0;
        loss_ = 0.0;
        norm_ = 0.0;
    }

    void fold()
    {
        double s = 0.0;
        for (double& v : w_) {
            v *= scale_;
            s += v * v;
        }
        sqnorm_ = s;
        decay_ = proj_ = scale_ = 1.0;
    }

    void end_epoch()
    {
        fold();
        loss_ = c_ * sqnorm_ + sum_loss_;
        norm_ = std::sqrt(sqnorm_);
        sum_loss_ = 0.0;
    }

    double loss() const { return loss_; }
    double norm() const { return norm_; }
    double eta() const { return eta_; }
    double scale() const { return scale_; }
    double lambda() const { return schedule_.lambda(); }
    std::int64_t updates() const { return updates_; }

    void report(std::ostream& os) const
    {
        os << "Loss: " << loss_ << '\n';
        os << "Feature L2-norm: " << norm_ << '\n';
        os << "Learning rate (eta): " << eta_ << '\n';
        os << "Total number of feature updates: " << updates_ << '\n';
    }

    void finalize()
    {
        if (scale_ != 1.0)
            fold();
    }

    void finish() { fold(); }

    const weights_type& weights() const { return w_; }

protected:
    // The learning rate of the coming update.
    double next_rate()
    {
        eta_ = schedule_.rate(updates_);
        return eta_;
    }

    // The decay of this step; returns h, the factor that turns a change of
    // the actual weights into a change of the stored vector.
    double decay_step()
    {
        decay_ *= 1.0 - schedule_.lambda() * eta_;
        scale_ = decay_ * proj_;
        if (decay_ > 0)
            return eta_ / scale_;
        clear();
        return 1.0;
    }

    void add(int id, double change)
    {
        sqnorm_ += change * (2 * w_[id] + change);
        w_[id] += change;
    }

    void project_and_count()
    {
        stored_zero_ = false;
        if (schedule_.lambda() * sqnorm_ * scale_ * scale_ > 1) {
            const double f = 1.0 / (std::sqrt(schedule_.lambda() * sqnorm_) * scale_);
            proj_ *= f;
            scale_ = decay_ * proj_;
        }
        ++updates_;
    }

    double loss_ = 0.0;
    double norm_ = 0.0;
    weights_type w_;
    learning_rate_schedule schedule_;
    double sqnorm_ = 0.0;
    double decay_ = 1.0;
    double proj_ = 1.0;
    double scale_ = 1.0;
    double eta_ = 0.0;
    double sum_loss_ = 0.0;
    std::int64_t updates_ = 0;
    parameter_exchange params_;
    double c_ = 1.0;
    double n_ = 1.0;
    double eta0_ = 0.1;
    bool stored_zero_ = true;
};

template <class M>
class pegasos_binary : public pegasos_base<M> {
public:
    template <class Instance>
    void update(const Instance& inst)
    {
        this->next_rate();
        M cls(this->w_);
        cls.inner_product(inst.begin(), inst.end());
        cls.set_score(cls.score() * this->scale_);
        double l = 0.0;
        const double q = binary_loss(cls, inst.label, l);
        const double u = inst.weight;
        this->sum_loss_ += u * l;
        const double h = this->decay_step();
        const double k = u * h * q;
        for (const auto& e : inst)
            this->add(e.first, -(k * e.second));
        this->project_and_count();
    }
};

template <class M>
class pegasos_multi : public pegasos_base<M> {
public:
    pegasos_multi() : cls_(this->w_) {}

    template <class Alternatives>
    void update(const Alternatives& a)
    {
        if (!has_truth(a))
            return;
        const int n = a.size();
        const int t = a.truth();
        this->next_rate();
        cls_.clear();
        cls_.resize(n);
        for (int j = 0; j < n; ++j) {
            a.score(cls_, j);
            cls_.scores()[j] *= this->scale_;
        }
        cls_.normalize();
        const double u = a.weight();
        this->sum_loss_ += u * (cls_.lognorm() - cls_.score(t));
        const double h = this->decay_step();
        for (int j = 0; j < n; ++j) {
            const double q = cls_.prob(j) - (j == t ? 1.0 : 0.0);
            const double k = u * h * q;
            a.for_each(j, [this, k](int id, double v) { this->add(id, -(k * v)); });
        }
        this->project_and_count();
    }

private:
    M cls_;
};

}  // namespace tavorine::train
