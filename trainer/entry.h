#pragma once
// The entry of tavorine-train: banner, command line, dispatch, and one
// error line with status 1 for anything that goes wrong.

#include <cerrno>
#include <exception>
#include <ios>
#include <iostream>
#include <string>

#include "common/banner.h"
#include "common/exception_name.h"
#include "common/parameter_exchange.h"
#include "common/program_entry.h"
#include "data/distributed_read.h"
#include "trainer/dispatch.h"
#include "trainer/option.h"

namespace tavorine::trainer {

// The trainer's failed write of standard output, under its own name.
class write_error : public output_write_error {
public:
    using output_write_error::output_write_error;
};

namespace detail {

// For the paths that report another error: no second exception.
inline void flush_quietly(std::ostream& os)
{
    os.exceptions(std::ios::goodbit);
    os.flush();
}

}  // namespace detail

// `program` names the banner; the MPI trainer gives its own name and, on
// the ranks that do not report, streams that go nowhere.
inline int main(int argc, char* argv[], const char* program = "tavorine-train", std::ostream& out = std::cout,
                std::ostream& err = std::cerr)
{
    optionparser opt(std::cin, out, err);
    try {
        opt.os.exceptions(std::ios::badbit);
        write_banner(opt.os, program);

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
        // A search cross-validates: data that brings no groups of its own is
        // split as -g 5 would split it.
        if (!opt.search_name.empty() && opt.split <= 0 && opt.files.size() < 2)
            opt.split = 5;
        if (opt.mode == 0)
            check_group_settings(opt, opt.files.size());

        const int status = dispatch(opt);
        opt.os.flush();
        return status;
    } catch (const std::ios_base::failure&) {
        // Only standard output throws this; errno still tells why it failed.
        const int err = errno;
        opt.os.exceptions(std::ios::goodbit);
        opt.es << error_line(write_error(err)) << '\n';
        return 1;
    } catch (const optparse::invalid_value& e) {
        // A command-line error found once the operands are known.
        detail::flush_quietly(opt.os);
        opt.es << "ERROR: " << e.what() << '\n';
        return 1;
    } catch (const unknown_parameter& e) {
        // -p named a parameter the algorithm lacks: say which algorithm, and
        // where its parameters are listed.
        detail::flush_quietly(opt.os);
        opt.es << error_line(unknown_parameter("unknown parameter for " + opt.algorithm + ": " + e.what() +
                                               " (-H lists the parameters)"))
               << '\n';
        return 1;
    } catch (const distributed_failure& e) {
        // Rank 0 has the line; the other ranks stay silent.
        detail::flush_quietly(opt.os);
        if (!e.line().empty())
            opt.es << e.line() << '\n';
        return 1;
    } catch (const std::exception& e) {
        detail::flush_quietly(opt.os);
        opt.es << error_line(e) << '\n';
        return 1;
    }
}

}  // namespace tavorine::trainer
