// The candidate reader over up to three inputs, its post-read step, and one
// evaluation of the training objective (which indexes the true candidate).

#include <cstdint>
#include <cstdlib>

#include "data/candidate_reader.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/reader_setup.h"
#include "train/lbfgs_logistic_multi.h"

using namespace tavorine;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::input in(data, size);
    fuzz::null_ostream null;
    trainer::optionparser opt(std::cin, null, null);
    const fuzz::reader_setup setup = fuzz::configure_reader(opt, in);

    candidate_data set;
    try {
        fuzz::read_inputs(in.rest(), setup,
                          [&](line_reader& reader, int group) { read_candidate_stream(reader, set, opt, group); });
        // Runs once, after the last group, and inside the try, so invalid_data from it also counts
        // as a rejected input.
        finish_candidate(set, opt);
    } catch (const invalid_data&) {
        return 0;
    }

    const int F = set.num_features();
    // F itself is in range: no feature id then reaches the start.
    if (set.regularization_start < 0 || set.regularization_start > F)
        std::abort();
    for (const auto& inst : set) {
        // An instance without candidates fails as well: with size 0, a truth of 0 already meets
        // truth >= size.
        if (inst.truth < 0 || inst.truth >= static_cast<int>(inst.candidates.size()))
            std::abort();
        for (const auto& cand : inst.candidates)
            for (const auto& e : cand)
                if (e.first < 0 || e.first >= F)
                    std::abort();
    }
    if (!set.positive_labels.empty())
        std::abort();
    // Comes after the checks because the objective indexes by feature id and truth; a bad one
    // should abort above, not surface as a stray access in here.
    fuzz::evaluate_objective<train::lbfgs_logistic_multi<candidate_data>>(F, [&](auto& t) {
        t.compute_observed(set, -1);
        t.bind(set, -1, true);
    });
    return 0;
}
