#pragma once
// Rows of (column, value) elements for the tests of the compact copies.

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <limits>
#include <vector>

namespace sparse_rows {

struct element {
    int first;
    double second;
};
using rows_type = std::vector<std::vector<element>>;

// Rows of random lengths (some empty), columns repeated within a row, values
// drawn from `distinct` choices.
inline rows_type random_rows(std::size_t n, int columns, int max_length, int distinct)
{
    rows_type rows(n);
    for (auto& row : rows) {
        const int length = std::rand() % (max_length + 1);
        for (int k = 0; k < length; ++k) {
            const int c = std::rand() % columns;
            const double v = (std::rand() % distinct - distinct / 2) * 0.1;
            row.push_back({c, v});
            if (std::rand() % 5 == 0)
                row.push_back({c, -v});
        }
    }
    return rows;
}

// Values told apart only by their bits: both zeros, a NaN, the infinities and
// values one unit in the last place apart, over three columns.
inline rows_type rows_of_special_values()
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const double values[] = {0.0, -0.0, nan, inf, -inf, 1.0, std::nextafter(1.0, 2.0), 5e-324, 1e308};
    rows_type rows;
    for (int r = 0; r < 30; ++r) {
        rows.emplace_back();
        for (int k = 0; k <= r % 4; ++k)
            rows.back().push_back({(r + k) % 3, values[(r * 7 + k) % 9]});
    }
    return rows;
}

}  // namespace sparse_rows
