#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "common/thread_pool.h"
#include "data/dataset.h"
#include "train/lbfgs_logistic_binary.h"
#include "train/lbfgs_logistic_multi.h"
#include "trainer/family.h"

using namespace tavorine;

namespace {

// A random binary data set: instance sizes from 0 to max_length, feature ids
// skewed towards the low ones (dense columns) with a long tail, features
// repeated within an instance, values from `distinct` choices, some instance
// weights, and groups 0 ... groups-1.
struct binary_case {
    const char* name;
    int instances, features, max_length, distinct, groups;
    bool weights;
};

void fill(binary_data& d, const binary_case& c)
{
    for (int f = 0; f < c.features; ++f) {
        std::string name = "f";
        name += std::to_string(f);
        d.features.find_or_insert(name);
    }
    for (int i = 0; i < c.instances; ++i) {
        auto& inst = d.new_instance();
        inst.label = std::rand() % 3 == 0;
        inst.group = std::rand() % c.groups;
        if (c.weights && i % 5 == 0)
            inst.weight = (std::rand() % 7) * 0.75;
        const int length = std::rand() % (c.max_length + 1);
        for (int k = 0; k < length; ++k) {
            const int f = std::rand() % 4 == 0 ? std::rand() % c.features : std::rand() % (c.features / 8 + 1);
            const double v = (std::rand() % c.distinct - c.distinct / 3) * 0.37;
            inst.append(f, v);
            if (std::rand() % 9 == 0)
                inst.append(f, -v);
        }
    }
}

std::vector<double> point(int n)
{
    std::vector<double> x(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        x[static_cast<std::size_t>(i)] = ((i * 7919) % 2001 - 1000) * 1e-3;
    return x;
}

// The loss alone, then the objective with the L2 term (which the parallel
// objectives add in their own passes) from the first weight and from a later
// one, as liblbfgs would ask for them.
template <class Trainer, class Bind>
void expect_same_bits(const char* name, int n, Bind bind)
{
    const std::vector<double> x = point(n);
    struct evaluation {
        const char* what;
        int regularization_start;
    };
    const evaluation evaluations[] = {{"loss", -1}, {"objective", 0}, {"objective from n/3", n / 3}};
    auto evaluate = [&](Trainer& t, const evaluation& e, double* g) {
        t.c2 = 0.7;
        return e.regularization_start < 0 ? t.loss_and_gradient(x.data(), g, n)
                                          : t.objective(x.data(), g, n, e.regularization_start);
    };
    for (const evaluation& e : evaluations) {
        std::vector<double> g_serial(static_cast<std::size_t>(n)), g(static_cast<std::size_t>(n));
        Trainer serial;
        bind(serial);
        const double f_serial = evaluate(serial, e, g_serial.data());
        for (int threads : {1, 2, 3, 8}) {
            thread_pool pool(threads);
            Trainer parallel;
            parallel.use_threads(pool);
            bind(parallel);
            // Twice: the second evaluation starts from the state the first left.
            for (int round = 0; round < 2; ++round) {
                std::fill(g.begin(), g.end(), 12345.0);
                const double f = evaluate(parallel, e, g.data());
                EXPECT_EQ(std::memcmp(&f, &f_serial, sizeof f), 0)
                    << name << " " << e.what << " threads " << threads << ": " << f << " " << f_serial;
                // memcmp may not see the null data of an empty vector.
                EXPECT_TRUE(g.empty() || std::memcmp(g.data(), g_serial.data(), g.size() * sizeof(double)) == 0)
                    << name << " " << e.what << " threads " << threads;
            }
        }
    }
}

}  // namespace

// The parallel binary objective gives the bits of the serial one for data
// sets of odd sizes, empty instances, repeated features, weights and
// held-out groups; large enough ones exercise the chunked columns, the
// blocked row numbers of the column copy and the columns summed side by side.
TEST(ParallelObjective, BinaryGivesTheBitsOfTheSerialObjective)
{
    const binary_case cases[] = {
        {"one instance", 1, 3, 4, 3, 1, false},
        {"all empty", 9, 4, 0, 2, 2, false},
        {"odd", 101, 37, 13, 5, 3, true},
        {"many values", 777, 300, 40, 100000, 4, true},
        {"chunked columns", 20011, 64, 30, 9, 3, false},
        {"weighted chunks", 9001, 50, 20, 300, 2, true},
        {"blocked rows", 70001, 11, 6, 4, 2, true},
        {"long whole columns", 3001, 64, 30, 50, 2, true},
        // Rows summed side by side; four-byte column numbers.
        {"long rows", 2001, 200, 120, 30, 2, true},
        {"many columns", 3001, 70000, 20, 5, 2, false},
    };
    for (const binary_case& c : cases) {
        binary_data d;
        fill(d, c);
        const int n = d.num_features();
        for (int holdout : {-1, 0, c.groups - 1})
            expect_same_bits<train::lbfgs_logistic_binary<binary_data>>(
                c.name, n, [&](auto& t) { t.bind(d, holdout); });
    }
}

// A trainer that may free the rows it copies gives the same bits from its
// copies, frees the training instances' elements and keeps the held-out
// ones, which its holdout evaluation reads.
TEST(ParallelObjective, BinaryFreesTheRowsItCopied)
{
    const binary_case c{"freed", 3001, 64, 60, 9, 3, true};
    binary_data reference, d;
    const unsigned seed = 7;
    std::srand(seed);
    fill(reference, c);
    std::srand(seed);
    fill(d, c);
    const int n = d.num_features(), holdout = 1;
    const std::vector<double> x = point(n);
    std::vector<double> g_serial(static_cast<std::size_t>(n)), g(static_cast<std::size_t>(n));
    train::lbfgs_logistic_binary<binary_data> serial;
    serial.bind(reference, holdout);
    const double loss_serial = serial.loss_and_gradient(x.data(), g_serial.data(), n);
    thread_pool pool(3);
    train::lbfgs_logistic_binary<binary_data> parallel;
    parallel.use_threads(pool);
    parallel.may_free_rows(d);
    parallel.bind(d, holdout);
    const double loss = parallel.loss_and_gradient(x.data(), g.data(), n);
    EXPECT_EQ(std::memcmp(&loss, &loss_serial, sizeof loss), 0);
    EXPECT_EQ(std::memcmp(g.data(), g_serial.data(), g.size() * sizeof(double)), 0);
    for (std::size_t i = 0; i < d.size(); ++i)
        EXPECT_EQ(d.instances[i].size(), d.instances[i].group == holdout ? reference.instances[i].size() : 0) << i;
}

namespace {

// Multi-class or candidate data in the trainer's text format, read as the
// trainer reads it: instances without attributes, attributes given twice,
// skewed attribute frequencies, and a blank candidate.
std::string multi_text(int instances, int attributes, int labels, int max_length, int distinct)
{
    std::string text;
    for (int i = 0; i < instances; ++i) {
        text += 'L';
        text += std::to_string(std::rand() % labels);
        const int length = std::rand() % (max_length + 1);
        for (int k = 0; k < length; ++k) {
            const int a = std::rand() % 3 == 0 ? std::rand() % attributes : std::rand() % (attributes / 6 + 1);
            const std::string name = " a" + std::to_string(a) + ":";
            const std::string value = std::to_string((std::rand() % distinct - distinct / 4) * 0.25);
            text += name + value;
            if (std::rand() % 11 == 0)
                text += name + value;
        }
        text += '\n';
    }
    return text;
}

std::string candidate_text(int instances, int features, int max_candidates, int max_length)
{
    std::string text;
    for (int i = 0; i < instances; ++i) {
        text += "@boi\n";
        const int K = 1 + std::rand() % max_candidates;
        const int truth = std::rand() % K;
        for (int j = 0; j < K; ++j) {
            text += j == truth ? "+" : "-";
            const int length = std::rand() % (max_length + 1);
            for (int k = 0; k < length; ++k)
                text += " f" + std::to_string(std::rand() % 2 ? std::rand() % features : std::rand() % 4) + ":" +
                        std::to_string((std::rand() % 9) * 0.5);
            text += '\n';
        }
        text += "@eoi\n";
    }
    return text;
}

template <class Data>
void read_text(Data& d, const std::string& text, int groups)
{
    std::istringstream is(text);
    std::ostringstream report;
    trainer::option opt(is, report, report);
    trainer::read_data(d, opt);
    trainer::finish_data(d, opt);
    for (std::size_t i = 0; i < d.instances.size(); ++i)
        d.instances[i].group = static_cast<int>((i * 7) % static_cast<std::size_t>(groups));
}

// probability_bytes: the trainer's budget for the probabilities it holds at
// once (0: the default).
template <class Data>
void expect_multi_same_bits(const char* name, const std::string& text, int groups, bool is_candidate,
                            std::size_t probability_bytes = 0)
{
    Data d;
    read_text(d, text, groups);
    const int n = d.num_features();
    for (int holdout : {-1, 0, groups - 1})
        expect_same_bits<train::lbfgs_logistic_multi<Data>>(name, n, [&](auto& t) {
            if (probability_bytes != 0)
                t.probability_bytes = probability_bytes;
            t.compute_observed(d, holdout);
            t.bind(d, holdout, is_candidate);
        });
}

}  // namespace

// The same for the multi-class objectives (dense and sparse generation) and
// the candidate objective. The multi-class ones also with a small budget for
// the probabilities, which they then compute group of instances by group:
// groups of the fewest rows (64), groups within a chunk of the column copy's
// pass, and groups on both sides of a block of its row numbers.
TEST(ParallelObjective, MultiClassGivesTheBitsOfTheSerialObjective)
{
    struct multi_case {
        const char* name;
        int instances, attributes, labels, max_length, distinct, groups;
        std::size_t probability_bytes;
    } cases[] = {
        {"tiny", 3, 2, 2, 2, 3, 1, 1},
        {"odd", 211, 29, 3, 9, 5, 3, 1},
        {"many labels", 307, 40, 13, 12, 300, 2, 1},
        {"chunked columns", 6007, 30, 5, 8, 7, 3, 5 * 8 * 256},
        {"blocked rows", 70001, 20000, 3, 4, 5, 2, 3 * 8 * 8192},
    };
    for (const multi_case& c : cases) {
        const std::string text = multi_text(c.instances, c.attributes, c.labels, c.max_length, c.distinct);
        for (std::size_t bytes : {std::size_t(0), c.probability_bytes}) {
            expect_multi_same_bits<multi_dense_data>(c.name, text, c.groups, false, bytes);
            expect_multi_same_bits<multi_sparse_data>(c.name, text, c.groups, false, bytes);
        }
    }
}

// Multi-class trainers that may free the rows they copy free the training
// instances' elements, keep the held-out ones, and give the same bits, also
// in groups of instances.
template <class Data>
void expect_multi_frees_rows(const std::string& text, std::size_t probability_bytes)
{
    Data reference, d;
    const int groups = 3, holdout = 1;
    read_text(reference, text, groups);
    read_text(d, text, groups);
    const int n = d.num_features();
    const std::vector<double> x = point(n);
    std::vector<double> g_serial(static_cast<std::size_t>(n)), g(static_cast<std::size_t>(n));
    train::lbfgs_logistic_multi<Data> serial;
    serial.compute_observed(reference, holdout);
    serial.bind(reference, holdout, false);
    const double loss_serial = serial.loss_and_gradient(x.data(), g_serial.data(), n);
    thread_pool pool(3);
    train::lbfgs_logistic_multi<Data> parallel;
    parallel.use_threads(pool);
    parallel.probability_bytes = probability_bytes;
    parallel.may_free_rows(d);
    parallel.compute_observed(d, holdout);
    parallel.bind(d, holdout, false);
    for (int round = 0; round < 2; ++round) {
        const double loss = parallel.loss_and_gradient(x.data(), g.data(), n);
        EXPECT_EQ(std::memcmp(&loss, &loss_serial, sizeof loss), 0) << probability_bytes;
        EXPECT_EQ(std::memcmp(g.data(), g_serial.data(), g.size() * sizeof(double)), 0) << probability_bytes;
    }
    for (std::size_t i = 0; i < d.size(); ++i)
        EXPECT_EQ(d.instances[i].size(), d.instances[i].group == holdout ? reference.instances[i].size() : 0) << i;
}

TEST(ParallelObjective, MultiClassFreesTheRowsItCopied)
{
    const std::string text = multi_text(3001, 40, 7, 20, 9);
    for (std::size_t bytes : {std::size_t(4) << 20, std::size_t(1)}) {
        expect_multi_frees_rows<multi_dense_data>(text, bytes);
        expect_multi_frees_rows<multi_sparse_data>(text, bytes);
    }
}

TEST(ParallelObjective, CandidateGivesTheBitsOfTheSerialObjective)
{
    struct candidate_case {
        const char* name;
        int instances, features, max_candidates, max_length, groups;
    } cases[] = {
        {"one", 1, 3, 2, 2, 1},
        {"odd", 97, 31, 5, 6, 3},
        {"chunked columns", 9001, 40, 3, 5, 2},
    };
    for (const candidate_case& c : cases)
        expect_multi_same_bits<candidate_data>(
            c.name, candidate_text(c.instances, c.features, c.max_candidates, c.max_length), c.groups, true);
}
