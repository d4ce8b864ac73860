// Model files in and out: the trainer's model writer and the tagger's model
// loaders, timed in-process (the same code the programs run).
//
//   bench_model_io write FILE ATTRIBUTES LABELS   writes a dense multi-class
//       model of ATTRIBUTES x LABELS weights (trained-looking numbers, a
//       third of them with exponents) and prints the writer's MB/s
//   bench_model_io keyed FILE LINES [candidate]   writes a binary (or
//       candidate) model of LINES weights with the same writer
//   bench_model_io sparse FILE ATTRIBUTES LABELS  a sparse multi-class model:
//       each attribute has weights for a few labels only
//   bench_model_io scattered FILE ATTRIBUTES LABELS  the same weights in the
//       order training with sparse generation writes them, which meets the
//       pairs in the data: an attribute's lines lie far apart
//   bench_model_io load FILE [THREADS...]         loads FILE (any type) with
//       each thread count (default 1 and all CPUs) and prints MB/s
//
// Medians of 3 runs; the file is read once before, so the page cache holds it.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "common/model_format.h"
#include "common/model_reader.h"
#include "common/model_writer.h"
#include "common/thread_count.h"
#include "common/thread_pool.h"
#include "tagger/load_keyed.h"
#include "tagger/load_multi.h"

using namespace tavorine;

