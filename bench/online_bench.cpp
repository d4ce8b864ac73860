// Seconds per epoch of every online trainer on generated data sets. Two
// feature-space sizes with the same non-zeros per instance show that an
// update costs time in the instance's features, not in the model's size.
//
// Build and run: bench/online_bench.sh

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "classify/linear_binary.h"
#include "classify/linear_multi.h"
#include "data/dataset.h"
#include "train/averaged_perceptron.h"
#include "train/online_scheduler.h"
#include "train/pegasos.h"
#include "train/truncated_gradient.h"

namespace {

using namespace tavorine;
using W = std::vector<double>;

// The buffer never sets up a put area, so each character written reaches overflow. Returning c
// rather than eof reports success, which drops the text without putting the stream into a failed
// state.
struct null_buffer : std::streambuf {
    int overflow(int c) override { return c; }
};

constexpr int num_instances = 20000;
constexpr int nonzeros = 40;
constexpr int epochs = 5;

// A hidden linear rule labels the instances, so that the trainers learn something.
void generate(binary_data& data, int num_features)
{
    // Every name is entered up front, drawn or not, so the feature space has the requested size.
    // With 1000000 features the 20000 * 40 = 800000 draws below could not reach them all.
    for (int f = 0; f < num_features; ++f)
        data.features.find_or_insert("f" + std::to_string(f));
    std::vector<double> truth(static_cast<std::size_t>(num_features));
    for (double& t : truth)
        t = std::rand() % 2 ? 1.0 : -1.0;
    for (int i = 0; i < num_instances; ++i) {
        auto& inst = data.new_instance();
        double s = 0;
        // Draws are made with replacement: a feature met twice is appended twice and counts twice
        // in s, so the label agrees with the entries as stored. Values run from 0.00 to 0.99.
        for (int k = 0; k < nonzeros; ++k) {
            const int f = std::rand() % num_features;
            const double v = (std::rand() % 100) / 100.0;
            inst.append(f, v);
            s += truth[f] * v;
        }
        // A sum of exactly 0 falls on the negative side.
        inst.label = s > 0;
    }
}

void generate(multi_dense_data& data, int num_attributes, int num_labels)
{
    for (int a = 0; a < num_attributes; ++a)
        data.attributes.find_or_insert("a" + std::to_string(a));
    for (int l = 0; l < num_labels; ++l)
        data.labels.find_or_insert("L" + std::to_string(l));
    for (int i = 0; i < num_instances; ++i) {
        auto& inst = data.new_instance();
        inst.label = std::rand() % num_labels;
        for (int k = 0; k < nonzeros; ++k) {
            // Attributes lean towards their label so the data is learnable.
            int a = std::rand() % num_attributes;
            // Every fourth entry (k = 0, 4, ..., 36, so 10 of 40) moves to the attribute in its
            // group of num_labels whose offset is the label. With 10 labels, a = 437 and label 3
            // this gives 43 * 10 + 3 = 433.
            if (k % 4 == 0)
                a = (a / num_labels) * num_labels + inst.label;
            // The modulo matters when num_attributes is no multiple of num_labels, since the shift
            // above can then pass the end: with 1005 attributes and 10 labels, a = 1003 and label
            // 7 give 1007, which wraps to 2.
            inst.append(a % num_attributes, 1.0);
        }
    }
    // Both sizes must match the names entered above, since the ids in the instances were drawn
    // from these ranges.
    data.generator.num_labels = num_labels;
    data.generator.num_attributes = num_attributes;
}

void generate(candidate_data& data, int num_features, int num_candidates)
{
    for (int f = 0; f < num_features; ++f)
        data.features.find_or_insert("f" + std::to_string(f));
    for (int i = 0; i < num_instances; ++i) {
        auto& inst = data.new_instance();
        inst.truth = std::rand() % num_candidates;
        for (int c = 0; c < num_candidates; ++c) {
            auto& v = inst.new_candidate();
            // The candidates share the instance's entries: with 4 of them each gets 40 / 4 = 10,
            // and a remainder of the division would be dropped.
            for (int k = 0; k < nonzeros / num_candidates; ++k)
                v.append(std::rand() % num_features, 1.0);
            // Feature 0 is the learnable signal: the true candidate always has it, the others only
            // by a chance draw.
            if (c == inst.truth)
                v.append(0, 1.0);
        }
    }
}

template <class Scheduler, class Data>
void time_epochs(const char* algorithm, const char* task, const Data& data)
{
    null_buffer nb;
    std::ostream sink(&nb);
    // A new scheduler for each call, built before the clock starts, so no training state passes
    // from one timing to the next.
    Scheduler s;
    // The iteration limit and the divisor of the printed time both come from epochs; they must
    // stay equal for the result to be seconds per epoch.
    s.params().apply(std::vector<std::string>{"max_iterations=" + std::to_string(epochs), "period=1000"});
    // Wall time: processor time would add up the threads of a parallel run.
    const auto begin = std::chrono::steady_clock::now();
    // Schedulers differ in whether train takes a fourth argument. The test depends on the template
    // parameters, so the branch not taken is never instantiated and need not compile.
    if constexpr (requires { s.train(data, sink, -1, false); })
        s.train(data, sink, -1, train::is_candidate_data_v<Data>);
    else
        s.train(data, sink, -1);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    std::printf("%-30s %-12s %9d %9.4f\n", algorithm, task, data.num_features(), seconds / epochs);
}

template <class T>
using binary = train::online_scheduler_binary<binary_data, T>;
template <class D, class T>
using multi = train::online_scheduler_multi<D, T>;

}  // namespace

