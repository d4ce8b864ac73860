/*
 * Checks that output_writer gives the same text as a standard stream, keeps the order of mixed
 * writes, and either delivers its bytes to a stream or holds them in memory. Text is compared
 * after a flush or after the writer is destroyed, hence the inner scopes. The last part covers
 * output_choice, which decides from the output mode whether an instance is written.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>

#include "tagger/output.h"

using tavorine::tagger::output_writer;
using tavorine::tagger::write_error;

TEST(OutputWriter, NumbersAsTheStreamWritesThem)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The values sit around the points where default stream formatting, with six significant
    // digits, changes form: 123456 is printed in full, 1234567 becomes 1.23457e+06 and 999999.5
    // rounds up to 1e+06. On the small side 0.0001 stays fixed while 0.00001 becomes 1e-05. Signed
    // zeros, infinities and NaNs must match too.
    const double values[] = {0.0, -0.0, 1.0, -0.25, 0.5, 1.2345678e7, 3e-5, 1.2345678e-5, 123456.0, 1234567.0,
                             0.0001, 0.00001, 999999.5, 9.999995e-5, 1e300, 4.9e-324, 1.0 / 3.0,
                             std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                             nan, -nan, 0.0 * std::numeric_limits<double>::infinity(), 100.0, 1e-100};
    for (double v : values) {
        std::ostringstream expected;
        expected << v;
        std::ostringstream got;
        {
            output_writer out(got);
            out.number(v);
            out.flush();
        }
        EXPECT_EQ(got.str(), expected.str()) << expected.str();
    }
}

TEST(OutputWriter, LargeWritesKeepTheirOrder)
{
    std::ostringstream got;
    std::string expected;
    {
        output_writer out(got);
        std::string big(200000, 'b');
        // A single character, a 200,000-byte block and a number alternate, so a large block that
        // overtook bytes still waiting in the writer would show up as a wrong order.
        for (int i = 0; i < 3; ++i) {
            out.put('a');
            expected += 'a';
            out.write(big);
            expected += big;
            out.number(i);
            expected += std::to_string(i);
        }
        // The same volume again in two-byte pieces, which tests many small appends.
        for (int i = 0; i < 100000; ++i) {
            out.write("xy");
            expected += "xy";
        }
        out.flush();
    }
    EXPECT_EQ(got.str(), expected);
}

TEST(OutputWriter, DestructorFlushes)
{
    std::ostringstream got;
    {
        output_writer out(got);
        // There is no flush call here; the text must reach the stream by the end of the scope.
        out.write("kept");
    }
    EXPECT_EQ(got.str(), "kept");
}

TEST(OutputWriter, FailedStreamThrows)
{
    std::ostringstream bad;
    bad.setstate(std::ios::badbit);
    output_writer out(bad);
    // The write stands outside EXPECT_THROW and must succeed; the failure is reported by flush.
    // The writer is then destroyed on the same bad stream, where an exception leaving the
    // destructor would normally end the program.
    out.write("x");
    EXPECT_THROW(out.flush(), write_error);
}

TEST(OutputChoice, WhichInstancesAreWritten)
{
    using tavorine::tagger::output_choice;
    struct row {
        int mode;
        bool wrong, written, asked;  // asked: whether the mistake test ran
    };
    const row rows[] = {
        {tavorine::tagger::output_all, false, true, false},
        {tavorine::tagger::output_all, true, true, false},
        {tavorine::tagger::output_false, false, false, true},
        {tavorine::tagger::output_false, true, true, true},
        {tavorine::tagger::output_quiet, true, false, false},
    };
    for (const row& r : rows) {
        tavorine::tagger::option opt;
        opt.output_mode = r.mode;
        const output_choice c(opt);
        bool asked = false;
        // The mistake test is passed as a callable so that output_choice can leave it out. It must
        // run only where the answer matters, in output_false mode.
        auto wrong = [&] {
            asked = true;
            return r.wrong;
        };
        EXPECT_EQ(c.writes(wrong), r.written) << r.mode;
        EXPECT_EQ(asked, r.asked) << r.mode;
    }
}

TEST(OutputWriter, InMemoryKeepsEverythingUntilCleared)
{
    output_writer out;
    std::string expected;
    const std::string big(100000, 'b');
    for (int i = 0; i < 3; ++i) {
        out.put('a');
        out.write(big);
        out.number(0.25);
        expected += "a" + big + "0.25";
    }
    // Without a stream, flush must not discard anything: the contents stay at 3 x (1 + 100,000 +
    // 4) = 300,015 bytes until clear().
    out.flush();
    EXPECT_EQ(out.contents(), expected);
    out.clear();
    out.write("x");
    EXPECT_EQ(out.contents(), "x");
}
