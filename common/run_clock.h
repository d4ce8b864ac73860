#pragma once
// The clock of the times a run reports (reading, each training, each
// iteration or epoch, each fold and search value). On one thread it is the
// processor time of the C library's clock(), as it always was there; on
// several it is the elapsed time of a monotonic clock, since processor time
// adds up every thread's work (and the pool's idle members' brief spinning)
// and, with folds side by side, every other fold's too.

#include <atomic>
#include <chrono>
#include <ctime>

namespace tavorine {

class run_clock {
public:
    // Chooses the clock from the run's thread count; set once, before the
    // run times anything. Until then the processor clock is used.
    static void set_threads(int threads) { wall_time().store(threads > 1, std::memory_order_relaxed); }

    // Whether the clocks started from now on count elapsed time.
    static bool counts_wall_time() { return wall_time().load(std::memory_order_relaxed); }

    run_clock() { restart(); }

    void restart()
    {
        wall_ = counts_wall_time();
        if (wall_)
            wall_begin_ = std::chrono::steady_clock::now();
        else
            cpu_begin_ = std::clock();
    }

    // Seconds since the start.
    double seconds() const
    {
        if (wall_)
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_begin_).count();
        return static_cast<double>(std::clock() - cpu_begin_) / CLOCKS_PER_SEC;
    }

    // Seconds since the start or the last lap, which starts the next one
    // where this one ends.
    double lap()
    {
        if (wall_) {
            const auto now = std::chrono::steady_clock::now();
            const double s = std::chrono::duration<double>(now - wall_begin_).count();
            wall_begin_ = now;
            return s;
        }
        const std::clock_t now = std::clock();
        const double s = static_cast<double>(now - cpu_begin_) / CLOCKS_PER_SEC;
        cpu_begin_ = now;
        return s;
    }

private:
    static std::atomic<bool>& wall_time()
    {
        static std::atomic<bool> wall{false};
        return wall;
    }

    bool wall_ = false;
    std::clock_t cpu_begin_ = 0;
    std::chrono::steady_clock::time_point wall_begin_{};
};

}  // namespace tavorine
