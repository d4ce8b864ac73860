// Times the trainer's read step in-process (reading and the post-read step,
// wall clock) on one data file at each thread count given, the best of RUNS.
//
// bench_read b|m|n|c FILE RUNS THREADS...
// Prints one line per thread count: threads seconds MB/s

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <sys/stat.h>

#include "trainer/family.h"

namespace {

template <class Data>
double read_seconds(const std::string& file, int threads)
{
    std::ostringstream sink;
    tavorine::trainer::option opt(std::cin, sink, std::cerr);
    opt.files.push_back(file);
    opt.threads = threads;
    Data data;
    const auto begin = std::chrono::steady_clock::now();
    tavorine::trainer::read_data(data, opt);
    tavorine::trainer::finish_data(data, opt);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

template <class Data>
int run(const std::string& file, int runs, char** threads, int count)
{
    struct stat st;
    if (::stat(file.c_str(), &st) != 0) {
        std::perror(file.c_str());
        return 1;
    }
    for (int t = 0; t < count; ++t) {
        const int n = std::atoi(threads[t]);
        double best = 1e300;
        for (int r = 0; r < runs; ++r)
            best = std::min(best, read_seconds<Data>(file, n));
        std::printf("%d %.4f %.1f\n", n, best, static_cast<double>(st.st_size) / 1e6 / best);
        std::fflush(stdout);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    using namespace tavorine;
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s b|m|n|c FILE RUNS THREADS...\n", argv[0]);
        return 2;
    }
    const int runs = std::max(1, std::atoi(argv[3]));
    switch (argv[1][0]) {
    case 'b': return run<binary_data>(argv[2], runs, argv + 4, argc - 4);
    case 'm': return run<multi_dense_data>(argv[2], runs, argv + 4, argc - 4);
    case 'n': return run<multi_sparse_data>(argv[2], runs, argv + 4, argc - 4);
    case 'c': return run<candidate_data>(argv[2], runs, argv + 4, argc - 4);
    default: std::fprintf(stderr, "unknown type %s\n", argv[1]); return 2;
    }
}
