// The binary reader over up to three inputs, then one evaluation of the
// training objective on what was read.

#include <cstdint>
#include <cstdlib>

#include "data/binary_reader.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/reader_setup.h"
#include "train/lbfgs_logistic_binary.h"

using namespace tavorine;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::input in(data, size);
    fuzz::null_ostream null;
    trainer::optionparser opt(std::cin, null, null);
    // Takes its option bytes off the front of `in`, so it has to come before in.rest() below.
    const fuzz::reader_setup setup = fuzz::configure_reader(opt, in);

    binary_data set;
    try {
        fuzz::read_inputs(in.rest(), setup,
                          [&](line_reader& reader, int group) { read_binary_stream(opt, reader, set, group); });
    } catch (const invalid_data&) {
        // Rejected text is an expected outcome; an exception of another type escapes and fails the
        // run.
        return 0;
    }

    const int F = set.num_features();
    for (const auto& inst : set) {
        for (const auto& e : inst)
            if (e.first < 0 || e.first >= F)
                std::abort();
        // With a bias, the last element of an instance must have id 0, so an empty instance fails
        // too; the bias choice "0" skips this test.
        if (opt.bias != 0 && (inst.empty() || inst.begin()[inst.size() - 1].first != 0))
            std::abort();
    }
    fuzz::evaluate_objective<train::lbfgs_logistic_binary<binary_data>>(F, [&](auto& t) { t.bind(set, -1); });
    return 0;
}
