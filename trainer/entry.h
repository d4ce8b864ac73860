#pragma once
// The entry of tavorine-train: banner, command line, dispatch, and one
// error line with status 1 for anything that goes wrong.

#include <cerrno>
#include <csignal>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <ios>
#include <iostream>
#include <stdexcept>
#include <string>
#include <unistd.h>

#include "common/banner.h"
#include "common/exception_name.h"
#include "common/parameter_exchange.h"
#include "trainer/dispatch.h"
#include "trainer/option.h"

namespace tavorine::trainer {

// Standard output could not be written (a closed pipe, a full disk, a closed
// descriptor): the run stops at once instead of training for nobody.
class write_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace detail {

// A closed standard descriptor would be handed to the next file opened: a
// model file on descriptor 1 would receive the report. Hold it with /dev/null
// opened the other way round, so reading or writing it still fails as before.
inline void hold_closed_standard_descriptors()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        int held = ::open("/dev/null", (fd == 0 ? O_WRONLY : O_RDONLY) | O_CLOEXEC);
        if (held >= 0 && held != fd) {
            ::dup2(held, fd);
            ::close(held);
        }
    }
}

// For the paths that report another error: no second exception.
inline void flush_quietly(std::ostream& os)
{
    os.exceptions(std::ios::goodbit);
    os.flush();
}

}  // namespace detail

inline int main(int argc, char* argv[])
{
    detail::hold_closed_standard_descriptors();
    // A reader that went away or a file-size limit makes writes fail, which is
    // reported; neither signal may end the run half way.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);

    optionparser opt(std::cin, std::cout, std::cerr);
    try {
        opt.os.exceptions(std::ios::badbit);
        write_banner(opt.os, "tavorine-train");

        int first_operand;
        try {
            first_operand = opt.parse(argv, argc);
        } catch (const optparse::unrecognized_option& e) {
            detail::flush_quietly(opt.os);
            opt.es << "ERROR: unrecognized option: " << e.what() << '\n';
            return 1;
        } catch (const optparse::invalid_value& e) {
            detail::flush_quietly(opt.os);
            opt.es << "ERROR: " << e.what() << '\n';
            return 1;
        }

        if (opt.mode == 1) {
            usage(argv[0], opt.os);
            opt.os.flush();
            return 0;
        }
        // The banner above is the version text.
        if (opt.mode == 3) {
            opt.os.flush();
            return 0;
        }
        for (int i = first_operand; i < argc; ++i)
            opt.files.emplace_back(argv[i]);

        const int status = dispatch(opt);
        opt.os.flush();
        return status;
    } catch (const std::ios_base::failure&) {
        // Only standard output throws this; errno still tells why it failed.
        const int err = errno;
        opt.os.exceptions(std::ios::goodbit);
        std::string message = "failed to write the output";
        if (err != 0)
            message += std::string(": ") + std::strerror(err);
        opt.es << error_line(write_error(message)) << '\n';
        return 1;
    } catch (const unknown_parameter& e) {
        // -p named a parameter the algorithm lacks: say which algorithm, and
        // where its parameters are listed.
        detail::flush_quietly(opt.os);
        opt.es << error_line(unknown_parameter("unknown parameter for " + opt.algorithm + ": " + e.what() +
                                               " (-H lists the parameters)"))
               << '\n';
        return 1;
    } catch (const std::exception& e) {
        detail::flush_quietly(opt.os);
        opt.es << error_line(e) << '\n';
        return 1;
    }
}

}  // namespace tavorine::trainer
