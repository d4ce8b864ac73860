// The tagger's model readers: the header, then the body of the type it names
// (all three bodies when the header is unknown), loaded as the tagger loads it.

#include <cstdint>
#include <sstream>
#include <string>

#include "common/model_reader.h"
#include "fuzz/fuzz_input.h"
#include "tagger/multi_weights.h"
#include "tagger/weight_table.h"

using namespace tavorine;

namespace {

// Builds a fresh stream per call, so the same text can be tried as several types. invalid_model is
// the expected refusal and ends the call quietly; other exceptions escape.
void read_body(int type, const std::string& text, line_end ends)
{
    std::istringstream is(text);
    double bias = 1.0;
    try {
        if (type == model_binary) {
            tagger::weight_table weights;
            read_binary_model(is, weights, bias, ends);
        } else if (type == model_candidate) {
            tagger::weight_table weights;
            read_candidate_model(is, weights, ends);
        } else {
            // Takes any type other than the two above. The weights are first read keyed, with the
            // labels apart, and build() runs only when the read did not throw.
            tagger::weight_table keyed;
            quark_base<std::string> labels;
            read_multi_model(is, keyed, labels, bias, ends);
            tagger::multi_weights weights;
            weights.build(keyed, labels);
        }
    } catch (const invalid_model&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::istringstream is(text);
    line_end ends = line_end::lf;
    const int type = read_model_type(is, &ends);
    std::string body;
    // A failed header read leaves the body empty.
    if (is)
        body.assign(std::istreambuf_iterator<char>(is), std::istreambuf_iterator<char>());
    if (type != model_unknown) {
        read_body(type, body, ends);
    } else {
        // The header read may have consumed part of `is`, so each try starts again from the whole
        // text.
        for (int t : {model_binary, model_multi_dense, model_candidate})
            read_body(t, text, line_end::lf);
    }
    return 0;
}
