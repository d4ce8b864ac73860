#pragma once
// Reads candidate data: blocks opened by "@boi" (optionally "@boi:WEIGHT"),
// one line per candidate ('+' marks the true one), checked by "@eoi"; an
// "@unregularize" line before the first block exempts features from
// regularisation.

#include <string_view>
#include <vector>

#include "common/invalid_data.h"
#include "common/line_reader.h"
#include "common/tokenizer.h"
#include "data/binary_reader.h"
#include "data/dataset.h"

namespace tavorine {

inline constexpr const char* no_true_candidate = "No true candidate exists in the current instance";

template <class Instance, class Quark, class Option>
void parse_candidate_line(std::string_view line, Instance& inst, Quark& features, const Option& opt, long long lineno,
                          std::vector<typename Instance::vector_type::element_type>& scratch)
{
    tokenizer tok(line, opt.token_separator);
    auto it = tok.begin();
    if (it == tok.end())
        throw invalid_data("no field found in the line", line, lineno);
    if (it->empty())
        throw invalid_data("an empty label found", line, lineno);
    const char sign = (*it)[0];
    if (sign != '+' && sign != '-')
        throw invalid_data("a class label must begins with '+' or '-'", line, lineno);

    scratch.clear();
    for (++it; it != tok.end(); ++it) {
        if (it->empty())
            continue;
        auto [name, value] = split_name_value(opt.value_separator, *it);
        if (filtered_out(opt, name))
            continue;
        scratch.push_back({features.find_or_insert(name), value});
    }
    auto& cand = inst.new_candidate();
    cand.assign(scratch.data(), scratch.data() + scratch.size());
    if (sign == '+')
        inst.truth = static_cast<int>(inst.candidates.size()) - 1;
}

template <class Instance, class Quark, class Option>
void parse_candidate_line(std::string_view line, Instance& inst, Quark& features, const Option& opt, long long lineno)
{
    std::vector<typename Instance::vector_type::element_type> scratch;
    parse_candidate_line(line, inst, features, opt, lineno, scratch);
}

template <class Data, class Option>
void read_candidate_stream(line_reader& reader, Data& data, const Option& opt, int group)
{
    std::vector<typename Data::instance_type::vector_type::element_type> scratch;
    std::string_view line;
    long long lineno = 0;  // an input may have more lines than an int counts
    while (reader.next(line)) {
        ++lineno;
        if (line.empty() || line[0] == '#')
            continue;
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
    if (!data.empty() && data.instances.back().truth == -1)
        throw invalid_data(no_true_candidate, "", lineno);
}

template <class Data, class Option>
void finish_candidate(Data& data, const Option& opt)
{
    data.positive_labels = positive_label_list(data.labels, opt.negative_labels);
}

}  // namespace tavorine
