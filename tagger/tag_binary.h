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
#include "common/tokenizer.h"
#include "tagger/input.h"
#include "tagger/option.h"
#include "tagger/output.h"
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

// The line loop over a loaded model; W is any container with a read-only
// subscript by feature name.
template <class W>
int tag_binary_with(option& opt, const W& weights)
{
    const output_choice c(opt);
    accuracy acc;
    precall pr(2);
    confusion_matrix matrix(2);
    output_writer out(opt.os);
    data_input in(opt);

    std::string_view line;
    std::int64_t lineno = 0;
    // A data error names the file of its line.
    while (in.next(line, lineno)) try {
        if (echo_comment(out, c, line))
            continue;

        classify::linear_binary_logistic<W> cls(weights);
        const bool reference = parse_tagger_binary_line(line, lineno, opt, cls);
        const bool decision = cls.classify();
        if (c.writes([&] { return decision != reference; }))
            write_prediction(out, c, reference ? "+1" : "-1", decision ? "+1" : "-1", cls);
        if (c.evaluate) {
            acc.tally(decision == reference);
            pr.tally(reference ? 1 : 0, decision ? 1 : 0);
            if (c.confusion)
                matrix.tally(reference ? 1 : 0, decision ? 1 : 0);
        }
    } catch (invalid_data& e) {
        in.name_source(e);
        throw;
    }

    return finish_output(out, c, [&](std::ostream& os) {
        acc.output(os);
        pr.output_micro(os, std::array<int, 1>{1});
        // The positive class first, as everywhere in binary output.
        if (c.confusion)
            output_per_label(os, pr, matrix, {1, 0}, std::array<std::string_view, 2>{"+1", "-1"});
    });
}

// Reads the rest of a binary model, then tags the data (opt.files or opt.is).
inline int tag_binary(option& opt, std::istream& model, line_end ends = line_end::lf)
{
    weight_table weights;
    read_binary_model(model, weights, opt.bias, ends, opt.model);
    return tag_binary_with(opt, weights);
}

}  // namespace tavorine::tagger
