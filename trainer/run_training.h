#pragma once
// One training run: settings report, reading, shuffling and splitting,
// statistics, one training (or one per fold), the model file, the times.

#include <ctime>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/invalid_data.h"
#include "common/kept_to_exit.h"
#include "common/random_shuffle.h"
#include "common/run_clock.h"
#include "common/thread_count.h"
#include "common/thread_pool.h"
#include "train/divergence.h"
#include "common/cluster.h"
#include "train/training_observer.h"
#include "trainer/cross_validation_summary.h"
#include "trainer/family.h"
#include "trainer/learning_curve.h"
#include "trainer/parameter_search.h"
#include "trainer/progress_line.h"
#include "trainer/read_distributed.h"
#include "trainer/option.h"
#include "trainer/side_by_side_trainings.h"

namespace tavorine::trainer {

inline std::string utc_now()
{
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof(buf), "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

// The groups as the data filled them: every fold of a cross validation and a
// holdout evaluation need instances to evaluate and instances to train on.
// With several ranks, `n` is the count over all of them and so are the
// groups' counts.
template <class Data>
void check_groups(const option& opt, const Data& data, int groups, std::size_t n)
{
    if (opt.cross_validation || !opt.search_name.empty()) {
        const std::string what = opt.cross_validation ? "cross validation (-x)" : "--search";
        // More groups than instances leave a group empty; no need to count.
        if (static_cast<std::size_t>(groups) > n)
            throw invalid_data(what + " needs an instance in every group: " + std::to_string(groups) +
                                   " groups, " + std::to_string(n) + " instances",
                               "", 0);
        std::vector<long long> counts(static_cast<std::size_t>(groups), 0);
        for (const auto& inst : data)
            if (inst.group < groups)  // without files and -g, group 0 of no groups
                ++counts[static_cast<std::size_t>(inst.group)];
        job_cluster().sum_counts(counts.data(), counts.size());
        for (int g = 0; g < groups; ++g)
            if (counts[static_cast<std::size_t>(g)] == 0)
                throw invalid_data(what + " needs an instance in every group: group " +
                                       std::to_string(g + 1) + " has none",
                                   "", 0);
    } else if (opt.holdout > 0) {
        long long counted = 0;
        for (const auto& inst : data)
            counted += inst.group == opt.holdout - 1;
        job_cluster().sum_counts(&counted, 1);
        const auto held = static_cast<std::size_t>(counted);
        const std::string e = "-e " + std::to_string(opt.holdout);
        if (held == 0)
            throw invalid_data("holdout group " + e + " has no instance", "", 0);
        if (held == n)
            throw invalid_data("holdout group " + e + " holds every instance: none is left to train on", "", 0);
    }
}

// An online algorithm asked to train with several processes.
class needs_one_process : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

template <class Trainer, class Data>
void call_train(Trainer& trainer, const Data& data, std::ostream& os, int holdout, bool is_candidate)
{
    if constexpr (requires { trainer.train(data, os, holdout, is_candidate); })
        trainer.train(data, os, holdout, is_candidate);
    else
        trainer.train(data, os, holdout);
}

// A fresh trainer with the given -p values, reporting to `observer`, on the
// run's threads.
template <class Trainer>
std::unique_ptr<Trainer> make_trainer(const std::vector<std::string>& params, const train::training_observer& observer,
                                      thread_pool* threads)
{
    auto trainer = std::make_unique<Trainer>();
    trainer->params().apply(params);
    trainer->observe(&observer);
    if constexpr (requires { trainer->use_threads(*threads); })
        if (threads)
            trainer->use_threads(*threads);
    return trainer;
}

// Trains, then writes the time it took.
template <class Trainer, class Data>
void train_timed(Trainer& trainer, const Data& data, std::ostream& os, int holdout, bool is_candidate)
{
    const run_clock timer;
    call_train(trainer, data, os, holdout, is_candidate);
    os << "Seconds required: " << timer.seconds() << '\n' << '\n';
}

// What watches the trainings of a run besides the report, and the threads
// they run on.
struct run_watchers {
    learning_curve* curve = nullptr;
    progress_line* progress = nullptr;
    thread_pool* threads = nullptr;
};

// The observer of one training: quiet or not, keeping the last evaluation,
// adding the rows of the learning curve.
inline train::training_observer observer_for(const option& opt, const run_watchers& watchers,
                                             const training_context& context, train::holdout_figures& last)
{
    train::training_observer observer;
    observer.quiet = opt.quiet;
    learning_curve* curve = watchers.curve;
    if (curve)
        curve->start();
    progress_line* progress = watchers.progress;
    if (progress)
        progress->start_training(context, opt.search_name);
    observer.on_iteration = [&last, curve, progress, context](const train::iteration_figures& f) {
        last = f.holdout;
        if (curve)
            curve->add(context, f);
        if (progress)
            progress->iteration(f);
    };
    return observer;
}

// Whether the trainings of a cross validation run side by side: those of the
// L-BFGS trainers, whose results depend neither on the thread count nor on
// the C library's random sequence, when there are threads to share. With
// several ranks each evaluation is a collective, so every rank trains the
// folds one after another in the same order.
template <class Trainer>
bool trainings_side_by_side(const run_watchers& watchers, int groups)
{
    if constexpr (requires(Trainer& t) { t.loss_and_gradient(nullptr, nullptr, 0); })
        return groups > 0 && watchers.threads && watchers.threads->size() > 1 && !distributed();
    else
        return false;
}

// The trainings of one cross validation per parameter list, side by side;
// for each in order, write_fold(t) writes its report.
template <class Data, class Trainer, class WriteFold>
void train_folds_side_by_side(const option& opt, const Data& data, std::vector<side_by_side_training>& trainings,
                              const run_watchers& watchers, WriteFold write_fold)
{
    const bool is_candidate = opt.type == model_candidate;
    for (side_by_side_training& t : trainings)
        t.report.copyfmt(opt.os);
    // One training's weights and L-BFGS history (as its trainer counts them)
    // and, on a team of threads, its column copy of the data (at most a
    // four-byte row and an eight-byte value per non-zero) and, for the
    // trainers that keep one (those that can free the rows they copy), its
    // row copy (as much again).
    double bytes_each = 0;
    if constexpr (requires(Trainer& t) { t.num_memories; }) {
        if (!trainings.empty()) {
            const auto probe = make_trainer<Trainer>(*trainings.front().params, train::training_observer{}, nullptr);
            const double vector = 8.0 * data.num_features();
            bytes_each = vector * 6 + probe->num_memories * (2 * vector + 64);
            double nonzeros = 0;
            for (const auto& inst : data)
                nonzeros += static_cast<double>(non_zeros(inst));
            const bool row_copy = requires(Data& d) { probe->may_free_rows(d); };
            bytes_each += (row_copy ? 24 : 12) * nonzeros;
        }
    }
    run_side_by_side(
        trainings, *watchers.threads, bytes_each,
        [&](side_by_side_training& t, thread_pool& team) {
            train::training_observer observer;
            observer.quiet = opt.quiet;
            observer.on_iteration = [&t](const train::iteration_figures& f) {
                t.last = f.holdout;
                t.steps.push_back({f, static_cast<std::size_t>(t.report.tellp())});
            };
            auto trainer = make_trainer<Trainer>(*t.params, observer, &team);
            t.report << "===== Cross validation (" << t.context.fold << "/" << t.context.folds << ") ====="
                     << '\n';
            const run_clock timer;
            train_timed(*trainer, data, t.report, t.group, is_candidate);
            t.seconds = timer.seconds();
        },
        write_fold);
}

// The trainings of one cross validation, `params` for each, numbered within
// the `search` context.
inline void add_folds(std::vector<side_by_side_training>& trainings, int groups,
                      const std::vector<std::string>& params, const training_context& search)
{
    for (int g = 0; g < groups; ++g) {
        side_by_side_training& t = trainings.emplace_back();
        t.context = search;
        t.context.fold = g + 1;
        t.context.folds = groups;
        t.params = &params;
        t.group = g;
    }
}


// One training per group, each holding that group out, then the summary.
template <class Data, class Trainer>
cross_validation_result cross_validate(const option& opt, const Data& data, int groups,
                                       const std::vector<std::string>& params, std::ostream& os,
                                       const run_watchers& watchers, const training_context& search = {})
{
    const bool is_candidate = opt.type == model_candidate;
    if (trainings_side_by_side<Trainer>(watchers, groups)) {
        std::vector<side_by_side_training> trainings;
        add_folds(trainings, groups, params, search);
        train_folds_side_by_side<Data, Trainer>(opt, data, trainings, watchers, [&](const side_by_side_training& t) {
            replay_training(t, os, watchers.curve, watchers.progress, opt.search_name);
        });
        std::vector<train::holdout_figures> folds;
        for (const side_by_side_training& t : trainings)
            folds.push_back(t.last);
        cross_validation_result result = summarize_folds(folds);
        write_cross_validation_summary(os, result);
        return result;
    }
    std::vector<train::holdout_figures> folds;
    for (int g = 0; g < groups; ++g) {
        train::holdout_figures last;
        training_context context = search;
        context.fold = g + 1;
        context.folds = groups;
        const train::training_observer observer = observer_for(opt, watchers, context, last);
        auto trainer = make_trainer<Trainer>(params, observer, watchers.threads);
        os << "===== Cross validation (" << g + 1 << "/" << groups << ") =====" << '\n';
        train_timed(*trainer, data, os, g, is_candidate);
        folds.push_back(last);
    }
    cross_validation_result result = summarize_folds(folds);
    if (groups > 0)
        write_cross_validation_summary(os, result);
    return result;
}

// The -p values with NAME=VALUE last, so that it wins over a -p NAME.
inline std::vector<std::string> with_value(const option& opt, const std::string& value)
{
    std::vector<std::string> params = opt.params;
    params.push_back(opt.search_name + "=" + value);
    return params;
}

// Trains on all groups but the -e one, writes the model when -m names one.
// It is the run's last use of the instances: the trainer may free what it
// copies of them.
template <class Data, class Trainer>
void train_final(const option& opt, Data& data, const std::vector<std::string>& params, std::ostream& os,
                 const run_watchers& watchers, const training_context& context = {})
{
    train::holdout_figures last;
    const train::training_observer observer = observer_for(opt, watchers, context, last);
    auto trainer = make_trainer<Trainer>(params, observer, watchers.threads);
    if constexpr (requires { trainer->may_free_rows(data); })
        trainer->may_free_rows(data);
    train_timed(*trainer, data, os, opt.holdout > 0 ? opt.holdout - 1 : -1, opt.type == model_candidate);
    // Every rank holds the same weights; one writes them.
    if (!opt.model.empty() && job_cluster().rank() == 0) {
        trainer->finalize();
        // The trainers stop when a weight leaves the range of doubles; this
        // keeps a model that holds one from ever being written.
        if (!train::all_finite(trainer->weights()))
            throw training_diverged("in training");
        write_model(opt, data, trainer->weights(), watchers.threads);
    }
    keep_to_exit(std::move(trainer));
}

// The trainings of the search's value i.
inline training_context search_context(const std::vector<std::string>& values, std::size_t i)
{
    training_context context;
    context.value = values[i];
    context.value_index = i + 1;
    context.values = values.size();
    return context;
}

// --search: one cross validation per value, the table, and with -m the final
// training with the best value. Each value's cross validation depends only on
// the data and the value (the random sequence is rewound for each); those of
// the L-BFGS trainers run side by side, each fold into a report of its own
// that is written in order.
template <class Data, class Trainer>
void search(const option& opt, Data& data, int groups, std::ostream& os, const run_watchers& watchers)
{
    const std::string& name = opt.search_name;
    std::vector<std::string> values = opt.search_values;
    {
        // An unknown name, or a grid for a parameter that takes no real
        // number, fails before anything is trained.
        auto probe = std::make_unique<Trainer>();
        probe->params().apply(std::vector<std::string>{name + "=0"});
        if (values.empty() && !probe->params().is_real(name))
            throw invalid_parameter("--search=" + name + " without values needs a real-valued parameter; give the "
                                    "values as --search=" + name + "=V1,V2,...");
    }
    if (values.empty())
        values = default_search_grid(data.size());

    const std::size_t shuffled = opt.shuffle ? data.size() : 0;
    std::vector<search_row> rows;
    if (trainings_side_by_side<Trainer>(watchers, groups)) {
        // Every fold of every value at once; each value's block is written
        // when its folds are, its seconds those of its folds' trainings.
        std::vector<std::vector<std::string>> params;
        for (const std::string& value : values)
            params.push_back(with_value(opt, value));
        std::vector<side_by_side_training> trainings;
        for (std::size_t i = 0; i < values.size(); ++i) {
            add_folds(trainings, groups, params[i], search_context(values, i));
        }
        train_folds_side_by_side<Data, Trainer>(opt, data, trainings, watchers, [&](const side_by_side_training& t) {
            const std::size_t i = t.context.value_index - 1;
            if (t.context.fold == 1)
                os << "===== Search (" << i + 1 << "/" << values.size() << "): " << name << " = " << values[i]
                   << " =====" << '\n'
                   << '\n';
            replay_training(t, os, watchers.curve, watchers.progress, name);
            if (t.context.fold < groups)
                return;
            std::vector<train::holdout_figures> folds;
            double seconds = 0.0;
            for (int g = 0; g < groups; ++g) {
                const side_by_side_training& fold = trainings[i * static_cast<std::size_t>(groups) + g];
                folds.push_back(fold.last);
                seconds += fold.seconds;
            }
            cross_validation_result r = summarize_folds(folds);
            write_cross_validation_summary(os, r);
            rows.push_back({values[i], std::move(r), seconds});
        });
    } else {
        for (std::size_t i = 0; i < values.size(); ++i) {
            os << "===== Search (" << i + 1 << "/" << values.size() << "): " << name << " = " << values[i] << " ====="
               << '\n'
               << '\n';
            rewind_random(shuffled);
            const run_clock timer;
            cross_validation_result r = cross_validate<Data, Trainer>(opt, data, groups, with_value(opt, values[i]), os,
                                                                      watchers, search_context(values, i));
            rows.push_back({values[i], std::move(r), timer.seconds()});
        }
    }
    const bool macro = opt.type == model_multi_sparse || opt.type == model_multi_dense;
    write_search_table(os, name, rows, macro);

    const int best = best_search_row(rows);
    if (best >= 0 && !opt.model.empty()) {
        const std::string& value = rows[best].value;
        os << "===== Final training: " << name << " = " << value << " =====" << '\n';
        rewind_random(shuffled);
        training_context context;
        context.value = value;
        train_final<Data, Trainer>(opt, data, with_value(opt, value), os, watchers, context);
    }
}

template <class Data, class Trainer>
int run_training(const option& opt)
{
    free_kept_objects();
    auto data = std::make_unique<Data>();
    std::ostream& os = opt.os;

    if (opt.mode == 2) {
        auto trainer = std::make_unique<Trainer>();
        trainer->params().help(os);
        return 0;
    }

    // The online algorithms' updates follow one instance order over the
    // whole data set: they cannot be split over processes.
    if constexpr (!requires(Trainer& t) { t.loss_and_gradient(nullptr, nullptr, 0); }) {
        if (distributed())
            throw needs_one_process(opt.algorithm + " trains in one process only; run it with -np 1");
    }

    // Settings that cannot work are refused before the data is read, which
    // may take long; each training applies them again to its own trainer.
    {
        auto probe = std::make_unique<Trainer>();
        probe->params().apply(opt.params);
        probe->check_parameters();
        for (const std::string& value : opt.search_values) {
            auto each = std::make_unique<Trainer>();
            each->params().apply(with_value(opt, value));
            each->check_parameters();
        }
    }

    os << "Task type: " << task_type_name(opt.type) << '\n';
    os << "Training algorithm: " << opt.algorithm << '\n';
    os << std::boolalpha;
    os << "Instance shuffle: " << opt.shuffle << '\n';
    os << "Bias feature value: " << opt.bias << '\n';
    os << "Model file: " << opt.model << '\n';
    os << "Instance splitting: " << opt.split << '\n';
    os << "Holdout group: " << opt.holdout << '\n';
    os << "Cross validation: " << opt.cross_validation << '\n';
    os << "Attribute filter: " << opt.filter_string << '\n';
    os << "Start time: " << utc_now() << '\n';
    os << '\n';

    // Opened before the data is read, so that a wrong name fails at once.
    std::unique_ptr<learning_curve> curve;
    const bool searching = !opt.search_name.empty();
    if (!opt.curve.empty() && job_cluster().rank() == 0) {
        const bool multi = opt.type == model_multi_sparse || opt.type == model_multi_dense;
        const bool folds = opt.cross_validation || searching;
        const bool holdout = folds || opt.holdout > 0;
        curve = std::make_unique<learning_curve>(opt.curve, opt.search_name, folds, holdout, holdout && multi);
    }
    // The run's threads, for the parallel steps after reading (the read
    // takes threads of its own, which end with it).
    const int threads = thread_count(opt.threads);
    run_clock::set_threads(threads);
    auto pool = std::make_unique<thread_pool>(threads);
    std::unique_ptr<progress_line> progress;
    // Standard error of the ranks is held back for the one error line.
    if (progress_wanted(opt.progress) && !distributed())
        progress = std::make_unique<progress_line>(opt.es, 2);
    run_watchers watchers;
    watchers.curve = curve.get();
    watchers.progress = progress.get();
    watchers.threads = pool.get();

    os << "Reading the data set from " << opt.files.size() << " files" << '\n';
    const run_clock reading_clock;
    int groups;
    long long instances;
    if (distributed()) {
        instances = read_shared_data(*data, opt, groups);
    } else {
        if (progress) {
            const reading_progress reading = progress->reading();
            read_data(*data, opt, &reading);
        } else {
            read_data(*data, opt);
        }
        finish_data(*data, opt);
        if (opt.shuffle)
            random_shuffle(data->instances.begin(), data->instances.end());
        if (opt.split > 0) {
            for (std::size_t i = 0; i < data->instances.size(); ++i)
                data->instances[i].group = static_cast<int>(i % static_cast<std::size_t>(opt.split));
            groups = opt.split;
        } else {
            groups = static_cast<int>(opt.files.size());
        }
        instances = static_cast<long long>(data->size());
    }
    const double reading_seconds = reading_clock.seconds();

    os << "Number of instances: " << instances << '\n';
    os << "Number of groups: " << groups << '\n';
    os << "Number of attributes: " << num_attributes(*data) << '\n';
    os << "Number of labels: " << num_labels(*data) << '\n';
    os << "Number of features: " << data->num_features() << '\n';
    os << "Seconds required: " << reading_seconds << '\n';
    os << '\n';

    if (instances == 0)
        throw invalid_data("The data set is empty", "", 0);
    check_groups(opt, *data, groups, static_cast<std::size_t>(instances));

    if (searching)
        search<Data, Trainer>(opt, *data, groups, os, watchers);
    else if (opt.cross_validation)
        cross_validate<Data, Trainer>(opt, *data, groups, opt.params, os, watchers);
    else
        train_final<Data, Trainer>(opt, *data, opt.params, os, watchers);
    if (curve)
        curve->close();
    if (progress)
        progress->clear();

    os << "Finish time: " << utc_now() << '\n';
    os << '\n';
    os.flush();
    // The run is complete and the process ends next.
    keep_to_exit(std::move(data));
    keep_to_exit(std::move(pool));
    return 0;
}

}  // namespace tavorine::trainer
