/*
 * Supplies small data sets, slow reference learners and helpers for comparing results. Rows are
 * written as names and values, filled into the library's data types, and expanded back into plain
 * lists of feature ids per alternative. The reference learners take those lists and return one
 * result per epoch, to be set against the weights and report of a real trainer. All of them share
 * one scoring function and, apart from the perceptron, one loss function, so binary, multi-class
 * and candidate data follow the same path.
 */
#pragma once
// Tiny data sets for the online trainers and plain, unoptimised reference
// computations of what each trainer must learn from them: the reference
// trainers keep the actual weights in one vector, apply every step to it in
// full and take averages from the list of all weight vectors.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "data/dataset.h"

namespace fixtures {

using feature_list = std::vector<std::pair<std::string, double>>;
using vec = std::vector<double>;
using sparse = std::vector<std::pair<int, double>>;

struct binary_row {
    bool label;
    feature_list features;
    double weight = 1.0;
    int group = 0;
};

// Ids are handed out in order of first appearance: with the shared rows, bias is 0, a is 1, b is 2
// and c is 3.
inline void fill(tavorine::binary_data& data, const std::vector<binary_row>& rows)
{
    for (const binary_row& r : rows) {
        auto& inst = data.new_instance();
        inst.label = r.label;
        inst.weight = r.weight;
        inst.group = r.group;
        for (const auto& [name, value] : r.features)
            inst.append(data.features.find_or_insert(name), value);
    }
}

struct multi_row {
    std::string label;
    feature_list attributes;
    double weight = 1.0;
    int group = 0;
};

// Reads the rows as the multi-class reader and its post-read step would.
template <class Data>
void fill(Data& data, const std::vector<multi_row>& rows)
{
    for (const multi_row& r : rows) {
        auto& inst = data.new_instance();
        inst.label = data.labels.find_or_insert(r.label);
        inst.weight = r.weight;
        inst.group = r.group;
        for (const auto& [name, value] : r.attributes)
            inst.append(data.attributes.find_or_insert(name), value);
    }
    // The counts are taken once all rows are in, when both dictionaries have their final size.
    data.generator.num_labels = data.labels.size();
    data.generator.num_attributes = data.attributes.size();
    // Only a generator that offers regist needs to be told which pairs of attribute and label
    // occur. The test is made at compile time, so data without it still compiles.
    if constexpr (requires { data.generator.regist(0, 0); }) {
        for (const auto& inst : data)
            for (const auto& e : inst)
                data.generator.regist(e.first, inst.label);
    }
    // Every label counts as positive, so none is left out of averages over the positive labels.
    for (int l = 0; l < data.labels.size(); ++l)
        data.positive_labels.push_back(l);
}

struct candidate_row {
    std::vector<feature_list> candidates;
    // Index into candidates, counted from 0.
    int truth;
    double weight = 1.0;
    int group = 0;
};

inline void fill(tavorine::candidate_data& data, const std::vector<candidate_row>& rows)
{
    for (const candidate_row& r : rows) {
        auto& inst = data.new_instance();
        inst.weight = r.weight;
        inst.group = r.group;
        inst.truth = r.truth;
        for (const feature_list& c : r.candidates) {
            // Created even when the row lists no features, so that truth still points at the right
            // candidate.
            auto& v = inst.new_candidate();
            for (const auto& [name, value] : c)
                v.append(data.features.find_or_insert(name), value);
        }
    }
}

// The data sets the tests share.
inline const std::vector<binary_row>& binary_rows()
{
    static const std::vector<binary_row> rows = {
        {true, {{"bias", 1}, {"a", 1}}},
        {false, {{"bias", 1}, {"b", 1}}},
        {true, {{"bias", 1}, {"a", 0.5}, {"b", 1}}, 2.0},
        {false, {{"bias", 1}, {"a", 1}, {"b", 1}, {"c", 0.3}}},
    };
    return rows;
}

inline const std::vector<multi_row>& multi_rows()
{
    // The rows include an instance without bias, a negative value and a weight other than 1, so
    // code that assumes otherwise gives different weights.
    static const std::vector<multi_row> rows = {
        {"A", {{"bias", 1}, {"x", 1}}},
        {"B", {{"bias", 1}, {"y", 1}}},
        {"C", {{"bias", 1}, {"x", 1}, {"y", 1}}, 0.5},
        {"A", {{"x", 2}, {"z", -1}}},
        {"B", {{"bias", 1}, {"y", 0.5}, {"x", 1}}},
    };
    return rows;
}

inline const std::vector<candidate_row>& candidate_rows()
{
    // In the last row the true candidate is empty. Its score is 0 whatever the weights are, and
    // learning can only lower the others.
    static const std::vector<candidate_row> rows = {
        {{{{"p", 1}}, {{"q", 1}, {"r", 0.5}}}, 1},
        {{{{"p", 1}, {"q", 1}}, {{"r", 1}}, {{"q", 2}}}, 0, 1.5},
        {{{{"r", 1}}, {{"p", 0.5}}, {}}, 2},
    };
    return rows;
}

// The multi-class rows as both kinds of multi-class data, and the candidate rows.
struct multi_data_sets {
    tavorine::multi_dense_data dense;
    tavorine::multi_sparse_data sparse;
    tavorine::candidate_data candidates;

