#pragma once
// A fixed team of threads for data-parallel passes: run(task) calls
// task(k) once for every member k = 0 ... size() - 1, member 0 on the calling
// thread, and returns when all have returned. Work is split statically
// (contiguous ranges, one per member), so which member computes which part
// never depends on timing; results that must not depend on the thread count
// are combined by the caller in a fixed order.
//
// run_tasks(n, task) instead hands the tasks 0 ... n - 1 to whichever member
// is free: each task's result must depend on the task alone, so that members
// that start late (on a busy machine) leave their share to the others.
//
// A pool of one member starts no thread and runs the task directly; where the
// system refuses a thread, the pool has fewer members than asked for. The
// members synchronise once per run, never per element; between runs an idle
// member spins for a short while before it sleeps, since the passes of one
// computation follow each other closely and waking a thread costs more than
// a pass of a small data set. run() is not reentrant: a task must not call
// run() on the same pool. The first exception thrown (by member number) is
// rethrown by run() after every member has finished. Signals sent to the
// process are left to the thread that made the pool.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstddef>
#include <exception>
#include <mutex>
#include <pthread.h>
#include <signal.h>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace tavorine {

class thread_pool {
public:
    // threads < 1 counts as 1.
    explicit thread_pool(int threads = 1);
    thread_pool(const thread_pool&) = delete;
    thread_pool& operator=(const thread_pool&) = delete;
    ~thread_pool();

    int size() const { return size_; }

    template <class Task>
    void run(Task&& task)
    {
        if (size_ == 1) {
            task(0);
            return;
        }
        dispatch(&call<std::remove_reference_t<Task>>, &task);
    }

    // Calls body(member, begin, end) for the member's share of [0, n): the
    // shares are contiguous and as equal as whole numbers allow; a member
    // whose share is empty is not called.
    template <class Body>
    void for_ranges(std::size_t n, Body&& body)
    {
        run([&](int k) {
            const std::size_t begin = share_begin(n, k), end = share_begin(n, k + 1);
            if (begin != end)
                body(k, begin, end);
        });
    }

    // Calls task(i) once for every i in [0, n), each on some member, in
    // increasing order of i on each member.
    template <class Task>
    void run_tasks(std::size_t n, Task&& task)
    {
        if (size_ == 1 || n == 1) {
            for (std::size_t i = 0; i < n; ++i)
                task(i);
            return;
        }
        next_task_.store(0, std::memory_order_relaxed);
        run([&](int) {
            for (std::size_t i; (i = next_task_.fetch_add(1, std::memory_order_relaxed)) < n;)
                task(i);
        });
    }

    // The first index of member k's share of [0, n).
    std::size_t share_begin(std::size_t n, int k) const
    {
        const std::size_t p = static_cast<std::size_t>(size_), q = n / p, r = n % p;
        const std::size_t kk = static_cast<std::size_t>(k);
        return kk * q + (kk < r ? kk : r);
    }

private:
    using trampoline = void (*)(void*, int);
    template <class Task>
    static void call(void* task, int k)
    {
        (*static_cast<Task*>(task))(k);
    }

    void dispatch(trampoline fn, void* task);
    void work(int k);
    void perform(int k);
    // Spins until done() holds or the spell is over; whether it holds.
    template <class Done>
    static bool spin(Done done);

    int size_ = 1;
    std::mutex mutex_;
    std::condition_variable start_, done_;
    trampoline fn_ = nullptr;
    void* task_ = nullptr;
    // Changed under the mutex, read without it by the spinning members.
    std::atomic<unsigned long> generation_{0};
    std::atomic<int> running_{0};
    std::atomic<bool> stopping_{false};
    std::atomic<std::size_t> next_task_{0};
    std::vector<std::exception_ptr> errors_;
    // Last, so the workers are joined before the state they use goes away.
    std::vector<std::jthread> workers_;
};

