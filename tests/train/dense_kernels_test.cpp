#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "data/row_copy.h"
#include "data/sparse_vector.h"
#include "train/dense_kernels.h"

using namespace tavorine;

namespace {

using element = sparse_element<int, double>;

double draw() { return (std::rand() % 20001 - 10000) / 997.0; }

bool same_bits(const std::vector<double>& a, const std::vector<double>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

}  // namespace

// The blocked and 4-wide dense kernels must give the bits of the plain
// attribute-by-attribute loops, for every number of labels (full blocks,
// partial vectors and scalar rests), also with an attribute twice, from an
// instance's elements and from a row copy's view alike.
TEST(DenseKernels, SameBitsAsPlainLoops)
{
    const int A = 7;
    for (int L = 1; L <= 40; ++L) {
        std::vector<double> x(static_cast<std::size_t>(A) * L), p(L);
        for (double& v : x)
            v = draw();
        for (double& v : p)
            v = draw();
        std::vector<element> inst;
        for (int a : {3, 0, 6, 3, 2, 5})
            inst.push_back({a, draw()});

        // The kernels add to the scores they are given.
        std::vector<double> s0(L);
        for (double& v : s0)
            v = draw();
        std::vector<double> s_plain(s0), g_plain(x.size(), 0.5);
        for (const auto& e : inst)
            for (int l = 0; l < L; ++l)
                s_plain[l] += x[static_cast<std::size_t>(e.first) * L + l] * e.second;
        for (const auto& e : inst)
            for (int l = 0; l < L; ++l)
                g_plain[static_cast<std::size_t>(e.first) * L + l] += p[l] * e.second;

        // From the instance's elements and from a compact row copy of them.
        row_copy copy;
        copy.build(1, A, [&](std::size_t) -> const auto& { return inst; }, [](std::size_t) {});
        auto check = [&](const auto& e, std::size_t first, std::size_t last, const char* source) {
            std::vector<double> s(s0), g(x.size(), 0.5);
            train::detail::dense_scores(e, first, last, x.data(), s.data(), L, train::dense_rows{L});
            train::detail::dense_gradient(e, first, last, p.data(), g.data(), L, train::dense_rows{L});
            EXPECT_TRUE(same_bits(s, s_plain)) << source << " " << L;
            EXPECT_TRUE(same_bits(g, g_plain)) << source << " " << L;
            if (__builtin_cpu_supports("avx2")) {
                std::vector<double> s4(s0), g4(x.size(), 0.5);
                train::detail::dense_scores_avx2(e, first, last, x.data(), s4.data(), L, train::dense_rows{L});
                train::detail::dense_gradient_avx2(e, first, last, p.data(), g4.data(), L, train::dense_rows{L});
                EXPECT_TRUE(same_bits(s4, s_plain)) << source << " " << L;
                EXPECT_TRUE(same_bits(g4, g_plain)) << source << " " << L;
            }
        };
        check(train::element_array<element>{inst.data()}, 0, inst.size(), "elements");
        copy.visit([&](const auto& view) { check(view, view.begin(0), view.end(0), "row copy"); });
    }
}
