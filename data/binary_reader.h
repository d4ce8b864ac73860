/*
 * Turns each data line into one labelled, weighted instance of a two-class data set.
 * read_binary_stream prepares the data once, then adds an instance per line and has
 * parse_binary_line fill it. Feature names from all lines go into the one set in data.features.
 */
#pragma once
// Reads binary data: one instance per line, "+1"/"1"/"-1" with an optional
// weight, then features NAME or NAME:VALUE; "__BIAS__" is appended when the
// bias value is not 0.

#include <string_view>

#include "common/invalid_data.h"
#include "common/line_reader.h"
#include "common/tokenizer.h"
#include "data/dataset.h"
#include "data/feature_scan.h"

namespace tavorine {

template <class Quark, class Instance, class Option>
void parse_binary_line(Quark& features, std::string_view line, Instance& inst, const Option& opt, long long lineno,
                       line_scratch<typename Instance::vector_type::element_type>& scratch)
{
    const auto [field, rest] = split_label(line, opt.token_separator, lineno);
    // The split is at the last value separator: with ':' "+1:2.5" gives label "+1" and weight 2.5,
    // while a bare "-1" gets weight 1.
    auto [label, weight] = split_name_value(opt.value_separator, field);
    // Labels are compared as text, so "1.0" or "0" is rejected.
    if (label == "+1" || label == "1")
        inst.label = true;
    else if (label == "-1")
        inst.label = false;
    else
        throw invalid_data("a class label must be either '+1', '1', or '-1'", line, lineno);
    assign_weight_and_features(inst, weight, features, rest, opt, line, lineno, scratch);
}

// What every input begins with.
template <class Option, class Data>
void start_binary_stream(const Option& opt, Data& data)
{
    reserve_bias(opt, data.features);
    // A fixed value, so repeating this for a further input changes nothing.
    if (opt.bias != 0)
        data.regularization_start = 1;
}

template <class Option, class Data>
void read_binary_stream(const Option& opt, line_reader& reader, Data& data, int group)
{
    start_binary_stream(opt, data);
    // Shared by all lines of the stream, so its storage can be reused.
    line_scratch<typename Data::instance_type::vector_type::element_type> scratch;
    for_each_data_line(reader, [&](std::string_view line, long long lineno) {
        auto& inst = data.new_instance();
        inst.group = group;
        parse_binary_line(data.features, line, inst, opt, lineno, scratch);
    });
}

}  // namespace tavorine
