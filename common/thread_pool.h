#pragma once
// A fixed team of threads for data-parallel passes: run(task) calls
// task(k) once for every member k = 0 ... size() - 1, member 0 on the calling
// thread, and returns when all have returned. Work is split statically
// (contiguous ranges, one per member), so which member computes which part
// never depends on timing; results that must not depend on the thread count
// are combined by the caller in a fixed order.
//
// A pool of one member starts no thread and runs the task directly; where the
// system refuses a thread, the pool has fewer members than asked for. The
// members synchronise once per run, never per element. run() is not
// reentrant: a task must not call run() on the same pool. The first
// exception thrown (by member number) is rethrown by run() after every member
// has finished. Signals sent to the process are left to the thread that made
// the pool.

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

    int size_ = 1;
    std::mutex mutex_;
    std::condition_variable start_, done_;
    trampoline fn_ = nullptr;
    void* task_ = nullptr;
    unsigned long generation_ = 0;
    int running_ = 0;
    bool stopping_ = false;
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
        stopping_ = true;
    }
    start_.notify_all();
    workers_.clear();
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
        running_ = size_ - 1;
        ++generation_;
    }
    start_.notify_all();
    perform(0);
    {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [this] { return running_ == 0; });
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
        {
            std::unique_lock<std::mutex> lock(mutex_);
            start_.wait(lock, [&] { return stopping_ || generation_ != seen; });
            if (stopping_)
                return;
            seen = generation_;
        }
        perform(k);
        bool last;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            last = --running_ == 0;
        }
        if (last)
            done_.notify_one();
    }
}

}  // namespace tavorine
