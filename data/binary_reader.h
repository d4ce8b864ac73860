#pragma once
// Reads binary data: one instance per line, "+1"/"1"/"-1" with an optional
// weight, then features NAME or NAME:VALUE; "__BIAS__" is appended when the
// bias value is not 0.

#include <cstdint>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <regex>
#include <string_view>
#include <vector>

#include "common/invalid_data.h"
#include "common/line_reader.h"
#include "common/tokenizer.h"
#include "data/dataset.h"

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

// The end of the token at p (the first `sep`, or `end`); `last` becomes the
// last `vsep` before it, if any. Sixteen bytes a step while they lie inside
// the text, then byte by byte.
inline const char* find_token_end(const char* p, const char* end, char sep, char vsep, const char*& last)
{
#ifdef __SSE2__
    const __m128i s = _mm_set1_epi8(sep);
    const __m128i v = _mm_set1_epi8(vsep);
    while (end - p >= 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const unsigned ms = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, s)));
        unsigned mv = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, v)));
        if (ms != 0) {
            const int stop = __builtin_ctz(ms);
            mv &= (1u << stop) - 1;
            if (mv != 0)
                last = p + (31 - __builtin_clz(mv));
            return p + stop;
        }
        if (mv != 0)
            last = p + (31 - __builtin_clz(mv));
        p += 16;
    }
#endif
    for (; p < end && *p != sep; ++p)
        if (*p == vsep)
            last = p;
    return p;
}

// Appends (identifier, value) for every feature token of `rest`, the line
// after its label. One forward scan finds each token's end and its last value
// separator. The names are hashed and their slots prefetched first, then
// looked up in line order, so identifiers are assigned in order of appearance.
template <class Quark, class Option, class Element>
void collect_features(Quark& names, std::string_view rest, const Option& opt, line_scratch<Element>& scratch)
{
    auto& tokens = scratch.tokens;
    tokens.clear();
    const char sep = opt.token_separator;
    const char vsep = opt.value_separator;
    const char* p = rest.data();
    const char* const end = p + rest.size();
    while (p < end) {
        const char* const start = p;
        const char* last = nullptr;
        p = find_token_end(p, end, sep, vsep, last);
        const char* const stop = p++;
        if (stop == start)
            continue;
        const std::string_view name(start, static_cast<std::size_t>((last ? last : stop) - start));
        if (filtered_out(opt, name))
            continue;
        const double value =
            last ? scratch.values.parse(std::string_view(last + 1, static_cast<std::size_t>(stop - last - 1))) : 1.0;
        const std::uint64_t h = Quark::hash(name);
        names.prefetch_slot(h);
        tokens.push_back({name, value, h});
    }
    const std::size_t n = tokens.size();
    constexpr std::size_t ahead = 4;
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
    collect_features(features, it.rest(), opt, scratch);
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
