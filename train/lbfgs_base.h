#pragma once
// The batch trainer frame: minimises loss + c2 ||w||^2 (+ c1 |w|_1 through
// the orthant-wise mode) with liblbfgs, reporting every iteration. The
// derived trainers supply the loss, its gradient and the holdout evaluation.

#include <lbfgs.h>
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <exception>
#include <limits>
#include <new>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/cluster.h"
#include "common/invalid_data.h"
#include "common/memory_limit.h"
#include "common/parameter_exchange.h"
#include "common/run_clock.h"
#include "train/divergence.h"
#include "train/training_observer.h"

#include "common/thread_pool.h"

namespace tavorine::train {

template <class W>
class lbfgs_base {
public:
    lbfgs_base()
    {
        params_.init("c1", c1, 0.0, "Coefficient for L1-regularization.");
        params_.init("c2", c2, 1.0, "Coefficient for L2-regularization.");
        params_.init("num_memories", num_memories, 6,
                     "The number of corrections to approximate the inverse hessian matrix.");
        params_.init("epsilon", epsilon, 0.00001, "Epsilon for testing the convergence of the log likelihood.");
        params_.init("stop", stop, 10, "The duration of iterations to test the stopping criterion.");
        params_.init("delta", delta, 0.00001,
                     "The threshold for the stopping criterion; an L-BFGS iteration stops when the\n"
                     "improvement of the log likelihood over the last ${lbfgs.stop} iterations is\n"
                     "no greater than this threshold.");
        params_.init("max_iterations", max_iterations, INT_MAX, "The maximum number of L-BFGS iterations.");
        params_.init("linesearch", linesearch, std::string("MoreThuente"),
                     "The line search algorithm used in L-BFGS updates:\n"
                     "{'MoreThuente': More and Thuente's method, 'Backtracking': backtracking}");
        params_.init("max_linesearch", max_linesearch, 20,
                     "The maximum number of trials for the line search algorithm.");
    }
    lbfgs_base(const lbfgs_base&) = delete;
    lbfgs_base& operator=(const lbfgs_base&) = delete;
    virtual ~lbfgs_base() = default;

    // The unregularised loss at x; fills all n entries of g with its gradient.
    virtual double loss_and_gradient(const double* x, double* g, int n) = 0;
    virtual holdout_figures holdout_evaluation() = 0;

    // The L2 term of one evaluation: g[i] += 2 c2 x[i] for every i from the
    // regularisation start on, and c2 times the sum of those x[i]^2, added
    // in index order, for the loss.
    struct l2_term {
        double twice_c2;
        std::size_t start;

        // The gradient's terms for g[a, b): each element on its own, so any
        // split of the weights gives the same bits.
        void add_gradient(const double* x, double* g, std::size_t a, std::size_t b) const
        {
            for (std::size_t i = std::max(a, start); i < b; ++i)
                g[i] += twice_c2 * x[i];
        }
        // One chain of additions: it cannot be split, only run beside other
        // work, in pieces that follow each other: s continues the sum of the
        // weights before a and goes on to b.
        double squared_norm(const double* x, std::size_t a, std::size_t b, double s) const
        {
            for (std::size_t i = std::max(a, start); i < b; ++i)
                s += x[i] * x[i];
            return s;
        }
        // Both in one pass; returns the squared norm.
        double add(const double* x, double* g, std::size_t n) const
        {
            double s = 0.0;
            for (std::size_t i = start; i < n; ++i) {
                g[i] += twice_c2 * x[i];
                s += x[i] * x[i];
            }
            return s;
        }
    };

    // What liblbfgs minimises in one process: the loss plus c2 times the
    // squared norm of the weights from regularization_start on, and its
    // gradient in g.
    double objective(const double* x, double* g, int n, int regularization_start)
    {
        if (c2 == 0)
            return loss_and_gradient(x, g, n);
        double norm = 0.0;
        double f = regularized_loss_and_gradient(x, g, n, l2(regularization_start), norm);
        f += c2 * norm;
        return f;
    }

