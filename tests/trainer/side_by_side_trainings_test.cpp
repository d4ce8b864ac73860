// Trainings side by side: written in order whatever order they finish in,
// nothing after a failure, and the failure rethrown.

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "trainer/side_by_side_trainings.h"

using namespace tavorine;
using namespace tavorine::trainer;

namespace {

// Trains `count` trainings on a pool of `threads`, the early ones slowest;
// training `failing` throws after writing part of its report; each holds
// `bytes_each`.
std::string run(int count, int threads, int failing, std::vector<int>* teams = nullptr, double bytes_each = 0)
{
    std::vector<side_by_side_training> trainings(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        trainings[static_cast<std::size_t>(i)].group = i;
    if (teams)
        teams->assign(static_cast<std::size_t>(count), 0);
    thread_pool pool(threads);
    std::ostringstream os;
    try {
        run_side_by_side(
            trainings, pool, bytes_each,
            [&](side_by_side_training& t, thread_pool& team) {
                if (teams)
                    (*teams)[static_cast<std::size_t>(t.group)] = team.size();
                std::this_thread::sleep_for(std::chrono::milliseconds(2 * (count - t.group)));
                t.report << "training " << t.group << '\n';
                if (t.group == failing)
                    throw std::runtime_error("failed " + std::to_string(t.group));
                t.report << "done " << t.group << '\n';
            },
            [&](const side_by_side_training& t) { os << t.report.str(); });
    } catch (const std::runtime_error& e) {
        os << "error: " << e.what() << '\n';
    }
    return os.str();
}

}  // namespace

TEST(side_by_side_trainings, written_in_order_at_every_thread_count)
{
    const std::string one = run(7, 1, -1);
    EXPECT_EQ(one.substr(0, 30), "training 0\ndone 0\ntraining 1\nd");
    for (int threads : {2, 3, 8, 16})
        EXPECT_EQ(run(7, threads, -1), one) << threads;
}

TEST(side_by_side_trainings, nothing_after_a_failure)
{
    const std::string expected = "training 0\ndone 0\ntraining 1\ndone 1\ntraining 2\nerror: failed 2\n";
    for (int threads : {1, 2, 3, 8})
        EXPECT_EQ(run(6, threads, 2), expected) << threads;
}

TEST(side_by_side_trainings, threads_shared_out_without_oversubscribing)
{
    std::vector<int> teams;
    // Three runners of 3, 3 and 2 threads; which runner takes which training
    // (and whether a late one gets any) is timing.
    run(3, 8, -1, &teams);
    for (int size : teams)
        EXPECT_TRUE(size == 2 || size == 3) << size;
    run(5, 2, -1, &teams);
    EXPECT_EQ(teams, (std::vector<int>(5, 1)));
}

TEST(side_by_side_trainings, no_more_at_once_than_the_memory_holds)
{
    // Where the memory is known, trainings too large to run two at once run
    // one after another, each on every thread.
    if (memory_headroom() == std::numeric_limits<double>::infinity())
        GTEST_SKIP() << "no memory figure on this machine";
    std::vector<int> teams;
    const std::string one = run(4, 8, -1);
    EXPECT_EQ(run(4, 8, -1, &teams, 0.6 * memory_headroom()), one);
    EXPECT_EQ(teams, (std::vector<int>(4, 8)));
}
