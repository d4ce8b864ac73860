// tavorine-train-mpi: the trainer over the processes of an MPI job. Every
// rank runs the same training on its share of the data; rank 0 reports and
// writes the model.

#include <mpi.h>

#include <chrono>
#include <iostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "common/program_entry.h"
#include "trainer/entry.h"
#include "trainer/mpi_cluster.h"

namespace {

class null_buffer : public std::streambuf {
protected:
    int overflow(int c) override { return c; }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// How long a rank that failed waits for the others to fail with it before
// it takes the whole job down: a failure that only one rank met leaves the
// others waiting inside a collective operation.
constexpr auto agreement_wait = std::chrono::seconds(10);

}  // namespace

int main(int argc, char* argv[])
{
    // Data read from a closed standard input must fail, not train on nothing.
    if (!tavorine::prepare_standard_streams(tavorine::closed_input::fails))
        return 1;
    MPI_Init(&argc, &argv);
    // Its own communicator, so that the last exchange can never be matched
    // with an operation of the training that another rank is still in.
    MPI_Comm status_comm;
    MPI_Comm_dup(MPI_COMM_WORLD, &status_comm);
    tavorine::trainer::mpi_cluster ranks;
    tavorine::set_job_cluster(ranks);

    null_buffer nothing;
    std::ostream silent(&nothing);
    std::ostringstream errors;
    const bool reporter = ranks.rank() == 0;
    const int status =
        tavorine::trainer::main(argc, argv, "tavorine-train-mpi", reporter ? std::cout : silent, errors);
    std::cout.flush();

    // Every rank's status; the first failing rank says why, once.
    std::vector<int> statuses(static_cast<std::size_t>(ranks.size()));
    MPI_Request request;
    MPI_Iallgather(&status, 1, MPI_INT, statuses.data(), 1, MPI_INT, status_comm, &request);
    const auto deadline = std::chrono::steady_clock::now() + agreement_wait;
    int done = 0;
    for (;;) {
        MPI_Test(&request, &done, MPI_STATUS_IGNORE);
        if (done || (status != 0 && std::chrono::steady_clock::now() > deadline))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(status != 0 ? 5 : 1));
    }
    if (!done) {
        std::cerr << errors.str() << std::flush;
        MPI_Abort(MPI_COMM_WORLD, 1);
    }
    int first_failing = -1;
    for (std::size_t r = 0; r < statuses.size(); ++r)
        if (statuses[r] != 0) {
            first_failing = static_cast<int>(r);
            break;
        }
    if (first_failing == ranks.rank())
        std::cerr << errors.str() << std::flush;
    MPI_Comm_free(&status_comm);
    MPI_Finalize();
    // One failing status is the job's: mpirun ends it with 1 without
    // waiting to take down the ranks that ended well.
    return first_failing == ranks.rank() ? 1 : 0;
}
