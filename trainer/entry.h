#pragma once
// The entry of tavorine-train: banner, command line, dispatch, and one
// error line with status 1 for anything that goes wrong.

#include <exception>
#include <iostream>

#include "common/banner.h"
#include "common/exception_name.h"
#include "trainer/dispatch.h"
#include "trainer/option.h"

namespace tavorine::trainer {

inline int main(int argc, char* argv[])
{
    optionparser opt(std::cin, std::cout, std::cerr);
    write_banner(opt.os, "tavorine-train");

    int first_operand;
    try {
        first_operand = opt.parse(argv, argc);
    } catch (const optparse::unrecognized_option& e) {
        opt.os.flush();
        opt.es << "ERROR: unrecognized option: " << e.what() << '\n';
        return 1;
    } catch (const optparse::invalid_value& e) {
        opt.os.flush();
        opt.es << "ERROR: " << e.what() << '\n';
        return 1;
    }

    if (opt.mode == 1) {
        usage(argv[0], opt.os);
        return 0;
    }
    for (int i = first_operand; i < argc; ++i)
        opt.files.emplace_back(argv[i]);

    try {
        switch (opt.type) {
        case type_binary: return dispatch_binary(opt);
        case type_multi_sparse:
        case type_multi_dense: return dispatch_multi(opt);
        default: return dispatch_candidate(opt);
        }
    } catch (const std::exception& e) {
        opt.os.flush();
        opt.es << error_line(e) << '\n';
        return 1;
    }
}

}  // namespace tavorine::trainer
