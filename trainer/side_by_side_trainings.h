#pragma once
// The trainings of a cross validation (and of every value of a search) side
// by side on the run's threads. Each training reports into a buffer of its
// own and keeps the figures of its iterations with the place in its report
// where each came; the buffers are written in training order, and the
// figures handed to the learning curve and the progress line at their
// places, so the output is that of the trainings one after another.

#include <cmath>
#include <cstddef>
#include <exception>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "common/memory_limit.h"
#include "common/thread_pool.h"
#include "train/training_observer.h"
#include "trainer/learning_curve.h"
#include "trainer/progress_line.h"

namespace tavorine::trainer {

// One training held out of group `group`, and what it made.
struct side_by_side_training {
    training_context context;
    const std::vector<std::string>* params = nullptr;
    int group = 0;

    struct step {
        train::iteration_figures figures;
        std::size_t at = 0;  // the report's length when the iteration was over
    };
    std::ostringstream report;
    std::vector<step> steps;
    train::holdout_figures last;
    double seconds = 0.0;
    std::exception_ptr error;
    bool done = false;
};

// The trainings' report, curve rows and progress updates, as one training
// after another would have made them.
inline void replay_training(const side_by_side_training& t, std::ostream& os, learning_curve* curve,
                            progress_line* progress, const std::string& search_name)
{
    if (curve)
        curve->start();
    if (progress)
        progress->start_training(t.context, search_name);
    const std::string text = t.report.str();
    std::size_t from = 0;
    for (const side_by_side_training::step& s : t.steps) {
        os.write(text.data() + from, static_cast<std::streamsize>(s.at - from));
        from = s.at;
        if (curve)
            curve->add(t.context, s.figures);
        if (progress)
            progress->iteration(s.figures);
    }
    os.write(text.data() + from, static_cast<std::streamsize>(text.size() - from));
}

// Runs train(t, threads) for every training, min(trainings, pool size) at
// once, the pool's threads shared out among them, each on a team of its own
// for its objective. write(i) is called, under one lock, for each training in
// order once it and all before it are done. After a training that failed
// (or whose writing failed), no later one is started or written, and the
// first such error is rethrown when the running ones are over.
// `bytes_each` is what one training holds beside the data set; no more run at
// once than the memory the process may still use holds.
template <class Train, class Write>
void run_side_by_side(std::vector<side_by_side_training>& trainings, thread_pool& pool, double bytes_each, Train train,
                      Write write)
{
    const std::size_t count = trainings.size();
    if (count == 0)
        return;
    std::size_t fit = count;
    if (const double room = memory_headroom(); bytes_each > 0 && room < detail::unlimited_memory)
        fit = static_cast<std::size_t>(std::max(1.0, std::floor(0.9 * room / bytes_each)));
    const int runs = static_cast<int>(std::min({count, static_cast<std::size_t>(pool.size()), fit}));
    std::mutex mutex;
    std::size_t next = 0, written = 0;
    bool stopped = false;
    std::exception_ptr failure;

    pool.run([&](int k) {
        if (k >= runs)
            return;
        const int threads = pool.size() / runs + (k < pool.size() % runs ? 1 : 0);
        thread_pool team(threads);
        for (;;) {
            std::size_t i;
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (stopped || next == count)
                    return;
                i = next++;
            }
            side_by_side_training& t = trainings[i];
            try {
                train(t, team);
            } catch (...) {
                t.error = std::current_exception();
            }
            std::lock_guard<std::mutex> lock(mutex);
            t.done = true;
            while (!failure && written < count && trainings[written].done) {
                side_by_side_training& w = trainings[written++];
                try {
                    write(w);
                } catch (...) {
                    failure = std::current_exception();
                }
                if (!failure && w.error)
                    failure = w.error;
                if (failure)
                    stopped = true;
            }
        }
    });
    if (failure)
        std::rethrow_exception(failure);
}

}  // namespace tavorine::trainer
