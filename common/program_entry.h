#pragma once
// What both programs do with their standard streams: hold a closed standard
// descriptor before any file is opened, let a failed write be reported rather
// than end the process by a signal, and report it as one kind of error.

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace tavorine {

// What a closed standard input reads as: the tagger tags an empty data set,
// the trainer (whose data it may be) fails to read.
enum class closed_input { reads_empty, fails };

// Call first in main(). A closed standard descriptor would be handed to the
// next file opened: a model file on descriptor 1 would receive the output.
// Each is held with /dev/null opened the other way round, so writing it still
// fails as before; descriptor 0 is readable under closed_input::reads_empty.
// The holders are closed in child processes, which see the descriptors as the
// user left them. A reader that went away or a file-size limit makes writes
// fail, which is reported; neither signal may end the run half way. False
// when a closed descriptor cannot be held (no /dev/null): the run must not
// start.
inline bool prepare_standard_streams(closed_input input)
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        const bool read_only = fd != 0 || input == closed_input::reads_empty;
        const int held = ::open("/dev/null", (read_only ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
        if (held < 0)
            return false;
        // The lowest free number comes back, which is fd unless a lower one was
        // closed and could not be held.
        if (held != fd) {
            const bool moved = ::dup2(held, fd) == fd;
            ::close(held);
            if (!moved)
                return false;
        }
    }
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    return true;
}

// Standard output could not be written (a closed pipe, a full disk, a closed
// descriptor): the run stops at once instead of working for nobody. `err` is
// the errno of the failed write, 0 where the stream does not tell. Each
// program throws its own subclass, since error lines name the class with its
// namespace.
class output_write_error : public std::runtime_error {
public:
    explicit output_write_error(int err) : std::runtime_error(message(err)) {}

private:
    static std::string message(int err)
    {
        std::string text = "failed to write the output";
        if (err != 0)
            text += std::string(": ") + std::strerror(err);
        return text;
    }
};

}  // namespace tavorine
