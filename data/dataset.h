/*
 * Holds a data set in memory as layers of templates: a growing array of instances at the bottom,
 * then name tables, a feature generator and the list of positive labels. Instances refer to names
 * by identifier, so the tables and the instances must change together, as when a distributed read
 * swaps in merged tables and renumbers. The generator and the positive labels depend on final
 * identifiers and are filled after that.
 */
#pragma once
// Data sets own their instances, the name quarks and, for the multi-class and
// candidate tasks, the feature generator.

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "common/memory_limit.h"
#include "common/quark.h"
#include "data/feature_generator.h"
#include "data/instance.h"
#include "data/sparse_vector.h"

namespace tavorine {

template <class I>
class binary_data_base {
public:
    using instance_type = I;
    using instances_type = std::vector<I>;
    using iterator = typename instances_type::iterator;
    using const_iterator = typename instances_type::const_iterator;

    binary_data_base() = default;
    // With copying deleted there is no implicit move either, so a data set is handed around by
    // reference.
    binary_data_base(const binary_data_base&) = delete;
    binary_data_base& operator=(const binary_data_base&) = delete;
    virtual ~binary_data_base() = default;

    // The returned reference, like any iterator, holds only until a later call moves the array.
    I& new_instance()
    {
        // Growing by hand makes the next size known before it is allocated: capacity 0 asks for
        // 16, 16 for 32, 32 for 64. The emplace_back below then never reallocates by itself.
        if (instances.size() == instances.capacity()) {
            // The array moves into a block twice as large.
            const std::size_t next = std::max<std::size_t>(16, 2 * instances.capacity());
            // Checked before the reserve, since the old block stays allocated until its instances
            // have moved into the new one.
            require_memory(static_cast<double>(next) * sizeof(I),
                           "the data set (" + std::to_string(next) + " instances)");
            instances.reserve(next);
        }
        watch_.step(instances.size(), "the data set", "instances");
        instances.emplace_back();
        return instances.back();
    }
    iterator begin() { return instances.begin(); }
    iterator end() { return instances.end(); }
    const_iterator begin() const { return instances.begin(); }
    const_iterator end() const { return instances.end(); }
    std::size_t size() const { return instances.size(); }
    bool empty() const { return instances.empty(); }

    int get_regularization_start() const { return regularization_start; }
    void set_regularization_start(int v) { regularization_start = v; }

    instances_type instances;
    // Where the regularized identifiers begin. Sparse generation with a bias registers one pair
    // per label first, so with 3 labels those pairs take 0 to 2 and this becomes 3.
    int regularization_start = 0;

private:
    fill_watch watch_;
};

template <class I, class Q>
class binary_data_with_quark_base : public binary_data_base<I> {
public:
    using quark_type = Q;
    int num_features() const { return features.size(); }
    Q features;
};

template <class I, class G>
class candidate_data_base : public binary_data_base<I> {
public:
    using generator_type = G;
    // Label identifiers, so the list is stale once the labels are renumbered.
    std::vector<int> positive_labels;
    G generator;
};

template <class I, class G>
class multi_data_base : public candidate_data_base<I, G> {
public:
    // Features here are what the generator numbers, not the attributes, so the count means nothing
    // until the generator is filled.
    int num_features() const { return this->generator.num_features(); }
};

template <class I, class Q1, class Q2, class G>
class multi_data_with_quark_base : public multi_data_base<I, G> {
public:
    using attributes_quark_type = Q1;
    using labels_quark_type = Q2;
    Q1 attributes;
    Q2 labels;
};

template <class I, class Q1, class Q2, class G>
class candidate_data_with_quark_base : public candidate_data_base<I, G> {
public:
    // Counts the feature names directly; the inherited generator is not asked.
    int num_features() const { return features.size(); }
    Q1 features;
    Q2 labels;
};

// The four data sets of the trainer.
using sparse_vector = sparse_vector_base<int, double>;
using string_quark = name_quark;
using binary_instance = binary_instance_base<sparse_vector, weight_base, group_base>;
using multi_instance = multi_instance_base<sparse_vector, weight_base, group_base>;
using candidate_instance = candidate_instance_base<sparse_vector, weight_base, group_base>;
using dense_generator = dense_feature_generator_base<int, int, int>;
using sparse_generator = sparse_feature_generator_base<int, int, int>;
using thru_generator = thru_feature_generator_base<int, int, int>;

using binary_data = binary_data_with_quark_base<binary_instance, string_quark>;
using multi_dense_data = multi_data_with_quark_base<multi_instance, string_quark, string_quark, dense_generator>;
using multi_sparse_data = multi_data_with_quark_base<multi_instance, string_quark, string_quark, sparse_generator>;
using candidate_data = candidate_data_with_quark_base<candidate_instance, string_quark, string_quark, thru_generator>;

// Every label identifier whose name is not negative, ascending.
template <class Quark, class Names>
std::vector<int> positive_label_list(const Quark& labels, const Names& negative)
{
    // With labels A, B, C as 0, 1, 2 and B negative, the list is 0, 2. A negative name that is no
    // label changes nothing.
    std::vector<int> list;
    for (int l = 0; l < labels.size(); ++l)
        if (negative.find(std::string(labels.to_item(l))) == negative.end())
            list.push_back(l);
    return list;
}

}  // namespace tavorine
