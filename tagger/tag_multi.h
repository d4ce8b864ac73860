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
#include "common/thread_pool.h"
#include "common/quark.h"
#include "common/tokenizer.h"
#include "tagger/input.h"
#include "tagger/load_multi.h"
#include "tagger/multi_weights.h"
#include "tagger/option.h"
#include "tagger/output.h"
#include "tagger/tag_data.h"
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

// What a tagged instance gives the evaluation: the model's identifier of the
// reference (-1 for one it does not know, then the name, a view into the
// line) and the best label.
struct multi_result {
    int reference;
    int best;
    std::string_view name;
};

// Tags the lines of a data set; Model is keyed_multi_weights or multi_weights.
template <class Model>
class multi_tagging {
public:
    using result = multi_result;
    using state = classify::linear_multi_logistic<Model>;

    multi_tagging(const option& opt, const Model& model, const quark_base<std::string>& labels)
        : opt_(opt), c_(opt), model_(model), labels_(labels)
    {
    }

    state make_state() const { return state(model_); }
    static bool ends_block(std::string_view) { return true; }

    template <class Sink>
    void line(state& cls, output_writer& out, std::string_view line, std::int64_t lineno, Sink&& sink) const
    {
        if (echo_comment(out, c_, line))
            return;

        const std::string_view reference = parse_tagger_multi_line(line, lineno, opt_, labels_, model_, cls);
        const int best = cls.best();

        // A model without labels has no best label: naming it throws quark_error.
        if (c_.writes([&] { return labels_.to_item(best) != reference; })) {
            if (!c_.all_labels) {
                write_prediction(out, c_, reference, labels_.to_item(best), cls, best);
            } else {
                out.write("@boi\n");
                for (int l = 0; l < labels_.size(); ++l) {
                    const std::string& name = labels_.to_item(l);
                    write_listed(out, c_, [&] { return name == reference; }, l == best, name, cls, l);
                }
                out.write("@eoi\n");
            }
        }
        if (c_.evaluate)
            sink(result{labels_.find(reference), best, reference});
    }

private:
    const option& opt_;
    const output_choice c_;
    const Model& model_;
    const quark_base<std::string>& labels_;
};

class multi_evaluation {
public:
    multi_evaluation(const option& opt, const quark_base<std::string>& labels)
        : c_(opt), num_labels_(labels.size()), pr_(labels.size()), matrix_(c_.confusion ? labels.size() : 0),
          evaluation_labels_(labels)
    {
        if (c_.evaluate)
            for (int l = 0; l < num_labels_; ++l)
                if (!opt.negative_labels.count(labels.to_item(l)))
                    positive_label_list_.push_back(l);
    }

    void tally(const multi_result& result)
    {
        // A reference the model does not know is never counted in the
        // accuracy, however often it occurs; it counts as a reference for
        // precision and recall under an identifier of its own.
        int r = result.reference;
        if (r < 0) {
            r = evaluation_labels_.find(result.name);
            if (r < 0) {
                r = evaluation_labels_.find_or_insert(result.name);
                pr_.resize(evaluation_labels_.size());
                if (c_.confusion)
                    matrix_.resize(evaluation_labels_.size());
            }
        }
        const int best = result.best;
        if (r < num_labels_)
            acc_.tally(best == r);
        // Without labels nothing is predicted, and the label list is empty.
        if (best >= 0) {
            pr_.tally(r, best);
            if (c_.confusion)
                matrix_.tally(r, best);
        }
    }

    void output(std::ostream& os) const
    {
        acc_.output(os);
        pr_.output_micro(os, positive_label_list_);
        pr_.output_macro(os, positive_label_list_);
        // The model's labels in its order, then references it does not know.
        if (c_.confusion) {
            std::vector<int> ids;
            std::vector<std::string_view> names;
            for (int l = 0; l < evaluation_labels_.size(); ++l) {
                ids.push_back(l);
                names.push_back(evaluation_labels_.to_item(l));
            }
            output_per_label(os, pr_, matrix_, ids, names);
        }
    }

private:
    output_choice c_;
    int num_labels_;
    std::vector<int> positive_label_list_;
    accuracy acc_;
    precall pr_;
    confusion_matrix matrix_;
    quark_base<std::string> evaluation_labels_;
};

template <class Model, class... Input>
int tag_multi_with(option& opt, const Model& model, const quark_base<std::string>& labels, thread_pool& pool,
                   Input&... input)
{
    const multi_tagging<Model> tagging(opt, model, labels);
    multi_evaluation evaluation(opt, labels);
    return tag_data(opt, pool, tagging, evaluation, input...);
}

// Reads the rest of a multi-class model, then tags the data (opt.files or
// opt.is), whose first blocks are read meanwhile.
inline int tag_multi(option& opt, std::istream& model, thread_pool& pool, line_end ends = line_end::lf)
{
    auto input = input_of<multi_tagging<multi_weights>>(opt, pool);
    input.read_early(opt);
    quark_base<std::string> labels;
    multi_weights weights;
    load_multi_model(model, ends, weights, labels, opt.bias, pool, opt.model, chunking_of(opt));
    return tag_multi_with(opt, weights, labels, pool, input);
}

}  // namespace tavorine::tagger
