#pragma once
// The dictionaries a data set names its features by, and the renumbering of
// its instances once those names have other identifiers: what a read in
// parts (by threads, by the ranks of a cluster) merges in input order.

#include <cstddef>
#include <vector>

#include "data/dataset.h"

namespace tavorine {

inline std::vector<string_quark*> name_tables(binary_data& d) { return {&d.features}; }
inline std::vector<string_quark*> name_tables(candidate_data& d) { return {&d.features}; }
template <class G>
std::vector<string_quark*> name_tables(multi_data_with_quark_base<multi_instance, string_quark, string_quark, G>& d)
{
    return {&d.attributes, &d.labels};
}

// Once a data set is read, what only reading needed goes: the look-up
// tables of its names (training asks only for a name by its identifier) and
// the room its array of instances kept to grow.
template <class Data>
void finish_reading(Data& d)
{
    for (string_quark* names : name_tables(d))
        names->drop_index();
    if (d.instances.capacity() - d.instances.size() > d.instances.size() / 8)
        d.instances.shrink_to_fit();
}

// to[t][id] is the new identifier of identifier id of name table t.
inline void renumber(std::vector<binary_instance>& instances, const std::vector<std::vector<int>>& to)
{
    for (auto& inst : instances)
        inst.renumber(to[0]);
}
inline void renumber(std::vector<candidate_instance>& instances, const std::vector<std::vector<int>>& to)
{
    for (auto& inst : instances)
        for (auto& cand : inst.candidates)
            cand.renumber(to[0]);
}
inline void renumber(std::vector<multi_instance>& instances, const std::vector<std::vector<int>>& to)
{
    for (auto& inst : instances) {
        inst.renumber(to[0]);
        inst.label = to[1][static_cast<std::size_t>(inst.label)];
    }
}
template <class Data>
void renumber(Data& d, const std::vector<std::vector<int>>& to)
{
    renumber(d.instances, to);
}

}  // namespace tavorine
