#pragma once
// The processes that train one model together. A run in one process has a
// cluster of one rank, for which every operation is a no-op; the MPI trainer
// installs its own. Every operation is collective: all ranks call it, in the
// same order. Sums keep a fixed order (rank 0 first), so a run is repeatable
// for a given number of ranks.

#include <cstddef>
#include <string>
#include <vector>

namespace tavorine {

class cluster {
public:
    virtual ~cluster() = default;

    virtual int rank() const { return 0; }
    virtual int size() const { return 1; }

    // Every rank ends with v[i] = sum over ranks r = 0, 1, ... of rank r's v[i],
    // added in rank order.
    virtual void sum_in_rank_order(double* /*v*/, std::size_t /*n*/) {}
    // The same for counts, whose sum does not depend on the order.
    virtual void sum_counts(long long* /*v*/, std::size_t /*n*/) {}
    // Rank 0 receives every rank's bytes in rank order; the others get nothing.
    virtual std::vector<std::string> gather(const std::string& mine) { return {mine}; }
    // Every rank receives every rank's bytes in rank order.
    virtual std::vector<std::string> all_gather(const std::string& mine) { return {mine}; }
    // Rank 0's bytes to every rank.
    virtual void broadcast(std::string& /*bytes*/) {}
    // Point to point, for handing out blocks of a stream that one rank reads.
    virtual void send(int /*to*/, const std::string& /*bytes*/) {}
    virtual std::string receive(int /*from*/) { return {}; }
};

// The cluster of this process: one rank unless the MPI trainer set another.
inline cluster*& job_cluster_slot()
{
    static cluster single;
    static cluster* current = &single;
    return current;
}
inline cluster& job_cluster() { return *job_cluster_slot(); }
inline void set_job_cluster(cluster& c) { job_cluster_slot() = &c; }

// Whether this process shares the training with others.
inline bool distributed() { return job_cluster().size() > 1; }

}  // namespace tavorine
