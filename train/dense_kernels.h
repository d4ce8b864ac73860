#pragma once
// The dense-generation kernels of the multi-class objective: the scores of
// one instance's labels and the instance's gradient, in plain and 4-wide
// (AVX2) forms chosen at run time. The L weights of an attribute a are
// contiguous from rows(a): a * L for dense generation (feature a * L + l),
// the attribute's full run for sparse generation. An instance is the
// elements [first, last) of `e`, which gives each one's column(k) and
// value(k): an instance's own (element_array) or a compact row copy's view.

#include <cstddef>
#include <cstring>

namespace tavorine::train {

// The (column, value) elements of an instance, for the kernels.
template <class Element>
struct element_array {
    const Element* elements;
    std::size_t column(std::size_t k) const { return static_cast<std::size_t>(elements[k].first); }
    double value(std::size_t k) const { return elements[k].second; }
};

namespace detail {

// Scoring adds x[rows(a) + l] * v to s[l], and the gradient adds p[l] * v to
// g[rows(a) + l], for a block of labels at once. The scores of up to four
// vectors of labels stay in registers over all attributes of the instance.
// Each sum keeps its order (attribute by attribute), and no multiply is fused
// with its addition, so every form gives the same bits as a plain loop.
#define TAVORINE_DENSE_KERNELS(ATTRIBUTES, SUFFIX, W)                                                                \
    template <int NV, int REST, class Elements, class Rows>                                                          \
    ATTRIBUTES void dense_block##SUFFIX(Elements e, std::size_t first, std::size_t last, const double* x, Rows rows, \
                                        int l0, double* s)                                                           \
    {                                                                                                                \
        typedef double vec __attribute__((vector_size(W * sizeof(double))));                                         \
        vec acc[NV > 0 ? NV : 1];                                                                                    \
        double rest[REST > 0 ? REST : 1];                                                                            \
        if constexpr (NV > 0)                                                                                        \
            for (int k = 0; k < NV; ++k)                                                                             \
                std::memcpy(&acc[k], s + l0 + k * W, sizeof acc[k]);                                                 \
        for (int r = 0; r < REST; ++r)                                                                               \
            rest[r] = s[l0 + NV * W + r];                                                                            \
        for (std::size_t i = first; i != last; ++i) {                                                                \
            const double* xa = x + rows(e.column(i)) + l0;                                                           \
            const double v = e.value(i);                                                                             \
            if constexpr (NV > 0)                                                                                    \
                for (int k = 0; k < NV; ++k) {                                                                       \
                    vec xv;                                                                                          \
                    std::memcpy(&xv, xa + k * W, sizeof xv);                                                         \
                    acc[k] += xv * v;                                                                                \
                }                                                                                                    \
            for (int r = 0; r < REST; ++r)                                                                           \
                rest[r] += xa[NV * W + r] * v;                                                                       \
        }                                                                                                            \
        if constexpr (NV > 0)                                                                                        \
            for (int k = 0; k < NV; ++k)                                                                             \
                std::memcpy(s + l0 + k * W, &acc[k], sizeof acc[k]);                                                 \
        for (int r = 0; r < REST; ++r)                                                                               \
            s[l0 + NV * W + r] = rest[r];                                                                            \
    }                                                                                                                \
    template <int NV, class Elements, class Rows>                                                                    \
    ATTRIBUTES void dense_rest##SUFFIX(Elements e, std::size_t first, std::size_t last, const double* x, Rows rows,  \
                                       int l0, int rest, double* s)                                                  \
    {                                                                                                                \
        switch (rest) {                                                                                              \
        case 0: return dense_block##SUFFIX<NV, 0>(e, first, last, x, rows, l0, s);                                   \
        case 1: return dense_block##SUFFIX<NV, 1>(e, first, last, x, rows, l0, s);                                   \
        case 2: return dense_block##SUFFIX<NV, 2 % W>(e, first, last, x, rows, l0, s);                               \
        default: return dense_block##SUFFIX<NV, 3 % W>(e, first, last, x, rows, l0, s);                              \
        }                                                                                                            \
    }                                                                                                                \
    /* s[l] += the terms of the elements, in their order, for l = 0 .. L-1. */                                       \
    template <class Elements, class Rows>                                                                            \
    ATTRIBUTES void dense_scores##SUFFIX(Elements e, std::size_t first, std::size_t last, const double* x,           \
                                         double* s, int L, Rows rows)                                                \
    {                                                                                                                \
        constexpr int chunk = 4 * W;                                                                                 \
        int l0 = 0;                                                                                                  \
        for (; l0 + chunk <= L; l0 += chunk)                                                                         \
            dense_block##SUFFIX<4, 0>(e, first, last, x, rows, l0, s);                                               \
        const int width = L - l0;                                                                                    \
        switch (width / W) {                                                                                         \
        case 0: return dense_rest##SUFFIX<0>(e, first, last, x, rows, l0, width % W, s);                             \
        case 1: return dense_rest##SUFFIX<1>(e, first, last, x, rows, l0, width % W, s);                             \
        case 2: return dense_rest##SUFFIX<2>(e, first, last, x, rows, l0, width % W, s);                             \
        default: return dense_rest##SUFFIX<3>(e, first, last, x, rows, l0, width % W, s);                            \
        }                                                                                                            \
    }                                                                                                                \
    /* g[rows(a) + l] += p[l] * v for the labels l0 ... of one block, p held in registers. */                        \
    template <int NV, int REST, class Elements, class Rows>                                                          \
    ATTRIBUTES void dense_gradient_block##SUFFIX(Elements e, std::size_t first, std::size_t last, const double* p,   \
                                                 double* g, Rows rows, int l0)                                       \
    {                                                                                                                \
        typedef double vec __attribute__((vector_size(W * sizeof(double))));                                         \
        vec pv[NV > 0 ? NV : 1];                                                                                     \
        double pr[REST > 0 ? REST : 1];                                                                              \
        if constexpr (NV > 0)                                                                                        \
            for (int k = 0; k < NV; ++k)                                                                             \
                std::memcpy(&pv[k], p + l0 + k * W, sizeof pv[k]);                                                   \
        for (int r = 0; r < REST; ++r)                                                                               \
            pr[r] = p[l0 + NV * W + r];                                                                              \
        for (std::size_t i = first; i != last; ++i) {                                                                \
            double* ga = g + rows(e.column(i)) + l0;                                                                 \
            const double v = e.value(i);                                                                             \
            if constexpr (NV > 0)                                                                                    \
                for (int k = 0; k < NV; ++k) {                                                                       \
                    vec gv;                                                                                          \
                    std::memcpy(&gv, ga + k * W, sizeof gv);                                                         \
                    gv += pv[k] * v;                                                                                 \
                    std::memcpy(ga + k * W, &gv, sizeof gv);                                                         \
                }                                                                                                    \
            for (int r = 0; r < REST; ++r)                                                                           \
                ga[NV * W + r] += pr[r] * v;                                                                         \
        }                                                                                                            \
    }                                                                                                                \
    template <int NV, class Elements, class Rows>                                                                    \
    ATTRIBUTES void dense_gradient_rest##SUFFIX(Elements e, std::size_t first, std::size_t last, const double* p,    \
                                                double* g, Rows rows, int l0, int rest)                              \
    {                                                                                                                \
        switch (rest) {                                                                                              \
        case 0: return dense_gradient_block##SUFFIX<NV, 0>(e, first, last, p, g, rows, l0);                          \
        case 1: return dense_gradient_block##SUFFIX<NV, 1>(e, first, last, p, g, rows, l0);                          \
        case 2: return dense_gradient_block##SUFFIX<NV, 2 % W>(e, first, last, p, g, rows, l0);                      \
        default: return dense_gradient_block##SUFFIX<NV, 3 % W>(e, first, last, p, g, rows, l0);                     \
        }                                                                                                            \
    }                                                                                                                \
    /* The gradient of one instance: p[l] * v into g[rows(a) + l]. Every g */                                        \
    /* element gets its additions in attribute order, as in a plain loop. */                                         \
    template <class Elements, class Rows>                                                                            \
    ATTRIBUTES void dense_gradient##SUFFIX(Elements e, std::size_t first, std::size_t last,                          \
                                           const double* __restrict p, double* __restrict g, int L, Rows rows)       \
    {                                                                                                                \
        constexpr int chunk = 4 * W;                                                                                 \
        int l0 = 0;                                                                                                  \
        for (; l0 + chunk <= L; l0 += chunk)                                                                         \
            dense_gradient_block##SUFFIX<4, 0>(e, first, last, p, g, rows, l0);                                      \
        const int width = L - l0;                                                                                    \
        switch (width / W) {                                                                                         \
        case 0: return dense_gradient_rest##SUFFIX<0>(e, first, last, p, g, rows, l0, width % W);                    \
        case 1: return dense_gradient_rest##SUFFIX<1>(e, first, last, p, g, rows, l0, width % W);                    \
        case 2: return dense_gradient_rest##SUFFIX<2>(e, first, last, p, g, rows, l0, width % W);                    \
        default: return dense_gradient_rest##SUFFIX<3>(e, first, last, p, g, rows, l0, width % W);                   \
        }                                                                                                            \
    }

