#pragma once
// Loads a multi-class model straight into the split form of multi_weights,
// on the threads of a pool: each block of the model text is cut into chunks
// that threads parse side by side, sorting the weight lines by the shard of
// their attribute; the calling thread then takes the chunks' declaratives in
// file order (labels, bias), and the threads number the attributes of the
// shards and keep their weights, each shard chunk after chunk; at the end
// they build the shards' rows side by side.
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
#include <stdexcept>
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
    // A weight line split as read; no name: the attribute of the record
    // before it in its shard (the line before it in the chunk).
    struct record {
        std::uint64_t hash;
        const char* name;
        std::uint32_t length;
        std::int32_t label;
        double weight;
    };
    struct chunk {
        detail::shard_sorted<record> lines_of;
        std::vector<std::pair<std::size_t, std::string_view>> whole;  // (line index, line)
        std::vector<std::string_view> declared;                        // "@label" names
        std::size_t lines = 0;
        std::size_t bytes = 0;
        bool has_bias = false;
        double bias = 0.0;
        detail::bad_model_line bad;
    };
    struct whole_line {
        long long lineno;
        std::string line;
    };
    const auto shards = static_cast<std::size_t>(detail::load_shards(pool.size()));
    std::vector<chunk> chunks(detail::chunk_slots(pool));
    // Attributes are numbered within their shard, in the order the shard meets them.
    multi_weights::attribute_table attributes(static_cast<int>(shards));
    std::vector<std::vector<entry>> entries(shards), late(shards);
    std::vector<char> sized(shards, 0);  // whether the shard's table has the size of the file
    std::vector<whole_line> kept;
    std::size_t num_chunks = 0, block_bytes = 0;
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
        return static_cast<std::uint32_t>(table.insert(attribute, h, multi_weights::row{table.size(), 0}).first->begin);
    };

    auto same_text = [](std::string_view a, std::string_view b) {
        return a.size() == b.size() && tavorine::detail::same_bytes(a.data(), b.data(), a.size());
    };

    // One thread numbers the attributes and keeps the weights right away, with
    // no buffer per chunk. It numbers a few new attributes at a time, so that
    // the cache misses of their slots overlap; their entries get the numbers then.
    const bool alone = shards == 1;
    struct new_attribute {
        std::string_view name;
        std::uint64_t hash;
        std::size_t first_entry;
    };
    constexpr std::size_t batch = 16;
    new_attribute pending[batch];
    std::size_t num_pending = 0;
    auto number_pending = [&] {
        std::vector<entry>& to = entries[0];
        for (std::size_t i = 0; i < num_pending; ++i) {
            const std::uint32_t number = number_in(0, pending[i].name, pending[i].hash);
            const std::size_t stop = i + 1 < num_pending ? pending[i + 1].first_entry : to.size();
            for (std::size_t e = pending[i].first_entry; e < stop; ++e)
                to[e].attribute = number;
        }
        num_pending = 0;
    };

    auto parse = [&](int k, std::string_view text) {
        chunk& c = chunks[static_cast<std::size_t>(k)];
        if (!alone)
            c.lines_of.clear(text.size());
        c.whole.clear();
        c.declared.clear();
        c.lines = 0;
        c.bytes = text.size();
        c.has_bias = false;
        c.bad = {};
        std::string_view last_attribute;
        std::uint64_t last_hash = 0;
        bool have_last = false;
        int last_label = -1;
        auto declare_later = [&](std::string_view name) { c.declared.push_back(name); };
        if (alone && !sized[0]) {
            // Room for the first chunk's attributes and weights, at most one per line.
            const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
            attributes.shard(0).reserve(attributes.shard(0).size() + lines, text.size());
            if (entries[0].empty())
                tavorine::detail::reserve_on_huge_pages(entries[0], detail::expected_lines(cut, text.size(), lines));
        }
        // The label of a line, from its name: the writer puts an attribute's
        // labels in order, and the lines of one label often follow one another.
        auto label_of = [&](std::string_view name) {
            const int next = last_label + 1;
            if (next < labels.size() && same_text(labels.to_item(next), name))
                return next;
            if (last_label >= 0 && same_text(labels.to_item(last_label), name))
                return last_label;
            return labels.find(name);
        };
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
                            label = label_of(name);
                            last_label = label;
                        }
                    }
                    if (label < 0) {
                        c.whole.emplace_back(c.lines, line);
                    } else if (alone) {
                        if (!same_attribute) {
                            last_attribute = std::string_view(w.key.data(), tab);
                            if (num_pending == batch)
                                number_pending();
                            const std::uint64_t h = hash_bytes(last_attribute);
                            attributes.shard(0).prefetch(h);
                            pending[num_pending++] = {last_attribute, h, entries[0].size()};
                            have_last = true;
                        }
                        entries[0].push_back({0, label, w.weight});
                    } else if (same_attribute) {
                        c.lines_of.records.push_back({last_hash, nullptr, 0, label, w.weight});
                    } else {
                        // The lines of an attribute mostly follow one another.
                        last_attribute = std::string_view(w.key.data(), tab);
                        last_hash = hash_bytes(last_attribute);
                        have_last = true;
                        if (tab > UINT32_MAX)
                            throw std::length_error("key too long");
                        c.lines_of.records.push_back(
                            {last_hash, last_attribute.data(), static_cast<std::uint32_t>(tab), label, w.weight});
                    }
                }
            } catch (const invalid_model&) {
                c.bad = {c.lines, line};
                return false;
            }
            ++c.lines;
            return true;
        });
        if (alone) {
            number_pending();
            if (!sized[0] && attributes.shard(0).size() > 0) {
                // The attributes of the whole file, judged from its first lines.
                sized[0] = 1;
                attributes.shard(0).reserve(detail::expected_lines(cut, text.size(), attributes.shard(0).size()));
            }
            return;
        }
        c.lines_of.sort(shards, [&](const record& r) { return attributes.shard_of(r.hash); });
    };

    auto merge = [&](const std::vector<std::string_view>& texts) {
        num_chunks = texts.size();
        block_bytes = 0;
        for (std::size_t k = 0; k < num_chunks; ++k) {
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
            for (const auto& [index, line] : c.whole)
                kept.push_back({first_lineno + static_cast<long long>(index), std::string(line)});
            first_lineno += static_cast<long long>(c.lines);
            block_bytes += c.bytes;
        }
    };

    // Shard s numbers its attributes and keeps their weights, chunk after chunk.
    auto enter = [&](std::size_t s) {
        if (alone)
            return;
        string_table<multi_weights::row>& table = attributes.shard(s);
        std::vector<entry>& to = entries[s];
        if (!sized[s]) {
            // Room for the first lines' attributes (at most one per line named) and weights.
            std::size_t more = 0, named = 0, bytes = 0;
            for (std::size_t k = 0; k < num_chunks; ++k)
                for (const record *r = chunks[k].lines_of.shard_begin(s), *end = chunks[k].lines_of.shard_end(s);
                     r != end; ++r) {
                    ++more;
                    if (r->name) {
                        ++named;
                        bytes += r->length;
                    }
                }
            table.reserve(table.size() + named, bytes);
            if (to.empty())
                tavorine::detail::reserve_on_huge_pages(to, detail::expected_lines(cut, block_bytes, more));
        }
        for (std::size_t k = 0; k < num_chunks; ++k) {
            const record* r = chunks[k].lines_of.shard_begin(s);
            const record* end = chunks[k].lines_of.shard_end(s);
            std::uint32_t number = 0;
            // The slots of the next few named records are fetched while this
            // one goes in: `fetched` of them lie in [r, p).
            constexpr int ahead = 16;
            const record* p = r;
            int fetched = 0;
            for (; r != end; ++r) {
                for (; fetched < ahead && p != end; ++p)
                    if (p->name) {
                        table.prefetch(p->hash);
                        ++fetched;
                    }
                if (r->name) {
                    --fetched;
                    number = number_in(s, std::string_view(r->name, r->length), r->hash);
                }
                to.push_back({number, r->label, r->weight});
            }
        }
        if (!sized[s] && table.size() > 0) {
            // The attributes of the whole file, judged from its first lines.
            sized[s] = 1;
            table.reserve(detail::expected_lines(cut, block_bytes, table.size()));
        }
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

    // One thread parses a whole block at once: it keeps no lines to enter.
    detail::for_each_model_block(is, ends, pool, cut, shards, parse, merge, enter, head, 0);

    if (labels.size() == 0)
        throw invalid_model("the model declares no label (no @label line)", "");
    // The lines kept whole, split now that every label is known.
    for (const whole_line& k : kept) {
        const tavorine::detail::weight_line w = tavorine::detail::parse_weight_line(k.line, k.lineno, source);
        bool named = false;
        for (std::size_t p = w.key.find('\t'); p != std::string_view::npos; p = w.key.find('\t', p + 1)) {
            const int l = labels.find(w.key.substr(p + 1));
            if (l < 0)
                continue;
            named = true;
            const std::string_view attribute = w.key.substr(0, p);
            const std::uint64_t h = hash_bytes(attribute);
            const std::size_t s = attributes.shard_of(h);
            late[s].push_back({number_in(s, attribute, h), l, w.weight});
        }
        if (!named)
            throw invalid_model("a weight line names a label that no @label line declares", k.line, k.lineno);
    }
    // A line kept whole comes before any line of the same key that was split
    // as read (its label was not declared yet), so its weight counts first.
    weights.assign(std::move(attributes), labels.size(), late, entries, pool);
}

}  // namespace tavorine::tagger
