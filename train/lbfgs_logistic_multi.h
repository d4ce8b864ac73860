#pragma once
// Softmax (maximum-entropy) logistic regression by L-BFGS for multi-class data
// (alternatives = labels, features from the generator) and candidate data
// (alternatives = the candidates of an instance). Instance weights play no
// part here: every training instance counts once.

#include <cstddef>
#include <ostream>
#include <span>
#include <vector>

#include "classify/linear_multi.h"
#include "train/alternatives.h"
#include "train/evaluate_holdout.h"
#include "train/freed_rows.h"
#include "train/lbfgs_base.h"
#include "train/parallel_evaluation.h"
#include "train/softmax.h"
#include "train/softmax_layouts.h"

namespace tavorine::train {

template <class D, class W = std::vector<double>>
class lbfgs_logistic_multi : public lbfgs_base<W> {
    using base = lbfgs_base<W>;

public:
    void train(const D& data, std::ostream& os, int holdout, bool is_candidate)
    {
        this->run_training("Multi-class logistic regression using L-BFGS", data.num_features(),
                           data.regularization_start, os, holdout, [&] {
                               compute_observed(data, holdout);
                               bind(data, holdout, is_candidate);
                           });
    }

    // Points the objective at a data set; train() fills the observed counts first.
    void bind(const D& data, int holdout, bool is_candidate)
    {
        data_ = &data;
        this->holdout_ = holdout;
        is_candidate_ = is_candidate;
        layout_.bind(data);
        if (this->parallel())
            prepare_parallel();
    }

    // Nothing reads the elements of the training instances of `data` after
    // this trainer's training: on a team of threads it frees them once it has
    // copied them compactly (labels only; candidates are scored where they
    // stand).
    void may_free_rows(D& data)
        requires(!is_candidate_data_v<D>)
    {
        freeable_ = &data;
    }

    // The most bytes of probabilities that the objective holds at once on a
    // team of threads: beyond it, it takes the instances in groups.
    std::size_t probability_bytes = std::size_t(4) << 20;

    // The features of every training instance's true alternative.
    void compute_observed(const D& data, int holdout)
    {
        observed_.assign(static_cast<std::size_t>(data.num_features()), 0.0);
        for (const auto& inst : data) {
            if (inst.group == holdout)
                continue;
            const auto a = make_alternatives(data, inst);
            a.for_each(a.truth(), [this](int f, double v) { observed_[f] += v; });
        }
    }

    double loss_and_gradient(const double* x, double* g, int n) override
    {
        if (engine_.prepared())
            return parallel_loss_and_gradient(x, g, n, nullptr, nullptr);
        layout_.start(x, g, std::span<const double>(observed_.data(), static_cast<std::size_t>(n)));
        double loss = 0.0;
        const int holdout = this->holdout_;
        std::vector<double>& s = scores_;
        for (const auto& inst : *data_) {
            if (inst.group == holdout)
                continue;
            s.assign(static_cast<std::size_t>(layout_.size(inst)), 0.0);
            layout_.scores(inst, s.data());
            loss += softmax_loss(s, layout_.truth(inst));
            layout_.add_gradient(inst, s.data());
        }
        layout_.finish();
        return loss;
    }

    holdout_figures holdout_evaluation() override
    {
        using classifier = classify::linear_multi_logistic<W>;
        classifier cls(this->weights_);
        if constexpr (is_candidate_data_v<D>) {
            return evaluate_holdout_alternatives(*this->os_, cls, this->holdout_, *data_, is_candidate_,
                                                 this->pool_);
        } else {
            // The layout's scores have the bits of the classifier's label by
            // label through the generator, without a look-up per pair.
            layout_.score_at(this->weights_.data());
            return evaluate_holdout_labels(
                *this->os_, cls, this->holdout_, *data_, data_->positive_labels, data_->generator.num_labels,
                [this](classifier& c, const auto& inst) { layout_.scores(inst, c.scores().data()); },
                is_candidate_, this->pool_);
        }
    }

protected:
    bool evaluates_in_parallel() const override { return engine_.prepared(); }

private:
    // The training instances in order, their rows (the instances, or their
    // candidates) and a column copy of the rows; for labels also a compact
    // row copy, which the scores read.
    void prepare_parallel()
    {
        training_.clear();
        for (const auto& inst : *data_)
            if (inst.group != this->holdout_)
                training_.push_back(&inst);
        const std::size_t n = training_.size();
        const std::size_t width = layout_.row_size();
        if constexpr (is_candidate_data_v<D>) {
            row_offsets_.assign(n + 1, 0);
            rows_.clear();
            for (std::size_t i = 0; i < n; ++i) {
                for (const auto& c : training_[i]->candidates)
                    rows_.push_back(&c);
                row_offsets_[i + 1] = rows_.size();
            }
            engine_.prepare(
                *this->pool_, rows_.size(), static_cast<std::size_t>(data_->num_features()),
                [&](std::size_t r) -> const auto& { return *rows_[r]; }, width * sizeof(double),
                [&](std::size_t c) { return layout_.column_weight(c); });
            engine_.set_instances(n, [&](std::size_t i) {
                double cost = 1;
                for (std::size_t r = row_offsets_[i]; r != row_offsets_[i + 1]; ++r)
                    cost += static_cast<double>(rows_[r]->size()) + 1;
                return cost;
            });
            probabilities_.assign(rows_.size() * width, 0.0);
            losses_.assign(n, 0.0);
        } else {
            // The rows freed as they are copied, so that the copies and the
            // rows never add up. A column of much work (an attribute that
            // most instances have, with a full run of labels) is cut into
            // slices of its labels.
            freed_rows<D> free_row(freeable_ == data_ ? freeable_ : nullptr, n);
            engine_.set_group_bytes(probability_bytes);
            engine_.prepare_with_rows(
                *this->pool_, n, static_cast<std::size_t>(data_->generator.num_attributes),
                [&](std::size_t r) -> const auto& { return *training_[r]; }, width * sizeof(double),
                [&](std::size_t r) { free_row(training_[r]); },
                [&](std::size_t c) { return layout_.column_weight(c); },
                [&](std::size_t c) { return layout_.column_slots(c); });
            probabilities_.assign(engine_.group_rows() * width, 0.0);
            losses_.assign(engine_.group_rows(), 0.0);
        }
    }

