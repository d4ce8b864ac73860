#pragma once
// The search of --search: which values of one algorithm parameter are tried,
// the table of their cross-validation results, and the best of them.

#include <cmath>
#include <cstdlib>
#include <ios>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "common/random_shuffle.h"
#include "trainer/cross_validation_summary.h"

namespace tavorine::trainer {

// The grid of --search=NAME without values: the seven powers of ten from
// 10^(d-6) to 10^d, d = floor(log10(number of instances)). The regularisation
// constants multiply a term added to a sum over the instances, so their
// useful range grows with the data. Written as -p would be given them.
inline std::vector<std::string> default_search_grid(std::size_t instances)
{
    const int d = instances > 0 ? static_cast<int>(std::floor(std::log10(static_cast<double>(instances)))) : 0;
    std::vector<std::string> values;
    for (int k = d - 6; k <= d; ++k) {
        std::ostringstream ss;
        ss << std::pow(10.0, k);
        values.push_back(ss.str());
    }
    return values;
}

struct search_row {
    std::string value;
    cross_validation_result result;
    double seconds = 0.0;
};

// The row with the highest mean accuracy, the first one on ties; -1 when no
// value had an evaluated fold.
inline int best_search_row(const std::vector<search_row>& rows)
{
    int best = -1;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].result.evaluated == 0)
            continue;
        if (best < 0 || rows[i].result.mean_accuracy > rows[best].result.mean_accuracy)
            best = static_cast<int>(i);
    }
    return best;
}

// One row per value: the mean accuracy over the folds, its standard
// deviation, the mean macro F1 (macro: for multi-class data) and the seconds
// of the value's cross validation; then the best value.
inline void write_search_table(std::ostream& os, const std::string& name, const std::vector<search_row>& rows,
                               bool macro)
{
    std::size_t width = name.size();
    for (const search_row& r : rows)
        width = std::max(width, r.value.size());
    width += 2;
    auto cell = [&os](const std::string& text, std::size_t w) {
        os << text;
        for (std::size_t i = text.size(); i < w; ++i)
            os << ' ';
    };
    auto ratio = [](double x) {
        std::ostringstream ss;
        ss << std::fixed;
        ss.precision(4);
        ss << x;
        return ss.str();
    };

    os << "===== Search summary: " << name << " =====" << '\n';
    cell(name, width);
    cell("Accuracy", 10);
    cell("Std.dev.", 10);
    if (macro)
        cell("Macro F1", 10);
    os << "Seconds" << '\n';
    for (const search_row& r : rows) {
        cell(r.value, width);
        const bool evaluated = r.result.evaluated > 0;
        cell(evaluated ? ratio(r.result.mean_accuracy) : "-", 10);
        cell(evaluated ? ratio(r.result.deviation_accuracy) : "-", 10);
        if (macro)
            cell(evaluated ? ratio(r.result.mean_macro_f1) : "-", 10);
        os << r.seconds << '\n';
    }
    const int best = best_search_row(rows);
    if (best >= 0)
        os << "Best " << name << " = " << rows[best].value << '\n';
    else
        os << "No value of " << name << " was evaluated" << '\n';
    os << '\n';
}

// Puts the C library's random sequence where a run without --search finds it
// when its training starts: where an unseeded rand begins (the C standard
// makes that srand(1)), after the draws of the instance shuffle. So every
// value's cross validation, and the final training, draws what the same
// command with -p NAME=VALUE instead of --search would draw.
inline void rewind_random(std::size_t shuffled_instances)
{
    std::srand(1);
    if (shuffled_instances > 1) {
        std::vector<char> replay(shuffled_instances);
        random_shuffle(replay.begin(), replay.end());
    }
}

}  // namespace tavorine::trainer
