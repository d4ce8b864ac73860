#pragma once
// Tagging with a multi-class model (dense or sparse alike): every label of the
// model is scored, the best one predicted.

#include <cmath>
#include <cstdint>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

#include "classify/linear_multi.h"
#include "common/bias_name.h"
#include "common/confusion.h"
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
        // A score of nan or inf tells nothing about the line.
        if (!std::isfinite(value))
            throw invalid_data("a feature value must be a finite number", line, lineno);
        model.add(cls, attribute, value);
    }
    model.add(cls, bias_name, opt.bias);
    cls.normalize();
    return reference;
}

template <class Model>
int tag_multi_with(option& opt, const Model& model, const quark_base<std::string>& labels)
{
    const int num_labels = labels.size();
    classify::linear_multi_logistic<Model> cls(model);
    const output_choice c(opt);

    std::vector<int> positive_label_list;
    if (c.evaluate)
        for (int l = 0; l < num_labels; ++l)
            if (!opt.negative_labels.count(labels.to_item(l)))
                positive_label_list.push_back(l);
    accuracy acc;
    precall pr(num_labels);
    confusion_matrix matrix(c.confusion ? num_labels : 0);
    quark_base<std::string> evaluation_labels = labels;

    output_writer out(opt.os);
    data_input in(opt);

    std::string_view line;
    std::int64_t lineno = 0;
    // A data error names the file of its line.
    while (in.next(line, lineno)) try {
        if (echo_comment(out, c, line))
            continue;

        const std::string_view reference = parse_tagger_multi_line(line, lineno, opt, labels, model, cls);
        const int best = cls.best();

        // A model without labels has no best label: naming it throws quark_error.
        if (c.writes([&] { return labels.to_item(best) != reference; })) {
            if (!c.all_labels) {
                write_prediction(out, c, reference, labels.to_item(best), cls, best);
            } else {
                out.write("@boi\n");
                for (int l = 0; l < num_labels; ++l) {
                    const std::string& name = labels.to_item(l);
                    write_listed(out, c, [&] { return name == reference; }, l == best, name, cls, l);
                }
                out.write("@eoi\n");
            }
        }

        if (c.evaluate) {
            // A reference the model does not know is never counted in the
            // accuracy, however often it occurs; it counts as a reference for
            // precision and recall under an identifier of its own.
            int r = evaluation_labels.find(reference);
            if (r < 0) {
                r = evaluation_labels.find_or_insert(reference);
                pr.resize(evaluation_labels.size());
                if (c.confusion)
                    matrix.resize(evaluation_labels.size());
            }
            if (r < num_labels)
                acc.tally(best == r);
            // Without labels nothing is predicted, and the label list is empty.
            if (best >= 0) {
                pr.tally(r, best);
                if (c.confusion)
                    matrix.tally(r, best);
            }
        }
    } catch (invalid_data& e) {
        in.name_source(e);
        throw;
    }

    return finish_output(out, c, [&](std::ostream& os) {
        acc.output(os);
        pr.output_micro(os, positive_label_list);
        pr.output_macro(os, positive_label_list);
        // The model's labels in its order, then references it does not know.
        if (c.confusion) {
            std::vector<int> ids;
            std::vector<std::string_view> names;
            for (int l = 0; l < evaluation_labels.size(); ++l) {
                ids.push_back(l);
                names.push_back(evaluation_labels.to_item(l));
            }
            output_per_label(os, pr, matrix, ids, names);
        }
    });
}

// Reads the rest of a multi-class model, then tags the data (opt.files or opt.is).
inline int tag_multi(option& opt, std::istream& model, line_end ends = line_end::lf)
{
    quark_base<std::string> labels;
    multi_weights weights;
    {
        weight_table keyed;
        read_multi_model(model, keyed, labels, opt.bias, ends, opt.model);
        weights.build(keyed, labels);
    }
    return tag_multi_with(opt, weights, labels);
}

}  // namespace tavorine::tagger
