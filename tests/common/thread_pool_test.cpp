#include "common/thread_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <numeric>
#include <signal.h>
#include <unistd.h>
#include <stdexcept>
#include <thread>
#include <vector>

using tavorine::thread_pool;

// Every member runs once per call, member 0 on the calling thread, and the
// pool can be used again and again.
TEST(ThreadPool, EveryMemberOncePerRun)
{
    for (int threads : {1, 2, 3, 8}) {
        thread_pool pool(threads);
        ASSERT_EQ(pool.size(), threads);
        for (int round = 0; round < 50; ++round) {
            std::vector<int> calls(static_cast<std::size_t>(threads), 0);
            std::vector<std::thread::id> ids(static_cast<std::size_t>(threads));
            pool.run([&](int k) {
                ++calls[static_cast<std::size_t>(k)];
                ids[static_cast<std::size_t>(k)] = std::this_thread::get_id();
            });
            EXPECT_EQ(calls, std::vector<int>(static_cast<std::size_t>(threads), 1));
            EXPECT_EQ(ids[0], std::this_thread::get_id());
        }
    }
    EXPECT_EQ(thread_pool(0).size(), 1);
    EXPECT_EQ(thread_pool(-3).size(), 1);
}

// The shares cover [0, n) in order, contiguous and balanced, for sizes
// smaller and larger than the pool.
TEST(ThreadPool, RangesCoverInOrder)
{
    for (int threads : {1, 2, 3, 7}) {
        for (std::size_t n : {0u, 1u, 2u, 6u, 7u, 100u, 1001u}) {
            thread_pool pool(threads);
            std::vector<int> owner(n, -1);
            pool.for_ranges(n, [&](int k, std::size_t begin, std::size_t end) {
                for (std::size_t i = begin; i < end; ++i)
                    owner[i] = k;
            });
            for (std::size_t i = 0; i < n; ++i) {
                ASSERT_GE(owner[i], 0);
                if (i > 0) {
                    EXPECT_LE(owner[i - 1], owner[i]);
                }
            }
            for (int k = 0; k < threads; ++k) {
                const std::size_t size = pool.share_begin(n, k + 1) - pool.share_begin(n, k);
                EXPECT_LE(size, n / static_cast<std::size_t>(threads) + 1);
            }
        }
    }
}

// Every task runs exactly once, and each member takes its tasks in
// increasing order, for counts smaller and larger than the pool; the pool
// runs plain passes as before in between.
TEST(ThreadPool, TasksRunOnceEach)
{
    for (int threads : {1, 2, 3, 8}) {
        thread_pool pool(threads);
        for (std::size_t n : {0u, 1u, 2u, 5u, 64u, 1000u}) {
            std::vector<int> calls(n, 0);
            std::vector<std::vector<std::size_t>> taken(static_cast<std::size_t>(threads));
            std::vector<std::thread::id> ids(static_cast<std::size_t>(threads));
            pool.run([&](int k) { ids[static_cast<std::size_t>(k)] = std::this_thread::get_id(); });
            pool.run_tasks(n, [&](std::size_t i) {
                ++calls[i];
                for (int k = 0; k < threads; ++k)
                    if (ids[static_cast<std::size_t>(k)] == std::this_thread::get_id())
                        taken[static_cast<std::size_t>(k)].push_back(i);
            });
            EXPECT_EQ(calls, std::vector<int>(n, 1));
            for (const auto& t : taken)
                EXPECT_TRUE(std::is_sorted(t.begin(), t.end()));
        }
    }
}

// With work of its own first, the calling thread does that work once, on
// itself, before any task it takes; every task still runs once, also where
// there is none or one.
TEST(ThreadPool, CallerWorkComesBeforeItsTasks)
{
    for (int threads : {1, 2, 3, 8}) {
        thread_pool pool(threads);
        for (std::size_t n : {0u, 1u, 2u, 64u}) {
            std::vector<int> calls(n, 0);
            int firsts = 0;
            bool caller_task_before_first = false;
            const auto caller = std::this_thread::get_id();
            pool.run_tasks(
                n,
                [&](std::size_t i) {
                    ++calls[i];
                    if (std::this_thread::get_id() == caller && firsts == 0)
                        caller_task_before_first = true;
                },
                [&] {
                    EXPECT_EQ(std::this_thread::get_id(), caller);
                    ++firsts;
                });
            EXPECT_EQ(firsts, 1);
            EXPECT_FALSE(caller_task_before_first);
            EXPECT_EQ(calls, std::vector<int>(n, 1));
        }
    }
}

