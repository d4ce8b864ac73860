#pragma once
// What the three readers share: the walk over an input's data lines, the
// checks on a line's first field (the label), and the scan of the feature
// tokens NAME or NAME:VALUE after it into (identifier, value) elements.
// Identifiers are assigned in order of appearance; a line allocates nothing
// once the scratch has grown to the longest line.

#include <cmath>
#include <cstdint>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <string_view>
#include <utility>
#include <vector>

#include "common/bias_name.h"
#include "common/invalid_data.h"
#include "common/line_reader.h"
#include "common/number.h"
#include "data/attribute_filter.h"

namespace tavorine {

// Calls f(line, lineno) for every line of `reader` that is neither empty nor
// a comment ('#' first); lineno counts every line read. Returns that count.
template <class F>
long long for_each_data_line(line_reader& reader, F&& f)
{
    std::string_view line;
    long long lineno = 0;  // an input may have more lines than an int counts
    while (reader.next(line)) {
        ++lineno;
        if (line.empty() || line[0] == '#')
            continue;
        f(line, lineno);
    }
    return lineno;
}

// A data line's first field (up to the first `sep`) and the text after its
// separator. The field is the label and must not be empty.
inline std::pair<std::string_view, std::string_view> split_label(std::string_view line, char sep, long long lineno)
{
    if (line.empty())
        throw invalid_data("no field found in the line", line, lineno);
    const std::size_t stop = line.find(sep);
    if (stop == 0)
        throw invalid_data("an empty label found", line, lineno);
    if (stop == std::string_view::npos)
        return {line, std::string_view()};
    return {line.substr(0, stop), line.substr(stop + 1)};
}

// The identifiers of recent short names of one quark: numeric data names a
// few hundred features ("p96", "123") millions of times, and a hit costs a
// load and a compare instead of a hash, a probe of the table and a compare
// of the bytes. Keyed as value_cache is.
class name_cache {
public:
    // Forgets the names of another quark than the one given last.
    void serve(const void* quark)
    {
        if (quark_ != quark && quark_)
            for (entry& e : entries_)
                e = entry{};
        quark_ = quark;
    }
    // The identifier of the name of `key`, or -1.
    int find(std::uint64_t key) const
    {
        const entry& e = entries_[slot(key)];
        return e.key == key ? e.id : -1;
    }
    void remember(std::uint64_t key, int id) { entries_[slot(key)] = {key, id}; }

private:
    static constexpr int bits = 12;
    static std::size_t slot(std::uint64_t key) { return (key * 0x9e3779b97f4a7c15ull) >> (64 - bits); }
    struct entry {
        std::uint64_t key = 0;
        int id = -1;
    };
    entry entries_[1 << bits];
    const void* quark_ = nullptr;
};

// What a reader keeps from line to line so that a line allocates nothing.
template <class Element>
struct line_scratch {
    struct token {
        std::string_view name;
        double value;
        std::uint64_t hash;  // of a name not found in `names`
        std::uint64_t key;   // its short_text_key, or 0
        int id;              // the name's identifier when `names` knew it, or -1
    };
    std::vector<token> tokens;
    std::vector<Element> elements;
    bool finite = true;  // every value that the last collect_features appended
    value_cache values;
    name_cache names;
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
// after its label; empty tokens and names the filter rejects are skipped, a
// token without a value separator has the value 1. One forward scan finds
// each token's end and its last value separator. The names that the cache
// does not know are hashed and their slots prefetched first, then looked up
// in line order, so identifiers are assigned in order of appearance.
template <class Quark, class Option, class Element>
void collect_features(Quark& names, std::string_view rest, const Option& opt, line_scratch<Element>& scratch)
{
    auto& tokens = scratch.tokens;
    tokens.clear();
    name_cache& cache = scratch.names;
    cache.serve(&names);
    bool finite = true;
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
        finite &= std::isfinite(value);
        std::uint64_t key = 0;
        if (short_text_key(name, key)) {
            if (const int id = cache.find(key); id >= 0) {
                tokens.push_back({name, value, 0, key, id});
                continue;
            }
        }
        const std::uint64_t h = Quark::hash(name);
        names.prefetch_slot(name, h);
        tokens.push_back({name, value, h, key, -1});
    }
    scratch.finite = finite;
    // The names that the look-ups compare, once the first slots have come:
    // their misses overlap one another rather than each look-up's work.
    for (const auto& t : tokens)
        if (t.id < 0)
            names.prefetch_item(t.name, t.hash);
    for (std::size_t k = 0; k < tokens.size(); ++k) {
        const auto& t = tokens[k];
        int id = t.id;
        if (id < 0) {
            id = names.find_or_insert(t.name, t.hash);
            if (t.key != 0)
                cache.remember(t.key, id);
        }
        scratch.elements.push_back({id, t.value});
    }
}

// nan and inf would spread into every weight they touch: a feature value or
// an instance weight that is not finite is invalid data, like a malformed line.
// The values are those of the line's collect_features.
template <class Element>
void check_finite_values(const line_scratch<Element>& scratch, std::string_view line, long long lineno)
{
    if (!scratch.finite)
        throw invalid_data("a feature value must be a finite number", line, lineno);
}

inline void check_finite_weight(double weight, std::string_view line, long long lineno)
{
    if (!std::isfinite(weight))
        throw invalid_data("an instance weight must be a finite number", line, lineno);
}

// With a bias value the bias feature is named before any data, so that it
// has identifier 0.
template <class Option, class Quark>
void reserve_bias(const Option& opt, Quark& names)
{
    if (opt.bias != 0 && names.find_or_insert(bias_name) != 0)
        throw invalid_data("A bias attribute could not obtain #0", "", 0);
}

// The bias feature ends every instance of the binary and multi-class tasks.
template <class Option, class Quark, class Element>
void append_bias(const Option& opt, Quark& names, line_scratch<Element>& scratch)
{
    if (opt.bias != 0)
        scratch.elements.push_back({names.find_or_insert(bias_name), opt.bias});
}

// The rest of a binary or multi-class line once its label is read: the
// instance weight, the features of `rest` and the bias, checked.
template <class Instance, class Quark, class Option>
void assign_weight_and_features(Instance& inst, double weight, Quark& names, std::string_view rest, const Option& opt,
                                std::string_view line, long long lineno,
                                line_scratch<typename Instance::vector_type::element_type>& scratch)
{
    check_finite_weight(weight, line, lineno);
    inst.weight = weight;

    scratch.elements.clear();
    collect_features(names, rest, opt, scratch);
    check_finite_values(scratch, line, lineno);
    append_bias(opt, names, scratch);
    inst.assign(scratch.elements.data(), scratch.elements.data() + scratch.elements.size());
}

}  // namespace tavorine