    multi_data_sets()
    {
        fill(dense, multi_rows());
        fill(sparse, multi_rows());
        fill(candidates, candidate_rows());
    }
};

// Instances in the form the references learn from: one feature list per
// alternative (binary: the one list of the instance).
struct ref_instance {
    // The references tell binary data by the size of this list: exactly one entry means binary. A
    // candidate row with a single candidate would therefore be taken for a binary instance.
    std::vector<sparse> alternatives;
    int truth;  // binary: 1 positive, 0 negative
    double weight;
};

inline std::vector<ref_instance> expand(const tavorine::binary_data& data)
{
    std::vector<ref_instance> out;
    for (const auto& inst : data) {
        sparse x;
        for (const auto& e : inst)
            x.emplace_back(e.first, e.second);
        out.push_back({{x}, inst.label ? 1 : 0, inst.weight});
    }
    return out;
}

template <class Data>
std::vector<ref_instance> expand(const Data& data)
{
    std::vector<ref_instance> out;
    for (const auto& inst : data) {
        ref_instance r;
        // Candidate data already has one list per alternative; for multi-class data one is built
        // per label.
        if constexpr (requires { inst.candidates; }) {
            for (const auto& c : inst.candidates) {
                sparse x;
                for (const auto& e : c)
                    x.emplace_back(e.first, e.second);
                r.alternatives.push_back(x);
            }
            r.truth = inst.truth;
        } else {
            const int L = data.generator.num_labels;
            for (int l = 0; l < L; ++l) {
                sparse x;
                for (const auto& e : inst) {
                    // A pair without a feature has a negative id and is left out. The label keeps
                    // its list even if that ends up empty, so position j still means label j.
                    int f = data.generator.forward(e.first, l);
                    if (f >= 0)
                        x.emplace_back(f, e.second);
                }
                r.alternatives.push_back(x);
            }
            r.truth = inst.label;
        }
        r.weight = inst.weight;
        out.push_back(r);
    }
    return out;
}

// A feature listed twice counts twice. Each id must be below the size of w.
inline double dot(const vec& w, const sparse& x)
{
    double s = 0;
    for (const auto& [id, v] : x)
        s += w[id] * v;
    return s;
}

inline double sq(const vec& w)
{
    double s = 0;
    for (double v : w)
        s += v * v;
    return s;
}

// The strict comparison gives ties to the lowest index, so with all weights zero the answer is 0.
inline int best_of(const vec& scores)
{
    int best = 0;
    for (int j = 1; j < static_cast<int>(scores.size()); ++j)
        if (scores[j] > scores[best])
            best = j;
    return best;
}

// Loss of an instance and the derivative of the loss by each alternative's score.
inline double loss_and_factors(const ref_instance& r, const vec& scores, bool hinge, vec& g)
{
    // Resizes g as well as clearing it, so the caller can reuse one vector for instances with
    // different numbers of alternatives. Neither g nor the returned loss includes the instance
    // weight; callers multiply it in.
    g.assign(scores.size(), 0.0);
    // The hinge flag matters for binary data only; several alternatives get the softmax loss
    // regardless.
    if (r.alternatives.size() == 1 && hinge) {
        const double y = r.truth ? 1.0 : -1.0;
        // For a negative instance with score 0.4, d is 1 + 0.4 = 1.4: the loss is 1.4 and the
        // factor 1. At a margin of 1 or more, both are 0.
        const double d = 1 - y * scores[0];
        if (d > 0) {
            g[0] = -y;
            return d;
        }
        return 0;
    }
    if (r.alternatives.size() == 1) {
        const double s = scores[0], t = r.truth;
        // Beyond 30 either way the loss is replaced by its straight-line limit, because 1 - p
        // would lose its digits and finally round to 0, making the logarithm infinite. A positive
        // instance with score -40 has loss 40 and factor -1.
        if (s < -30) {
            g[0] = -t;
            return -s * t;
        }
        if (s > 30) {
            g[0] = 1 - t;
            return s * (1 - t);
        }
        const double p = 1 / (1 + std::exp(-s));
        g[0] = p - t;
        return r.truth ? -std::log(p) : -std::log(1 - p);
    }
    // Shifting by the largest score keeps the exponentials from overflowing.
    double m = *std::max_element(scores.begin(), scores.end());
    double z = 0;
    for (double s : scores)
        z += std::exp(s - m);
    const double lognorm = m + std::log(z);
    // Probability minus 1 for the true alternative, plain probability for the others. Scores 0 and
    // 0 with truth 1 give the factors 0.5 and -0.5 and the loss log 2.
    for (std::size_t j = 0; j < scores.size(); ++j)
        g[j] = std::exp(scores[j] - lognorm) - (static_cast<int>(j) == r.truth ? 1 : 0);
    return lognorm - scores[r.truth];
}

struct epoch_result {
    vec w;
    // For the perceptron this is the number of mistakes, not weighted by instance; the other
    // references put their regularized objective here.
    double loss;
    double norm;   // L2
    double norm1;  // truncated gradient only
};

// Averaged perceptron: the model after an epoch is the mean of every weight
// vector held since training began, w0 = 0 included.
inline std::vector<epoch_result> reference_perceptron(const std::vector<ref_instance>& data, int F, int epochs)
{
    vec w(F, 0.0), sum(F, 0.0);
    // The zero vector adds nothing to sum but does count in the divisor: with four instances the
    // first epoch divides by 5 and the second by 9.
    double held = 1;  // w0
    std::vector<epoch_result> out;
    for (int k = 0; k < epochs; ++k) {
        double wrong = 0;
        for (const ref_instance& r : data) {
            if (r.alternatives.size() == 1) {
                // A score of exactly 0 predicts negative, so a positive instance seen with zero
                // weights is a mistake.
                const bool predicted = dot(w, r.alternatives[0]) > 0;
                if (predicted != (r.truth == 1)) {
                    const double d = r.truth ? r.weight : -r.weight;
                    for (const auto& [id, v] : r.alternatives[0])
                        w[id] += d * v;
                    ++wrong;
                }
            } else {
                vec s;
                for (const sparse& x : r.alternatives)
                    s.push_back(dot(w, x));
                const int p = best_of(s);
                if (p != r.truth) {
                    for (const auto& [id, v] : r.alternatives[r.truth])
                        w[id] += r.weight * v;
                    for (const auto& [id, v] : r.alternatives[p])
                        w[id] -= r.weight * v;
                    ++wrong;
                }
            }
            // Adds the weights after every instance, changed or not, because the average is over
            // time and not over updates.
            for (int i = 0; i < F; ++i)
                sum[i] += w[i];
            ++held;
        }
        epoch_result e{vec(F), wrong, 0, 0};
        // Only the copy is averaged. Training goes on from w, and sum and held run through all
        // epochs.
        for (int i = 0; i < F; ++i)
            e.w[i] = sum[i] / held;
        e.norm = std::sqrt(sq(e.w));
        out.push_back(e);
    }
    return out;
}

// Pegasos on the actual weights: decay every weight, step, project.
inline std::vector<epoch_result> reference_pegasos(const std::vector<ref_instance>& data, int F, int epochs,
                                                   double c, double eta0, bool hinge)
{
    const double lambda = 2 * c / data.size();
    // Chosen so that the first rate is eta0: with t = 0, 1 / (t0 * lambda) is eta0.
    const double t0 = 1 / (lambda * eta0);
    vec w(F, 0.0), g;
    double t = 0;
    std::vector<epoch_result> out;
    for (int k = 0; k < epochs; ++k) {
        double sum_loss = 0;
        for (const ref_instance& r : data) {
            const double eta = 1 / ((t + t0) * lambda);
            // Scores and loss come from the weights before this step's decay; scoring later would
            // give other factors.
            vec s;
            for (const sparse& x : r.alternatives)
                s.push_back(dot(w, x));
            sum_loss += r.weight * loss_and_factors(r, s, hinge, g);
            // Equals 1 - 1 / (t + t0), so it is not positive while t + t0 is at most 1. With
            // lambda 2 and eta0 1, t0 is 0.5 and the first factor is -1.
            const double factor = 1 - lambda * eta;
            double rate = eta;
            if (factor > 0) {
                for (double& v : w)
                    v *= factor;
            } else {
                // A non-positive decay resets the weights; the step then has rate 1.
                std::fill(w.begin(), w.end(), 0.0);
                rate = 1;
            }
            for (std::size_t j = 0; j < r.alternatives.size(); ++j)
                for (const auto& [id, v] : r.alternatives[j])
                    w[id] -= rate * r.weight * g[j] * v;
            // Keeps the weights within a ball of radius 1 / sqrt(lambda). The squared norm is
            // taken once before scaling, since the loop changes w. With lambda 0.5 and n2 8, the
            // weights are halved and n2 becomes 2, which is 1 / lambda.
            const double n2 = sq(w);
            if (lambda * n2 > 1)
                for (double& v : w)
                    v /= std::sqrt(lambda * n2);
            ++t;
        }
        // c times the squared norm is the usual lambda / 2 penalty summed over the instances, as
        // lambda is 2 * c / n.
        out.push_back({w, c * sq(w) + sum_loss, std::sqrt(sq(w)), 0});
    }
    return out;
}

inline void shrink(double& v, double x)
{
    if (v > 0)
        v = std::max(0.0, v - x);
    else if (v < 0)
        v = std::min(0.0, v + x);
}

// Truncated gradient, penalising every weight as soon as a period completes.
inline std::vector<epoch_result> reference_truncated(const std::vector<ref_instance>& data, int F, int epochs,
                                                     double c, double eta0, int period, bool hinge)
{
    const double lambda = c / data.size();
    const double t0 = 1 / (lambda * eta0);
    vec w(F, 0.0), g;
    long count = 0;
    std::vector<epoch_result> out;
    for (int k = 0; k < epochs; ++k) {
        double sum_loss = 0;
        for (const ref_instance& r : data) {
            // Counted before the rate is computed, so the first rate is 1 / ((1 + t0) * lambda), a
            // little below eta0. The Pegasos reference counts after its step instead.
            ++count;
            const double eta = 1 / ((count + t0) * lambda);
            vec s;
            for (const sparse& x : r.alternatives)
                s.push_back(dot(w, x));
            sum_loss += r.weight * loss_and_factors(r, s, hinge, g);
            for (std::size_t j = 0; j < r.alternatives.size(); ++j)
                for (const auto& [id, v] : r.alternatives[j])
                    w[id] -= eta * g[j] * r.weight * v;
            // The whole period's penalty is charged at the current rate, after this instance's
            // step. With period 3, lambda 0.1 and eta 0.5 each weight shrinks by 0.15. The count
            // runs on across epochs, so a period may span two of them.
            if (count % period == 0)
                for (double& v : w)
                    shrink(v, period * lambda * eta);
        }
        double n1 = 0;
        for (double v : w)
            n1 += std::fabs(v);
        out.push_back({w, sum_loss + c * n1, std::sqrt(sq(w)), n1});
    }
    // What the trainer's finish adds after the last epoch.
    const double eta_c = 1 / ((count + t0) * lambda);
    // Charges the instances since the last complete period: after 12 instances with period 5, two
    // are left. The result is one extra entry, so the list has epochs + 1 elements, and the last
    // one carries no loss or L1 norm.
    for (double& v : w)
        shrink(v, (count % period) * lambda * eta_c);
    out.push_back({w, 0, std::sqrt(sq(w)), 0});
    return out;
}

// Runs a scheduler with -p style settings and returns its report.
template <class Scheduler, class Data>
std::string run(Scheduler& s, const Data& data, const std::vector<std::string>& params, int holdout = -1,
                bool is_candidate = false)
{
    s.params().apply(params);
    std::ostringstream os;
    // Trainers whose train takes the candidate flag get it; for the others is_candidate has no
    // effect. Settings are applied first, so they hold for this run.
    if constexpr (requires { s.train(data, os, holdout, is_candidate); })
        s.train(data, os, holdout, is_candidate);
    else
        s.train(data, os, holdout);
    return os.str();
}

inline void expect_weights(const vec& actual, const vec& expected)
{
    // Stops here on a size mismatch, so the loop cannot read past the shorter vector.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i)
        EXPECT_NEAR(actual[i], expected[i], 1e-12) << "feature " << i;
}

// Replaces the rest of each timing line, up to but not including the line break, so that reports
// of two runs can be compared as text.
inline std::string mask_times(const std::string& text)
{
    static const std::regex seconds("(Seconds required for this iteration: )[^\n]*");
    return std::regex_replace(text, seconds, "$1<time>");
}

}  // namespace fixtures
