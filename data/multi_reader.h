#pragma once
// Reads multi-class data: a label name (with an optional weight), then
// attributes NAME or NAME:VALUE; features arise from (attribute, label)
// pairs once every input has been read.

#include <climits>
#include <string_view>

#include "common/invalid_data.h"
#include "common/line_reader.h"
#include "common/tokenizer.h"
#include "data/dataset.h"
#include "data/feature_scan.h"

namespace tavorine {

template <class Quark1, class Quark2, class Instance, class Option>
void parse_multi_line(Quark1& attributes, Quark2& labels, std::string_view line, Instance& inst, const Option& opt,
                      long long lineno, line_scratch<typename Instance::vector_type::element_type>& scratch)
{
    const auto [field, rest] = split_label(line, opt.token_separator, lineno);
    auto [label, weight] = split_name_value(opt.value_separator, field);
    inst.label = labels.find_or_insert(label);
    assign_weight_and_features(inst, weight, attributes, rest, opt, line, lineno, scratch);
}

template <class Option, class Data>
void read_multi_stream(const Option& opt, line_reader& reader, Data& data, int group)
{
    reserve_bias(opt, data.attributes);
    line_scratch<typename Data::instance_type::vector_type::element_type> scratch;
    for_each_data_line(reader, [&](std::string_view line, long long lineno) {
        auto& inst = data.new_instance();
        inst.group = group;
        parse_multi_line(data.attributes, data.labels, line, inst, opt, lineno, scratch);
    });
}

template <class Option, class Data>
void finish_multi_dense(const Option& opt, Data& data)
{
    reserve_bias(opt, data.attributes);
    // Every attribute pairs with every label; the identifiers are ints.
    if (static_cast<long long>(data.attributes.size()) * data.labels.size() > INT_MAX)
        throw invalid_data("The number of attributes times the number of labels exceeds 2147483647", "", 0);
    if (opt.bias != 0)
        data.regularization_start = data.labels.size();
    data.generator.num_labels = data.labels.size();
    data.generator.num_attributes = data.attributes.size();
    data.positive_labels = positive_label_list(data.labels, opt.negative_labels);
}

template <class Option, class Data>
void finish_multi_sparse(const Option& opt, Data& data)
{
    reserve_bias(opt, data.attributes);
    auto& gen = data.generator;
    const int L = data.labels.size();
    if (opt.bias != 0) {
        gen.num_labels = L;
        gen.num_attributes = data.attributes.size();
        int last = -1;
        for (int l = 0; l < L; ++l)
            last = gen.regist(0, l);
        data.regularization_start = last + 1;
    }
    gen.num_labels = L;
    gen.num_attributes = data.attributes.size();
    // The pairs' slots are fetched a few elements ahead: the table outgrows
    // the caches, and registration is a chain of otherwise stalled look-ups.
    constexpr std::size_t ahead = 8;
    for (const auto& inst : data) {
        const std::size_t n = inst.size();
        const auto e = inst.begin();
        for (std::size_t k = 0; k < n && k < ahead; ++k)
            gen.pairs.prefetch({e[k].first, inst.label});
        for (std::size_t k = 0; k < n; ++k) {
            if (k + ahead < n)
                gen.pairs.prefetch({e[k + ahead].first, inst.label});
            gen.regist(e[k].first, inst.label);
        }
    }
    data.positive_labels = positive_label_list(data.labels, opt.negative_labels);
}

}  // namespace tavorine
