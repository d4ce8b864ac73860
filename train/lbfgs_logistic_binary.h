#pragma once
// L1/L2-regularised binary logistic regression by L-BFGS: the sum over
// training instances of weight x negative log-likelihood.

#include <algorithm>
#include <cstddef>
#include <ostream>
#include <vector>

#include "classify/linear_binary.h"
#include "train/evaluate_holdout.h"
#include "train/freed_rows.h"
#include "train/lbfgs_base.h"
#include "train/parallel_evaluation.h"

namespace tavorine::train {

template <class D, class W = std::vector<double>>
class lbfgs_logistic_binary : public lbfgs_base<W> {
    using base = lbfgs_base<W>;

public:
    void train(const D& data, std::ostream& os, int holdout)
    {
        this->run_training("Binary logistic regression using L-BFGS", data.num_features(), data.regularization_start,
                           os, holdout, [&] { bind(data, holdout); });
    }

    // Points the objective at a data set without training (for direct evaluation).
    void bind(const D& data, int holdout)
    {
        data_ = &data;
        this->holdout_ = holdout;
        if (this->parallel())
            prepare_parallel();
    }

    // Nothing reads the elements of the training instances of `data` after
    // this trainer's training: on a team of threads it frees them once it has
    // copied them compactly, which is most of the data set's memory.
    void may_free_rows(D& data) { freeable_ = &data; }

    double loss_and_gradient(const double* x, double* g, int n) override
    {
        if (engine_.prepared())
            return parallel_loss_and_gradient(x, g, 0, nullptr, nullptr);
        for (int i = 0; i < n; ++i)
            g[i] = 0.0;
        double loss = 0.0;
        const int holdout = this->holdout_;
        // Pipelined: the gradient of one instance is added while the score
        // of the next is summed, so the gradient's independent updates fill
        // the waits of the score's chain of additions. Every score keeps its
        // feature order and the gradients still follow in instance order.
        pending prev;
        for (const auto& inst : *data_) {
            if (inst.group == holdout)
                continue;
            const double s = score_and_apply(inst.begin(), inst.end(), prev, x, g);
            double l;
            const double q = classify::linear_binary_logistic<const double*>::logistic(s, inst.label, l);
            const double u = inst.weight;
            loss += u * l;
            prev = {inst.begin(), inst.end(), u, q};
        }
        apply(prev.first, prev.last, prev, g);
        return loss;
    }

    holdout_figures holdout_evaluation() override
    {
        classify::linear_binary_logistic<W> cls(this->weights_);
        return evaluate_holdout_binary(*this->os_, cls, this->holdout_, *data_, this->pool_);
    }

protected:
    bool evaluates_in_parallel() const override { return engine_.prepared(); }

private:
    // The training instances in order, their labels and weights, and a row
    // copy and a column copy of them.
    void prepare_parallel()
    {
        training_.clear();
        for (const auto& inst : *data_)
            if (inst.group != this->holdout_)
                training_.push_back(&inst);
        const std::size_t n = training_.size();
        u_.resize(n);
        q_.assign(n, 0.0);
        loss_.assign(n, 0.0);
        labels_.resize(n);
        unit_weights_ = true;
        for (std::size_t r = 0; r < n; ++r) {
            u_[r] = training_[r]->weight;
            labels_[r] = training_[r]->label;
            unit_weights_ = unit_weights_ && u_[r] == 1.0;
        }
        // The rows freed as they are copied, so that the two copies never add up.
        freed_rows<D> free_row(freeable_ == data_ ? freeable_ : nullptr, n);
        // A column's element reads one or two doubles of its row's terms, in
        // row order, which the processor streams from farther caches as
        // well: long segments (a block of the column copy at most) pay more
        // than chunks whose terms stay in the level-2 cache.
        engine_.set_chunk_bytes(std::size_t(512) << 10);
        engine_.prepare_with_rows(
            *this->pool_, n, static_cast<std::size_t>(data_->num_features()),
            [&](std::size_t r) -> const auto& { return *training_[r]; },
            unit_weights_ ? sizeof(double) : 2 * sizeof(double), [&](std::size_t r) { free_row(training_[r]); });
    }

