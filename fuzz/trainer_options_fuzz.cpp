// The trainer's command line: NUL-separated arguments through the option
// parser, then what the entry does with the result short of reading data
// (usage, parameter listing and dispatch with -H, the -p assignments).

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <regex>
#include <stdexcept>

#include "data/dataset.h"
#include "fuzz/fuzz_input.h"
#include "train/lbfgs_logistic_binary.h"
#include "trainer/dispatch.h"
#include "trainer/option.h"

using namespace tavorine;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::input in(data, size);
    fuzz::argument_vector args("tavorine-train", in.rest(), 32);
    fuzz::null_ostream null;
    trainer::optionparser opt(std::cin, null, null);
    const int first = fuzz::parse_arguments(opt, args);
    if (first < 0)
        return 0;
    for (int i = first; i < args.argc(); ++i)
        opt.files.emplace_back(args.argv()[i]);
    if (opt.mode == 1) {
        trainer::usage(args.argv()[0], opt.os);
        return 0;
    }

    // -H lists the parameters without reading data; then the -p values.
    opt.mode = 2;
    try {
        trainer::dispatch(opt);
        train::lbfgs_logistic_binary<binary_data> t;
        t.params().apply(opt.params);
    } catch (const invalid_algorithm&) {
    } catch (const unknown_parameter&) {
    } catch (const invalid_parameter&) {
    }
    return 0;
}
