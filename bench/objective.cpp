// Times the trainer's pieces in-process on one data file: reading (wall
// clock), and one evaluation of the L-BFGS objective (loss and gradient) at a
// fixed non-zero point, the minimum over several calls.
//
// bench_objective b|m|n|c FILE [CALLS]
// Prints: instances non_zeros features read_seconds evaluation_seconds

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "common/thread_pool.h"
#include "trainer/family.h"
#include "train/lbfgs_logistic_binary.h"
#include "train/lbfgs_logistic_multi.h"

namespace {

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point begin)
{
    return std::chrono::duration<double>(clock_type::now() - begin).count();
}

template <class Data, class Trainer, class Bind>
int run(const std::string& file, int calls, const std::vector<int>& threads, Bind bind)
{
    std::ostringstream sink;
    tavorine::trainer::option opt(std::cin, sink, std::cerr);
    opt.files.push_back(file);
    Data data;
    auto begin = clock_type::now();
    tavorine::trainer::read_data(data, opt);
    tavorine::trainer::finish_data(data, opt);
    const double read_seconds = seconds_since(begin);

    long nnz = 0;
    for (const auto& inst : data) {
        if constexpr (requires { inst.candidates; })
            for (const auto& c : inst.candidates)
                nnz += static_cast<long>(c.size());
        else
            nnz += static_cast<long>(inst.size());
    }
    const int n = data.num_features();
    std::vector<double> x(static_cast<std::size_t>(n)), g(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        x[i] = ((i * 7919) % 2001 - 1000) * 1e-4;

    // The minimum over `calls` evaluations; loss and gradient of the last.
    auto evaluate = [&](Trainer& trainer, double& loss) {
        double best = 1e300;
        for (int c = 0; c < calls; ++c) {
            auto t = clock_type::now();
            loss = trainer.loss_and_gradient(x.data(), g.data(), n);
            best = std::min(best, seconds_since(t));
        }
        return best;
    };
    double loss1 = 0;
    std::vector<double> g1;
    {
        Trainer trainer;
        bind(trainer, data);
        const double best = evaluate(trainer, loss1);
        g1 = g;
        std::printf("%zu %ld %d %.6f %.6f\n", data.size(), nnz, n, read_seconds, best);
    }
    for (int t : threads) {
        tavorine::thread_pool pool(t);
        Trainer trainer;
        trainer.use_threads(pool);
        auto begin = clock_type::now();
        bind(trainer, data);
        const double prepare = seconds_since(begin);
        double loss = 0;
        const double best = evaluate(trainer, loss);
        const bool same = std::memcmp(&loss, &loss1, sizeof loss) == 0 &&
                          std::memcmp(g.data(), g1.data(), g.size() * sizeof(double)) == 0;
        std::printf("threads %d %.6f %.6f %s\n", pool.size(), prepare, best, same ? "same" : "DIFFERENT");
        std::fflush(stdout);
    }
    return loss1 == 0.123456789 ? 3 : 0;
}

}  // namespace

int main(int argc, char** argv)
{
    using namespace tavorine;
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s b|m|n|c FILE [CALLS [THREADS...]]\n", argv[0]);
        return 2;
    }
    const int calls = argc > 3 ? std::atoi(argv[3]) : 10;
    std::vector<int> threads;
    for (int i = 4; i < argc; ++i)
        threads.push_back(std::atoi(argv[i]));
    switch (argv[1][0]) {
    case 'b':
        return run<binary_data, train::lbfgs_logistic_binary<binary_data>>(
            argv[2], calls, threads, [](auto& t, const auto& d) { t.bind(d, -1); });
    case 'm':
        return run<multi_dense_data, train::lbfgs_logistic_multi<multi_dense_data>>(
            argv[2], calls, threads, [](auto& t, const auto& d) {
                t.compute_observed(d, -1);
                t.bind(d, -1, false);
            });
    case 'n':
        return run<multi_sparse_data, train::lbfgs_logistic_multi<multi_sparse_data>>(
            argv[2], calls, threads, [](auto& t, const auto& d) {
                t.compute_observed(d, -1);
                t.bind(d, -1, false);
            });
    case 'c':
        return run<candidate_data, train::lbfgs_logistic_multi<candidate_data>>(
            argv[2], calls, threads, [](auto& t, const auto& d) {
                t.compute_observed(d, -1);
                t.bind(d, -1, true);
            });
    default:
        std::fprintf(stderr, "unknown type %s\n", argv[1]);
        return 2;
    }
}
