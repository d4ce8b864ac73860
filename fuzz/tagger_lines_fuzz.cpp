// The tagger's data lines: a fixed model of each type, loaded through the
// model readers, and fuzzed data and output options through the tagging
// loops, on one thread and then on two, in blocks of a line or two (or of a
// few bytes), which must write the same bytes and fail the same way.

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <sstream>
#include <string>
#include <typeinfo>

#include "common/model_format.h"
#include "fuzz/fuzz_input.h"
#include "tagger/dispatch.h"

using namespace tavorine;

namespace {

const char* const binary_model =
    "@bias\t1\n0.5\ta\n-1.5\tb\n0.25\t__BIAS__\n1e+300\tbig\n-inf\tninf\nnan\tnan\n";
const char* const multi_model =
    "@bias\t1\n@label\tA\n@label\tB\n@label\tC\n"
    "1\ta\tA\n-2\ta\tB\n0.5\tb\tC\n3\t__BIAS__\tB\n1e+308\tbig\tA\nnan\tnan\tC\n";
const char* const candidate_model = "2\tf\n1\tg\n-3\th\n1e+308\tbig\nnan\tnan\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::input in(data, size);
    const std::uint8_t b = in.byte();
    const std::uint8_t flags = in.byte();
    // With b & 3 == 3 the model comes from the input too, up to the first NUL.
    const std::string model_text((b & 3) == 3 ? in.text() : std::string_view());
    const std::string text(in.rest());

    // What a run writes, and the exception that ended it.
    struct outcome {
        std::string output;
        std::string error;
        bool operator==(const outcome&) const = default;
    };
    auto run = [&](int threads) {
        std::istringstream is(text);
        std::ostringstream os;
        fuzz::null_ostream null;
        tagger::optionparser opt(is, os, null);
        opt.handle_option('s', "", fuzz::token_separator_word(b >> 2));
        opt.handle_option('c', "", fuzz::value_separator_word(b >> 4));
        opt.test = b & 0x40;
        if (b & 0x80)
            opt.negative_labels.insert("B");
        opt.output_flags |= flags & 0x3e;
        opt.output_mode = (flags >> 6) % 3;
        opt.threads = threads;
        // Many blocks out of a short input.
        if (flags & 1)
            opt.block_bytes = 1 + text.size() % 64;
        else
            opt.block_lines = 1 + text.size() % 3;

        // The fixed models are bodies: their type is given, as if a header had named it.
        static const char* const bodies[] = {binary_model, multi_model, candidate_model};
        static const int types[] = {model_binary, model_multi_dense, model_candidate};
        outcome result;
        try {
            if ((b & 3) < 3) {
                std::istringstream model(bodies[b & 3]);
                tagger::tag_with_model(opt, model, types[b & 3], line_end::lf);
            } else {
                std::istringstream model(model_text);
                line_end ends = line_end::lf;
                const int type = read_model_type(model, &ends);
                if (type != model_unknown)
                    tagger::tag_with_model(opt, model, type, ends);
            }
        } catch (const invalid_data& e) {
            result.error = std::string("invalid_data: ") + e.what();
        } catch (const quark_error& e) {
            // A multi-class model without labels has no label to name.
            result.error = std::string("quark_error: ") + e.what();
        } catch (const std::exception& e) {
            result.error = std::string(typeid(e).name()) + ": " + e.what();
        }
        result.output = os.str();
        return result;
    };
    const outcome one = run(1);
    if (!(run(2) == one))
        std::abort();
    // Anything but a data error is a fault of the tagger.
    if (!one.error.empty() && one.error.rfind("invalid_data: ", 0) != 0 && one.error.rfind("quark_error: ", 0) != 0)
        std::abort();
    return 0;
}