    parameter_exchange& params() { return params_; }
    const W& weights() const { return weights_; }
    // Nothing to bring into final form: the weights are the model.
    void finalize() {}

    // Refuses with insufficient_memory what would not fit: the weights,
    // liblbfgs's four or five copies of them and its history of num_memories
    // pairs of vectors (each pair with a record and allocator headers).
    void resize_weights(int n)
    {
        const double vector = 8.0 * (n > 0 ? n : 0);
        const double pairs = num_memories > 0 ? num_memories : 0;
        require_memory(vector * (c1 > 0 ? 6 : 5) + pairs * (2 * vector + 64),
                       "the weights and the L-BFGS history (num_memories = " + std::to_string(num_memories) + ", " +
                           std::to_string(n) + " features)");
        weights_.assign(static_cast<std::size_t>(n), 0.0);
    }

    // Who hears of every iteration; nullptr for nobody. Not owned.
    void observe(const training_observer* observer) { observer_ = observer; }

    // Throws invalid_parameter for a value liblbfgs would refuse (it returns
    // such a refusal like any other end of the minimisation) or misuse.
    void check_parameters() const
    {
        // 2 c2 x must stay finite for every finite weight the gradient sees.
        if (!(c2 >= 0) || !std::isfinite(2 * c2))
            throw invalid_parameter("The parameter c2 must be from 0 to 8.98847e+307");
        if (!(c1 >= 0))
            throw invalid_parameter("The parameter c1 must be at least 0");
        // liblbfgs takes m = 0 and then divides by it.
        if (num_memories < 1)
            throw invalid_parameter("num_memories must be at least 1");
        if (!(epsilon >= 0))
            throw invalid_parameter("The parameter epsilon must be at least 0");
        if (stop < 0)
            throw invalid_parameter("The parameter stop must be at least 0");
        if (!(delta >= 0))
            throw invalid_parameter("The parameter delta must be at least 0");
        if (linesearch != "MoreThuente" && linesearch != "Backtracking")
            throw invalid_parameter("The parameter linesearch must be 'MoreThuente' or 'Backtracking': " + linesearch);
        if (max_linesearch < 1)
            throw invalid_parameter("The parameter max_linesearch must be at least 1");
    }

    // The threads of the objective and the holdout evaluation; set before
    // train() or bind(). Without a pool, or with a pool of one, everything
    // runs on the calling thread.
    void use_threads(thread_pool& pool) { pool_ = &pool; }

    int minimize(int n, std::ostream& os, int holdout, int regularization_start)
    {
        // liblbfgs cannot minimise over no variables.
        if (n <= 0)
            throw invalid_data("The data set has no features to train", "", 0);
        check_parameters();
        lbfgs_parameter_t param;
        lbfgs_parameter_init(&param);
        param.m = num_memories;
        param.epsilon = epsilon;
        param.past = stop;
        param.delta = delta;
        param.max_iterations = max_iterations;
        if (c1 > 0 || linesearch == "Backtracking")
            param.linesearch = LBFGS_LINESEARCH_BACKTRACKING;
        param.max_linesearch = max_linesearch;
        param.orthantwise_c = c1;
        param.orthantwise_start = regularization_start;
        param.orthantwise_end = n;

        const bool quiet = observer_ && observer_->quiet;
        // Quiet: the blocks go nowhere, and only the last evaluation's lines
        // are kept for the report.
        last_evaluation_.str("");
        os_ = quiet ? &last_evaluation_ : &os;
        block_os_ = quiet ? &discard_ : &os;
        holdout_ = holdout;
        regularization_start_ = regularization_start;
        past_loss_.assign(stop > 0 ? static_cast<std::size_t>(stop) : 0, 0.0);
        first_evaluation_ = true;
        last_iteration_ = 0;
        iteration_clock_.restart();
        pending_ = nullptr;
        int code = lbfgs(n, weights_.data(), nullptr, evaluate_thunk, progress_thunk, this, &param);
        os_ = &os;
        if (pending_)
            std::rethrow_exception(std::exchange(pending_, nullptr));
        if (!all_finite(weights_))
            throw training_diverged(last_iteration_ > 0 ? in_iteration(last_iteration_) : "at the start of training");
        if (quiet)
            os << last_evaluation_.str();
        if (code == LBFGSERR_OUTOFMEMORY)
            throw std::bad_alloc();
        return code;
    }