    // The serial loop's terms, computed where the engine says: the
    // probabilities of each instance's alternatives from its scores, the
    // losses added in instance order beside the gradient pass (group by
    // group), and the gradient column by column in row order, the slices of
    // a column cut into slices each on its own. With an L2 term, its squared
    // norm is summed in two halves, one beside each of the first two passes,
    // and each column range or slice adds its features' gradient terms last.
    // Labels take the instances in groups, the probabilities and losses of
    // one group at a time.
    double parallel_loss_and_gradient(const double* x, double* g, int n, const typename base::l2_term* l2,
                                      double* norm) override
    {
        const std::span<const double> observed(observed_.data(), static_cast<std::size_t>(n));
        layout_.aim(x, g);
        if constexpr (decltype(layout_)::gathers)
            engine_.for_column_ranges([&](std::size_t a, std::size_t b) { layout_.gather(observed, a, b); });
        double* const p = probabilities_.data();
        const std::size_t width = layout_.row_size();
        const std::size_t half = static_cast<std::size_t>(n) / 2;
        auto first_half = [&] { *norm = l2->squared_norm(x, 0, half, 0.0); };
        auto second_half = [&] { *norm = l2->squared_norm(x, half, static_cast<std::size_t>(n), *norm); };
        if (l2)
            engine_.beside(first_half);
        // The losses of the instances [0, count) of the current group (the
        // losses_ of all of them for candidates), and the norm's second half
        // beside the first gradient pass.
        double loss = 0.0;
        std::size_t count = 0;
        bool second_queued = false;
        auto side = [&] {
            for (std::size_t i = 0; i != count; ++i)
                loss += losses_[i];
            if (l2 && !second_queued)
                second_half();
            second_queued = true;
        };
        auto start = [&](std::size_t a, std::size_t b) { layout_.start_columns(observed, a, b); };
        auto finish = [&](std::size_t a, std::size_t b) {
            layout_.finish_columns(a, b);
            if (l2)
                layout_.column_features(a, b,
                                        [&](std::size_t first, std::size_t last) { l2->add_gradient(x, g, first, last); });
        };
        if constexpr (is_candidate_data_v<D>) {
            engine_.for_instances([&](std::size_t begin, std::size_t end) {
                for (std::size_t i = begin; i != end; ++i) {
                    const auto& inst = *training_[i];
                    double* const s = p + row_offsets_[i] * width;
                    const std::size_t size = static_cast<std::size_t>(layout_.size(inst));
                    std::fill(s, s + size, 0.0);
                    layout_.scores(inst, s);
                    losses_[i] = softmax_loss(std::span<double>(s, size), layout_.truth(inst));
                }
            });
            count = training_.size();
            engine_.beside(side);
            engine_.for_column_sums(
                start, [&](std::size_t c) -> double& { return layout_.column_sum(c); },
                [&](std::size_t r, double v) { return layout_.column_term(p, r, v); }, finish);
        } else {
            auto sliced = [&](std::size_t c, std::size_t s, std::size_t slices, bool first, bool last, auto&& each) {
                const std::size_t slots = layout_.column_slots(c);
                const std::size_t s0 = s * slots / slices, s1 = (s + 1) * slots / slices;
                if (first)
                    layout_.start_slice(observed, c, s0, s1);
                layout_.add_column_slice(c, s0, s1, p, each);
                if (last) {
                    layout_.finish_slice(c, s0, s1);
                    if (l2)
                        layout_.slice_features(c, s0, s1, [&](std::size_t first_feature, std::size_t last_feature) {
                            l2->add_gradient(x, g, first_feature, last_feature);
                        });
                }
            };
            engine_.rows().visit([&](const auto& view) {
                engine_.for_row_groups([&](std::size_t origin) {
                    engine_.for_instances([&](std::size_t begin, std::size_t end) {
                        for (std::size_t i = begin; i != end; ++i) {
                            double* const s = p + (i - origin) * width;
                            std::fill(s, s + width, 0.0);
                            const auto& inst = *training_[i];
                            layout_.scores(inst, view, view.begin(i), view.end(i), s);
                            losses_[i - origin] = softmax_loss(std::span<double>(s, width), layout_.truth(inst));
                        }
                    });
                    count = std::min(engine_.group_rows(), training_.size() - origin);
                    engine_.beside(side);
                    engine_.for_columns(
                        start, [&](std::size_t c, auto&& each) { layout_.add_column(c, p, each); }, finish, sliced);
                });
            });
        }
        return loss;
    }

    std::vector<const typename D::instance_type*> training_;
    D* freeable_ = nullptr;
    std::vector<const typename D::instance_type::vector_type*> rows_;
    std::vector<std::size_t> row_offsets_;
    std::vector<double> probabilities_, losses_;
    parallel_evaluation engine_;

    softmax_layout_t<D> layout_;
    std::vector<double> observed_;
    std::vector<double> scores_;
    const D* data_ = nullptr;
    bool is_candidate_ = true;
};

}  // namespace tavorine::train