// Splits [0, n) into `parts` contiguous ranges of nearly equal total weight,
// weight(i) >= 0 the cost of item i: returns parts + 1 boundaries, the first
// 0 and the last n. Range k ends after the item at which the running total
// first reaches k + 1 parts of the whole.
template <class Weight>
std::vector<std::size_t> weighted_split(std::size_t n, int parts, Weight weight)
{
    const std::size_t p = parts < 1 ? 1 : static_cast<std::size_t>(parts);
    std::vector<std::size_t> bounds(p + 1, n);
    bounds[0] = 0;
    double total = 0;
    for (std::size_t i = 0; i < n; ++i)
        total += static_cast<double>(weight(i));
    double running = 0;
    std::size_t k = 1;
    for (std::size_t i = 0; i < n && k < p; ++i) {
        running += static_cast<double>(weight(i));
        while (k < p && running >= total * static_cast<double>(k) / static_cast<double>(p))
            bounds[k++] = i + 1;
    }
    return bounds;
}

inline thread_pool::thread_pool(int threads) : size_(threads < 1 ? 1 : threads)
{
    // Signals sent to the process reach the calling thread only, where the
    // program's handlers and the signal masks of its critical sections
    // expect them: the workers start with every signal blocked but those
    // that faults raise in the thread itself.
    sigset_t blocked, saved;
    sigfillset(&blocked);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS})
        sigdelset(&blocked, sig);
    const int wanted = size_;
    workers_.reserve(static_cast<std::size_t>(wanted - 1));
    if (wanted > 1)
        pthread_sigmask(SIG_BLOCK, &blocked, &saved);
    // Where the system gives fewer threads (a process or memory limit), the
    // team is smaller: the results do not depend on its size.
    for (int k = 1; k < wanted; ++k) {
        try {
            workers_.emplace_back([this, k] { work(k); });
        } catch (const std::system_error&) {
            break;
        }
    }
    if (wanted > 1)
        pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    size_ = 1 + static_cast<int>(workers_.size());
    errors_.resize(static_cast<std::size_t>(size_));
}

inline thread_pool::~thread_pool()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_.store(true, std::memory_order_release);
    }
    start_.notify_all();
    workers_.clear();
}

template <class Done>
bool thread_pool::spin(Done done)
{
    // About a fifth of a millisecond: longer than the gaps between the
    // passes of one evaluation, short enough to cost little when idle.
    constexpr auto spell = std::chrono::microseconds(200);
    const auto until = std::chrono::steady_clock::now() + spell;
    for (;;) {
        for (int i = 0; i < 64; ++i) {
            if (done())
                return true;
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
        if (std::chrono::steady_clock::now() >= until)
            return done();
    }
}

inline void thread_pool::perform(int k)
{
    try {
        fn_(task_, k);
    } catch (...) {
        errors_[static_cast<std::size_t>(k)] = std::current_exception();
    }
}

inline void thread_pool::dispatch(trampoline fn, void* task)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        fn_ = fn;
        task_ = task;
        running_.store(size_ - 1, std::memory_order_relaxed);
        generation_.fetch_add(1, std::memory_order_release);
    }
    start_.notify_all();
    perform(0);
    auto finished = [this] { return running_.load(std::memory_order_acquire) == 0; };
    if (!spin(finished)) {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, finished);
    }
    std::exception_ptr first;
    for (auto& e : errors_)
        if (e && !first)
            first = std::exchange(e, nullptr);
        else
            e = nullptr;
    if (first)
        std::rethrow_exception(first);
}

inline void thread_pool::work(int k)
{
    unsigned long seen = 0;
    for (;;) {
        auto called = [&] {
            return stopping_.load(std::memory_order_acquire) ||
                   generation_.load(std::memory_order_acquire) != seen;
        };
        if (!spin(called)) {
            std::unique_lock<std::mutex> lock(mutex_);
            start_.wait(lock, called);
        }
        if (stopping_.load(std::memory_order_acquire))
            return;
        seen = generation_.load(std::memory_order_acquire);
        perform(k);
        if (running_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            // Under the mutex, so that a caller between its test and its
            // wait cannot miss the notification.
            std::lock_guard<std::mutex> lock(mutex_);
            done_.notify_one();
        }
    }
}

}  // namespace tavorine
