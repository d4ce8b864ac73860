#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "common/thread_pool.h"
#include "data/chunked_read.h"
#include "trainer/option.h"

using namespace tavorine;
using tavorine::trainer::option;
using mode = line_reader::cr_mode;

namespace {

// The chunk size of every read in this scope.
class chunk_size {
public:
    explicit chunk_size(std::size_t bytes) { ::setenv("TAVORINE_CHUNK_BYTES", std::to_string(bytes).c_str(), 1); }
    ~chunk_size() { ::unsetenv("TAVORINE_CHUNK_BYTES"); }
};

std::string hex(double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%a", v);
    return buf;
}

template <class Vector>
void dump_vector(std::ostringstream& os, const Vector& v)
{
    for (const auto& e : v)
        os << ' ' << e.first << '=' << hex(e.second);
}

template <class Quark>
void dump_names(std::ostringstream& os, const char* what, const Quark& q)
{
    os << what << ':';
    for (int id = 0; id < q.size(); ++id)
        os << ' ' << q.to_item(id);
    os << '\n';
}

// Everything a data set holds, as text.
std::string dump(const binary_data& d)
{
    std::ostringstream os;
    for (const auto& inst : d) {
        os << inst.label << ' ' << hex(inst.weight) << ' ' << inst.group << ':';
        dump_vector(os, inst);
        os << '\n';
    }
    dump_names(os, "features", d.features);
    os << "regularization_start " << d.regularization_start << '\n';
    return os.str();
}
std::string dump(const multi_sparse_data& d)
{
    std::ostringstream os;
    for (const auto& inst : d) {
        os << inst.label << ' ' << hex(inst.weight) << ' ' << inst.group << ':';
        dump_vector(os, inst);
        os << '\n';
    }
    dump_names(os, "attributes", d.attributes);
    dump_names(os, "labels", d.labels);
    return os.str();
}
std::string dump(const candidate_data& d)
{
    std::ostringstream os;
    for (const auto& inst : d) {
        os << inst.truth << ' ' << hex(inst.weight) << ' ' << inst.group << ":\n";
        for (const auto& cand : inst.candidates) {
            dump_vector(os, cand);
            os << '\n';
        }
    }
    dump_names(os, "features", d.features);
    os << "regularization_start " << d.regularization_start << '\n';
    return os.str();
}

void serial(const option& o, line_reader& r, binary_data& d, int g) { read_binary_stream(o, r, d, g); }
void serial(const option& o, line_reader& r, multi_sparse_data& d, int g) { read_multi_stream(o, r, d, g); }
void serial(const option& o, line_reader& r, candidate_data& d, int g) { read_candidate_stream(r, d, o, g); }

// The inputs read one after the other (the groups are their positions),
// serially or in chunks: the data set, or the error.
template <class Data>
std::string read_all(const option& opt, const std::vector<std::string>& inputs, thread_pool* pool, mode m)
{
    Data data;
    try {
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            line_reader reader(std::string_view(inputs[i]), m);
            if (pool)
                read_in_chunks(*pool, opt, reader, data, static_cast<int>(i));
            else
                serial(opt, reader, data, static_cast<int>(i));
            // What reading alone needed goes; the next input must still find the names.
            finish_reading(data);
        }
    } catch (const std::exception& e) {
        return std::string("error: ") + e.what();
    }
    return dump(data);
}

// The same outcome in chunks of every size, on every pool size, as serially.
template <class Data>
void expect_same(const option& opt, const std::vector<std::string>& inputs, const std::string& expected_start = "",
                 mode m = mode::before_lf)
{
    const std::string want = read_all<Data>(opt, inputs, nullptr, m);
    if (!expected_start.empty()) {
        EXPECT_EQ(want.substr(0, expected_start.size()), expected_start);
    }
    for (int threads : {2, 3, 8}) {
        thread_pool pool(threads);
        for (std::size_t bytes : {1, 5, 17, 64, 1 << 20}) {
            chunk_size size(bytes);
            EXPECT_EQ(read_all<Data>(opt, inputs, &pool, m), want) << threads << " threads, chunks of " << bytes;
        }
    }
}

// Lines of generated data: names repeat and new ones keep coming, some lines
// are comments or empty, some end in CR LF.
std::string generated(const char* (*label)(int), int lines)
{
    std::string text;
    unsigned x = 12345;
    for (int i = 0; i < lines; ++i) {
        x = x * 1103515245u + 12345u;
        if (x % 17 == 0) {
            text += "# a comment\n";
            continue;
        }
        if (x % 19 == 0) {
            text += "\n";
            continue;
        }
        text += label(i);
        for (unsigned k = 0; k < 1 + x % 5; ++k) {
            x = x * 1103515245u + 12345u;
            text += " f" + std::to_string((x >> 8) % (i + 3)) + ":" + std::to_string(x % 7) + ".5";
        }
        text += x % 3 == 0 ? "\r\n" : "\n";
    }
    return text;
}

}  // namespace

TEST(ChunkedRead, BinaryDataIsTheSerialOne)
{
    option opt;
    const std::string a = generated([](int i) { return i % 2 ? "+1" : "-1:0.5"; }, 300);
    const std::string b = generated([](int i) { return i % 3 ? "1" : "-1"; }, 77) + "+1 last_line_without_feed";
    expect_same<binary_data>(opt, {a, "", b});
    opt.bias = 0;
    expect_same<binary_data>(opt, {b, a});
    opt.filter_string = "^f1";
    opt.filter = compile_filter(opt.filter_string);
    expect_same<binary_data>(opt, {a});
}

