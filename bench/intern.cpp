// Times name interning as a read does it, in-process: the feature names of a
// data file (the tokens after each line's label, up to their last ':') are
// split out once, then interned line by line into an empty name table (each
// line's names hashed and their slots fetched ahead, then the names that the
// look-ups compare fetched, then the look-ups in order), the best of RUNS.
//
// bench_intern FILE RUNS
// Prints: names distinct seconds Mnames/s, then seconds and Mnames/s of a
// second pass, when every name is known.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "common/quark.h"

namespace {

struct token {
    std::string_view name;
    std::uint64_t hash;
};

// The names of every data line, and where each line's names begin.
struct names_of_file {
    std::string text;
    std::vector<std::string_view> names;
    std::vector<std::size_t> line_starts;
};

names_of_file split(const std::string& file)
{
    names_of_file f;
    std::ifstream in(file, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    f.text = all.str();
    std::string_view rest(f.text);
    while (!rest.empty()) {
        const std::size_t eol = std::min(rest.find('\n'), rest.size());
        std::string_view line = rest.substr(0, eol);
        rest.remove_prefix(std::min(eol + 1, rest.size()));
        if (line.empty() || line[0] == '#' || line[0] == '@')
            continue;
        f.line_starts.push_back(f.names.size());
        std::size_t at = line.find(' ');
        while (at != std::string_view::npos) {
            line.remove_prefix(at + 1);
            at = line.find(' ');
            std::string_view name = line.substr(0, at);
            const std::size_t colon = name.rfind(':');
            if (colon != std::string_view::npos)
                name = name.substr(0, colon);
            if (!name.empty())
                f.names.push_back(name);
        }
    }
    f.line_starts.push_back(f.names.size());
    return f;
}

// One pass over the file's names into `names`, as a reader interns a line.
template <class Quark>
double intern_seconds(const names_of_file& f, Quark& names, long long& checksum)
{
    std::vector<token> tokens;
    const auto begin = std::chrono::steady_clock::now();
    for (std::size_t l = 0; l + 1 < f.line_starts.size(); ++l) {
        tokens.clear();
        for (std::size_t k = f.line_starts[l]; k < f.line_starts[l + 1]; ++k) {
            const std::uint64_t h = Quark::hash(f.names[k]);
            names.prefetch_slot(f.names[k], h);
            tokens.push_back({f.names[k], h});
        }
        for (const token& t : tokens)
            names.prefetch_item(t.name, t.hash);
        for (const token& t : tokens)
            checksum += names.find_or_insert(t.name, t.hash);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s FILE RUNS\n", argv[0]);
        return 2;
    }
    const names_of_file f = split(argv[1]);
    const int runs = std::max(1, std::atoi(argv[2]));
    // Into an empty table, as a read; then again, every name known.
    double first = 1e300, again = 1e300;
    int distinct = 0;
    long long checksum = 0;
    for (int r = 0; r < runs; ++r) {
        tavorine::name_quark names;
        first = std::min(first, intern_seconds(f, names, checksum));
        again = std::min(again, intern_seconds(f, names, checksum));
        distinct = names.size();
    }
    const double m = static_cast<double>(f.names.size()) / 1e6;
    std::printf("%zu %d %.4f %.2f %.4f %.2f\n", f.names.size(), distinct, first, m / first, again, m / again);
    return checksum < 0;
}
