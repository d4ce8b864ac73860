/*
 * Checks which time run_clock measures: processor time when set to one thread, elapsed time when
 * set to more. That choice is static state shared by all clocks, so the tests that time something
 * call set_threads before they create a clock. Sleeping and busy threads make the two kinds of
 * time differ, and steady_clock supplies the independent bounds.
 */
#include "common/run_clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

using tavorine::run_clock;

namespace {

using steady = std::chrono::steady_clock;

double seconds_since(steady::time_point begin) { return std::chrono::duration<double>(steady::now() - begin).count(); }

// Keeps `threads` threads busy until `wall` has passed on each.
void spin_on(int threads, std::chrono::milliseconds wall)
{
    std::vector<std::thread> team;
    for (int i = 0; i < threads; ++i)
        team.emplace_back([wall] {
            // Taken inside the thread, so a late start does not shorten its busy time.
            const auto until = steady::now() + wall;
            // volatile keeps the additions from being optimized away.
            volatile unsigned long long sink = 0;
            while (steady::now() < until)
                sink = sink + 1;
        });
    for (std::thread& t : team)
        t.join();
}

class RunClock : public ::testing::Test {
protected:
    // Puts the static setting back to one thread, even after a failed test, so that it does not
    // leak into the next.
    void TearDown() override { run_clock::set_threads(1); }
};

}  // namespace

TEST_F(RunClock, ProcessorClockOnOneThreadElapsedTimeOnMore)
{
    // The final case returns to one thread to show that the switch works both ways.
    const struct {
        int threads;
        bool wall;
    } cases[] = {{1, false}, {2, true}, {4, true}, {256, true}, {1, false}};
    for (const auto& c : cases) {
        run_clock::set_threads(c.threads);
        EXPECT_EQ(run_clock::counts_wall_time(), c.wall) << c.threads << " threads";
    }
}

// Sleeping takes no processor time, so only the processor clock leaves it out.
TEST_F(RunClock, OneThreadCountsProcessorTime)
{
    run_clock::set_threads(1);
    run_clock timer;
    run_clock laps;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Half the sleep is a wide margin: elapsed time would read at least 0.2.
    EXPECT_LT(timer.seconds(), 0.1);
    EXPECT_LT(laps.lap(), 0.1);
}

TEST_F(RunClock, SeveralThreadsCountElapsedTimeNotTheSumOverThreads)
{
    run_clock::set_threads(4);
    // Started before the timer and read after it, so it spans the measured interval and bounds it
    // from above.
    const auto outer = steady::now();
    run_clock timer;
    spin_on(4, std::chrono::milliseconds(50));
    const double seconds = timer.seconds();
    // Four threads busy for 50 ms would be 200 ms of processor time.
    EXPECT_GE(seconds, 0.05);
    EXPECT_LE(seconds, seconds_since(outer));

    run_clock sleeper;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_GE(sleeper.seconds(), 0.05);
}

TEST_F(RunClock, LapsFollowOneAnother)
{
    for (const int threads : {1, 4}) {
        run_clock::set_threads(threads);
        const auto outer = steady::now();
        run_clock timer;
        spin_on(1, std::chrono::milliseconds(20));
        const double first = timer.lap();
        spin_on(1, std::chrono::milliseconds(20));
        const double second = timer.lap();
        const double total = seconds_since(outer);
        EXPECT_GT(first, 0.0) << threads << " threads";
        EXPECT_GT(second, 0.0) << threads << " threads";
        // On one thread the processor clock may advance less than the 20 ms of wall time if the
        // thread is preempted, so there only a positive lap is required.
        if (threads > 1) {
            EXPECT_GE(first, 0.02);
            EXPECT_GE(second, 0.02);
            // Holds because a lap starts where the last one ended; were second counted from the
            // start, the sum would come to about 60 ms against 40.
            EXPECT_LE(first + second, total);
        }
    }
}
