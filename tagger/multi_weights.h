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
    multi_weights() = default;

    // From the loaded key -> weight table and the model's labels.
    void build(const weight_table& table, const quark_base<std::string>& labels)
    {
        num_labels_ = labels.size();
        struct pending {
            std::size_t attribute;
            int label;
            double weight;
        };
        std::vector<pending> entries;
        entries.reserve(table.size());
        std::size_t num_attributes = 0;
        table.for_each([&](std::string_view key, double weight) {
            for (std::size_t p = key.find('\t'); p != std::string_view::npos; p = key.find('\t', p + 1)) {
                int l = labels.find(key.substr(p + 1));
                if (l < 0)
                    continue;
                auto [stored, fresh] = attributes_.insert(key.substr(0, p), row{num_attributes, 0});
                if (fresh)
                    ++num_attributes;
                entries.push_back({stored->begin, l, weight});
            }
        });

        // Rows in attribute order: begin holds the attribute's number until here.
        std::vector<std::size_t> offset(num_attributes + 1, 0);
        for (const pending& e : entries)
            ++offset[e.attribute + 1];
        for (std::size_t a = 0; a < num_attributes; ++a)
            offset[a + 1] += offset[a];
        labels_.assign(entries.size(), 0);
        weights_.assign(entries.size(), 0.0);
        std::vector<std::size_t> fill(offset.begin(), offset.end() - 1);
        for (const pending& e : entries) {
            std::size_t at = fill[e.attribute]++;
            labels_[at] = e.label;
            weights_[at] = e.weight;
        }
        attributes_.for_each([&](std::string_view, row& r) {
            std::size_t a = r.begin;
            r.begin = offset[a];
            r.end = offset[a + 1];
        });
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
    struct row {
        std::size_t begin = 0;
        std::size_t end = 0;
    };

    string_table<row> attributes_;
    std::vector<int> labels_;
    std::vector<double> weights_;
    int num_labels_ = 0;
};

}  // namespace tavorine::tagger
