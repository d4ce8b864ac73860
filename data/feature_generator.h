#pragma once
// Maps (attribute, label) pairs of multi-class data to feature identifiers.

#include <utility>

#include "common/quark.h"

namespace tavorine {

// Every attribute paired with every label: feature a * L + l.
template <class Attribute, class Label, class Feature>
class dense_feature_generator_base {
public:
    virtual ~dense_feature_generator_base() = default;

    Feature forward(Attribute a, Label l) const { return a * num_labels + l; }
    std::pair<Attribute, Label> backward(Feature f) const
    {
        unsigned uf = static_cast<unsigned>(f), ul = static_cast<unsigned>(num_labels);
        return {static_cast<Attribute>(uf / ul), static_cast<Label>(uf % ul)};
    }
    Feature num_features() const { return num_attributes * num_labels; }

    Label num_labels = 0;
    Attribute num_attributes = 0;
};

// Only the pairs that occur in the data, identified in order of registration.
template <class Attribute, class Label, class Feature>
class sparse_feature_generator_base {
public:
    virtual ~sparse_feature_generator_base() = default;

    Feature forward(Attribute a, Label l) const { return pairs.find({a, l}); }
    std::pair<Attribute, Label> backward(Feature f) const { return pairs.to_item(f); }
    Feature num_features() const { return pairs.size(); }
    Feature regist(Attribute a, Label l) { return pairs.find_or_insert({a, l}); }

    Label num_labels = 0;
    Attribute num_attributes = 0;
    quark2_base<int, int> pairs;
};

// Candidate data: the attribute identifier is the feature identifier.
template <class Attribute, class Label, class Feature>
class thru_feature_generator_base {
public:
    virtual ~thru_feature_generator_base() = default;
    Feature forward(Attribute a, Label) const { return a; }
};

}  // namespace tavorine
