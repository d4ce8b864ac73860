#pragma once
// Tagging with a binary model: one decision, +1 or -1, per data line.

#include <array>
#include <cmath>
#include <cstdint>
#include <istream>
#include <string_view>

#include "classify/linear_binary.h"
#include "common/bias_name.h"
#include "common/confusion.h"
#include "common/evaluation.h"
#include "common/invalid_data.h"
#include "common/model_reader.h"
#include "common/thread_pool.h"
#include "common/tokenizer.h"
#include "tagger/input.h"
#include "tagger/load_keyed.h"
#include "tagger/option.h"
#include "tagger/output.h"
#include "tagger/tag_data.h"
#include "tagger/weight_table.h"

namespace tavorine::tagger {

// Adds the bias and every feature of a data line to the classifier's score and
// returns the reference label. Without -t a label other than +1, 1 or -1 is
// taken as -1: the line is tagged, and -r and -f treat it as negative.
template <class W>
bool parse_tagger_binary_line(std::string_view line, std::int64_t lineno, const option& opt,
                              classify::linear_binary_logistic<W>& cls)
{
    tokenizer tok(line, opt.token_separator);
    auto it = tok.begin();
    if (it == tok.end())
        throw invalid_data("no field found in the line", line, lineno);

    // The label's value (an instance weight for the trainer) plays no part here.
    std::string_view label = *it;
    std::size_t sep = label.rfind(opt.value_separator);
    if (sep != std::string_view::npos)
        label = label.substr(0, sep);
    bool reference = false;
    if (label == "+1" || label == "1")
        reference = true;
    else if (label != "-1" && opt.test)
        throw invalid_data("a class label must be either '+1', '1', or '-1'", line, lineno);

    cls.add(bias_name, opt.bias);
    for (++it; it != tok.end(); ++it) {
        if (it->empty())
            continue;
        auto [name, value] = split_name_value(opt.value_separator, *it);
        // A score of nan or inf tells nothing about the line.
        if (!std::isfinite(value))
            throw invalid_data("a feature value must be a finite number", line, lineno);
        cls.add(name, value);
    }
    return reference;
}

// What a tagged instance gives the evaluation.
struct binary_result {
    bool reference;
    bool decision;
};

// Tags the lines of a data set with a loaded model; W is any container with a
// read-only subscript by feature name.
template <class W>
class binary_tagging {
public:
    using result = binary_result;
    struct state {};

    binary_tagging(const option& opt, const W& weights) : opt_(opt), c_(opt), weights_(weights) {}

    state make_state() const { return {}; }
    static bool ends_block(std::string_view) { return true; }

    // Writes the output of one line; sink(result) under -t for an instance.
    template <class Sink>
    void line(state&, output_writer& out, std::string_view line, std::int64_t lineno, Sink&& sink) const
    {
        if (echo_comment(out, c_, line))
            return;
        classify::linear_binary_logistic<W> cls(weights_);
        const bool reference = parse_tagger_binary_line(line, lineno, opt_, cls);
        const bool decision = cls.classify();
        if (c_.writes([&] { return decision != reference; }))
            write_prediction(out, c_, reference ? "+1" : "-1", decision ? "+1" : "-1", cls);
        if (c_.evaluate)
            sink(result{reference, decision});
    }

private:
    const option& opt_;
    const output_choice c_;
    const W& weights_;
};

class binary_evaluation {
public:
    explicit binary_evaluation(output_choice c) : c_(c) {}

    void tally(const binary_result& r)
    {
        acc_.tally(r.decision == r.reference);
        pr_.tally(r.reference ? 1 : 0, r.decision ? 1 : 0);
        if (c_.confusion)
            matrix_.tally(r.reference ? 1 : 0, r.decision ? 1 : 0);
    }

    void output(std::ostream& os) const
    {
        acc_.output(os);
        pr_.output_micro(os, std::array<int, 1>{1});
        // The positive class first, as everywhere in binary output.
        if (c_.confusion)
            output_per_label(os, pr_, matrix_, {1, 0}, std::array<std::string_view, 2>{"+1", "-1"});
    }

private:
    output_choice c_;
    accuracy acc_;
    precall pr_{2};
    confusion_matrix matrix_{2};
};

template <class W, class... Input>
int tag_binary_with(option& opt, const W& weights, thread_pool& pool, Input&... input)
{
    const binary_tagging<W> tagging(opt, weights);
    binary_evaluation evaluation{output_choice(opt)};
    return tag_data(opt, pool, tagging, evaluation, input...);
}

// Reads the rest of a binary model, then tags the data (opt.files or opt.is),
// whose first blocks are read meanwhile.
inline int tag_binary(option& opt, std::istream& model, thread_pool& pool, line_end ends = line_end::lf)
{
    auto input = input_of<binary_tagging<weight_table>>(opt, pool);
    input.read_early(opt);
    weight_table weights(detail::load_shards(pool.size()));
    load_keyed_model(model, ends, true, weights, opt.bias, pool, opt.model, chunking_of(opt));
    return tag_binary_with(opt, weights, pool, input);
}

}  // namespace tavorine::tagger
