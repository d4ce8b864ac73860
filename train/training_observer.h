#pragma once
// What a trainer tells about each iteration or epoch besides its report: the
// figures of the report block for summaries, learning curves and a progress
// display, and whether the blocks are written at all.

#include <functional>
#include <limits>

namespace tavorine::train {

inline constexpr double no_figure = std::numeric_limits<double>::quiet_NaN();

// The last holdout evaluation; evaluated stays false when nothing was held out.
struct holdout_figures {
    bool evaluated = false;
    int correct = 0;
    int total = 0;
    double macro_f1 = no_figure;  // multi-class data only

    double accuracy() const { return total == 0 ? 0.0 : static_cast<double>(correct) / total; }
};

// Figures that an algorithm does not have stay NaN (or -1 for counts).
struct iteration_figures {
    int iteration = 0;
    int max_iterations = 0;  // the online algorithms' epoch limit; 0 for L-BFGS
    double loss = no_figure;
    double feature_l1_norm = no_figure;
    double feature_l2_norm = no_figure;
    double error_norm = no_figure;
    long long active_features = -1;
    long long num_features = 0;
    // The stopping test: the figure that ends the run when it falls below
    // the threshold; NaN until enough iterations have passed.
    double improvement = no_figure;
    double threshold = no_figure;
    holdout_figures holdout;
    double seconds = 0.0;  // the iteration's time, as reported
};

class training_observer {
public:
    // The per-iteration blocks are left out of the report; with a group held
    // out, the last evaluation's lines come before the outcome line instead.
    bool quiet = false;
    // Called after each iteration or epoch, once its report is written.
    std::function<void(const iteration_figures&)> on_iteration;

    void iteration(const iteration_figures& f) const
    {
        if (on_iteration)
            on_iteration(f);
    }
};

}  // namespace tavorine::train
