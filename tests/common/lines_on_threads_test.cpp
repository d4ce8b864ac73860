#include "common/lines_on_threads.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "common/model_format.h"
#include "common/thread_pool.h"

namespace {

// A file that keeps what it is given, as the model file takes it.
struct text_file {
    std::string text;
    void write(std::string_view piece) { text.append(piece); }
    void write(char c) { text.push_back(c); }
    void write(double value)
    {
        char buf[32];
        text.append(buf, tavorine::format_default_float(buf, value));
    }
};

// Line i: none for every third, a long key now and then, else a weight line.
std::string lines_of(tavorine::thread_pool* threads, std::size_t n)
{
    text_file f;
    tavorine::write_lines(f, threads, n, [](auto& out, std::size_t i) {
        if (i % 3 == 0)
            return;
        const std::string key = i % 97 == 1 ? std::string(20000, 'k') : std::string("f").append(std::to_string(i));
        tavorine::write_weight_line(out, -0.1 * static_cast<double>(i) + 1e-7, key);
    });
    return f.text;
}

}  // namespace

// The text is that of one thread writing every line in order, for every team
// size and for models of no line, fewer lines than a range, a range and one
// more, and many rounds of ranges (some lines longer than a buffer starts).
TEST(LinesOnThreads, TextOfOneThreadAtEveryTeamSize)
{
    ::setenv("TAVORINE_LINES_PER_RANGE", "7", 1);
    for (std::size_t n : {0u, 1u, 6u, 7u, 8u, 500u}) {
        const std::string serial = lines_of(nullptr, n);
        for (int threads : {1, 2, 3, 8}) {
            tavorine::thread_pool pool(threads);
            EXPECT_EQ(lines_of(&pool, n), serial) << n << " lines, " << threads << " threads";
        }
    }
    ::unsetenv("TAVORINE_LINES_PER_RANGE");
}
