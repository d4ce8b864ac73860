// Times the trainer's pieces in-process on one data file: reading (wall
// clock), and one evaluation of the L-BFGS objective (loss and gradient) at a
// fixed non-zero point, the minimum over several calls.
//
// bench_objective b|m|n|c FILE [CALLS [THREADS...]]
// Prints: instances non_zeros features read_seconds evaluation_seconds bytes
// and for each thread count (0: every CPU this process may use) of the
// parallel evaluation:
//   threads T prepare_seconds evaluation_seconds same|DIFFERENT
//           bandwidth bound_seconds objective_seconds
// where `same` says that loss and gradient have the bits of the serial
// evaluation, bandwidth is the sequential read bandwidth of the T members
// together (bench/read_bandwidth.h), the bound is bytes / bandwidth: the
// time to stream once what one parallel evaluation must read and write, and
// objective_seconds the minimum of the evaluation with the L2 term (c2 = 1,
// as liblbfgs asks for it in training).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "bench/read_bandwidth.h"
#include "common/thread_count.h"
#include "common/thread_pool.h"
#include "data/column_copy.h"
#include "data/row_copy.h"
#include "trainer/family.h"
#include "train/lbfgs_logistic_binary.h"
#include "train/lbfgs_logistic_multi.h"

namespace {

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point begin)
{
    return std::chrono::duration<double>(clock_type::now() - begin).count();
}

// The bytes one parallel evaluation streams at the least, each array once:
// the rows' elements and instance records (scores; the binary and the
// multi-class label objectives' compact row copy), the column copy of the
// rows (gradient), the per-row terms (written by the scores, read by the
// gradient), the weights and the gradient, and what the multi-class
// objectives gather per weight (the observed counts; sparse generation's
// gathered weights and gradient, about one slot per feature).
template <class Data>
double evaluation_bytes(const Data& data)
{
    std::vector<const typename Data::instance_type::vector_type*> rows;
    std::size_t columns = static_cast<std::size_t>(data.num_features());
    for (const auto& inst : data) {
        if constexpr (requires { inst.candidates; })
            for (const auto& c : inst.candidates)
                rows.push_back(&c);
        else
            rows.push_back(&inst);
    }
    std::size_t row_terms = 3, weight_arrays = 2;  // binary: u, q, loss; x, g
    if constexpr (requires { data.generator.num_attributes; }) {
        columns = static_cast<std::size_t>(data.generator.num_attributes);
        row_terms = static_cast<std::size_t>(data.generator.num_labels);
        weight_arrays = requires { data.generator.pairs; } ? 7 : 3;
    } else if constexpr (requires { data.begin()->candidates; }) {
        row_terms = 1;
        weight_arrays = 3;
    }
    tavorine::column_copy copy;
    copy.build(rows.size(), columns, [&](std::size_t r) -> const auto& { return *rows[r]; });
    double bytes = static_cast<double>(copy.memory_bytes());
    if constexpr (std::is_same_v<Data, tavorine::binary_data>) {
        // The binary objective scores from its compact row copy and its own
        // array of labels.
        tavorine::row_copy compact;
        compact.build(rows.size(), columns, [&](std::size_t r) -> const auto& { return *rows[r]; },
                      [](std::size_t) {});
        bytes += static_cast<double>(compact.memory_bytes()) + static_cast<double>(data.size());
    } else {
        // The multi-class labels score from a compact row copy too; the
        // candidates where they stand.
        if constexpr (requires { data.generator.num_attributes; }) {
            tavorine::row_copy compact;
            compact.build(rows.size(), columns, [&](std::size_t r) -> const auto& { return *rows[r]; },
                          [](std::size_t) {});
            bytes += static_cast<double>(compact.memory_bytes());
        } else {
            for (const auto* r : rows)
                bytes += static_cast<double>(r->size() * sizeof(*r->begin()));
        }
        bytes += static_cast<double>(data.size()) * static_cast<double>(sizeof(*data.begin()) + sizeof(void*) + 16);
    }
    bytes += 2.0 * static_cast<double>(rows.size() * row_terms * sizeof(double));
    bytes += static_cast<double>(weight_arrays) * static_cast<double>(data.num_features()) * sizeof(double);
    return bytes;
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
    const double bytes = evaluation_bytes(data);
    std::vector<double> x(static_cast<std::size_t>(n)), g(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        x[i] = ((static_cast<long>(i) * 7919) % 2001 - 1000) * 1e-4;  // i * 7919 overflows an int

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
    // The same, each call followed by one with the L2 term, so that both
    // minimums come from the same moments of a busy machine.
    auto evaluate_both = [&](Trainer& trainer, double& loss, double& objective) {
        std::vector<double> h(g.size());
        double best = 1e300;
        objective = 1e300;
        for (int c = 0; c < calls; ++c) {
            auto t = clock_type::now();
            loss = trainer.loss_and_gradient(x.data(), g.data(), n);
            best = std::min(best, seconds_since(t));
            t = clock_type::now();
            trainer.objective(x.data(), h.data(), n, data.regularization_start);
            objective = std::min(objective, seconds_since(t));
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
        std::printf("%zu %ld %d %.6f %.6f %.0f\n", data.size(), nnz, n, read_seconds, best, bytes);
    }
    for (int t : threads) {
        tavorine::thread_pool pool(tavorine::thread_count(t));
        double bandwidth;
        {
            const auto buffer = tavorine::bench::bandwidth_buffer(pool, 1024);
            bandwidth = tavorine::bench::read_bandwidth(pool, buffer);
        }
        Trainer trainer;
        trainer.use_threads(pool);
        auto begin = clock_type::now();
        bind(trainer, data);
        const double prepare = seconds_since(begin);
        double loss = 0, objective = 0;
        const double best = evaluate_both(trainer, loss, objective);
        const bool same = std::memcmp(&loss, &loss1, sizeof loss) == 0 &&
                          std::memcmp(g.data(), g1.data(), g.size() * sizeof(double)) == 0;
        std::printf("threads %d %.6f %.6f %s %.0f %.6f %.6f\n", pool.size(), prepare, best,
                    same ? "same" : "DIFFERENT", bandwidth, bytes / bandwidth, objective);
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