TAVORINE_DENSE_KERNELS(inline, , 2)
TAVORINE_DENSE_KERNELS(__attribute__((target("avx2"))) inline, _avx2, 4)
#undef TAVORINE_DENSE_KERNELS

}  // namespace detail

// Where the weights of an attribute start: dense generation's a * L.
struct dense_rows {
    int L;
    std::size_t operator()(std::size_t a) const { return a * static_cast<std::size_t>(L); }
};

// The column form of the gradient, for the parallel objective: the labels
// [0, B) of one attribute's row ga of g, held in registers over a segment of
// the attribute's column; each(f) gives f the segment's (row, value)
// elements in row order, and p + row * L holds the row's probabilities.
// Every element of ga gets p[l] * v added in row order, as in the serial
// kernels.
template <int B, class Each>
inline void dense_column_block(double* __restrict ga, const double* __restrict p, std::size_t L, Each& each)
{
    double acc[B];
    for (int b = 0; b < B; ++b)
        acc[b] = ga[b];
    each([&](std::size_t r, double v) {
        const double* __restrict pr = p + r * L;
        for (int b = 0; b < B; ++b)
            acc[b] += pr[b] * v;
    });
    for (int b = 0; b < B; ++b)
        ga[b] = acc[b];
}

// The labels [0, width) of rows of L labels (a slice of the labels where
// width < L, ga and p at the slice's first label).
template <class Each>
inline void dense_column_gradient(double* ga, const double* p, std::size_t width, std::size_t L, Each& each)
{
    std::size_t l0 = 0;
    for (; l0 + 8 <= width; l0 += 8)
        dense_column_block<8>(ga + l0, p + l0, L, each);
    switch (width - l0) {
    case 0: return;
    case 1: return dense_column_block<1>(ga + l0, p + l0, L, each);
    case 2: return dense_column_block<2>(ga + l0, p + l0, L, each);
    case 3: return dense_column_block<3>(ga + l0, p + l0, L, each);
    case 4: return dense_column_block<4>(ga + l0, p + l0, L, each);
    case 5: return dense_column_block<5>(ga + l0, p + l0, L, each);
    case 6: return dense_column_block<6>(ga + l0, p + l0, L, each);
    default: return dense_column_block<7>(ga + l0, p + l0, L, each);
    }
}

