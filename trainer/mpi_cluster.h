/*
 * Implements the cluster interface with MPI calls, so that every process ends up with the same
 * sums and can exchange byte strings. Apart from send and receive, the operations are collective:
 * all ranks must call them in the same order, with equally long vectors for the sums, or some
 * ranks wait without end. In a job of one process the collective ones return at once. MPI takes
 * int counts, which is why a broadcast goes out in chunks and overlong vectors of doubles, blocks
 * and messages are refused.
 */
#pragma once
// The cluster of an MPI job: one rank per process of MPI_COMM_WORLD. Sums are
// never left to MPI's reductions, whose order of addition may change with
// the message size or the library's tuning: each rank adds up one block of
// the vector itself, taking the ranks' parts in rank order, and the blocks
// are then shared.

#include <mpi.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/cluster.h"

namespace tavorine::trainer {

class mpi_cluster : public cluster {
public:
    // MPI_Init must have run first; rank and size are read once here and steer every later call.
    mpi_cluster()
    {
        MPI_Comm_rank(MPI_COMM_WORLD, &rank_);
        MPI_Comm_size(MPI_COMM_WORLD, &size_);
    }

    int rank() const override { return rank_; }
    int size() const override { return size_; }

    // Replaces v on each rank by the total. The order matters because rounding does: in doubles
    // (1e16 + 1) - 1e16 gives 0, but (1e16 - 1e16) + 1 gives 1.
    void sum_in_rank_order(double* v, std::size_t n) override
    {
        if (size_ == 1)
            return;
        if (n > static_cast<std::size_t>(INT_MAX))
            throw std::length_error("a vector too long to combine over MPI");
        const int P = size_;
        std::vector<int> counts(P), offsets(P);
        // Cuts n elements into P adjoining blocks whose lengths differ by at most one: n = 10 and
        // P = 4 give offsets 0, 2, 5, 7 and counts 2, 3, 2, 3. Every rank must compute the same
        // cut, as the counts are used on both sides of the exchanges.
        for (int k = 0; k < P; ++k) {
            const std::size_t lo = n * static_cast<std::size_t>(k) / P;
            const std::size_t hi = n * static_cast<std::size_t>(k + 1) / P;
            offsets[k] = static_cast<int>(lo);
            counts[k] = static_cast<int>(hi - lo);
        }
        // Rank k receives every rank's part of block k, rank by rank.
        const int mine = counts[rank_];
        std::vector<int> recv_counts(P, mine), recv_offsets(P);
        for (int r = 0; r < P; ++r)
            recv_offsets[r] = r * mine;
        parts_.resize(static_cast<std::size_t>(mine) * P);
        check(MPI_Alltoallv(v, counts.data(), offsets.data(), MPI_DOUBLE, parts_.data(), recv_counts.data(),
                            recv_offsets.data(), MPI_DOUBLE, MPI_COMM_WORLD));
        block_.resize(static_cast<std::size_t>(mine));
        for (int i = 0; i < mine; ++i) {
            // Element i of rank r's part lies at r * mine + i; with mine = 3, element 1 of rank 2
            // is at 7.
            double s = parts_[static_cast<std::size_t>(i)];
            for (int r = 1; r < P; ++r)
                s += parts_[static_cast<std::size_t>(r) * mine + i];
            block_[static_cast<std::size_t>(i)] = s;
        }
        // Puts the summed blocks back at the offsets they were cut from, overwriting v.
        check(MPI_Allgatherv(block_.data(), mine, MPI_DOUBLE, v, counts.data(), offsets.data(), MPI_DOUBLE,
                             MPI_COMM_WORLD));
    }

    // Integer addition gives the same result in any order, so MPI's own reduction will do here.
    void sum_counts(long long* v, std::size_t n) override
    {
        if (size_ == 1 || n == 0)
            return;
        check(MPI_Allreduce(MPI_IN_PLACE, v, static_cast<int>(n), MPI_LONG_LONG, MPI_SUM, MPI_COMM_WORLD));
    }

    std::vector<std::string> gather(const std::string& mine) override { return collect(mine, false); }
    std::vector<std::string> all_gather(const std::string& mine) override { return collect(mine, true); }