    static void report_result(int code, std::ostream& os)
    {
        if (code == 0)
            os << "L-BFGS resulted in convergence" << '\n';
        else if (code == 1)
            os << "L-BFGS terminated with the stopping criteria" << '\n';
        else
            os << "L-BFGS terminated with error code (" << code << ")" << '\n';
    }

    double c1, c2;
    int num_memories;
    double epsilon;
    int stop;
    double delta;
    int max_iterations;
    std::string linesearch;
    int max_linesearch;

protected:
    bool parallel() const { return pool_ && pool_->size() > 1; }

    // Whether the objective has readied its passes on the threads, which
    // then take the L2 term too: parallel_loss_and_gradient adds the term's
    // gradient to g and sets norm where l2 is given.
    virtual bool evaluates_in_parallel() const = 0;
    virtual double parallel_loss_and_gradient(const double* x, double* g, int n, const l2_term* l2,
                                              double* norm) = 0;

    // loss_and_gradient with the L2 term's gradient added to g; sets norm to
    // the term's squared norm. Here the term follows the loss on the calling
    // thread; an objective with threads spreads it over its own passes.
    double regularized_loss_and_gradient(const double* x, double* g, int n, const l2_term& l2, double& norm)
    {
        if (evaluates_in_parallel())
            return parallel_loss_and_gradient(x, g, n, &l2, &norm);
        const double f = loss_and_gradient(x, g, n);
        norm = l2.add(x, g, static_cast<std::size_t>(n));
        return f;
    }

    // The frame of a derived train(): the weights, the report's header,
    // bind() to ready the objective, the minimisation and its result.
    template <class Bind>
    void run_training(const char* title, int n, int regularization_start, std::ostream& os, int holdout,
                      Bind&& bind)
    {
        resize_weights(n);
        os << title << '\n';
        params().show(os);
        os << "lbfgs.regularization_start: " << regularization_start << '\n';
        os << '\n';
        bind();
        report_result(minimize(n, os, holdout, regularization_start), os);
    }

    thread_pool* pool_ = nullptr;
    int holdout_ = -1;
    std::ostream* os_ = nullptr;
    W weights_;

private:
    // No exception may unwind through liblbfgs: the first one is kept, the
    // minimisation is stopped, and minimize() rethrows it.
    static lbfgsfloatval_t evaluate_thunk(void* self, const lbfgsfloatval_t* x, lbfgsfloatval_t* g, int n,
                                          lbfgsfloatval_t)
    {
        auto* me = static_cast<lbfgs_base*>(self);
        if (!me->pending_) {
            try {
                return me->evaluate(x, g, n);
            } catch (...) {
                me->pending_ = std::current_exception();
            }
        }
        return std::numeric_limits<double>::quiet_NaN();
    }

    static int progress_thunk(void* self, const lbfgsfloatval_t* x, const lbfgsfloatval_t* g,
                              lbfgsfloatval_t fx, lbfgsfloatval_t xnorm, lbfgsfloatval_t gnorm,
                              lbfgsfloatval_t step, int n, int k, int ls)
    {
        auto* me = static_cast<lbfgs_base*>(self);
        if (me->pending_)
            return 1;
        try {
            return me->progress(x, g, fx, xnorm, gnorm, step, n, k, ls);
        } catch (...) {
            me->pending_ = std::current_exception();
            return 1;
        }
    }

