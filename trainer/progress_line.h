#pragma once
// One self-updating line on standard error for a person who watches a run
// whose report goes to a file: the bytes read of each source, then every
// iteration or epoch with its objective, the stopping test and the held-out
// accuracy (for the online algorithms also the most time left). Each update
// returns to the start of the line and clears the rest; the line is cleared
// at the end, also when an error ends the run.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>

#include "data/reading_progress.h"
#include "train/training_observer.h"
#include "trainer/learning_curve.h"

namespace tavorine::trainer {

enum progress_mode { progress_never = 0, progress_auto = 1, progress_always = 2 };

// auto: standard error is a terminal and standard output is not (the report
// goes to a file or a pipe), so the line never mixes with the report.
inline bool progress_wanted(int mode)
{
    if (mode == progress_always)
        return true;
    return mode == progress_auto && ::isatty(2) && !::isatty(1);
}

class progress_line {
public:
    // A terminal on `fd` limits the line to its width, and updates to twenty
    // a second; a file gets every update.
    progress_line(std::ostream& es, int fd) : es_(es)
    {
        struct winsize ws;
        terminal_ = ::isatty(fd) != 0;
        if (terminal_ && ::ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 1)
            width_ = ws.ws_col - 1;
    }
    progress_line(const progress_line&) = delete;
    progress_line& operator=(const progress_line&) = delete;
    ~progress_line() { clear(); }

    // The callbacks of the data sources.
    reading_progress reading()
    {
        reading_progress r;
        r.start = [this](std::size_t index, std::size_t count, const std::string& name, const std::string& tag,
                         long long size) {
            source_ = "Reading " + std::to_string(index) + "/" + std::to_string(count) +
                      (tag.empty() ? "" : " (" + tag + ")") + ": " + name;
            compressed_ = !tag.empty();
            size_ = size;
            show_bytes(0);
        };
        r.advance = [this](long long done) { show_bytes(done); };
        r.finish = [this] { show_bytes(size_ >= 0 ? size_ : done_); };
        return r;
    }

    // A training starts: its iterations are shown with the context's prefix.
    void start_training(const training_context& context, const std::string& search_name)
    {
        prefix_.clear();
        if (!context.value.empty())
            prefix_ = search_name + " = " + context.value + " (" + std::to_string(context.value_index) + "/" +
                      std::to_string(context.values) + ")";
        if (context.folds > 0)
            prefix_ += (prefix_.empty() ? "" : ", ") + std::string("fold ") + std::to_string(context.fold) + "/" +
                       std::to_string(context.folds);
        if (!prefix_.empty())
            prefix_ = "[" + prefix_ + "] ";
        training_start_ = std::chrono::steady_clock::now();
    }

    void iteration(const train::iteration_figures& f)
    {
        std::ostringstream ss;
        ss << prefix_;
        const bool online = f.max_iterations > 0;
        if (online)
            ss << "Epoch " << f.iteration << " of " << f.max_iterations;
        else
            ss << "Iteration " << f.iteration;
        ss << ": loss " << f.loss;
        if (!std::isnan(f.improvement))
            ss << ", " << (online ? "loss variance " : "improvement ") << f.improvement << " (stops below "
               << f.threshold << ")";
        if (f.holdout.evaluated) {
            ss << std::fixed;
            ss.precision(4);
            ss << ", accuracy " << f.holdout.accuracy();
        }
        if (online && f.iteration < f.max_iterations) {
            const double elapsed =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - training_start_).count();
            ss << ", at most " << duration(elapsed / f.iteration * (f.max_iterations - f.iteration)) << " left";
        }
        draw(ss.str(), false);
    }

    void clear()
    {
        if (!drawn_)
            return;
        es_ << "\r\033[K" << std::flush;
        drawn_ = false;
    }

private:
    void show_bytes(long long done)
    {
        done_ = done;
        std::string text = source_ + ", " + bytes(done);
        if (size_ >= 0) {
            text += " of " + bytes(size_);
            if (size_ > 0)
                text += " (" + std::to_string(done * 100 / size_) + "%)";
        }
        if (compressed_)
            text += " compressed";
        draw(text, true);
    }

    void draw(std::string text, bool always)
    {
        if (terminal_ && !always) {
            const auto now = std::chrono::steady_clock::now();
            if (drawn_ && now - last_ < std::chrono::milliseconds(50))
                return;
            last_ = now;
        }
        if (width_ > 0 && text.size() > width_)
            text.resize(width_);
        es_ << '\r' << text << "\033[K" << std::flush;
        drawn_ = true;
    }

    static std::string bytes(long long n)
    {
        static const char* units[] = {"kB", "MB", "GB", "TB"};
        if (n < 1000)
            return std::to_string(n) + " B";
        double v = static_cast<double>(n);
        int u = -1;
        while (v >= 1000 && u < 3) {
            v /= 1000;
            ++u;
        }
        char buf[32];
        std::snprintf(buf, sizeof buf, v < 10 ? "%.1f %s" : "%.0f %s", v, units[u]);
        return buf;
    }

    static std::string duration(double seconds)
    {
        const long long s = std::llround(seconds);
        if (s < 120)
            return std::to_string(s) + " s";
        if (s < 7200)
            return std::to_string((s + 30) / 60) + " min";
        return std::to_string((s + 1800) / 3600) + " h";
    }

    std::ostream& es_;
    bool terminal_ = false;
    std::size_t width_ = 0;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point last_{};
    std::string source_;
    bool compressed_ = false;
    long long size_ = -1;
    long long done_ = 0;
    std::string prefix_;
    std::chrono::steady_clock::time_point training_start_{};
};

}  // namespace tavorine::trainer
