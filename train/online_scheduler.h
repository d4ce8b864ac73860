#pragma once
// The loop around the online trainers: parameters common to all of them,
// epochs in the chosen sampling order, the epoch report, the holdout
// evaluation and the stop when the loss has settled. The binary and the
// multi-class/candidate schedulers differ only in how an instance reaches
// the trainer, in the holdout evaluation and in the default of "epsilon".

#include <cmath>
#include <cstdlib>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "common/parameter_exchange.h"
#include "common/run_clock.h"
#include "common/random_shuffle.h"
#include "common/thread_pool.h"
#include "train/alternatives.h"
#include "train/divergence.h"
#include "train/evaluate_holdout.h"
#include "train/online_trainer.h"
#include "train/training_observer.h"

namespace tavorine::train {

template <class D, class T>
class online_scheduler_base {
    static_assert(online_trainer<T>,
                  "an online trainer needs the members of the protocol in train/online_trainer.h: "
                  "header(), params(), initialize(F), start(), end_epoch(), loss(), report(os), finalize(), "
                  "finish(), weights() and the types classifier_type and weights_type");

public:
    using data_type = D;
    using trainer_type = T;
    using instance_type = typename D::instance_type;
    using weights_type = typename T::weights_type;

    online_scheduler_base(const online_scheduler_base&) = delete;
    online_scheduler_base& operator=(const online_scheduler_base&) = delete;
    virtual ~online_scheduler_base() = default;

    parameter_exchange& params() { return trainer_.params(); }

    // Throws invalid_parameter for a value training cannot use; `n` is the
    // number of instances, which the trainer's "n" always receives.
    void check_parameters(std::size_t n = 1)
    {
        trainer_.params().set("n", static_cast<double>(n));
        if constexpr (requires { trainer_.check_parameters(); })
            trainer_.check_parameters();
        if (period_ < 1)
            throw invalid_parameter("The parameter period must be at least 1");
        if (sample_ != "random" && sample_ != "cycle" && sample_ != "shuffle")
            throw invalid_parameter("The parameter sample must be 'random', 'cycle' or 'shuffle': " + sample_);
    }
    // Brings the weights into the form in which they are stored.
    void finalize() { trainer_.finalize(); }
    const weights_type& weights() const { return trainer_.weights(); }
    const T& trainer() const { return trainer_; }
    // Who hears of every epoch; nullptr for nobody. Not owned.
    void observe(const training_observer* observer) { observer_ = observer; }
    // The threads of the holdout evaluation; the updates stay in order on
    // the calling thread.
    void use_threads(thread_pool& pool) { pool_ = &pool; }

protected:
    explicit online_scheduler_base(double epsilon_default)
    {
        parameter_exchange& p = trainer_.params();
        p.init("sample", sample_, std::string("shuffle"), "The method for sampling instances.");
        p.init("max_iterations", max_iterations_, 1000, "The maximum number of iterations (epochs).");
        // Listed but unused by the perceptron; a trainer that declares its own
        // "c" keeps that declaration, and -p c reaches the trainer.
        p.init("c", c_, 1.0, "Coefficient (C) for regularization.");
        p.init("period", period_, 20, "The period to measure the improvement ratio");
        p.init("epsilon", epsilon_, epsilon_default, "The stopping criterion for the improvement ratio");
    }

