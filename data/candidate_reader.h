#pragma once
// Reads candidate data: blocks opened by "@boi" (optionally "@boi:WEIGHT"),
// one line per candidate ('+' marks the true one), checked by "@eoi"; an
// "@unregularize" line before the first block exempts features from
// regularisation.

#include <string>
#include <string_view>

#include "common/invalid_data.h"
#include "common/line_reader.h"
#include "common/tokenizer.h"
#include "data/dataset.h"
#include "data/feature_scan.h"

namespace tavorine {

inline constexpr const char* no_true_candidate = "No true candidate exists in the current instance";

template <class Instance, class Quark, class Option>
void parse_candidate_line(std::string_view line, Instance& inst, Quark& features, const Option& opt, long long lineno,
                          line_scratch<typename Instance::vector_type::element_type>& scratch)
{
    const auto [label, rest] = split_label(line, opt.token_separator, lineno);
    const char sign = label[0];
    if (sign != '+' && sign != '-')
        throw invalid_data("a class label must begins with '+' or '-'", line, lineno);

    scratch.elements.clear();
    collect_features(features, rest, opt, scratch);
    check_finite_values(scratch, line, lineno);
    auto& cand = inst.new_candidate();
    cand.assign(scratch.elements.data(), scratch.elements.data() + scratch.elements.size());
    if (sign == '+')
        inst.truth = static_cast<int>(inst.candidates.size()) - 1;
}

// What a process that reads one share of a file learns for the checks that
// span shares: the share's first line, its @unregularize lines, and whether
// its last instance still waits for a true candidate when the file goes on.
struct candidate_share_notes {
    bool file_goes_on = false;  // set by the caller: no check at the end of the share
    char first = 0;             // first line that is not a comment: 'b' @boi, 'u' @unregularize, 'c' other
    long long first_lineno = 0;
    std::string first_text;
    long long unregularize_lineno = 0;  // the first @unregularize line
    std::string unregularize_text;
    int unregularize_names = -1;  // the feature count after the last one
    bool open_tail = false;
};

// Whether a line opens an instance: it splits at its last value separator
// into exactly "@boi" and the weight.
template <class Option>
bool opens_instance(const Option& opt, std::string_view line)
{
    return line.substr(0, 4) == "@boi" && split_name_value_name(opt.value_separator, line) == "@boi";
}

// One line of candidate data that is neither empty nor a comment.
template <class Data, class Option>
void read_candidate_line(Data& data, std::string_view line, long long lineno, const Option& opt, int group,
                         line_scratch<typename Data::instance_type::vector_type::element_type>& scratch)
{
    if (line.substr(0, 13) == "@unregularize") {
        if (!data.empty())
            throw invalid_data("Declarative @unregularize must precede an instance", line, lineno);
        tokenizer tok(line, opt.token_separator);
        auto it = tok.begin();
        for (++it; it != tok.end(); ++it)
            data.features.find_or_insert(*it);
        data.regularization_start = data.features.size();
    } else if (line.substr(0, 4) == "@boi") {
        auto [name, weight] = split_name_value(opt.value_separator, line);
        if (name == "@boi") {
            check_finite_weight(weight, line, lineno);
            // An instance without a true candidate must never reach a trainer.
            if (!data.empty() && data.instances.back().truth == -1)
                throw invalid_data(no_true_candidate, line, lineno);
            auto& inst = data.new_instance();
            inst.weight = weight;
            inst.group = group;
        }
    } else if (line == "@eoi") {
        if (data.empty())
            throw invalid_data("Declarative @eoi found before a declarative @boi", line, lineno);
        if (data.instances.back().truth == -1)
            throw invalid_data(no_true_candidate, line, lineno);
    } else {
        if (data.empty())
            throw invalid_data("A candidate line found before a declarative @boi", line, lineno);
        parse_candidate_line(line, data.instances.back(), data.features, opt, lineno, scratch);
    }
}

template <class Data, class Option>
void read_candidate_stream(line_reader& reader, Data& data, const Option& opt, int group,
                           candidate_share_notes* notes = nullptr)
{
    line_scratch<typename Data::instance_type::vector_type::element_type> scratch;
    const std::size_t instances_before = data.size();
    const long long lines = for_each_data_line(reader, [&](std::string_view line, long long lineno) {
        const bool unregularize = line.substr(0, 13) == "@unregularize";
        if (notes && notes->first == 0) {
            notes->first = unregularize                                                  ? 'u'
                           : split_name_value_name(opt.value_separator, line) == "@boi" ? 'b'
                                                                                        : 'c';
            notes->first_lineno = lineno;
            notes->first_text.assign(line);
        }
        if (notes && unregularize && notes->unregularize_lineno == 0) {
            notes->unregularize_lineno = lineno;
            notes->unregularize_text.assign(line);
        }
        read_candidate_line(data, line, lineno, opt, group, scratch);
        if (notes && unregularize)
            notes->unregularize_names = data.features.size();
    });
    if (notes && notes->file_goes_on) {
        notes->open_tail = data.size() > instances_before && data.instances.back().truth == -1;
        return;
    }
    if (!data.empty() && data.instances.back().truth == -1)
        throw invalid_data(no_true_candidate, "", lines);
}

template <class Data, class Option>
void finish_candidate(Data& data, const Option& opt)
{
    data.positive_labels = positive_label_list(data.labels, opt.negative_labels);
}

}  // namespace tavorine
