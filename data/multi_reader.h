#pragma once
// Reads multi-class data: a label name (with an optional weight), then
// attributes NAME or NAME:VALUE; features arise from (attribute, label)
// pairs once every input has been read.

#include <climits>
#include <string_view>
#include <vector>

#include "common/invalid_data.h"
#include "common/line_reader.h"
#include "common/tokenizer.h"
#include "data/binary_reader.h"
#include "data/dataset.h"

namespace tavorine {

template <class Quark1, class Quark2, class Instance, class Option>
void parse_multi_line(Quark1& attributes, Quark2& labels, std::string_view line, Instance& inst, const Option& opt,
                      long long lineno, line_scratch<typename Instance::vector_type::element_type>& scratch)
{
    tokenizer tok(line, opt.token_separator);
    auto it = tok.begin();
    if (it == tok.end())
        throw invalid_data("no field found in the line", line, lineno);
    if (it->empty())
        throw invalid_data("an empty label found", line, lineno);
    auto [label, weight] = split_name_value(opt.value_separator, *it);
    inst.label = labels.find_or_insert(label);
    inst.weight = weight;

    scratch.elements.clear();
    collect_features(attributes, it.rest(), opt, scratch);
    if (opt.bias != 0)
        scratch.elements.push_back({attributes.find_or_insert(bias_name), opt.bias});
    inst.assign(scratch.elements.data(), scratch.elements.data() + scratch.elements.size());
}

template <class Quark1, class Quark2, class Instance, class Option>
void parse_multi_line(Quark1& attributes, Quark2& labels, std::string_view line, Instance& inst, const Option& opt,
                      long long lineno)
{
    line_scratch<typename Instance::vector_type::element_type> scratch;
    parse_multi_line(attributes, labels, line, inst, opt, lineno, scratch);
}

template <class Option, class Data>
void read_multi_stream(const Option& opt, line_reader& reader, Data& data, int group)
{
    if (opt.bias != 0 && data.attributes.find_or_insert(bias_name) != 0)
        throw invalid_data("A bias attribute could not obtain #0", "", 0);
    line_scratch<typename Data::instance_type::vector_type::element_type> scratch;
    std::string_view line;
    long long lineno = 0;  // an input may have more lines than an int counts
    while (reader.next(line)) {
        ++lineno;
        if (line.empty() || line[0] == '#')
            continue;
        auto& inst = data.new_instance();
        inst.group = group;
        parse_multi_line(data.attributes, data.labels, line, inst, opt, lineno, scratch);
    }
}

template <class Option, class Data>
void check_bias_attribute(const Option& opt, Data& data)
{
    if (opt.bias != 0 && data.attributes.find_or_insert(bias_name) != 0)
        throw invalid_data("A bias attribute could not obtain #0", "", 0);
}

template <class Option, class Data>
void finish_multi_dense(const Option& opt, Data& data)
{
    check_bias_attribute(opt, data);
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
    check_bias_attribute(opt, data);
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
