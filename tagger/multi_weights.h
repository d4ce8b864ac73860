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

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "common/quark.h"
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
        std::vector<entry> entries;
        entries.reserve(table.size());
        std::size_t num_attributes = 0;
        table.for_each([&](std::string_view key, double weight) {
            for (std::size_t p = key.find('\t'); p != std::string_view::npos; p = key.find('\t', p + 1)) {
                int l = labels.find(key.substr(p + 1));
                if (l < 0)
                    continue;
                auto [stored, fresh] = only.insert(key.substr(0, p), row{num_attributes, 0});
                if (fresh)
                    ++num_attributes;
                entries.push_back({static_cast<std::uint32_t>(stored->begin), l, weight});
            }
        });
        assign(std::move(attributes), num_attributes, labels.size(), {&entries});
    }

    // Takes the attributes (each row's begin holds the attribute's number,
    // below num_attributes; numbers may be left unused) and their entries,
    // the pieces in order; where an (attribute, label) pair comes more than
    // once, its first entry counts.
    void assign(attribute_table&& attributes, std::size_t num_attributes, int num_labels,
                std::initializer_list<const std::vector<entry>*> pieces)
    {
        num_labels_ = num_labels;
        attributes_ = std::move(attributes);
        std::size_t total = 0;
        bool in_order = true;  // attribute numbers never go down
        std::uint32_t last = 0;
        for (const auto* piece : pieces) {
            for (const entry& e : *piece) {
                in_order = in_order && e.attribute >= last;
                last = e.attribute;
            }
            total += piece->size();
        }
        // offset[a]: the first entry of attribute a's row.
        std::vector<std::size_t> offset(num_attributes + 1, 0);
        labels_.clear();
        weights_.clear();
        tavorine::detail::reserve_on_huge_pages(labels_, total);
        tavorine::detail::reserve_on_huge_pages(weights_, total);
        // A repeated label in a row keeps its first weight: the later ones go.
        std::vector<std::size_t> seen(static_cast<std::size_t>(num_labels), static_cast<std::size_t>(-1));
        if (in_order) {
            // Rows in attribute order already (one thread read the model):
            // one pass, no sort.
            std::size_t a = 0;
            for (const auto* piece : pieces)
                for (const entry& e : *piece) {
                    while (a < e.attribute)
                        offset[++a] = labels_.size();
                    const auto l = static_cast<std::size_t>(e.label);
                    if (seen[l] == a)
                        continue;
                    seen[l] = a;
                    labels_.push_back(e.label);
                    weights_.push_back(e.weight);
                }
            while (a < num_attributes)
                offset[++a] = labels_.size();
        } else {
            // Rows in attribute order, entries in their order within a row.
            for (const auto* piece : pieces)
                for (const entry& e : *piece)
                    ++offset[e.attribute + 1];
            for (std::size_t a = 0; a < num_attributes; ++a)
                offset[a + 1] += offset[a];
            labels_.resize(total);
            weights_.resize(total);
            std::vector<std::size_t> fill(offset.begin(), offset.end() - 1);
            for (const auto* piece : pieces)
                for (const entry& e : *piece) {
                    const std::size_t at = fill[e.attribute]++;
                    labels_[at] = e.label;
                    weights_[at] = e.weight;
                }
            std::size_t out = 0;
            for (std::size_t a = 0; a < num_attributes; ++a) {
                const std::size_t begin = out;
                for (std::size_t e = offset[a]; e < offset[a + 1]; ++e) {
                    const auto l = static_cast<std::size_t>(labels_[e]);
                    if (seen[l] == a)
                        continue;
                    seen[l] = a;
                    labels_[out] = labels_[e];
                    weights_[out] = weights_[e];
                    ++out;
                }
                offset[a] = begin;
            }
            offset[num_attributes] = out;
            labels_.resize(out);
            weights_.resize(out);
        }
        // The offsets of rows some slots ahead are fetched while one is set.
        attributes_.for_each_value(
            [&](row& r) {
                const std::size_t a = r.begin;
                r.begin = offset[a];
                r.end = offset[a + 1];
            },
            [&](const row& r) { __builtin_prefetch(&offset[r.begin]); });
    }

    int num_labels() const { return num_labels_; }

    template <class Classifier>
    void add(Classifier& cls, std::string_view attribute, double value) const
    {
        const row* r = attributes_.find(attribute);
        if (std::isfinite(value)) {
            // An absent weight would add 0 * value, a zero that changes no score.
            if (r)
                for (std::size_t e = r->begin; e < r->end; ++e)
                    cls.add_score(labels_[e], weights_[e] * value);
            return;
        }
        // 0 * inf and 0 * nan are NaN: here every label takes its term, as
        // with keys. Rare, so the row is searched for each label.
        for (int l = 0; l < num_labels_; ++l) {
            double w = 0.0;
            if (r)
                for (std::size_t e = r->begin; e < r->end; ++e)
                    if (labels_[e] == l)
                        w = weights_[e];
            cls.add_score(l, w * value);
        }
    }

private:
    attribute_table attributes_;
    std::vector<int> labels_;
    std::vector<double> weights_;
    int num_labels_ = 0;
};

}  // namespace tavorine::tagger