// Calls in quick succession, of tasks too few and too short for every
// member to join each: a member that wakes late must stay out of a call that
// has ended and take part in the next. Plain passes (which every member
// runs) come between, and each call sees what the one before it wrote.
TEST(ThreadPool, BackToBackCallsOfEveryKind)
{
    for (int threads : {2, 3, 8}) {
        thread_pool pool(threads);
        const auto members = static_cast<std::size_t>(threads);
        std::vector<long> value(64, 0);
        for (int round = 0; round < 2000; ++round) {
            const std::size_t n = static_cast<std::size_t>(round % 5) + 2;
            pool.run_tasks(n, [&](std::size_t i) { value[i] += static_cast<long>(i) + 1; });
            if (round % 7 == 0) {
                std::vector<int> calls(members, 0);
                pool.run([&](int k) { ++calls[static_cast<std::size_t>(k)]; });
                ASSERT_EQ(calls, std::vector<int>(members, 1));
            }
            if (round % 11 == 0)
                pool.for_ranges(value.size(), [&](int, std::size_t begin, std::size_t end) {
                    for (std::size_t i = begin; i < end; ++i)
                        value[i] *= 1;
                });
        }
        // Round r adds i + 1 to each i < r % 5 + 2.
        for (std::size_t i = 0; i < value.size(); ++i) {
            long times = 0;
            for (int round = 0; round < 2000; ++round)
                times += i < static_cast<std::size_t>(round % 5) + 2;
            EXPECT_EQ(value[i], times * static_cast<long>(i + 1)) << i;
        }
    }
}

// The exception of the lowest member is rethrown after all have finished;
// the next run starts clean.
TEST(ThreadPool, FirstExceptionByMemberIsRethrown)
{
    thread_pool pool(4);
    std::vector<int> finished(4, 0);
    try {
        pool.run([&](int k) {
            finished[static_cast<std::size_t>(k)] = 1;
            if (k >= 2)
                throw std::runtime_error("member " + std::to_string(k));
        });
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "member 2");
    }
    EXPECT_EQ(finished, std::vector<int>(4, 1));
    int sum = 0;
    std::vector<int> part(4, 0);
    pool.run([&](int k) { part[static_cast<std::size_t>(k)] = k + 1; });
    sum = std::accumulate(part.begin(), part.end(), 0);
    EXPECT_EQ(sum, 10);
}

TEST(WeightedSplit, BalancesByWeight)
{
    // One heavy item takes a range of its own.
    std::vector<int> w{1, 1, 1, 1, 100, 1, 1, 1};
    auto b = tavorine::weighted_split(w.size(), 2, [&](std::size_t i) { return w[i]; });
    EXPECT_EQ(b, (std::vector<std::size_t>{0, 5, 8}));
    // More parts than items: the later ranges are empty.
    auto few = tavorine::weighted_split(2, 4, [](std::size_t) { return 1; });
    EXPECT_EQ(few.front(), 0u);
    EXPECT_EQ(few.back(), 2u);
    for (std::size_t k = 1; k < few.size(); ++k)
        EXPECT_LE(few[k - 1], few[k]);
    // No weight at all: everything in the last range.
    auto none = tavorine::weighted_split(5, 3, [](std::size_t) { return 0; });
    EXPECT_EQ(none.front(), 0u);
    EXPECT_EQ(none.back(), 5u);
    EXPECT_EQ(tavorine::weighted_split(0, 3, [](std::size_t) { return 1; }),
              (std::vector<std::size_t>{0, 0, 0, 0}));
}

// A signal sent to the process while the workers wait is taken by the thread
// that made the pool, not by a worker: held back while that thread blocks
// it, it is handled there once unblocked.
TEST(ThreadPool, WorkersLeaveProcessSignalsToTheirCreator)
{
    static std::atomic<std::thread::id> handled_by;
    thread_pool pool(4);
    struct sigaction action = {}, previous;
    action.sa_handler = [](int) { handled_by = std::this_thread::get_id(); };
    sigemptyset(&action.sa_mask);
    sigaction(SIGUSR1, &action, &previous);
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    for (int round = 0; round < 5; ++round) {
        handled_by = std::thread::id();
        pthread_sigmask(SIG_BLOCK, &usr1, nullptr);
        kill(getpid(), SIGUSR1);
        // Time for a worker to take it, if one could.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(handled_by.load(), std::thread::id());
        pthread_sigmask(SIG_UNBLOCK, &usr1, nullptr);
        EXPECT_EQ(handled_by.load(), std::this_thread::get_id());
    }
    sigaction(SIGUSR1, &previous, nullptr);
}