template <class Each>
inline void dense_column_gradient(double* ga, const double* p, std::size_t L, Each& each)
{
    dense_column_gradient(ga, p, L, L, each);
}

// The forms of the kernels this processor runs: the 4-wide ones where it has
// AVX2. Both give the same bits.
class dense_kernels {
public:
    // s[l] += x[rows(a) + l] * v for every element (a, v) of the instance in
    // order and every label l < L.
    template <class Elements, class Rows>
    void scores(Elements e, std::size_t first, std::size_t last, const double* x, double* s, int L, Rows rows) const
    {
        if (wide_)
            detail::dense_scores_avx2(e, first, last, x, s, L, rows);
        else
            detail::dense_scores(e, first, last, x, s, L, rows);
    }

    // g[rows(a) + l] += p[l] * v for every element (a, v) of the instance.
    template <class Elements, class Rows>
    void gradient(Elements e, std::size_t first, std::size_t last, const double* __restrict p, double* __restrict g,
                  int L, Rows rows) const
    {
        if (wide_)
            detail::dense_gradient_avx2(e, first, last, p, g, L, rows);
        else
            detail::dense_gradient(e, first, last, p, g, L, rows);
    }

private:
    bool wide_ = __builtin_cpu_supports("avx2");
};

}  // namespace tavorine::train