    double evaluate(const double* x, double* g, int n)
    {
        double f;
        if (distributed()) {
            // Each rank's sums cover its own instances; the L2 term follows.
            f = loss_and_gradient(x, g, n);
            job_cluster().sum_in_rank_order(&f, 1);
            job_cluster().sum_in_rank_order(g, static_cast<std::size_t>(n));
            if (c2 != 0)
                f += c2 * l2(regularization_start_).add(x, g, static_cast<std::size_t>(n));
        } else {
            f = objective(x, g, n, regularization_start_);
        }
        // liblbfgs starts its stopping test from the objective at the start
        // (all weights 0, so no L1 term).
        if (first_evaluation_ && !past_loss_.empty())
            past_loss_[0] = f;
        // At the start liblbfgs steps by 1 / |g|: a gradient whose norm
        // overflows gives a step of 0, which it reports as invalid parameters.
        if (first_evaluation_) {
            double gg = 0.0;
            for (int i = 0; i < n; ++i)
                gg += g[i] * g[i];
            if (!std::isfinite(f) || !std::isfinite(gg))
                throw training_diverged("at the start of training");
        }
        first_evaluation_ = false;
        return f;
    }

    // 2 c2 is what the serial loop multiplied x[i] by: (2 * c2) * x[i].
    l2_term l2(int regularization_start) const
    {
        return {2 * c2, static_cast<std::size_t>(regularization_start > 0 ? regularization_start : 0)};
    }

    // liblbfgs's test over the last `stop` iterations: the relative
    // improvement of the objective, NaN before there are enough.
    double improvement(double fx, int k)
    {
        if (past_loss_.empty())
            return no_figure;
        const std::size_t slot = static_cast<std::size_t>(k % stop);
        const double rate = stop <= k ? (past_loss_[slot] - fx) / fx : no_figure;
        past_loss_[slot] = fx;
        return rate;
    }

    int progress(const double* x, const double*, double fx, double xnorm, double gnorm, double step, int n, int k,
                 int ls)
    {
        last_iteration_ = k;
        if (!std::isfinite(fx) || !std::isfinite(xnorm) || !std::isfinite(gnorm))
            throw training_diverged(in_iteration(k));
        const double elapsed = iteration_clock_.lap();
        int active = 0;
        for (int i = 0; i < n; ++i)
            if (x[i] != 0)
                ++active;
        std::ostream& os = *block_os_;
        os << "***** Iteration #" << k << " *****" << '\n';
        os << "Loss: " << fx << '\n';
        os << "Feature L2-norm: " << xnorm << '\n';
        os << "Error norm: " << gnorm << '\n';
        os << "Active features: " << active << " / " << n << '\n';
        os << "Line search trials: " << ls << '\n';
        os << "Line search step: " << step << '\n';
        os << "Seconds required for this iteration: " << elapsed << '\n';
        os.flush();
        iteration_figures f;
        if (holdout_ >= 0) {
            if (os_ == &last_evaluation_)
                last_evaluation_.str("");
            f.holdout = holdout_evaluation();
        }
        os << '\n';
        os.flush();
        if (observer_) {
            f.iteration = k;
            f.loss = fx;
            f.feature_l2_norm = xnorm;
            f.error_norm = gnorm;
            f.active_features = active;
            f.num_features = n;
            f.improvement = improvement(fx, k);
            f.threshold = delta;
            f.seconds = elapsed;
            observer_->iteration(f);
        }
        return 0;
    }

    parameter_exchange params_;
    const training_observer* observer_ = nullptr;
    std::ostream* block_os_ = nullptr;
    std::ostream discard_{nullptr};
    std::ostringstream last_evaluation_;
    std::vector<double> past_loss_;
    bool first_evaluation_ = false;
    int last_iteration_ = 0;
    std::exception_ptr pending_;
    int regularization_start_ = 0;
    run_clock iteration_clock_;
};

}  // namespace tavorine::train
