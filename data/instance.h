/*
 * Builds training examples by inheriting from a vector type V, a weight type W and a group type G.
 * Binary and multi-class instances are themselves the vector, so a reader assigns elements
 * straight to them, while a candidate instance holds a growing list of vectors.
 */
#pragma once
// Instances of the three task shapes. Mix-ins carry the instance weight and
// the group number used for holdout evaluation and cross validation.

#include <vector>

#include "data/sparse_vector.h"

namespace tavorine {

class weight_base {
public:
    double get_weight() const { return weight; }
    void set_weight(double w) { weight = w; }
    double weight = 1.0;
};

class group_base {
public:
    int get_group() const { return group; }
    void set_group(int g) { group = g; }
    int group = 0;
};

template <class V, class W, class G>
class binary_instance_base : public V, public W, public G {
public:
    using vector_type = V;
    // The instance is its own vector, so this is a view of the same object, not a copy.
    const V& features() const { return *this; }
    V& features() { return *this; }
    bool get_label() const { return label; }
    void set_label(bool l) { label = l; }
    bool label = false;
};

template <class V, class W, class G>
class multi_instance_base : public V, public W, public G {
public:
    using vector_type = V;
    const V& attributes() const { return *this; }
    V& attributes() { return *this; }
    int get_label() const { return label; }
    void set_label(int l) { label = l; }
    // Stays -1 until a label is set; renumber() uses it as an index, so set it first.
    int label = -1;
};

template <class V, class W, class G>
class candidate_instance_base : public W, public G {
public:
    using vector_type = V;

    // The next call may reallocate the list, so fill the returned candidate before adding another.
    V& new_candidate()
    {
        candidates.emplace_back();
        return candidates.back();
    }
    std::size_t size() const { return candidates.size(); }
    int get_truth() const { return truth; }
    void set_truth(int t) { truth = t; }

    std::vector<V> candidates;
    int truth = -1;
};

}  // namespace tavorine
