#pragma once
// The two forms of a multi-class model for tagging. A multi-class key is
// attribute TAB label, and every label takes one look-up per attribute:
//
// - keyed_multi_weights: the plain form, one key string per (attribute,
//   label) pair looked up in a name-keyed map;
// - multi_weights: the keys split once at load time into an attribute table
//   whose rows hold the labels that attribute has a weight for, so an
//   attribute costs one look-up and the labels without a weight cost nothing.
//
// Both give bit-identical scores. Attribute and label names may themselves
// hold TABs: a key is entered under every split "A TAB L" whose L is a model
// label, which is exactly the set of look-ups that would find it.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/page_buffer.h"
#include "common/quark.h"
#include "common/thread_pool.h"
#include "tagger/feature_generator.h"
#include "tagger/weight_table.h"

namespace tavorine::tagger {

template <class W>
class keyed_multi_weights {
public:
    keyed_multi_weights(const W& weights, const quark_base<std::string>& labels)
        : weights_(weights), labels_(labels)
    {
    }

    double operator[](std::string_view key) const { return weights_[key]; }
    int num_labels() const { return labels_.size(); }

    // scores[l] += w(attribute TAB label l) * value for every label l.
    template <class Classifier>
    void add(Classifier& cls, std::string_view attribute, double value) const
    {
        // One per thread, its storage reused.
        thread_local std::string key;
        for (int l = 0; l < labels_.size(); ++l) {
            feature_generator::forward(key, attribute, labels_.to_item(l));
            cls.add(l, key, value);
        }
    }

private:
    const W& weights_;
    const quark_base<std::string>& labels_;
};

class multi_weights {
public:
    struct row {
        std::size_t begin = 0;
        std::size_t end = 0;
    };
    // A weight of the attribute numbered `attribute` for label `label`.
    struct entry {
        std::uint32_t attribute;
        std::int32_t label;
        double weight;
    };
    using attribute_table = sharded_table<row>;

    multi_weights() = default;

    // From the loaded key -> weight table and the model's labels.
    void build(const weight_table& table, const quark_base<std::string>& labels)
    {
        attribute_table attributes;
        string_table<row>& only = attributes.shard(0);
        std::vector<std::vector<entry>> entries(1);
        entries[0].reserve(table.size());
        table.for_each([&](std::string_view key, double weight) {
            for (std::size_t p = key.find('\t'); p != std::string_view::npos; p = key.find('\t', p + 1)) {
                int l = labels.find(key.substr(p + 1));
                if (l < 0)
                    continue;
                const row* stored = only.insert(key.substr(0, p), row{only.size(), 0}).first;
                entries[0].push_back({static_cast<std::uint32_t>(stored->begin), l, weight});
            }
        });
        thread_pool alone(1);
        assign(std::move(attributes), labels.size(), {}, entries, alone);
    }

    // Takes the attributes and their entries, shard by shard: each row's
    // begin holds the attribute's number within its shard (below the size of
    // the shard's table), and the entries of shard s are those of `first[s]`
    // (where given), then those of `rest[s]`; where an (attribute, label)
    // pair comes more than once, its first entry counts. The shards are built
    // side by side on the pool.
    void assign(attribute_table&& attributes, int num_labels, const std::vector<std::vector<entry>>& first,
                const std::vector<std::vector<entry>>& rest, thread_pool& pool)
    {
        num_labels_ = num_labels;
        attributes_ = std::move(attributes);
        const auto shards = static_cast<std::size_t>(attributes_.shards());
        // Shard s fills [base[s], base[s + 1]); a repeated pair leaves a gap at its end.
        std::vector<std::size_t> base(shards + 1, 0);
        for (std::size_t s = 0; s < shards; ++s)
            base[s + 1] = base[s] + rest[s].size() + (s < first.size() ? first[s].size() : 0);
        labels_ = page_buffer(base[shards] * sizeof(int), false);
        weights_ = page_buffer(base[shards] * sizeof(double), false);
        pool.run_tasks(shards, [&](std::size_t s) {
            const std::vector<entry> none;
            fill_shard(s, s < first.size() ? first[s] : none, rest[s], base[s]);
        });
    }

    int num_labels() const { return num_labels_; }