int main()
{
    std::printf("%d instances, %d non-zeros each, %d epochs, shuffled\n\n", num_instances, nonzeros, epochs);
    std::printf("%-30s %-12s %9s %9s\n", "algorithm", "task", "features", "s/epoch");
    // Nothing here seeds std::rand, so the first data set is the same in each run. Each set is
    // trained on through a const reference, so the algorithms of one size see the same instances.
    for (int F : {10000, 1000000}) {
        binary_data data;
        generate(data, F);
        time_epochs<binary<train::averaged_perceptron_binary<classify::linear_binary<W>>>>("averaged_perceptron",
                                                                                          "binary", data);
        time_epochs<binary<train::pegasos_binary<classify::linear_binary_logistic<W>>>>("pegasos.logistic", "binary",
                                                                                       data);
        time_epochs<binary<train::pegasos_binary<classify::linear_binary_hinge<W>>>>("pegasos.hinge", "binary", data);
        time_epochs<binary<train::truncated_gradient_binary<classify::linear_binary_logistic<W>>>>(
            "truncated_gradient.logistic", "binary", data);
        time_epochs<binary<train::truncated_gradient_binary<classify::linear_binary_hinge<W>>>>(
            "truncated_gradient.hinge", "binary", data);
    }
    // With 10 labels, 1000 and 100000 attributes make 10000 and 1000000 attribute-label pairs, the
    // same two sizes as in the binary runs.
    for (int A : {1000, 100000}) {
        multi_dense_data data;
        generate(data, A, 10);
        using D = multi_dense_data;
        time_epochs<multi<D, train::averaged_perceptron_multi<classify::linear_multi<W>>>>("averaged_perceptron",
                                                                                          "multi-dense", data);
        time_epochs<multi<D, train::pegasos_multi<classify::linear_multi_logistic<W>>>>("pegasos.logistic",
                                                                                       "multi-dense", data);
        time_epochs<multi<D, train::truncated_gradient_multi<classify::linear_multi_logistic<W>>>>(
            "truncated_gradient.logistic", "multi-dense", data);
    }
    for (int F : {10000, 1000000}) {
        candidate_data data;
        generate(data, F, 4);
        using D = candidate_data;
        time_epochs<multi<D, train::averaged_perceptron_multi<classify::linear_multi<W>>>>("averaged_perceptron",
                                                                                          "candidate", data);
        time_epochs<multi<D, train::pegasos_multi<classify::linear_multi_logistic<W>>>>("pegasos.logistic",
                                                                                       "candidate", data);
        time_epochs<multi<D, train::truncated_gradient_multi<classify::linear_multi_logistic<W>>>>(
            "truncated_gradient.logistic", "candidate", data);
    }
    return 0;
}