TEST(ChunkedRead, MultiClassDataIsTheSerialOne)
{
    option opt;
    static const char* const labels[] = {"sports", "arts", "f3", "science"};
    const std::string a = generated([](int i) { return labels[i % 4]; }, 250);
    const std::string b = generated([](int i) { return labels[(i * 7) % 4]; }, 90);
    expect_same<multi_sparse_data>(opt, {a, b});
    // Carriage returns anywhere, as a decompressor's output is read.
    expect_same<multi_sparse_data>(opt, {"a x\r\rb\r\nb y\r z\n\r\nc\r x"}, "", mode::all);
}

TEST(ChunkedRead, CandidateDataIsTheSerialOne)
{
    option opt;
    std::string a = "# comment\n@unregularize u1 u2\n\n@unregularize u2  u3\n";
    for (int i = 0; i < 120; ++i) {
        a += i % 5 ? "@boi\n" : "@boi:0.5\r\n";
        for (int c = 0; c < 1 + i % 4; ++c)
            a += std::string(c == i % (1 + i % 4) ? "+" : "-") + " w" + std::to_string((i * 7 + c) % 50) + " u2:3" +
                 (c % 2 ? " t" + std::to_string(i) + "\n" : "\n");
        if (i % 3 == 0)
            a += "@eoi\n";
        if (i % 7 == 0)
            a += "@boi 2\n- joins_the_instance_before\n";  // opens nothing
    }
    // The second input's first lines join the first input's last instance.
    const std::string b = "- more\n# c\n@eoi\n@boi\n+ x\n@boi\n+ y";
    expect_same<candidate_data>(opt, {a, b, "\n", "@boi\n+ z\n"}, "0 0x1p-1 0:");
    // A decompressor's output loses every carriage return: "@bo\ri" opens an instance.
    expect_same<candidate_data>(opt, {"@bo\ri\n+ a\r\n@b\roi:2\r\n- b\n+ c\r"}, "0 0x1p+0 0:", mode::all);
    // ... but a last line without a line feed keeps it: "@boi\r" there opens nothing.
    expect_same<candidate_data>(opt, {"@boi\n+ a\r\n@boi\r\n- b\n- c\n@boi\r"}, "error: No true", mode::before_lf);
}

TEST(ChunkedRead, TheFirstBadLineInInputOrderIsTheError)
{
    option opt;
    std::string good;
    for (int i = 0; i < 200; ++i)
        good += (i % 2 ? "+1 a" : "-1 b") + std::to_string(i % 13) + "\n";
    // A bad line first, last, and in two chunks at once: the earlier one counts.
    expect_same<binary_data>(opt, {"x a\n" + good}, "error: a class label");
    expect_same<binary_data>(opt, {good + good + "2 a"}, "error: a class label");
    expect_same<binary_data>(opt, {good + "+1 a:nan\n" + good + " +1 b\n" + good}, "error: a feature value");
    expect_same<binary_data>(opt, {good, good + "+1:inf a\n" + good + "0 a\n"}, "error: an instance weight");
    expect_same<multi_sparse_data>(opt, {"a x\nb y\n\n z\nc v:nan\n"}, "error: an empty label");
}

TEST(ChunkedRead, CandidateChecksAcrossChunks)
{
    option opt;
    std::string good;
    for (int i = 0; i < 60; ++i)
        good += "@boi\n- a" + std::to_string(i % 9) + "\n+ b\n@eoi\n";
    const std::string open = "@boi\n- x\n- y\n";  // no true candidate yet
    struct Case {
        std::vector<std::string> inputs;
        std::string error;
    } cases[] = {
        // The next "@boi" finds the instance before it without a true candidate.
        {{good + open + good}, "error: No true candidate exists in the current instance: lines 244: @boi"},
        // ... unless its own weight is bad, which it reads first.
        {{good + open + "@boi:nan\n+ a\n"}, "error: an instance weight must be a finite number: lines 244: @boi:nan"},
        // The end of an input checks its last instance.
        {{good + open, good}, "error: No true candidate exists in the current instance: lines 243"},
        {{good + "@boi\n- a\n+ b\n@unregularize c\n"}, "error: Declarative @unregularize must precede an instance"},
        {{good, "@unregularize c\n" + good}, "error: Declarative @unregularize must precede an instance"},
        {{"+ a\n" + good}, "error: A candidate line found before a declarative @boi: lines 1: + a"},
        {{"@eoi\n" + good}, "error: Declarative @eoi found before a declarative @boi"},
        {{good + "@boi\n- a\n@eoi\n" + good}, "error: No true candidate exists in the current instance: lines 243: @eoi"},
        {{good + "@boi\nx a\n" + good}, "error: a class label must begins with '+' or '-': lines 242: x a"},
        // The next input's first lines join the last instance.
        {{good, "- more\n@eoi\n+ c\n" + good}, "1 "},
    };
    for (const auto& c : cases)
        expect_same<candidate_data>(opt, c.inputs, c.error);
}

TEST(ChunkedRead, ChunksThatGrowAsTheInputIsRead)
{
    // Chunks begin small and grow once a few megabytes are merged: the
    // boundaries move within one input, the data set stays the serial one.
    option opt;
    const std::string a = generated([](int i) { return i % 2 ? "+1" : "-1"; }, 150000);
    const std::string want = read_all<binary_data>(opt, {a, a}, nullptr, mode::before_lf);
    for (int threads : {2, 3}) {
        thread_pool pool(threads);
        EXPECT_EQ(read_all<binary_data>(opt, {a, a}, &pool, mode::before_lf), want) << threads << " threads";
    }
}
