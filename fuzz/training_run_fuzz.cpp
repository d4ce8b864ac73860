// A whole training run short of the model file: every task type and
// algorithm, fuzzed -p values, holdout, cross validation, splitting and
// shuffling, on fuzzed data read from "standard input". Values that only ask
// for a long run or a large allocation (many epochs, a long history) are
// capped, since those are the user's to ask for.

#include <cstdint>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/invalid_data.h"
#include "common/number.h"
#include "common/parameter_exchange.h"
#include "fuzz/fuzz_input.h"
#include "train/divergence.h"
#include "trainer/algorithm_table.h"
#include "trainer/dispatch.h"
#include "trainer/option.h"

using namespace tavorine;

namespace {

bool affordable(std::string_view assignment)
{
    const std::size_t eq = assignment.find('=');
    const std::string_view name = assignment.substr(0, eq);
    const int value = eq == std::string_view::npos ? 0 : parse_int(assignment.substr(eq + 1));
    if (name == "max_iterations")
        return value <= 3;
    if (name == "period" || name == "num_memories" || name == "stop" || name == "max_linesearch" ||
        name == "truncate_period")
        return value <= 100;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::input in(data, size);
    const std::uint8_t task = in.byte();
    const std::uint8_t how = in.byte();

    static const char* const types[] = {"b", "m", "n", "c"};

    std::istringstream is;
    fuzz::null_ostream null;
    trainer::optionparser opt(is, null, null);
    opt.handle_option('t', "", types[task & 3]);
    // Three bits choose from the table; the values past its end start it again.
    const auto& algorithm = trainer::algorithm_table[((task >> 2) & 7) % std::size(trainer::algorithm_table)];
    opt.handle_option('a', "", std::string(algorithm.name).c_str());
    if (task & 0x20)
        opt.handle_option('b', "", "0");
    opt.shuffle = how & 1;
    opt.cross_validation = how & 2;
    opt.split = (how >> 2) & 3;
    opt.holdout = ((how >> 4) & 3) - 1;
    // The entry refuses these group settings before reading; the data comes
    // from standard input, so no file brings groups.
    try {
        trainer::check_group_settings(opt, 0);
    } catch (const optparse::invalid_value&) {
        return 0;
    }

    // Up to three -p assignments, then the data.
    opt.params.emplace_back("max_iterations=3");
    const int count = (how >> 6) & 3;
    for (int i = 0; i < count; ++i) {
        const std::string_view a = in.text();
        if (affordable(a))
            opt.params.emplace_back(a.substr(0, 64));
    }
    is.str(std::string(in.rest()));

    try {
        trainer::dispatch(opt);
    } catch (const invalid_data&) {
    } catch (const invalid_algorithm&) {
    } catch (const unknown_parameter&) {
    } catch (const invalid_parameter&) {
    } catch (const training_diverged&) {
    }
    return 0;
}