    // Rank 0's bytes replace those of the other ranks. The length travels first, because the
    // receivers must size their strings before the data arrives.
    void broadcast(std::string& bytes) override
    {
        if (size_ == 1)
            return;
        long long n = static_cast<long long>(bytes.size());
        check(MPI_Bcast(&n, 1, MPI_LONG_LONG, 0, MPI_COMM_WORLD));
        bytes.resize(static_cast<std::size_t>(n));
        for (long long done = 0; done < n;) {
            const int step = static_cast<int>(std::min<long long>(n - done, chunk));
            check(MPI_Bcast(bytes.data() + done, step, MPI_CHAR, 0, MPI_COMM_WORLD));
            done += step;
        }
    }

    void send(int to, const std::string& bytes) override
    {
        if (bytes.size() > static_cast<std::size_t>(INT_MAX))
            throw std::length_error("a block too long to send over MPI");
        check(MPI_Send(bytes.data(), static_cast<int>(bytes.size()), MPI_CHAR, to, tag, MPI_COMM_WORLD));
    }

    std::string receive(int from) override
    {
        MPI_Status status;
        // Waits for the message without taking it, to learn its length; the receive below then
        // takes that same message. An empty block gives an empty string.
        check(MPI_Probe(from, tag, MPI_COMM_WORLD, &status));
        int n = 0;
        MPI_Get_count(&status, MPI_CHAR, &n);
        std::string bytes(static_cast<std::size_t>(n), '\0');
        check(MPI_Recv(bytes.data(), n, MPI_CHAR, from, tag, MPI_COMM_WORLD, MPI_STATUS_IGNORE));
        return bytes;
    }

private:
    static constexpr int tag = 17;
    // Keeps each step of a broadcast within an int: 2.5 GiB goes as two steps of 1 GiB and one of
    // half that.
    static constexpr long long chunk = 1 << 30;

    static void check(int code)
    {
        if (code != MPI_SUCCESS)
            throw std::runtime_error("an MPI operation failed");
    }

    // Exchanges the sizes, then the bytes. The result is indexed by rank; without everyone, ranks
    // other than 0 get an empty vector.
    std::vector<std::string> collect(const std::string& mine, bool everyone)
    {
        if (size_ == 1)
            return {mine};
        if (mine.size() > static_cast<std::size_t>(INT_MAX))
            throw std::length_error("a message too long to gather over MPI");
        const int n = static_cast<int>(mine.size());
        std::vector<int> sizes(static_cast<std::size_t>(size_));
        if (everyone)
            check(MPI_Allgather(&n, 1, MPI_INT, sizes.data(), 1, MPI_INT, MPI_COMM_WORLD));
        else
            check(MPI_Gather(&n, 1, MPI_INT, sizes.data(), 1, MPI_INT, 0, MPI_COMM_WORLD));
        std::vector<int> offsets(static_cast<std::size_t>(size_));
        long long total = 0;
        if (everyone || rank_ == 0) {
            for (int r = 0; r < size_; ++r) {
                // Sizes 3, 0, 4 give offsets 0, 3, 3 and a total of 7. An offset too large for an
                // int is never used, since the check after the loop throws first.
                offsets[r] = static_cast<int>(total);
                total += sizes[r];
            }
            if (total > INT_MAX)
                throw std::length_error("messages too long to gather over MPI");
        }
        std::string all(static_cast<std::size_t>(total), '\0');
        if (everyone)
            check(MPI_Allgatherv(mine.data(), n, MPI_CHAR, all.data(), sizes.data(), offsets.data(), MPI_CHAR,
                                 MPI_COMM_WORLD));
        else
            check(MPI_Gatherv(mine.data(), n, MPI_CHAR, all.data(), sizes.data(), offsets.data(), MPI_CHAR, 0,
                              MPI_COMM_WORLD));
        std::vector<std::string> out;
        if (everyone || rank_ == 0)
            for (int r = 0; r < size_; ++r)
                out.emplace_back(all, static_cast<std::size_t>(offsets[r]), static_cast<std::size_t>(sizes[r]));
        return out;
    }

    int rank_ = 0;
    int size_ = 1;
    // Work space of sum_in_rank_order, kept between calls to reuse its memory; two threads must
    // not sum through one object at once.
    std::vector<double> parts_, block_;
};

}  // namespace tavorine::trainer
