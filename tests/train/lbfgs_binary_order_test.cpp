/*
 * Runs the binary L-BFGS objective and a simple loop over the same parsed text and demands
 * identical bits for loss and gradient. Generated lines go through the real reader, once with a
 * bias and once without, and groups are assigned afterwards. The loop adds terms in instance order
 * and, within one, in feature order, because floating-point sums change with their order.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "classify/linear_binary.h"
#include "data/binary_reader.h"
#include "train/lbfgs_logistic_binary.h"
#include "trainer/option.h"

using namespace tavorine;
using tavorine::trainer::option;

// The pipelined objective (each gradient added while the next score is
// summed) gives the bits of the plain one: instances of unequal lengths,
// weights, a feature twice, empty instances and a holdout group.
TEST(LbfgsBinaryOrder, PipelinedGivesTheBitsOfThePlainObjective)
{
    std::string text;
    for (int i = 0; i < 200; ++i) {
        text += i % 3 ? "+1" : "-1";
        if (i % 7 == 0)
            text += ":2.5";
        for (int k = 0; k < i % 11; ++k) {
            text += " f";
            text += std::to_string((i * 17 + k * 3) % 31);
            text += ':';
            text += std::to_string((i + k) % 5 * 0.5 - 1);
        }
        if (i % 4 == 0)
            text += " f2 f2:3";
        text += '\n';
    }
    for (double bias : {1.0, 0.0}) {
        option opt;
        opt.bias = bias;
        binary_data d;
        std::istringstream is(text);
        line_reader r(is);
        read_binary_stream(opt, r, d, 0);
        for (std::size_t i = 0; i < d.size(); ++i)
            d.instances[i].group = static_cast<int>(i % 4);
        const int n = d.num_features();
        std::vector<double> x(n), g(n), g_ref(n);
        // Weights run from -6 * 0.37 to 6 * 0.37, so scores of both signs and zero weights occur.
        for (int i = 0; i < n; ++i)
            x[i] = (i * 11 % 13 - 6) * 0.37;
        // Groups are 0 to 3, so -1 holds nothing out and 2 drops every fourth instance.
        for (int holdout : {-1, 2}) {
            train::lbfgs_logistic_binary<binary_data> t;
            t.bind(d, holdout);
            const double loss = t.loss_and_gradient(x.data(), g.data(), n);
            std::fill(g_ref.begin(), g_ref.end(), 0.0);
            double loss_ref = 0.0;
            for (const auto& inst : d) {
                if (inst.group == holdout)
                    continue;
                double s = 0.0;
                for (const auto& e : inst)
                    s += x[e.first] * e.second;
                double l;
                const double q = classify::linear_binary_logistic<const double*>::logistic(s, inst.label, l);
                loss_ref += inst.weight * l;
                for (const auto& e : inst)
                    g_ref[e.first] += e.second * inst.weight * q;
            }
            // memcmp is stricter than ==: it also tells 0.0 from -0.0.
            EXPECT_EQ(std::memcmp(&loss, &loss_ref, sizeof loss), 0) << loss << " " << loss_ref;
            EXPECT_EQ(std::memcmp(g.data(), g_ref.data(), n * sizeof(double)), 0);
        }
    }
}
