#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "data/exec_stream.h"

using tavorine::exec_stream_t;

namespace {

std::string read_all(int fd)
{
    std::string out;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return out;
        out.append(buf, static_cast<std::size_t>(n));
    }
}

// True when this process has no child left, zombie or running.
bool no_children()
{
    int status;
    return ::waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD;
}

}  // namespace

TEST(ExecStream, PassesArgumentsUntouchedWithoutAShell)
{
    {
        exec_stream_t child;
        child.start("printf", {"%s|", "a b", "$HOME", "*", "-n", "'q'", ""});
        EXPECT_EQ(read_all(child.out_fd()), "a b|$HOME|*|-n|'q'||");
        child.close();
        EXPECT_EQ(child.out_fd(), -1);
        EXPECT_EQ(child.exit_code(), 0);
    }
    EXPECT_TRUE(no_children());
}

TEST(ExecStream, ExitCodes)
{
    struct {
        const char* program;
        std::vector<std::string> args;
        int expected;
    } cases[] = {
        {"true", {}, 0},
        {"false", {}, 1},
        {"gzip", {"-dc", "/nonexistent/tavorine/file.gz"}, 1},
    };
    for (auto& c : cases) {
        exec_stream_t child;
        child.start(c.program, c.args);
        read_all(child.out_fd());
        child.close();
        EXPECT_EQ(child.exit_code(), c.expected) << c.program;
        EXPECT_EQ(child.exit_code(), c.expected) << c.program << " (asked twice)";
    }
    EXPECT_TRUE(no_children());
}

// Standard input is /dev/null: cat ends at once instead of reading ours.
TEST(ExecStream, StandardInputIsEmpty)
{
    exec_stream_t child;
    child.start("cat", {});
    EXPECT_EQ(read_all(child.out_fd()), "");
    child.close();
    EXPECT_EQ(child.exit_code(), 0);
}

// The child's standard error is kept for the caller, not passed on to ours.
TEST(ExecStream, StandardErrorIsKeptNotPassedOn)
{
    char path[] = "/tmp/tavorine-stderr-XXXXXX";
    int capture = ::mkstemp(path);
    ASSERT_GE(capture, 0);
    int saved = ::dup(2);
    ::dup2(capture, 2);
    std::string line;
    int code = -1;
    {
        exec_stream_t child;
        child.start("gzip", {"-dc", "/nonexistent/tavorine/file.gz"});
        read_all(child.out_fd());
        child.close();
        code = child.exit_code();
        line = child.error_line();
    }
    ::dup2(saved, 2);
    ::close(saved);
    EXPECT_EQ(code, 1);
    EXPECT_EQ(line, "gzip: /nonexistent/tavorine/file.gz: No such file or directory");
    EXPECT_EQ(::lseek(capture, 0, SEEK_END), 0);
    ::close(capture);
    ::unlink(path);
}

TEST(ExecStream, ErrorLineIsTheFirstThatIsNotBlank)
{
    struct {
        const char* script;
        const char* expected;
    } cases[] = {
        {"printf '\\n  \\n\\t bzip2: first \\nsecond\\n' >&2", "bzip2: first"},
        {"printf 'no line end' >&2", "no line end"},
        {"printf '\\n\\n' >&2", ""},
        {"printf 'output only'", ""},
    };
    for (const auto& c : cases) {
        exec_stream_t child;
        child.start("sh", {"-c", c.script});
        read_all(child.out_fd());
        child.close();
        EXPECT_EQ(child.error_line(), c.expected) << c.script;
    }
}

// A child that writes more to its standard error than a pipe holds, before
// its output, must not wait for us while we wait for its output.
TEST(ExecStream, MuchOnStandardErrorNeverBlocksTheOutput)
{
    exec_stream_t child;
    child.start("sh", {"-c", "head -c 1000000 /dev/zero | tr '\\0' x >&2; printf done"});
    EXPECT_EQ(read_all(child.out_fd()), "done");
    child.close();
    const std::string line = child.error_line();
    EXPECT_FALSE(line.empty());
    EXPECT_LE(line.size(), exec_stream_t::error_capacity);
    EXPECT_EQ(line.find_first_not_of('x'), std::string::npos);
}

