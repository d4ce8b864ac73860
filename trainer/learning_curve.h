#pragma once
// The learning-curve file of --curve: one TAB-separated row per iteration or
// epoch of every training of the run, under a header line that names the
// columns. scripts/plot_curve draws it.

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>

#include "train/training_observer.h"

namespace tavorine::trainer {

class curve_write_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Which training of the run a row belongs to.
struct training_context {
    std::string value;  // the searched parameter's value; empty without a search
    int fold = 0;       // 1 ... N in cross validation, 0 for a training on all groups
    int folds = 0;      // N, or 0 without cross validation
    std::size_t value_index = 0;  // the value's place in the search, from 1
    std::size_t values = 0;       // the number of values searched
};

class learning_curve {
public:
    // search_name: the searched parameter, naming the first column, or
    // empty; folds: whether trainings are numbered; holdout: whether a group
    // is evaluated; macro: whether the evaluation has a macro F1.
    learning_curve(const std::string& name, std::string search_name, bool folds, bool holdout, bool macro)
        : name_(name), search_name_(std::move(search_name)), folds_(folds), holdout_(holdout), macro_(macro)
    {
        errno = 0;
        out_.open(name, std::ios::out | std::ios::trunc);
        if (!out_)
            fail("open");
    }
    learning_curve(const learning_curve&) = delete;
    learning_curve& operator=(const learning_curve&) = delete;

    // A new training starts: its seconds count from 0 again.
    void start() { seconds_ = 0.0; }

    void add(const training_context& context, const train::iteration_figures& f)
    {
        if (!header_written_)
            write_header(&f);
        seconds_ += f.seconds;
        if (!search_name_.empty())
            out_ << context.value << '\t';
        if (folds_)
            out_ << context.fold << '\t';
        out_ << f.iteration << '\t' << f.loss;
        if (l1_)
            out_ << '\t' << f.feature_l1_norm;
        if (l2_)
            out_ << '\t' << f.feature_l2_norm;
        if (error_)
            out_ << '\t' << f.error_norm;
        if (active_)
            out_ << '\t' << f.active_features;
        if (holdout_) {
            out_ << '\t';
            if (f.holdout.evaluated)
                out_ << f.holdout.accuracy();
            if (macro_) {
                out_ << '\t';
                if (f.holdout.evaluated)
                    out_ << f.holdout.macro_f1;
            }
        }
        out_ << '\t' << seconds_ << '\n';
        // A person may follow the file while the run goes on.
        errno = 0;
        out_.flush();
        if (!out_)
            fail("write");
    }

    // Completes the file; without any row it still names the columns that
    // every algorithm has.
    void close()
    {
        if (!header_written_)
            write_header(nullptr);
        errno = 0;
        out_.close();
        if (!out_)
            fail("write");
    }

private:
    void write_header(const train::iteration_figures* f)
    {
        header_written_ = true;
        if (f) {
            l1_ = !std::isnan(f->feature_l1_norm);
            l2_ = !std::isnan(f->feature_l2_norm);
            error_ = !std::isnan(f->error_norm);
            active_ = f->active_features >= 0;
        }
        if (!search_name_.empty())
            out_ << search_name_ << '\t';
        if (folds_)
            out_ << "fold" << '\t';
        out_ << "iteration" << '\t' << "loss";
        if (l1_)
            out_ << '\t' << "feature_l1_norm";
        if (l2_)
            out_ << '\t' << "feature_l2_norm";
        if (error_)
            out_ << '\t' << "error_norm";
        if (active_)
            out_ << '\t' << "active_features";
        if (holdout_) {
            out_ << '\t' << "accuracy";
            if (macro_)
                out_ << '\t' << "macro_f1";
        }
        out_ << '\t' << "seconds" << '\n';
    }

    [[noreturn]] void fail(const char* what)
    {
        const int err = errno;
        std::string message = std::string("failed to ") + what + " the curve file: " + name_;
        if (err != 0)
            message += std::string(": ") + std::strerror(err);
        throw curve_write_error(message);
    }

    std::string name_;
    std::string search_name_;
    bool folds_, holdout_, macro_;
    bool l1_ = false, l2_ = false, error_ = false, active_ = false;
    bool header_written_ = false;
    double seconds_ = 0.0;
    std::ofstream out_;
};

}  // namespace tavorine::trainer
