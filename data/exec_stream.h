#pragma once
// A child process whose standard output we read through a pipe. The program
// is found through PATH and started with posix_spawnp, never through a shell,
// so file names reach it as single arguments whatever they contain. Its
// standard input is /dev/null; the start of its standard error is kept, so
// that a failure can be told in the child's own words.

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace tavorine {

class exec_stream_t {
public:
    class error_t : public std::exception {
    public:
        explicit error_t(std::string message) : message_(std::move(message)) {}
        const char* what() const noexcept override { return message_.c_str(); }

    private:
        std::string message_;
    };

    exec_stream_t() = default;
    exec_stream_t(const exec_stream_t&) = delete;
    exec_stream_t& operator=(const exec_stream_t&) = delete;
    ~exec_stream_t() { abandon(); }

    // Starts `program` with `args` (not including the program name itself).
    // Throws error_t naming the program when it cannot be started.
    void start(const std::string& program, const std::vector<std::string>& args);

    // The read end of the pipe from the child's standard output; -1 before
    // start and after close.
    int out_fd() const noexcept { return fd_; }

    // The child's process id; -1 before start.
    pid_t pid() const noexcept { return pid_; }

    // Closes the read end, then waits for the child and keeps its status. A
    // child that still writes ends by SIGPIPE, so this never waits on a reader.
    void close();

    // The child's exit status; 128 + the signal number when a signal ended it.
    // Throws error_t when nothing was started or the child is still running.
    int exit_code();

    // The first line of what the child wrote to its standard error that is
    // not blank, without its line end; empty when there is none. Meant for
    // after close: until then only what was written so far is seen.
    std::string error_line();

    // At most this much of the child's standard error is kept.
    static constexpr std::size_t error_capacity = 1024;

private:
    void close_fd() noexcept;
    void collect_errors() noexcept;
    bool wait_child(int options);
    void abandon() noexcept;

    std::string program_;
    pid_t pid_ = -1;
    int fd_ = -1;
    int err_fd_ = -1;
    std::string errors_;
    int status_ = 0;
    bool ended_ = false;
};

namespace detail {

// Moves a descriptor above the standard ones, so that the dup2 onto the
// child's standard output never meets the pipe itself.
inline int above_standard_fds(int fd)
{
    if (fd > 2)
        return fd;
    int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    int saved = errno;
    ::close(fd);
    errno = saved;
    return moved;
}

// A close-on-exec pipe with both ends above the standard descriptors; false
// (errno set, nothing left open) when that fails.
inline bool open_pipe(int& rd, int& wr)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    rd = above_standard_fds(fds[0]);
    wr = rd < 0 ? -1 : above_standard_fds(fds[1]);
    if (rd < 0 || wr < 0) {
        int err = errno;
        if (rd >= 0)
            ::close(rd);
        else
            ::close(fds[1]);
        errno = err;
        return false;
    }
    return true;
}

}  // namespace detail

inline void exec_stream_t::start(const std::string& program, const std::vector<std::string>& args)
{
    if (pid_ != -1)
        throw error_t("exec_stream_t: a program was already started: " + program_);
    auto fail = [&](const char* what, int err) {
        return error_t("cannot start " + program + ": " + what + std::strerror(err));
    };

    int rd, wr;
    if (!detail::open_pipe(rd, wr))
        throw fail("pipe: ", errno);
    // Standard error: both ends non-blocking, so that a child with much to
    // say loses the rest of it instead of waiting for a reader who waits for
    // its output, and reading it never waits for the child.
    int err_rd, err_wr;
    if (!detail::open_pipe(err_rd, err_wr)) {
        int err = errno;
        ::close(rd);
        ::close(wr);
        throw fail("pipe: ", err);
    }
    ::fcntl(err_rd, F_SETFL, O_NONBLOCK);
    ::fcntl(err_wr, F_SETFL, O_NONBLOCK);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, wr, 1);
    posix_spawn_file_actions_adddup2(&actions, err_wr, 2);

    // The child must die of SIGPIPE when we stop reading, even if this
    // process ignores or blocks the signal.
    sigset_t defaults, mask;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigemptyset(&mask);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &mask);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid;
    int rc = ::posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(wr);
    ::close(err_wr);
    if (rc != 0) {
        ::close(rd);
        ::close(err_rd);
        throw fail("", rc);
    }
    program_ = program;
    pid_ = pid;
    fd_ = rd;
    err_fd_ = err_rd;
    errors_.clear();
    ended_ = false;
    status_ = 0;
}

inline void exec_stream_t::close_fd() noexcept
{
    if (fd_ >= 0) {
        // Not retried on EINTR: Linux releases the descriptor either way.
        ::close(fd_);
        fd_ = -1;
    }
}

// True once the child's status is known.
inline bool exec_stream_t::wait_child(int options)
{
    if (ended_)
        return true;
    int status;
    pid_t r;
    do {
        r = ::waitpid(pid_, &status, options);
    } while (r < 0 && errno == EINTR);
    if (r == 0)
        return false;
    if (r < 0)
        throw error_t("cannot wait for " + program_ + ": " + std::strerror(errno));
    if (WIFEXITED(status))
        status_ = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        status_ = 128 + WTERMSIG(status);
    else
        status_ = -1;
    ended_ = true;
    return true;
}

inline void exec_stream_t::close()
{
    close_fd();
    if (pid_ != -1)
        wait_child(0);
    collect_errors();
}

// Takes what the child's standard error holds now, up to the capacity.
inline void exec_stream_t::collect_errors() noexcept
{
    if (err_fd_ < 0)
        return;
    char buffer[512];
    while (errors_.size() < error_capacity) {
        ssize_t n = ::read(err_fd_, buffer, std::min(sizeof buffer, error_capacity - errors_.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        errors_.append(buffer, static_cast<std::size_t>(n));
    }
}

inline std::string exec_stream_t::error_line()
{
    collect_errors();
    std::size_t at = 0;
    while (at < errors_.size()) {
        std::size_t end = errors_.find('\n', at);
        if (end == std::string::npos)
            end = errors_.size();
        std::string_view line(errors_.data() + at, end - at);
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
            line.remove_suffix(1);
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front())))
            line.remove_prefix(1);
        if (!line.empty())
            return std::string(line);
        at = end + 1;
    }
    return std::string();
}

inline int exec_stream_t::exit_code()
{
    if (pid_ == -1)
        throw error_t("exec_stream_t: no program was started");
    if (!wait_child(WNOHANG))
        throw error_t("exec_stream_t: " + program_ + " is still running");
    return status_;
}

// Nobody will ask for the status any more, and the child might be blocked on
// something other than the pipe (a slow or never-ending input), so it is
// killed rather than waited for.
inline void exec_stream_t::abandon() noexcept
{
    close_fd();
    if (err_fd_ >= 0) {
        ::close(err_fd_);
        err_fd_ = -1;
    }
    if (pid_ == -1 || ended_)
        return;
    try {
        if (!wait_child(WNOHANG)) {
            ::kill(pid_, SIGKILL);
            wait_child(0);
        }
    } catch (const error_t&) {
        // Only possible when someone else reaped the child: nothing is left.
    }
}

}  // namespace tavorine
