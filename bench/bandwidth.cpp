// This machine's sequential read bandwidth (bench/read_bandwidth.h) over a
// buffer far larger than the caches. Without thread counts: one core's, in
// bytes per second. With them: one line "threads T BYTES_PER_SECOND" per
// count (0: every CPU this process may use).
//
// bench_bandwidth [MEBIBYTES [THREADS...]]

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/read_bandwidth.h"
#include "common/thread_count.h"

int main(int argc, char** argv)
{
    using namespace tavorine;
    const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1024;
    if (argc <= 2) {
        thread_pool one(1);
        const auto buffer = bench::bandwidth_buffer(one, mib);
        std::printf("%.0f\n", bench::read_bandwidth(one, buffer));
        return 0;
    }
    for (int i = 2; i < argc; ++i) {
        const int wanted = std::atoi(argv[i]);
        thread_pool pool(thread_count(wanted));
        const auto buffer = bench::bandwidth_buffer(pool, mib);
        std::printf("threads %d %.0f\n", pool.size(), bench::read_bandwidth(pool, buffer));
        std::fflush(stdout);
    }
    return 0;
}
