// The tagger's command line: NUL-separated arguments through its option
// parser, and the usage text for -h.

#include <cstdint>
#include <cstdlib>
#include <iostream>

#include "fuzz/fuzz_input.h"
#include "tagger/option.h"

using namespace tavorine;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::input in(data, size);
    fuzz::argument_vector args("tavorine-tag", in.rest(), 32);
    fuzz::null_ostream null;
    tagger::optionparser opt(std::cin, null, null);
    if (fuzz::parse_arguments(opt, args) < 0)
        return 0;
    if ((opt.output_flags & tagger::flag_label) == 0 || opt.output_mode < 0 || opt.output_mode > 2)
        std::abort();
    if (opt.mode == 2)
        tagger::tagger_usage(opt.os, args.argv()[0]);
    return 0;
}
