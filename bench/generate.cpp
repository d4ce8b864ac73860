// Writes a synthetic sparse data set with a learnable label: binary ("+1"/"-1")
// or multi-class ("c0".."c<L-1>"), the same instances in the trainer's format
// and, optionally, in the numbered format of the other tool.
//
// bench_generate b|m INSTANCES FEATURES NNZ_PER_INSTANCE LABELS OURS [THEIRS]

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

double uniform() { return (std::rand() + 0.5) / (RAND_MAX + 1.0); }

// Heavy-tailed feature ids, as in text: low ids are frequent.
int draw_feature(int features)
{
    double u = uniform();
    return std::min(features - 1, static_cast<int>(std::pow(features, u)) - 1);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 7) {
        std::fprintf(stderr, "usage: %s b|m INSTANCES FEATURES NNZ LABELS OURS [THEIRS]\n", argv[0]);
        return 2;
    }
    const bool binary = argv[1][0] == 'b';
    const long instances = std::atol(argv[2]);
    const int features = std::atoi(argv[3]);
    const int nnz = std::atoi(argv[4]);
    const int labels = binary ? 2 : std::atoi(argv[5]);
    std::FILE* ours = std::fopen(argv[6], "w");
    std::FILE* theirs = argc > 7 ? std::fopen(argv[7], "w") : nullptr;
    if (!ours || (argc > 7 && !theirs)) {
        std::perror("bench_generate");
        return 1;
    }

    // A hidden model: one weight per (feature, label).
    const int columns = binary ? 1 : labels;
    std::vector<double> truth(static_cast<std::size_t>(features) * columns);
    for (double& w : truth)
        w = uniform() * 2 - 1;

    std::vector<std::pair<int, double>> row;
    std::vector<double> score(columns);
    std::vector<char> seen(features, 0);
    for (long i = 0; i < instances; ++i) {
        row.clear();
        while (static_cast<int>(row.size()) < nnz) {
            int f = draw_feature(features);
            if (seen[f])
                continue;
            seen[f] = 1;
            row.push_back({f, std::round(uniform() * 1000) / 1000 + 0.001});
        }
        for (auto& e : row)
            seen[e.first] = 0;
        std::sort(row.begin(), row.end());
        std::fill(score.begin(), score.end(), 0.0);
        for (auto& e : row)
            for (int l = 0; l < columns; ++l)
                score[l] += truth[static_cast<std::size_t>(e.first) * columns + l] * e.second;
        int label;
        if (binary) {
            label = score[0] + (uniform() - 0.5) > 0 ? 1 : 0;
            std::fputs(label ? "+1" : "-1", ours);
            if (theirs)
                std::fputs(label ? "+1" : "-1", theirs);
        } else {
            for (auto& s : score)
                s += uniform() - 0.5;
            label = static_cast<int>(std::max_element(score.begin(), score.end()) - score.begin());
            std::fprintf(ours, "c%d", label);
            if (theirs)
                std::fprintf(theirs, "%d", label);
        }
        for (auto& e : row) {
            std::fprintf(ours, " f%d:%g", e.first, e.second);
            if (theirs)
                std::fprintf(theirs, " %d:%g", e.first + 1, e.second);
        }
        std::fputc('\n', ours);
        if (theirs)
            std::fputc('\n', theirs);
    }
    if (std::fclose(ours) != 0 || (theirs && std::fclose(theirs) != 0)) {
        std::perror("bench_generate");
        return 1;
    }
    return 0;
}
