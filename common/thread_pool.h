#pragma once
// A fixed team of threads for data-parallel passes: run(task) calls
// task(k) once for every member k = 0 ... size() - 1, member 0 on the calling
// thread, and returns when all have returned. Work is split statically
// (contiguous ranges, one per member), so which member computes which part
// never depends on timing; results that must not depend on the thread count
// are combined by the caller in a fixed order.
//
// run_tasks(n, task) instead hands the tasks 0 ... n - 1 to whichever member
// is free (the calling thread may first do work of its own): each task's result must depend on the task alone, so that members
// that start late (on a busy machine) leave their share to the others. Such a
// call ends when its tasks are done: a member that was not running when it
// began and joins only after the caller has taken the last task stays out of
// it, so the caller never waits for a thread the system has not scheduled.
//
// A pool of one member starts no thread and runs the task directly; where the
// system refuses a thread, the pool has fewer members than asked for. The
// members synchronise once per run, never per element; between runs an idle
// member spins for a short while before it sleeps, since the passes of one
// computation follow each other closely and waking a thread costs more than
// a pass of a small data set. The spin gives way where it would take a CPU
// from other work: it yields now and then, ends as soon as the thread finds
// that it was descheduled, and is left out where the team is larger than the
// CPUs it may run on. run() is not reentrant: a task must not call run() on
// the same pool. The first exception thrown (by member number) is rethrown by
// run() after every member has finished. Signals sent to the process are left
// to the thread that made the pool.

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <pthread.h>
#include <sched.h>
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
        dispatch(&call<std::remove_reference_t<Task>>, &task, true);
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
        run_tasks(n, task, [] {});
    }

    // The same, where the calling thread first calls first() (work that
    // must stay on it, such as reading the input) and then takes tasks too.
    template <class Task, class First>
    void run_tasks(std::size_t n, Task&& task, First&& first)
    {
        if (size_ == 1 || n <= 1) {
            first();
            for (std::size_t i = 0; i < n; ++i)
                task(i);
            return;
        }
        next_task_.store(0, std::memory_order_relaxed);
        auto take = [&](int k) {
            if (k == 0)
                first();
            for (std::size_t i; (i = next_task_.fetch_add(1, std::memory_order_relaxed)) < n;)
                task(i);
        };
        dispatch(&call<decltype(take)>, &take, false);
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

    // The call word: the call's number in the high half, then a bit set
    // once the call takes no more members, then the members that joined it.
    static constexpr std::uint64_t closed_bit = std::uint64_t(1) << 31;
    static constexpr std::uint64_t joined_mask = closed_bit - 1;

    // every_member: each member runs the call (run()); otherwise members
    // that have not joined it by the time the caller's own share is done
    // stay out (run_tasks()).
    void dispatch(trampoline fn, void* task, bool every_member);
    void work(int k);
    void perform(int k);
    // Joins the newest call unless `seen` is it or it is closed; `seen`
    // becomes the newest call's number either way. Whether it joined.
    bool join(std::uint32_t& seen);
    // Spins until done() holds, the spell is over or the thread finds it was
    // descheduled; whether done() holds.
    template <class Done>
    bool spin(Done done) const;
    // Returns once `word` differs from `value`: a spin, then a sleep.
    void await_change(const std::atomic<std::uint32_t>& word, std::uint32_t value) const;

    int size_ = 1;
    bool spins_ = true;
    trampoline fn_ = nullptr;
    void* task_ = nullptr;
    std::atomic<std::uint64_t> call_{0};
    // The newest call's number, which idle members sleep on, and the
    // members that have finished the current call, which the caller sleeps
    // on.
    std::atomic<std::uint32_t> generation_{0};
    std::atomic<std::uint32_t> finished_{0};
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
    // More members than CPUs: a spinning member would keep one that has
    // work off its CPU. Set before the members start, which read it.
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    if (sched_getaffinity(0, sizeof(cpus), &cpus) == 0)
        spins_ = wanted <= CPU_COUNT(&cpus);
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
    stopping_.store(true, std::memory_order_release);
    generation_.fetch_add(1, std::memory_order_release);
    generation_.notify_all();
    workers_.clear();
}

