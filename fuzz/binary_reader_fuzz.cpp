// The binary reader over up to three inputs, then one evaluation of the
// training objective on what was read.

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <vector>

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
    const fuzz::reader_setup setup = fuzz::configure_reader(opt, in);
    const auto mode = setup.strip_all_cr ? line_reader::cr_mode::all : line_reader::cr_mode::before_lf;

    binary_data set;
    try {
        int group = 0;
        for (const std::string& text : fuzz::split_nul(in.rest(), 3)) {
            std::istringstream is(text);
            line_reader reader(is, mode);
            read_binary_stream(opt, reader, set, group++);
        }
    } catch (const invalid_data&) {
        return 0;
    }

    const int F = set.num_features();
    for (const auto& inst : set) {
        for (const auto& e : inst)
            if (e.first < 0 || e.first >= F)
                std::abort();
        if (opt.bias != 0 && (inst.empty() || inst.begin()[inst.size() - 1].first != 0))
            std::abort();
    }
    if (F > 0) {
        train::lbfgs_logistic_binary<binary_data> trainer;
        trainer.bind(set, -1);
        std::vector<double> x(static_cast<std::size_t>(F), 0.5), g(x.size());
        trainer.loss_and_gradient(x.data(), g.data(), F);
    }
    return 0;
}