    // The serial loop's terms, computed where the engine says: the score of
    // each instance in its element order, the loss terms added in instance
    // order, and g[f] the sum of value * u * q over the instances of f in
    // instance order (value * 1 is exactly value, so unit weights skip u).
    // With an L2 term over the n weights, its squared norm is summed in two
    // halves, one beside each pass, and each column range adds its gradient
    // terms last.
    double parallel_loss_and_gradient(const double* __restrict x, double* __restrict g, int n,
                                      const typename base::l2_term* l2, double* norm) override
    {
        const double* const u = u_.data();
        const char* const labels = labels_.data();
        double* const q = q_.data();
        double* const losses = loss_.data();
        const std::size_t half = static_cast<std::size_t>(n) / 2;
        auto first_half = [&] { *norm = l2->squared_norm(x, 0, half, 0.0); };
        auto second_half = [&] { *norm = l2->squared_norm(x, half, static_cast<std::size_t>(n), *norm); };
        if (l2)
            engine_.beside(first_half);
        // Each score is summed into q[r] from 0.0, as the serial loop sums s.
        engine_.for_row_sums([&](std::size_t begin, std::size_t end) { std::fill(q + begin, q + end, 0.0); },
                             [&](std::size_t r) -> double& { return q[r]; },
                             [&](std::size_t c, double v) { return x[c] * v; },
                             [&](std::size_t begin, std::size_t end) {
                                 for (std::size_t r = begin; r != end; ++r) {
                                     double l;
                                     q[r] = classify::linear_binary_logistic<const double*>::logistic(q[r], labels[r], l);
                                     losses[r] = u[r] * l;
                                 }
                             });
        // The loss terms are added in instance order beside the gradient
        // pass, with the norm's second half where there is one.
        double loss = 0.0;
        auto side = [&] {
            for (double l : loss_)
                loss += l;
            if (l2)
                second_half();
        };
        engine_.beside(side);
        const bool unit = unit_weights_;
        auto zero = [&](std::size_t begin, std::size_t end) { std::fill(g + begin, g + end, 0.0); };
        auto sum_of = [&](std::size_t c) -> double& { return g[c]; };
        auto finish = [&](std::size_t begin, std::size_t end) {
            if (l2)
                l2->add_gradient(x, g, begin, end);
        };
        if (unit)
            engine_.for_column_sums(zero, sum_of, [&](std::size_t r, double v) { return v * q[r]; }, finish);
        else
            engine_.for_column_sums(zero, sum_of, [&](std::size_t r, double v) { return v * u[r] * q[r]; }, finish);
        return loss;
    }

    std::vector<const typename D::instance_type*> training_;
    std::vector<double> u_, q_, loss_;
    std::vector<char> labels_;
    bool unit_weights_ = true;
    D* freeable_ = nullptr;
    parallel_evaluation engine_;

    using element_type = typename D::instance_type::vector_type::element_type;

    // An instance whose gradient is still to be added: g[id] += value * u * q.
    struct pending {
        const element_type* first = nullptr;
        const element_type* last = nullptr;
        double u = 0.0, q = 0.0;
    };

    static void apply(const element_type* p, const element_type* end, const pending& prev, double* __restrict g)
    {
        for (; p != end; ++p)
            g[p->first] += p->second * prev.u * prev.q;
    }

    // The score of [first, last) at x, while adding the gradient of prev.
    static double score_and_apply(const element_type* first, const element_type* last, const pending& prev,
                                  const double* __restrict x, double* __restrict g)
    {
        const std::size_t common =
            std::min(static_cast<std::size_t>(last - first), static_cast<std::size_t>(prev.last - prev.first));
        const element_type* p = prev.first;
        double s = 0.0;
        for (std::size_t k = 0; k < common; ++k) {
            s += x[first[k].first] * first[k].second;
            g[p[k].first] += p[k].second * prev.u * prev.q;
        }
        for (const element_type* c = first + common; c != last; ++c)
            s += x[c->first] * c->second;
        apply(p + common, prev.last, prev, g);
        return s;
    }

    const D* data_ = nullptr;
};

}  // namespace tavorine::train
