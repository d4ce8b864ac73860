#pragma once
// What the reader targets share: the reader settings chosen by the first
// input bytes (set through the trainer's own option handler, so that the
// fuzzed filter goes through its checks), the read over up to three inputs,
// and one evaluation of the training objective on what was read.

#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "common/line_reader.h"
#include "fuzz/fuzz_input.h"
#include "trainer/option.h"

namespace tavorine::fuzz {

struct reader_setup {
    bool strip_all_cr = false;  // decompressor output drops every CR

    line_reader::cr_mode mode() const
    {
        return strip_all_cr ? line_reader::cr_mode::all : line_reader::cr_mode::before_lf;
    }
};

inline reader_setup configure_reader(trainer::optionparser& opt, input& in)
{
    const std::uint8_t b = in.byte();
    opt.handle_option('s', "", token_separator_word(b));
    opt.handle_option('c', "", value_separator_word(b >> 2));
    static const char* const biases[] = {"1", "0", "-2.5", "1e-300"};
    opt.handle_option('b', "", biases[(b >> 4) & 3]);
    reader_setup setup;
    setup.strip_all_cr = b & 0x40;
    if (b & 0x80) {
        const std::string pattern(in.text().substr(0, 64));
        try {
            opt.handle_option('F', "", pattern.c_str());
        } catch (const optparse::invalid_value&) {
        }
    }
    return setup;
}

// Reads the NUL-separated inputs, at most three, as the groups 0, 1 and 2 of
// one data set: `read(reader, group)` reads one.
template <class Read>
void read_inputs(std::string_view inputs, const reader_setup& setup, Read read)
{
    int group = 0;
    for (const std::string& text : split_nul(inputs, 3)) {
        std::istringstream is(text);
        line_reader reader(is, setup.mode());
        read(reader, group++);
    }
}

// One loss and gradient of the objective, bound to the data by `bind`, at
// every weight 0.5: it indexes every feature that the reader produced.
template <class Objective, class Bind>
void evaluate_objective(int num_features, Bind bind)
{
    if (num_features <= 0)
        return;
    Objective objective;
    bind(objective);
    std::vector<double> x(static_cast<std::size_t>(num_features), 0.5), g(x.size());
    objective.loss_and_gradient(x.data(), g.data(), num_features);
}

}  // namespace tavorine::fuzz
