#pragma once
// Loads a multi-class model straight into the split form of multi_weights,
// on the threads of a pool: each block of the model text is cut into chunks
// that threads parse side by side, each numbering the attributes it meets;
// the calling thread then merges the chunks in file order (labels, bias,
// attribute numbers) and the threads renumber their weights.
//
// A weight line "WEIGHT TAB ATTRIBUTE TAB LABEL" whose label is declared
// before the block it stands in (the writer declares every label first) is
// split as it is read. Any other weight line (its label declared later, or
// names holding TABs, which split in several ways) is kept whole and split
// at the end, when every label is known, as read_multi_model would split it.
// The lines, their lenient numbers, the first weight of a repeated key and
// the errors are those of read_multi_model (common/model_reader.h).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <istream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/hash.h"
#include "common/model_reader.h"
#include "common/quark.h"
#include "common/thread_pool.h"
#include "tagger/load_keyed.h"
#include "tagger/model_text.h"
#include "tagger/multi_weights.h"
#include "tagger/weight_table.h"

namespace tavorine::tagger {

inline void load_multi_model(std::istream& is, line_end ends, multi_weights& weights,
                             quark_base<std::string>& labels, double& bias, thread_pool& pool,
                             std::string_view source, model_chunking cut = {})
{
    using entry = multi_weights::entry;
    struct chunk {
        string_table<std::uint32_t> attributes;  // numbered within the chunk
        std::vector<std::string_view> attribute_names;
        std::vector<std::uint64_t> attribute_hashes;
        std::vector<std::vector<std::uint32_t>> by_shard;  // the chunk's attributes of each shard
        std::vector<entry> entries;
        std::vector<std::pair<std::size_t, std::string_view>> whole;  // (line index, line)
        std::vector<std::string_view> declared;                        // "@label" names
        std::size_t lines = 0;
        bool has_bias = false;
        double bias = 0.0;
        detail::bad_model_line bad;
        std::vector<std::uint32_t> renumber;  // chunk's attribute number -> the model's
        std::size_t offset = 0;               // of its entries in the model's
    };
    struct whole_line {
        long long lineno;
        std::string line;
    };
    const auto parts = static_cast<std::size_t>(pool.size());
    std::vector<chunk> chunks(parts);
    // Attributes are numbered within their shard: number i of shard s is
    // i * shards + s, so the threads number their shards side by side.
    multi_weights::attribute_table attributes(static_cast<int>(parts));
    const std::size_t shards = parts;
    std::vector<entry> entries;
    std::vector<whole_line> kept;
    long long first_lineno = 2;  // the header is line 1

    // Whether the line is a declarative; then it is taken.
    auto declarative = [&](std::string_view line, long long lineno, double& to_bias, bool& has_bias,
                           auto&& declare) {
        if (line.empty() || line[0] != '@')
            return false;
        if (line.substr(0, bias_prefix.size()) == bias_prefix) {
            to_bias = tavorine::detail::parse_bias(line, lineno, source);
            has_bias = true;
            return true;
        }
        if (line.substr(0, label_prefix.size()) == label_prefix) {
            declare(line.substr(label_prefix.size()));
            return true;
        }
        return false;
    };

    auto declare = [&](std::string_view name) { labels.find_or_insert(name); };
    auto number_in = [&](std::size_t s, std::string_view attribute, std::uint64_t h) {
        string_table<multi_weights::row>& table = attributes.shard(s);
        auto [stored, fresh] = table.insert(attribute, h, multi_weights::row{table.size() * shards + s, 0});
        return static_cast<std::uint32_t>(stored->begin);
    };
    auto number_of = [&](std::string_view attribute) {
        const std::uint64_t h = hash_bytes(attribute);
        return number_in(attributes.shard_of(h), attribute, h);
    };

    auto same_text = [](std::string_view a, std::string_view b) {
        return a.size() == b.size() && tavorine::detail::same_bytes(a.data(), b.data(), a.size());
    };

    // One thread numbers the attributes as the model does and keeps the
    // weights in the model's list right away. It numbers a few new
    // attributes at a time, so that the cache misses of their slots
    // overlap; their entries are given the numbers then.
    const bool alone = parts == 1;
    struct new_attribute {
        std::string_view name;
        std::uint64_t hash;
        std::size_t first_entry;
    };
    constexpr std::size_t batch = 16;
    new_attribute pending[batch];
    std::size_t num_pending = 0;
    auto number_pending = [&] {
        for (std::size_t i = 0; i < num_pending; ++i) {
            const std::uint32_t number = number_in(0, pending[i].name, pending[i].hash);
            const std::size_t stop = i + 1 < num_pending ? pending[i + 1].first_entry : entries.size();
            for (std::size_t e = pending[i].first_entry; e < stop; ++e)
                entries[e].attribute = number;
        }
        num_pending = 0;
    };
    auto parse = [&](int k, std::string_view text) {
        chunk& c = chunks[static_cast<std::size_t>(k)];
        c.attributes.clear();
        c.attribute_names.clear();
        c.attribute_hashes.clear();
        c.by_shard.resize(shards);
        for (auto& b : c.by_shard)
            b.clear();
        c.entries.clear();
        c.whole.clear();
        c.declared.clear();
        c.lines = 0;
        c.has_bias = false;
        c.bad = {};
        std::vector<entry>& to = alone ? entries : c.entries;
        if (alone && entries.empty()) {
            const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
            tavorine::detail::reserve_on_huge_pages(entries, detail::expected_lines(cut, text, lines));
        }
        std::string_view last_attribute;
        std::uint32_t last_number = 0;
        bool have_last = false;
        int predicted = 0;  // the label after the last one, as the writer orders them
        auto declare_later = [&](std::string_view name) { c.declared.push_back(name); };
        for_each_line(text, ends, [&](std::string_view line) {
            try {
                if (!declarative(line, 0, c.bias, c.has_bias, declare_later)) {
                    const tavorine::detail::weight_line w = tavorine::detail::parse_weight_line(line, 0, source);
                    // The attribute of the line before, which holds no TAB, ends at the first TAB.
                    const bool same_attribute = have_last && w.key.size() > last_attribute.size() &&
                                                w.key[last_attribute.size()] == '\t' &&
                                                same_text(w.key.substr(0, last_attribute.size()), last_attribute);
                    const std::size_t tab = same_attribute ? last_attribute.size() : w.key.find('\t');
                    int label = -1;
                    if (tab != std::string_view::npos) {
                        const std::string_view name(w.key.data() + tab + 1, w.key.size() - tab - 1);
                        if (std::find(name.begin(), name.end(), '\t') == name.end()) {
                            label = predicted < labels.size() && same_text(labels.to_item(predicted), name)
                                        ? predicted
                                        : labels.find(name);
                            predicted = label + 1;
                        }
                    }
                    if (label < 0) {
                        c.whole.emplace_back(c.lines, line);
                    } else {
                        // The lines of an attribute mostly follow one another.
                        const std::string_view attribute(w.key.data(), tab);
                        if (!same_attribute) {
                            if (alone) {
                                if (num_pending == batch)
                                    number_pending();
                                const std::uint64_t h = hash_bytes(attribute);
                                attributes.shard(0).prefetch(h);
                                pending[num_pending++] = {attribute, h, entries.size()};
                            } else {
                                const auto next = static_cast<std::uint32_t>(c.attribute_names.size());
                                const std::uint64_t h = hash_bytes(attribute);
                                auto [number, fresh] = c.attributes.insert(attribute, h, next);
                                if (fresh) {
                                    c.attribute_names.push_back(attribute);
                                    c.attribute_hashes.push_back(h);
                                    c.by_shard[attributes.shard_of(h)].push_back(next);
                                }
                                last_number = *number;
                            }
                            last_attribute = attribute;
                            have_last = true;
                        }
                        to.push_back({last_number, label, w.weight});
                    }
                }
            } catch (const invalid_model&) {
                c.bad = {c.lines, line};
                return false;
            }
            ++c.lines;
            return true;
        });
        if (alone)
            number_pending();
    };

    bool first_block = true;
    auto merge = [&](const std::vector<std::string_view>& texts) {
        const std::size_t n = texts.size();
        std::size_t total = entries.size();
        for (std::size_t k = 0; k < n; ++k) {
            chunk& c = chunks[k];
            if (c.bad.found()) {
                // Parsed again with its number, it throws the error of one thread.
                const long long lineno = first_lineno + static_cast<long long>(c.bad.index);
                double b;
                bool has;
                if (!declarative(c.bad.line, lineno, b, has, declare))
                    tavorine::detail::parse_weight_line(c.bad.line, lineno, source);
            }
            for (std::string_view name : c.declared)
                declare(name);
            if (c.has_bias)
                bias = c.bias;
            c.renumber.resize(c.attribute_names.size());
            for (const auto& [index, line] : c.whole)
                kept.push_back({first_lineno + static_cast<long long>(index), std::string(line)});
            c.offset = total;
            total += c.entries.size();
            first_lineno += static_cast<long long>(c.lines);
        }
        // Each thread numbers the chunks' attributes of its shards, chunk after chunk.
        if (!alone)
            pool.run([&](int member) {
                for (auto s = static_cast<std::size_t>(member); s < shards; s += parts)
                    for (std::size_t k = 0; k < n; ++k) {
                        chunk& c = chunks[k];
                        for (std::uint32_t a : c.by_shard[s])
                            c.renumber[a] = number_in(s, c.attribute_names[a], c.attribute_hashes[a]);
                    }
            });
        if (first_block) {
            // The attributes of the whole file, judged from its first block.
            first_block = false;
            std::size_t block_bytes = 0;
            for (std::string_view t : texts)
                block_bytes += t.size();
            if (cut.file_bytes > block_bytes && block_bytes > 0)
                for (std::size_t s = 0; s < shards; ++s)
                    attributes.shard(s).reserve(static_cast<std::size_t>(
                        static_cast<double>(attributes.shard(s).size()) * static_cast<double>(cut.file_bytes) /
                        static_cast<double>(block_bytes) * 1.05));
        }
        if (alone)
            return;
        entries.resize(total);
        pool.run([&](int k) {
            if (static_cast<std::size_t>(k) >= n)
                return;
            const chunk& c = chunks[static_cast<std::size_t>(k)];
            entry* out = entries.data() + c.offset;
            for (const entry& e : c.entries)
                *out++ = {c.renumber[e.attribute], e.label, e.weight};
        });
    };

    // The declaratives at the head of the body (the writer puts every label
    // there) are taken one by one first, so that the chunks know the labels.
    bool in_head = true;
    auto head = [&](std::string_view text) {
        std::size_t taken = 0;
        while (in_head && taken < text.size()) {
            const void* lf = std::memchr(text.data() + taken, '\n', text.size() - taken);
            const std::size_t stop = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - text.data()) : text.size();
            std::string_view line = text.substr(taken, stop - taken);
            if (ends == line_end::crlf && !line.empty() && line.back() == '\r')
                line.remove_suffix(1);
            bool has;
            if (!declarative(line, first_lineno, bias, has, declare)) {
                in_head = false;
                break;
            }
            ++first_lineno;
            taken = lf ? stop + 1 : stop;
        }
        return taken;
    };

    detail::for_each_model_block(is, ends, pool, cut, parse, merge, head);

    if (labels.size() == 0)
        throw invalid_model("the model declares no label (no @label line)", "");
    // The lines kept whole, split now that every label is known.
    std::vector<entry> split_late;
    for (const whole_line& k : kept) {
        const tavorine::detail::weight_line w = tavorine::detail::parse_weight_line(k.line, k.lineno, source);
        bool named = false;
        for (std::size_t p = w.key.find('\t'); p != std::string_view::npos; p = w.key.find('\t', p + 1)) {
            const int l = labels.find(w.key.substr(p + 1));
            if (l < 0)
                continue;
            named = true;
            split_late.push_back({number_of(w.key.substr(0, p)), l, w.weight});
        }
        if (!named)
            throw invalid_model("a weight line names a label that no @label line declares", k.line, k.lineno);
    }
    // A line kept whole comes before any line of the same key that was split
    // as read (its label was not declared yet), so its weight counts first.
    std::size_t largest = 0;
    for (std::size_t s = 0; s < shards; ++s)
        largest = std::max(largest, attributes.shard(s).size());
    weights.assign(std::move(attributes), largest * shards, labels.size(), {&split_late, &entries});
}

}  // namespace tavorine::tagger