    template <class Classifier>
    void add(Classifier& cls, std::string_view attribute, double value) const
    {
        const row* r = attributes_.find(attribute);
        const int* const labels = label_data();
        const double* const weights = weight_data();
        if (std::isfinite(value)) {
            // An absent weight would add 0 * value, a zero that changes no score.
            if (r)
                for (std::size_t e = r->begin; e < r->end; ++e)
                    cls.add_score(labels[e], weights[e] * value);
            return;
        }
        // 0 * inf and 0 * nan are NaN: here every label takes its term, as
        // with keys. Rare, so the row is searched for each label.
        for (int l = 0; l < num_labels_; ++l) {
            double w = 0.0;
            if (r)
                for (std::size_t e = r->begin; e < r->end; ++e)
                    if (labels[e] == l)
                        w = weights[e];
            cls.add_score(l, w * value);
        }
    }

private:
    // Rows in attribute order, entries in their order within a row, from `at` on.
    void fill_shard(std::size_t s, const std::vector<entry>& first, const std::vector<entry>& rest, std::size_t at)
    {
        string_table<row>& table = attributes_.shard(s);
        const std::size_t num_attributes = table.size();
        int* const labels = label_data();
        double* const weights = weight_data();
        const std::vector<entry>* const pieces[] = {&first, &rest};
        bool in_order = true;  // attribute numbers never go down
        std::uint32_t last = 0;
        for (const auto* piece : pieces)
            for (const entry& e : *piece) {
                in_order = in_order && e.attribute >= last;
                last = e.attribute;
            }
        // offset[a]: the first entry of attribute a's row.
        std::vector<std::size_t> offset(num_attributes + 1, at);
        // A repeated label in a row keeps its first weight: the later ones go.
        std::vector<std::size_t> seen(static_cast<std::size_t>(num_labels_), static_cast<std::size_t>(-1));
        std::size_t out = at;
        if (in_order) {
            // Rows in attribute order already (a model written in order): one pass, no sort.
            std::size_t a = 0;
            for (const auto* piece : pieces)
                for (const entry& e : *piece) {
                    while (a < e.attribute)
                        offset[++a] = out;
                    const auto l = static_cast<std::size_t>(e.label);
                    if (seen[l] == a)
                        continue;
                    seen[l] = a;
                    labels[out] = e.label;
                    weights[out] = e.weight;
                    ++out;
                }
            while (a < num_attributes)
                offset[++a] = out;
        } else {
            std::fill(offset.begin(), offset.end(), 0);
            for (const auto* piece : pieces)
                for (const entry& e : *piece)
                    ++offset[e.attribute + 1];
            offset[0] = at;
            for (std::size_t a = 0; a < num_attributes; ++a)
                offset[a + 1] += offset[a];
            std::vector<std::size_t> fill(offset.begin(), offset.end() - 1);
            for (const auto* piece : pieces)
                for (const entry& e : *piece) {
                    const std::size_t to = fill[e.attribute]++;
                    labels[to] = e.label;
                    weights[to] = e.weight;
                }
            for (std::size_t a = 0; a < num_attributes; ++a) {
                const std::size_t begin = out;
                for (std::size_t e = offset[a]; e < offset[a + 1]; ++e) {
                    const auto l = static_cast<std::size_t>(labels[e]);
                    if (seen[l] == a)
                        continue;
                    seen[l] = a;
                    labels[out] = labels[e];
                    weights[out] = weights[e];
                    ++out;
                }
                offset[a] = begin;
            }
            offset[num_attributes] = out;
        }
        // The offsets of rows some slots ahead are fetched while one is set.
        table.for_each_value(
            [&](row& r) {
                const std::size_t a = r.begin;
                r.begin = offset[a];
                r.end = offset[a + 1];
            },
            [&](const row& r) { __builtin_prefetch(&offset[r.begin]); });
    }

    int* label_data() { return reinterpret_cast<int*>(labels_.data()); }
    double* weight_data() { return reinterpret_cast<double*>(weights_.data()); }
    const int* label_data() const { return reinterpret_cast<const int*>(labels_.data()); }
    const double* weight_data() const { return reinterpret_cast<const double*>(weights_.data()); }

    attribute_table attributes_;
    // The label and the weight of every entry, rows one after the other.
    page_buffer labels_;
    page_buffer weights_;
    int num_labels_ = 0;
};

}  // namespace tavorine::tagger