    // feed(instance) hands one training instance to the trainer; evaluate(os)
    // writes the holdout report over the trainer's current weights and
    // returns its figures.
    template <class Feed, class Evaluate>
    void run(const D& data, std::ostream& os, int holdout, Feed&& feed, Evaluate&& evaluate)
    {
        const std::size_t N = data.size();
        trainer_.params().set("n", static_cast<double>(N));
        trainer_.initialize(data.num_features());

        os << T::header() << '\n';
        trainer_.params().show(os);
        os << '\n';

        check_parameters(N);
        trainer_.start();

        enum class method { random, cycle, shuffle, unknown };
        const method m = sample_ == "random" ? method::random
                         : sample_ == "cycle" ? method::cycle
                         : sample_ == "shuffle" ? method::shuffle
                                                : method::unknown;

        // Only the first max_iterations slots can ever be written, and the
        // history is read only once all period slots are: no need to hold more.
        const int slots = max_iterations_ < period_ ? (max_iterations_ > 0 ? max_iterations_ : 0) : period_;
        std::vector<double> history(static_cast<std::size_t>(slots), 0.0);
        std::vector<const instance_type*> order;
        if (m == method::shuffle) {
            order.reserve(N);
            for (const instance_type& inst : data)
                order.push_back(&inst);
        }

        const bool quiet = observer_ && observer_->quiet;
        // Quiet: the blocks go nowhere; the last evaluation's lines and the
        // outcome line are written after the last epoch.
        std::ostream discard(nullptr);
        std::ostringstream last_evaluation;
        std::ostream& block = quiet ? discard : os;
        bool stopped = false;

        for (int k = 1; k <= max_iterations_; ++k) {
            double ratio = epsilon_;
            const run_clock timer;

            switch (m) {
            case method::random:
                for (std::size_t i = 0; i < N; ++i) {
                    const instance_type& inst = data.instances[static_cast<std::size_t>(std::rand()) % N];
                    if (inst.group != holdout)
                        feed(inst);
                }
                break;
            case method::cycle:
                for (const instance_type& inst : data)
                    if (inst.group != holdout)
                        feed(inst);
                break;
            case method::shuffle:
                // Each epoch reshuffles the order of the previous one.
                random_shuffle(order.begin(), order.end());
                for (const instance_type* inst : order)
                    if (inst->group != holdout)
                        feed(*inst);
                break;
            case method::unknown:
                throw invalid_parameter("Unknown sampling method for instances");
            }

            trainer_.end_epoch();
            const double loss = trainer_.loss();
            if (!std::isfinite(loss) || !all_finite(trainer_.weights()))
                throw training_diverged(in_iteration(k));
            history[static_cast<std::size_t>((k - 1) % period_)] = loss;
            if (k > period_) {
                double mean = 0.0;
                for (double h : history)
                    mean += h;
                mean /= period_;
                double var = 0.0;
                for (double h : history)
                    var += (h - mean) * (h - mean);
                var /= period_;
                ratio = std::fabs(loss) > 1 ? var / std::fabs(loss) : var;
            }

            block << "***** Iteration #" << k << " *****" << '\n';
            trainer_.report(block);
            if (k > period_)
                block << "Loss variance: " << ratio << '\n';
            const double seconds = timer.seconds();
            block << "Seconds required for this iteration: " << seconds << '\n';

            iteration_figures f;
            if (holdout >= 0) {
                trainer_.finalize();
                last_evaluation.str("");
                f.holdout = evaluate(quiet ? last_evaluation : os);
            }
            block << '\n';
            block.flush();
            if (observer_) {
                f.iteration = k;
                f.max_iterations = max_iterations_;
                f.loss = loss;
                fill_norms(f);
                f.improvement = k > period_ ? ratio : no_figure;
                f.threshold = epsilon_;
                f.seconds = seconds;
                observer_->iteration(f);
            }

            if (epsilon_ > ratio) {
                stopped = true;
                if (!quiet) {
                    os << "Terminated with the stopping criterion" << '\n' << '\n';
                    os.flush();
                }
                break;
            }
        }
        if (quiet) {
            os << last_evaluation.str();
            if (stopped)
                os << "Terminated with the stopping criterion" << '\n' << '\n';
            os.flush();
        }

        trainer_.finish();
    }

    // The norms and counts that the trainer's report holds.
    void fill_norms(iteration_figures& f) const
    {
        if constexpr (requires { trainer_.norm1(); })
            f.feature_l1_norm = trainer_.norm1();
        if constexpr (requires { trainer_.norm2(); })
            f.feature_l2_norm = trainer_.norm2();
        else if constexpr (requires { trainer_.norm(); })
            f.feature_l2_norm = trainer_.norm();
        if constexpr (requires { trainer_.active(); }) {
            f.active_features = trainer_.active();
            f.num_features = static_cast<long long>(trainer_.weights().size());
        }
    }

    T trainer_;
    const training_observer* observer_ = nullptr;
    thread_pool* pool_ = nullptr;
    std::string sample_;
    int max_iterations_ = 0;
    double c_ = 0.0;
    int period_ = 0;
    double epsilon_ = 0.0;
};

template <class D, class T>
class online_scheduler_binary : public online_scheduler_base<D, T> {
    static_assert(online_trainer_of<T, typename D::instance_type>,
                  "a binary online trainer needs update(instance) for the data set's instances");

public:
    online_scheduler_binary() : online_scheduler_base<D, T>(0.0001) {}

    void train(const D& data, std::ostream& os, int holdout)
    {
        T& tr = this->trainer_;
        this->run(
            data, os, holdout, [&tr](const typename D::instance_type& inst) { tr.update(inst); },
            [&](std::ostream& out) {
                typename T::classifier_type cls(tr.weights());
                return evaluate_holdout_binary(out, cls, holdout, data, this->pool_);
            });
    }
};

template <class D, class T>
class online_scheduler_multi : public online_scheduler_base<D, T> {
    static_assert(online_trainer_of<T, alternatives_t<D>>,
                  "a multi-class online trainer needs update(alternatives) for the alternatives view of the "
                  "data set's instances (train/alternatives.h)");

public:
    online_scheduler_multi() : online_scheduler_base<D, T>(1e-6) {}

    void train(const D& data, std::ostream& os, int holdout, bool is_candidate)
    {
        T& tr = this->trainer_;
        this->run(
            data, os, holdout,
            [&tr, &data](const typename D::instance_type& inst) { tr.update(make_alternatives(data, inst)); },
            [&](std::ostream& out) {
                typename T::classifier_type cls(tr.weights());
                return evaluate_holdout_alternatives(out, cls, holdout, data, is_candidate, this->pool_);
            });
    }
};

}  // namespace tavorine::train