namespace {

struct names {
    std::vector<std::string> items;
    int size() const { return static_cast<int>(items.size()); }
    const std::string& to_item(int i) const { return items[static_cast<std::size_t>(i)]; }
};

// Feature names of the lengths text data has: a prefix and a word.
names make_names(const char* prefix, int n)
{
    names out;
    unsigned state = 12345;
    for (int i = 0; i < n; ++i) {
        state = state * 1103515245u + 12345u;
        std::string s = prefix;
        const int length = 3 + static_cast<int>((state >> 16) % 9);
        for (int c = 0; c < length; ++c) {
            state = state * 1103515245u + 12345u;
            s += static_cast<char>('a' + (state >> 16) % 26);
        }
        s += std::to_string(i);
        out.items.push_back(std::move(s));
    }
    return out;
}

// Weights as L2 training leaves them: mostly small, some tiny (written with an exponent).
std::vector<double> make_weights(std::size_t n)
{
    std::vector<double> w(n);
    unsigned state = 777;
    for (double& x : w) {
        state = state * 1103515245u + 12345u;
        const double u = static_cast<double>((state >> 8) & 0xffff) / 65536.0 - 0.5;
        state = state * 1103515245u + 12345u;
        x = (state >> 16) % 3 == 0 ? u * 1e-4 : u * 4;
        if (x == 0)
            x = 0.5;
    }
    return w;
}

struct dense_generator {
    int labels;
    int features;
    int num_features() const { return features; }
    std::pair<int, int> backward(int i) const { return {i / labels, i % labels}; }
};

// Each attribute pairs with 3 labels.
struct sparse_generator {
    int labels;
    int features;
    int num_features() const { return features; }
    std::pair<int, int> backward(int i) const { return {i / 3, (i / 3 * 7 + i % 3 * 5) % labels}; }
};

// The pairs of sparse_generator, every attribute's first pair, then every second one, ...
struct scattered_generator {
    int labels;
    int features;
    int num_features() const { return features; }
    std::pair<int, int> backward(int i) const
    {
        const int attributes = features / 3, a = i % attributes, k = i / attributes;
        return {a, (a * 7 + k * 5) % labels};
    }
};

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double file_mb(const std::string& name)
{
    struct stat st;
    return ::stat(name.c_str(), &st) == 0 ? static_cast<double>(st.st_size) / 1e6 : 0.0;
}

template <class F>
double median_seconds(F&& f)
{
    std::vector<double> t;
    for (int r = 0; r < 3; ++r) {
        const auto start = std::chrono::steady_clock::now();
        f();
        t.push_back(seconds_since(start));
    }
    std::sort(t.begin(), t.end());
    return t[1];
}

void report_write(const std::string& file, double s, std::size_t weights)
{
    std::printf("write %s: %zu weights, %.1f MB in %.3f s: %.0f MB/s\n", file.c_str(), weights, file_mb(file), s,
                file_mb(file) / s);
}

const char* type_name(int type)
{
    switch (type) {
    case model_binary: return "binary";
    case model_multi_dense: return "multi dense";
    case model_multi_sparse: return "multi sparse";
    case model_candidate: return "candidate";
    }
    return "unknown";
}

void load(const std::string& file, int threads)
{
    thread_pool pool(threads);
    tagger::model_chunking cut;
    cut.file_bytes = static_cast<std::size_t>(file_mb(file) * 1e6);
    int type = model_unknown;
    std::size_t weights_read = 0;
    const double s = median_seconds([&] {
        std::ifstream is(file);
        line_end ends = line_end::lf;
        type = read_model_type(is, &ends);
        double bias = 1.0;
        if (type == model_multi_dense || type == model_multi_sparse) {
            quark_base<std::string> labels;
            tagger::multi_weights w;
            tagger::load_multi_model(is, ends, w, labels, bias, pool, file, cut);
            weights_read = static_cast<std::size_t>(labels.size());
        } else if (type != model_unknown) {
            tagger::weight_table w(pool.size());
            tagger::load_keyed_model(is, ends, type == model_binary, w, bias, pool, file, cut);
            weights_read = w.size();
        }
    });
    std::printf("load %s (%s) -j %d: %.1f MB in %.3f s: %.0f MB/s\n", file.c_str(), type_name(type), threads,
                file_mb(file), s, file_mb(file) / s);
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s write|keyed|sparse|scattered|load FILE ...\n", argv[0]);
        return 1;
    }
    const std::string what = argv[1], file = argv[2];
    try {
        if (what == "write" || what == "sparse" || what == "scattered") {
            const int attributes = argc > 3 ? std::atoi(argv[3]) : 196000;
            const int labels = argc > 4 ? std::atoi(argv[4]) : 58;
            const names a = make_names("w_", attributes), l = make_names("L", labels);
            const int features = what == "write" ? attributes * labels : attributes * 3;
            const std::vector<double> w = make_weights(static_cast<std::size_t>(features));
            double s;
            if (what == "write") {
                const dense_generator gen{labels, features};
                s = median_seconds([&] { write_multi_model(file, model_multi_dense, 1.0, a, l, gen, w); });
            } else if (what == "scattered") {
                const scattered_generator gen{labels, features};
                s = median_seconds([&] { write_multi_model(file, model_multi_sparse, 1.0, a, l, gen, w); });
            } else {
                const sparse_generator gen{labels, features};
                s = median_seconds([&] { write_multi_model(file, model_multi_sparse, 1.0, a, l, gen, w); });
            }
            report_write(file, s, w.size());
        } else if (what == "keyed") {
            const int lines = argc > 3 ? std::atoi(argv[3]) : 10000000;
            const bool candidate = argc > 4 && std::string(argv[4]) == "candidate";
            const names f = make_names("f_", lines);
            const std::vector<double> w = make_weights(static_cast<std::size_t>(lines));
            const double s = median_seconds([&] {
                if (candidate)
                    write_candidate_model(file, f, w);
                else
                    write_binary_model(file, 1.0, f, w);
            });
            report_write(file, s, w.size());
        } else if (what == "load") {
            {
                // Into the page cache.
                std::ifstream is(file, std::ios::binary);
                std::vector<char> buf(1 << 20);
                while (is.read(buf.data(), static_cast<std::streamsize>(buf.size())) || is.gcount() > 0) {
                }
            }
            std::vector<int> threads;
            for (int i = 3; i < argc; ++i)
                threads.push_back(std::atoi(argv[i]));
            if (threads.empty())
                threads = {1, available_cpus()};
            for (int t : threads)
                load(file, t);
        } else {
            std::fprintf(stderr, "unknown command %s\n", what.c_str());
            return 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ERROR: %s\n", e.what());
        return 1;
    }
    return 0;
}
