#pragma once
// The reading step of a training run whose data set the ranks of a cluster
// share (data/distributed_read.h): the family's reader and finishing step,
// then the groups of -g (and -f) over the global instance order.

#include <cstdlib>
#include <iostream>
#include <numeric>
#include <vector>

#include "common/cluster.h"
#include "common/free_memory.h"
#include "common/random_shuffle.h"
#include "data/distributed_read.h"
#include "data/name_tables.h"
#include "trainer/family.h"
#include "trainer/option.h"

namespace tavorine::trainer {

inline distributed_read_result read_data_distributed(binary_data& data, const option& opt)
{
    auto read = [](const option& o, line_reader& r, binary_data& d, int g, candidate_share_notes&) {
        read_binary_stream(o, r, d, g);
    };
    return read_dataset_distributed(data, opt, read, job_cluster(), false);
}
template <class G>
distributed_read_result read_data_distributed(
    multi_data_with_quark_base<multi_instance, string_quark, string_quark, G>& data, const option& opt)
{
    auto read = [](const option& o, line_reader& r, auto& d, int g, candidate_share_notes&) {
        read_multi_stream(o, r, d, g);
    };
    return read_dataset_distributed(data, opt, read, job_cluster(), false);
}
inline distributed_read_result read_data_distributed(candidate_data& data, const option& opt)
{
    auto read = [](const option& o, line_reader& r, candidate_data& d, int g, candidate_share_notes& notes) {
        read_candidate_stream(r, d, o, g, &notes);
    };
    return read_dataset_distributed(data, opt, read, job_cluster(), true);
}

inline void finish_data_distributed(binary_data& data, const option& opt, const distributed_read_result&)
{
    finish_data(data, opt);
}
inline void finish_data_distributed(multi_dense_data& data, const option& opt, const distributed_read_result&)
{
    finish_data(data, opt);
}
inline void finish_data_distributed(multi_sparse_data& data, const option& opt, const distributed_read_result& read)
{
    finish_multi_sparse_distributed(opt, data, read, job_cluster());
}
inline void finish_data_distributed(candidate_data& data, const option& opt, const distributed_read_result&)
{
    finish_data(data, opt);
}

inline long long non_zeros(const binary_instance& inst) { return static_cast<long long>(inst.size()); }
inline long long non_zeros(const multi_instance& inst) { return static_cast<long long>(inst.size()); }
inline long long non_zeros(const candidate_instance& inst)
{
    long long n = 0;
    for (const auto& cand : inst.candidates)
        n += static_cast<long long>(cand.size());
    return n;
}

// Reads this rank's share; returns the number of instances over all ranks
// and sets `groups`. With -g every instance gets the group that its place in
// the (shuffled) global order gives it in one process; the instances
// themselves stay where they are, since the sums over them are combined
// across ranks anyway.
template <class Data>
long long read_shared_data(Data& data, const option& opt, int& groups)
{
    const distributed_read_result read = read_data_distributed(data, opt);
    // As after a read in one process: the look-up tables of the names and
    // the room to grow go.
    finish_reading(data);
    return_free_memory();
    finish_data_distributed(data, opt, read);
    // For benchmarks: what this rank holds, on standard error, outside the report.
    if (std::getenv("TAVORINE_RANK_SHARES")) {
        long long nonzeros = 0;
        for (const auto& inst : data.instances)
            nonzeros += non_zeros(inst);
        std::cerr << "rank " << job_cluster().rank() << " of " << job_cluster().size() << ": "
                  << data.instances.size() << " instances, " << nonzeros << " non-zeros\n"
                  << std::flush;
    }
    if (opt.split > 0) {
        const auto split = static_cast<long long>(opt.split);
        std::vector<long long> position;
        if (opt.shuffle) {
            // The same rand sequence as one process shuffling the whole set.
            std::vector<long long> order(static_cast<std::size_t>(read.total_instances));
            std::iota(order.begin(), order.end(), 0LL);
            random_shuffle(order.begin(), order.end());
            position.resize(order.size());
            for (std::size_t k = 0; k < order.size(); ++k)
                position[static_cast<std::size_t>(order[k])] = static_cast<long long>(k);
        }
        for (std::size_t i = 0; i < data.instances.size(); ++i) {
            const long long g = read.global_index[i];
            const long long at = opt.shuffle ? position[static_cast<std::size_t>(g)] : g;
            data.instances[i].group = static_cast<int>(at % split);
        }
        groups = opt.split;
    } else {
        groups = static_cast<int>(opt.files.size());
    }
    return read.total_instances;
}

}  // namespace tavorine::trainer
