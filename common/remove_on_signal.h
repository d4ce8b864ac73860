#pragma once
// Removes a file when SIGINT, SIGTERM or SIGHUP ends the process, then lets
// the signal end it as it would have (the exit status stays the signal's).
// The model writer arms it for its temporary file: an interrupted run must not
// leave a half-written model of any size beside the target.
//
// One file at a time; the path must stay valid and unchanged while armed.
// Signals the process ignores (nohup) stay ignored. The handler only unlinks,
// restores the previous disposition and raises again, all async-signal-safe.
// Arming and disarming block the signals in the calling thread meanwhile, so
// a signal arriving then is handled once the file is in its new state.

#include <atomic>
#include <csignal>
#include <signal.h>
#include <unistd.h>

namespace tavorine {

namespace detail {
inline constexpr int removal_signals[] = {SIGINT, SIGTERM, SIGHUP};
inline std::atomic<const char*> removal_path{nullptr};
inline struct sigaction removal_previous[3];
inline bool removal_installed[3] = {false, false, false};

extern "C" inline void remove_and_raise(int sig)
{
    if (const char* path = removal_path.exchange(nullptr))
        ::unlink(path);
    for (int i = 0; i < 3; ++i)
        if (removal_signals[i] == sig && removal_installed[i])
            ::sigaction(sig, &removal_previous[i], nullptr);
    ::raise(sig);
}
}  // namespace detail

// Blocks the three signals in this thread for its lifetime.
class removal_signals_blocked {
public:
    removal_signals_blocked()
    {
        sigset_t set;
        sigemptyset(&set);
        for (int sig : detail::removal_signals)
            sigaddset(&set, sig);
        ::pthread_sigmask(SIG_BLOCK, &set, &saved_);
    }
    ~removal_signals_blocked() { ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
    removal_signals_blocked(const removal_signals_blocked&) = delete;
    removal_signals_blocked& operator=(const removal_signals_blocked&) = delete;

private:
    sigset_t saved_;
};

// Call with the signals blocked (removal_signals_blocked).
inline void arm_removal_on_signal(const char* path)
{
    detail::removal_path.store(path);
    for (int i = 0; i < 3; ++i) {
        struct sigaction action = {};
        action.sa_handler = detail::remove_and_raise;
        sigemptyset(&action.sa_mask);
        struct sigaction previous;
        ::sigaction(detail::removal_signals[i], nullptr, &previous);
        detail::removal_installed[i] = previous.sa_handler != SIG_IGN;
        if (detail::removal_installed[i]) {
            detail::removal_previous[i] = previous;
            ::sigaction(detail::removal_signals[i], &action, nullptr);
        }
    }
}

// Call with the signals blocked, before the file is renamed or removed.
inline void disarm_removal_on_signal()
{
    detail::removal_path.store(nullptr);
    for (int i = 0; i < 3; ++i) {
        if (detail::removal_installed[i])
            ::sigaction(detail::removal_signals[i], &detail::removal_previous[i], nullptr);
        detail::removal_installed[i] = false;
    }
}

}  // namespace tavorine
