#pragma once
// Reads binary data: one instance per line, "+1"/"1"/"-1" with an optional
// weight, then features NAME or NAME:VALUE; "__BIAS__" is appended when the
// bias value is not 0.

#include <cstdint>
#include <regex>
#include <string_view>
#include <vector>

#include "common/invalid_data.h"
#include "common/tokenizer.h"
#include "data/dataset.h"
#include "data/line_reader.h"

namespace tavorine {

inline constexpr const char* bias_name = "__BIAS__";

// The attribute filter is a search, not a full match, of the name.
template <class Option>
bool filtered_out(const Option& opt, std::string_view name)
{
    return !opt.filter_string.empty() && !std::regex_search(name.begin(), name.end(), opt.filter);
}

// What a reader keeps from line to line so that a line allocates nothing.
template <class Element>
struct line_scratch {
    struct token {
        std::string_view name;
        double value;
        std::uint64_t hash;
    };
    std::vector<token> tokens;
    std::vector<Element> elements;
    value_cache values;
};

// Appends (identifier, value) for every feature token from `it` on. The
// names are hashed and their slots prefetched first, then looked up in line
// order, so identifiers are assigned in order of appearance as before.
template <class Quark, class Option, class Element>
void collect_features(Quark& names, tokenizer::iterator it, const tokenizer::iterator& end, const Option& opt,
                      line_scratch<Element>& scratch)
{
    auto& tokens = scratch.tokens;
    tokens.clear();
    for (; it != end; ++it) {
        if (it->empty())
            continue;
        // split_name_value, with the value through the cache.
        const std::string_view text = *it;
        const std::size_t pos = text.rfind(opt.value_separator);
        const std::string_view name = pos == std::string_view::npos ? text : text.substr(0, pos);
        if (filtered_out(opt, name))
            continue;
        const double value = pos == std::string_view::npos ? 1.0 : scratch.values.parse(text.substr(pos + 1));
        const std::uint64_t h = Quark::hash(name);
        names.prefetch_slot(h);
        tokens.push_back({name, value, h});
    }
    constexpr std::size_t ahead = 4;
    const std::size_t n = tokens.size();
    for (std::size_t k = 0; k < n; ++k) {
        if (k + ahead < n)
            names.prefetch_item(tokens[k + ahead].hash);
        scratch.elements.push_back({names.find_or_insert(tokens[k].name, tokens[k].hash), tokens[k].value});
    }
}

template <class Quark, class Instance, class Option>
void parse_binary_line(Quark& features, std::string_view line, Instance& inst, const Option& opt, long long lineno,
                       line_scratch<typename Instance::vector_type::element_type>& scratch)
{
    tokenizer tok(line, opt.token_separator);
    auto it = tok.begin();
    if (it == tok.end())
        throw invalid_data("no field found in the line", line, lineno);
    if (it->empty())
        throw invalid_data("an empty label found", line, lineno);
    auto [label, weight] = split_name_value(opt.value_separator, *it);
    if (label == "+1" || label == "1")
        inst.label = true;
    else if (label == "-1")
        inst.label = false;
    else
        throw invalid_data("a class label must be either '+1', '1', or '-1'", line, lineno);
    inst.weight = weight;

    scratch.elements.clear();
    collect_features(features, ++it, tok.end(), opt, scratch);
    if (opt.bias != 0)
        scratch.elements.push_back({features.find_or_insert(bias_name), opt.bias});
    inst.assign(scratch.elements.data(), scratch.elements.data() + scratch.elements.size());
}

template <class Quark, class Instance, class Option>
void parse_binary_line(Quark& features, std::string_view line, Instance& inst, const Option& opt, long long lineno)
{
    line_scratch<typename Instance::vector_type::element_type> scratch;
    parse_binary_line(features, line, inst, opt, lineno, scratch);
}

template <class Option, class Data>
void read_binary_stream(const Option& opt, line_reader& reader, Data& data, int group)
{
    if (opt.bias != 0) {
        if (data.features.find_or_insert(bias_name) != 0)
            throw invalid_data("A bias attribute could not obtain #0", "", 0);
        data.regularization_start = 1;
    }
    line_scratch<typename Data::instance_type::vector_type::element_type> scratch;
    std::string_view line;
    long long lineno = 0;  // an input may have more lines than an int counts
    while (reader.next(line)) {
        ++lineno;
        if (line.empty() || line[0] == '#')
            continue;
        auto& inst = data.new_instance();
        inst.group = group;
        parse_binary_line(data.features, line, inst, opt, lineno, scratch);
    }
}

}  // namespace tavorine