template <class Done>
bool thread_pool::spin(Done done) const
{
    if (!spins_)
        return done();
    // About a fifth of a millisecond: longer than the gaps between the
    // passes of one evaluation, short enough to cost little when idle. A
    // gap between two looks at the clock far longer than the pauses between
    // them means another thread had this CPU: the machine has more work than
    // CPUs, and spinning on would take time from it.
    using clock = std::chrono::steady_clock;
    constexpr auto spell = std::chrono::microseconds(200);
    constexpr auto descheduled = std::chrono::microseconds(50);
    constexpr auto yield_every = std::chrono::microseconds(20);
    auto now = clock::now();
    const auto until = now + spell;
    auto yield_at = now + yield_every;
    for (;;) {
        for (int i = 0; i < 16; ++i) {
            if (done())
                return true;
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
        const auto last = now;
        now = clock::now();
        if (now >= until || now - last > descheduled)
            return done();
        // Lets a thread that waits for this CPU have it.
        if (now >= yield_at) {
            sched_yield();
            yield_at = now + yield_every;
        }
    }
}

inline void thread_pool::await_change(const std::atomic<std::uint32_t>& word, std::uint32_t value) const
{
    if (spin([&] { return word.load(std::memory_order_acquire) != value; }))
        return;
    while (word.load(std::memory_order_acquire) == value)
        word.wait(value, std::memory_order_acquire);
}

inline void thread_pool::perform(int k)
{
    try {
        fn_(task_, k);
    } catch (...) {
        errors_[static_cast<std::size_t>(k)] = std::current_exception();
    }
}

inline void thread_pool::dispatch(trampoline fn, void* task, bool every_member)
{
    // Every member of the last call has finished, and the others only look
    // at the call word until they have joined this one.
    fn_ = fn;
    task_ = task;
    finished_.store(0, std::memory_order_relaxed);
    const std::uint32_t number = generation_.load(std::memory_order_relaxed) + 1;
    call_.store(std::uint64_t(number) << 32, std::memory_order_release);
    generation_.store(number, std::memory_order_release);
    generation_.notify_all();
    perform(0);
    // The caller's share is done; with every task taken, a member that has
    // not joined yet would find nothing left.
    const std::uint32_t members =
        every_member ? static_cast<std::uint32_t>(size_ - 1)
                     : static_cast<std::uint32_t>(call_.fetch_or(closed_bit, std::memory_order_acq_rel) & joined_mask);
    for (std::uint32_t done; (done = finished_.load(std::memory_order_acquire)) != members;)
        await_change(finished_, done);
    std::exception_ptr first;
    for (auto& e : errors_)
        if (e && !first)
            first = std::exchange(e, nullptr);
        else
            e = nullptr;
    if (first)
        std::rethrow_exception(first);
}

inline bool thread_pool::join(std::uint32_t& seen)
{
    std::uint64_t word = call_.load(std::memory_order_acquire);
    for (;;) {
        const auto number = static_cast<std::uint32_t>(word >> 32);
        if (number == seen)
            return false;
        if (word & closed_bit) {
            seen = number;
            return false;
        }
        if (call_.compare_exchange_weak(word, word + 1, std::memory_order_acq_rel, std::memory_order_acquire)) {
            seen = number;
            return true;
        }
    }
}

inline void thread_pool::work(int k)
{
    std::uint32_t seen = 0;
    for (;;) {
        await_change(generation_, seen);
        if (stopping_.load(std::memory_order_acquire))
            return;
        if (!join(seen))
            continue;
        perform(k);
        finished_.fetch_add(1, std::memory_order_acq_rel);
        finished_.notify_one();
    }
}

}  // namespace tavorine
