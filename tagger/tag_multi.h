#pragma once
// Tagging with a multi-class model (dense or sparse alike): every label of the
// model is scored, the best one predicted.

#include <cstdint>
#include <istream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "classify/linear_multi.h"
#include "common/evaluation.h"
#include "common/invalid_data.h"
#include "common/model_reader.h"
#include "common/quark.h"
#include "common/tokenizer.h"
#include "tagger/input.h"
#include "tagger/multi_weights.h"
#include "tagger/option.h"
#include "tagger/output.h"
#include "tagger/weight_table.h"

namespace tavorine::tagger {

inline constexpr std::string_view bias_attribute = "__BIAS__";

// Scores every label for a data line, normalises, and returns the reference
// label text (a view into the line). Model is keyed_multi_weights or multi_weights.
template <class Model, class Classifier>
std::string_view parse_tagger_multi_line(std::string_view line, std::int64_t lineno, const option& opt,
                                         const quark_base<std::string>& labels, const Model& model,
                                         Classifier& cls)
{
    tokenizer tok(line, opt.token_separator);
    auto it = tok.begin();
    if (it == tok.end())
        throw invalid_data("no field found in the line", line, lineno);
    if (it->empty())
        throw invalid_data("an empty label found", line, lineno);

    std::string_view reference = *it;
    std::size_t sep = reference.rfind(opt.value_separator);
    if (sep != std::string_view::npos)
        reference = reference.substr(0, sep);

    cls.clear();
    cls.resize(labels.size());
    for (++it; it != tok.end(); ++it) {
        if (it->empty())
            continue;
        auto [attribute, value] = split_name_value(opt.value_separator, *it);
        model.add(cls, attribute, value);
    }
    model.add(cls, bias_attribute, opt.bias);
    cls.normalize();
    return reference;
}

template <class Model>
int tag_multi_with(option& opt, const Model& model, const quark_base<std::string>& labels)
{
    const int num_labels = labels.size();
    classify::linear_multi_logistic<Model> cls(model);

    std::vector<int> positive_label_list;
    if (opt.test)
        for (int l = 0; l < num_labels; ++l)
            if (!opt.negative_labels.count(labels.to_item(l)))
                positive_label_list.push_back(l);
    accuracy acc;
    precall pr(num_labels);
    quark_base<std::string> evaluation_labels = labels;

    output_writer out(opt.os);
    line_reader in = open_input(opt.is);

    const bool with_reference = opt.output_flags & flag_reference;
    const bool with_comment = opt.output_flags & flag_comment;
    const bool with_all = opt.output_flags & flag_all;
    const bool with_probability = opt.output_flags & flag_probability;
    const bool with_score = opt.output_flags & flag_score;

    auto write_value = [&](int l) {
        if (with_probability) {
            out.put(opt.value_separator);
            out.number(cls.prob(l));
        } else if (with_score) {
            out.put(opt.value_separator);
            out.number(cls.score(l));
        }
    };

    std::string_view line;
    std::int64_t lineno = 0;
    while (in.next(line)) {
        ++lineno;
        if (is_comment(line)) {
            if (with_comment) {
                out.write(line);
                out.put('\n');
            }
            continue;
        }

        const std::string_view reference = parse_tagger_multi_line(line, lineno, opt, labels, model, cls);
        const int best = cls.best();

        // A model without labels has no best label: naming it throws quark_error.
        bool write = opt.output_mode == output_all;
        if (opt.output_mode == output_false)
            write = labels.to_item(best) != reference;
        if (write) {
            if (!with_all) {
                if (with_reference) {
                    out.write(reference);
                    out.put(opt.token_separator);
                }
                out.write(labels.to_item(best));
                write_value(best);
                out.put('\n');
            } else {
                out.write("@boi\n");
                for (int l = 0; l < num_labels; ++l) {
                    const std::string& name = labels.to_item(l);
                    if (with_reference)
                        out.put(name == reference ? '+' : '-');
                    out.put(l == best ? '+' : '-');
                    out.write(name);
                    write_value(l);
                    out.put('\n');
                }
                out.write("@eoi\n");
            }
        }

        if (opt.test) {
            // A reference the model does not know is never counted in the
            // accuracy, however often it occurs; it counts as a reference for
            // precision and recall under an identifier of its own.
            int r = evaluation_labels.find(reference);
            if (r < 0) {
                r = evaluation_labels.find_or_insert(reference);
                pr.resize(evaluation_labels.size());
            }
            if (r < num_labels)
                acc.tally(best == r);
            // Without labels nothing is predicted, and the label list is empty.
            if (best >= 0)
                pr.tally(r, best);
        }
    }

    if (opt.test) {
        std::ostringstream summary;
        acc.output(summary);
        pr.output_micro(summary, positive_label_list);
        pr.output_macro(summary, positive_label_list);
        out.write(summary.str());
    }
    out.flush();
    return 0;
}

// Reads the rest of a multi-class model, then tags standard input (opt.is).
inline int tag_multi(option& opt, std::istream& model, line_end ends = line_end::lf)
{
    quark_base<std::string> labels;
    multi_weights weights;
    {
        weight_table keyed;
        read_multi_model(model, keyed, labels, opt.bias, ends);
        weights.build(keyed, labels);
    }
    return tag_multi_with(opt, weights, labels);
}

}  // namespace tavorine::tagger
