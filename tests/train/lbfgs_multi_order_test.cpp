/*
 * Holds the optimized multi-class objective and its holdout evaluation to the exact results of
 * plain code that asks the feature generator for every pair of attribute and label. Generated text
 * is read, finished and split into three groups; then both sides work on the same weights. Loss
 * and gradient are compared bit by bit and the evaluation by its printed report. Dense and sparse
 * data share the templates, so a change in the order of additions shows up for either.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "data/multi_reader.h"
#include "train/lbfgs_logistic_multi.h"
#include "trainer/family.h"
#include "trainer/option.h"

using namespace tavorine;
using tavorine::trainer::option;

namespace {

// Many labels (more than one block of four vectors), attributes twice in a
// line, labels that never meet an attribute: every path of the kernels. The
// attributes a* meet most labels, the rare r* a few, and lines mix both
// (or, without them, every attribute meets most labels).
std::string make_text(bool rare)
{
    std::string text;
    for (int i = 0; i < 300; ++i) {
        // Appended piece by piece: "literal" + std::string trips a false g++ 12 warning.
        text += 'L';
        // 7 and 23 have no common factor, so the lines run through all 23 labels.
        text += std::to_string(i * 7 % 23);
        for (int k = 0; k < 1 + i % 9; ++k) {
            if (rare && k == i % 3) {
                text += " r";
                text += std::to_string(i * 11 % 53);
                text += ':';
                text += std::to_string(i % 17 / 7.0 - 1.1);
            }
            text += " a";
            text += std::to_string((i * 13 + k * k * 5) % 41);
            text += ':';
            text += std::to_string((i + k) % 7 * 0.25 - 0.5);
        }
        if (i % 5 == 0)
            text += " a3:0.75 a3:-1.5";
        text += "\n";
    }
    return text;
}

template <class Data>
void load(Data& d, double bias, bool rare = true)
{
    option opt;
    opt.bias = bias;
    std::istringstream is(make_text(rare));
    line_reader r(is);
    read_multi_stream(opt, r, d, 0);
    trainer::finish_data(d, opt);
    // Groups are 0, 1 and 2 in turn, so holding out 1 removes a third of the instances and -1
    // removes none.
    for (std::size_t i = 0; i < d.size(); ++i)
        d.instances[i].group = static_cast<int>(i % 3);
}

// The objective as plainly written: labels looked up through the generator,
// attribute by attribute, two exponentials per label.
template <class Data>
double reference(const Data& d, int holdout, const std::vector<double>& x, std::vector<double>& g)
{
    const int L = d.generator.num_labels;
    std::fill(g.begin(), g.end(), 0.0);
    // The observed part is subtracted in a pass of its own before any expectation is added.
    // Merging the two passes would give the same sum on paper but other last bits.
    for (const auto& inst : d) {
        if (inst.group == holdout)
            continue;
        for (const auto& e : inst) {
            // A negative id means that this attribute and label have no feature together, so the
            // pair adds nothing to score or gradient.
            const int f = d.generator.forward(e.first, inst.label);
            if (f >= 0)
                g[f] -= e.second;
        }
    }
    double loss = 0.0;
    std::vector<double> s(L);
    for (const auto& inst : d) {
        if (inst.group == holdout)
            continue;
        std::fill(s.begin(), s.end(), 0.0);
        for (const auto& e : inst)
            for (int l = 0; l < L; ++l) {
                const int f = d.generator.forward(e.first, l);
                if (f >= 0)
                    s[l] += x[f] * e.second;
            }
        // Subtracting the largest score keeps every exponential at or below 1, so none overflows;
        // the maximum is added back to the logarithm.
        double m = s[0];
        for (double v : s)
            if (v > m)
                m = v;
        double sum = 0.0;
        for (double v : s)
            sum += std::exp(v - m);
        const double lognorm = m + std::log(sum);
        loss += lognorm - s[inst.label];
        // From here on s holds probabilities, not scores, so the loss has to be taken before this
        // loop.
        for (double& v : s)
            v = std::exp(v - lognorm);
        for (const auto& e : inst)
            for (int l = 0; l < L; ++l) {
                const int f = d.generator.forward(e.first, l);
                if (f >= 0)
                    g[f] += s[l] * e.second;
            }
    }
    return loss;
}

template <class Data>
void expect_same_bits(double bias, bool rare)
{
    Data d;
    load(d, bias, rare);
    const int n = d.num_features();
    std::vector<double> x(n), g(n), g_ref(n);
    // Values run from -14 * 0.173 to 14 * 0.173 and include exact zeros.
    for (int i = 0; i < n; ++i)
        x[i] = (i * 37 % 29 - 14) * 0.173;
    for (int holdout : {-1, 1}) {
        train::lbfgs_logistic_multi<Data> t;
        // The observed counts and the binding must use the same holdout group, or the gradient
        // would mix two different sets of instances.
        t.compute_observed(d, holdout);
        t.bind(d, holdout, false);
        // The second round repeats the call on the same trainer, so anything left over from the
        // first would change the bits.
        for (int round = 0; round < 2; ++round) {
            const double loss = t.loss_and_gradient(x.data(), g.data(), n);
            const double loss_ref = reference(d, holdout, x, g_ref);
            EXPECT_EQ(std::memcmp(&loss, &loss_ref, sizeof loss), 0) << loss << " " << loss_ref;
            EXPECT_EQ(std::memcmp(g.data(), g_ref.data(), n * sizeof(double)), 0);
        }
    }
}

// The trainer's holdout evaluation at given weights (its report lines).
template <class Data>
class holdout_probe : public train::lbfgs_logistic_multi<Data> {
public:
    std::string at(const std::vector<double>& x)
    {
        std::ostringstream os;
        this->weights_ = x;
        this->os_ = &os;
        this->holdout_evaluation();
        return os.str();
    }
};

template <class Data>
void expect_same_holdout()
{
    Data d;
    load(d, 1.0);
    const int n = d.num_features();
    for (int round = 0; round < 3; ++round) {
        std::vector<double> x(n);
        // Each round leaves another third of the weights on the regular grid and shifts the rest
        // by 1 / (i + 3). In round 0, weight 0 is -14 * 0.173 = -2.422 and weight 1 is -6 * 0.173
        // + 0.25 = -0.788.
        for (int i = 0; i < n; ++i)
            x[i] = ((i + round) * 37 % 29 - 14) * 0.173 + (i % 3 == round ? 0.0 : 1.0 / (i + 3));
        holdout_probe<Data> t;
        t.compute_observed(d, 1);
        t.bind(d, 1, false);
        // A loss and gradient elsewhere first: the evaluation must score at x.
        std::vector<double> elsewhere(n, 0.5), g(n);
        t.loss_and_gradient(elsewhere.data(), g.data(), n);

        std::ostringstream os;
        classify::linear_multi_logistic<std::vector<double>> cls(x);
        // The expected report comes from a classifier that holds x itself and finds features
        // through the generator.
        train::evaluate_holdout_multi(os, cls, 1, d, d.positive_labels, d.generator, false);
        EXPECT_EQ(t.at(x), os.str());
    }
}

}  // namespace

TEST(LbfgsMultiOrder, HoldoutScoresAreThoseThroughTheGenerator)
{
    expect_same_holdout<multi_dense_data>();
    expect_same_holdout<multi_sparse_data>();
}

TEST(LbfgsMultiOrder, DenseGivesTheBitsOfThePlainObjective)
{
    expect_same_bits<multi_dense_data>(1.0, true);
    expect_same_bits<multi_dense_data>(0.0, true);
}

TEST(LbfgsMultiOrder, SparseGivesTheBitsOfThePlainObjective)
{
    // Without the rare attributes, the sparse data has no attribute that meets only a few labels,
    // which is the other mix to cover.
    for (bool rare : {true, false}) {
        expect_same_bits<multi_sparse_data>(1.0, rare);
        expect_same_bits<multi_sparse_data>(0.0, rare);
    }
}