TEST(ExecStream, ProgramNotFoundThrowsNamingIt)
{
    exec_stream_t child;
    try {
        child.start("tavorine-no-such-program", {"x"});
        FAIL() << "no exception";
    } catch (const exec_stream_t::error_t& e) {
        EXPECT_NE(std::string(e.what()).find("tavorine-no-such-program"), std::string::npos) << e.what();
    }
    EXPECT_EQ(child.out_fd(), -1);
    EXPECT_THROW(child.exit_code(), exec_stream_t::error_t);
    EXPECT_TRUE(no_children());
}

TEST(ExecStream, ExitCodeWhileRunningThrows)
{
    {
        exec_stream_t child;
        child.start("sleep", {"30"});
        EXPECT_THROW(child.exit_code(), exec_stream_t::error_t);
        // The destructor must neither wait 30 seconds nor leave a zombie.
    }
    EXPECT_TRUE(no_children());
}

TEST(ExecStream, ExitCodeBeforeStartThrows)
{
    exec_stream_t child;
    EXPECT_THROW(child.exit_code(), exec_stream_t::error_t);
    child.close();
}

TEST(ExecStream, StartTwiceThrows)
{
    exec_stream_t child;
    child.start("true", {});
    EXPECT_THROW(child.start("true", {}), exec_stream_t::error_t);
    child.close();
    EXPECT_EQ(child.exit_code(), 0);
}

// A writer that never stops ends by SIGPIPE once we close our end.
TEST(ExecStream, CloseBeforeTheEndStopsAWriter)
{
    {
        exec_stream_t child;
        child.start("yes", {});
        char buf[16];
        ASSERT_GT(::read(child.out_fd(), buf, sizeof buf), 0);
        child.close();
        EXPECT_EQ(child.exit_code(), 128 + SIGPIPE);
    }
    {
        exec_stream_t child;
        child.start("yes", {});
    }
    EXPECT_TRUE(no_children());
}

// Even when this process ignores SIGPIPE, the child gets the default action.
TEST(ExecStream, ChildGetsDefaultSigpipe)
{
    struct sigaction ignore {}, old {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &old);
    exec_stream_t child;
    child.start("yes", {});
    child.close();
    ::sigaction(SIGPIPE, &old, nullptr);
    EXPECT_EQ(child.exit_code(), 128 + SIGPIPE);
}

namespace {
volatile sig_atomic_t alarms = 0;
void count_alarm(int) { alarms = alarms + 1; }
}  // namespace

// Signals that interrupt the wait (no SA_RESTART) must not lose the status.
TEST(ExecStream, WaitSurvivesInterruptions)
{
    struct sigaction on_alarm {}, old {};
    on_alarm.sa_handler = count_alarm;
    ::sigaction(SIGALRM, &on_alarm, &old);
    itimerval every {{0, 20000}, {0, 20000}}, stop {};
    ::setitimer(ITIMER_REAL, &every, nullptr);

    exec_stream_t child;
    child.start("sleep", {"0.3"});
    child.close();
    ::setitimer(ITIMER_REAL, &stop, nullptr);
    ::sigaction(SIGALRM, &old, nullptr);

    EXPECT_EQ(child.exit_code(), 0);
    EXPECT_GT(alarms, 0);
}

// The pipe must not leak into later children: a second child holding the
// first one's write end would keep its reader from ever seeing the end.
TEST(ExecStream, PipesDoNotLeakIntoOtherChildren)
{
    exec_stream_t first;
    first.start("printf", {"x"});
    exec_stream_t second;
    second.start("sleep", {"30"});
    EXPECT_EQ(read_all(first.out_fd()), "x");
    first.close();
    EXPECT_EQ(first.exit_code(), 0);
}

// With the standard descriptors closed, the pipe lands on them; the child
// must still write to the pipe.
TEST(ExecStream, WorksWithStandardDescriptorsClosed)
{
    int saved_in = ::dup(0), saved_out = ::dup(1);
    ::close(0);
    ::close(1);
    std::string out;
    int code = -1;
    {
        exec_stream_t child;
        child.start("printf", {"ok"});
        out = read_all(child.out_fd());
        child.close();
        code = child.exit_code();
    }
    ::dup2(saved_in, 0);
    ::dup2(saved_out, 1);
    ::close(saved_in);
    ::close(saved_out);
    EXPECT_EQ(out, "ok");
    EXPECT_EQ(code, 0);
}
