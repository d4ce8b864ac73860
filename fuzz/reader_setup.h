#pragma once
// Reader settings chosen by the first input bytes, set through the trainer's
// own option handler so that the fuzzed filter goes through its checks.

#include <string>
#include <string_view>

#include "fuzz/fuzz_input.h"
#include "trainer/option.h"

namespace tavorine::fuzz {

struct reader_setup {
    bool strip_all_cr = false;  // decompressor output drops every CR
};

inline reader_setup configure_reader(trainer::optionparser& opt, input& in)
{
    const std::uint8_t b = in.byte();
    static const char* const tokens[] = {"space", "tab", "comma", "space"};
    static const char* const values[] = {"colon", "equal", "bar", "colon"};
    opt.handle_option('s', "", tokens[b & 3]);
    opt.handle_option('c', "", values[(b >> 2) & 3]);
    static const char* const biases[] = {"1", "0", "-2.5", "nan"};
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

}  // namespace tavorine::fuzz
