// The multi-class reader into the dense and the sparse data set, the
// post-read steps, and one evaluation of the training objective.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "data/multi_reader.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/reader_setup.h"
#include "train/lbfgs_logistic_multi.h"

using namespace tavorine;

namespace {

// Data and finish have to match, as each data set has its own post-read step. It runs before the
// checks, so they see the finished set.
template <class Data, class Finish>
void read_and_check(const trainer::optionparser& opt, const fuzz::reader_setup& setup, std::string_view inputs,
                    Finish finish)
{
    Data set;
    try {
        fuzz::read_inputs(inputs, setup,
                          [&](line_reader& reader, int group) { read_multi_stream(opt, reader, set, group); });
        finish(opt, set);
    } catch (const invalid_data&) {
        return;
    }

    const int A = set.attributes.size(), L = set.labels.size();
    for (const auto& inst : set) {
        if (inst.label < 0 || inst.label >= L)
            std::abort();
        // The order of the tests matters: forward() gets an id only once it is known to be in
        // range, and the label was checked above. A negative result for a pair that occurs in the
        // data is a fault.
        for (const auto& e : inst)
            if (e.first < 0 || e.first >= A || set.generator.forward(e.first, inst.label) < 0)
                std::abort();
    }
    // Starting at -1 lets one test catch negative, repeated and unsorted labels: 0, 2 passes,
    // while 2, 2 aborts at the second 2.
    int previous = -1;
    for (int l : set.positive_labels) {
        if (l <= previous || l >= L)
            std::abort();
        previous = l;
    }
    fuzz::evaluate_objective<train::lbfgs_logistic_multi<Data>>(set.num_features(), [&](auto& t) {
        t.compute_observed(set, -1);
        t.bind(set, -1, false);
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::input in(data, size);
    fuzz::null_ostream null;
    trainer::optionparser opt(std::cin, null, null);
    const fuzz::reader_setup setup = fuzz::configure_reader(opt, in);
    // Taken after configure_reader's bytes and before rest(). Bit 0 sets the n option and bit 1
    // picks the sparse set: 3 does both, and a used-up input, which yields 0, does neither.
    const std::uint8_t b = in.byte();
    if (b & 1)
        opt.handle_option('n', "", "O");
    const std::string_view inputs = in.rest();

    // One generator per run: every reader costs a large buffer.
    if (b & 2)
        read_and_check<multi_sparse_data>(opt, setup, inputs,
                                          [](const auto& o, auto& d) { finish_multi_sparse(o, d); });
    else
        read_and_check<multi_dense_data>(opt, setup, inputs,
                                         [](const auto& o, auto& d) { finish_multi_dense(o, d); });
    return 0;
}
