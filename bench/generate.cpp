// Writes a synthetic sparse data set with a learnable label: binary ("+1"/"-1")
// or multi-class ("c0".."c<L-1>"), the same instances in the trainer's format
// and, optionally, in the numbered format of the other tool. Candidate data
// (c) has blocks of candidates whose features are long crossed names of a
// tagger's kind ("w-1=...|w0=...|t=..."), drawn from a heavy-tailed vocabulary.
//
// bench_generate b|m INSTANCES FEATURES NNZ_PER_INSTANCE LABELS OURS [THEIRS]
// bench_generate c BLOCKS VOCABULARY FEATURES_PER_CANDIDATE CANDIDATES OURS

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

// A pronounceable word for vocabulary entry i.
std::string word(int i)
{
    static const char* const syllables[] = {"ka", "to", "ren", "mi", "sul", "da", "vo", "lin", "pe", "gra",
                                            "shu", "ne", "bor", "ti", "quel", "fa"};
    std::string w;
    do {
        w += syllables[i % 16];
        i /= 16;
    } while (i > 0);
    return w;
}

int candidates(char** argv)
{
    const long blocks = std::atol(argv[2]);
    const int vocabulary = std::atoi(argv[3]);
    const int per_candidate = std::atoi(argv[4]);
    const int per_block = std::atoi(argv[5]);
    std::FILE* ours = std::fopen(argv[6], "w");
    if (!ours) {
        std::perror("bench_generate");
        return 1;
    }
    static const char* const tags[] = {"NN", "NNS", "VB", "VBD", "JJ", "DT", "IN", "RB", "PRP", "CC"};
    static const char* const at[] = {"w[-2]=", "w[-1]=", "w[0]=", "w[1]=", "w[2]="};
    std::vector<std::string> words(static_cast<std::size_t>(vocabulary));
    for (int i = 0; i < vocabulary; ++i)
        words[static_cast<std::size_t>(i)] = word(i);
    std::vector<std::string> names;
    std::string line;
    for (long b = 0; b < blocks; ++b) {
        // The window of five words around the token; the candidates' features
        // are its unigrams, bigrams and trigrams and the suffixes of its word.
        const std::string* w[5];
        for (auto& p : w)
            p = &words[static_cast<std::size_t>(draw_feature(vocabulary))];
        names.clear();
        for (int k = 0; k < 5; ++k)
            names.push_back(std::string(at[k]).append(*w[k]));
        for (int k = 0; k + 1 < 5; ++k)
            names.push_back(std::string(at[k]).append(*w[k]).append("|").append(at[k + 1]).append(*w[k + 1]));
        for (int k = 0; k + 2 < 5; ++k)
            names.push_back(std::string(at[k]).append(*w[k]).append("|").append(at[k + 1]).append(*w[k + 1]).append("|")
                                .append(at[k + 2]).append(*w[k + 2]));
        for (std::size_t n = 1; n <= 4 && n <= w[2]->size(); ++n)
            names.push_back(std::string("suffix=").append(w[2]->substr(w[2]->size() - n)));
        std::fputs("@boi\n", ours);
        const int truth = std::rand() % per_block;
        for (int c = 0; c < per_block; ++c) {
            const char* tag = tags[(truth + c + static_cast<int>(w[2]->size())) % 10];
            line.assign(1, c == truth ? '+' : '-');
            line += tag;
            for (int f = 0; f < per_candidate; ++f)
                line.append(" ").append(names[static_cast<std::size_t>(f) % names.size()]).append("|t=").append(tag);
            line += '\n';
            std::fputs(line.c_str(), ours);
        }
        std::fputs("@eoi\n", ours);
    }
    if (std::fclose(ours) != 0) {
        std::perror("bench_generate");
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 7) {
        std::fprintf(stderr, "usage: %s b|m INSTANCES FEATURES NNZ LABELS OURS [THEIRS]\n"
                             "       %s c BLOCKS VOCABULARY FEATURES CANDIDATES OURS\n", argv[0], argv[0]);
        return 2;
    }
    if (argv[1][0] == 'c')
        return candidates(argv);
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
