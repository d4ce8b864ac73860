/*
 * Feeds short model texts to the header reader and to the binary, multi-class and candidate
 * readers, and checks the weights, labels, bias and line ends they give back, or the exact error
 * text. The header is read first and its line end is passed on to the body reader, which continues
 * on the same stream. The three body readers share their rules for numbers and malformed lines,
 * but differ in declaratives and in which of two equal keys wins. Two tests use a stream that
 * fails in mid-read, one of them with the tagger's threaded loader.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>
#include <string>

#include "common/model_reader.h"
#include "common/thread_pool.h"
#include "tagger/defaultmap.h"
#include "tagger/load_keyed.h"
#include "tagger/weight_table.h"

using namespace tavorine;
using tagger::defaultmap;

namespace {

// Catches invalid_model alone, so an exception of another type escapes and fails the test. The
// text for no exception is in brackets to differ from the readers' messages, and a table can name
// it as the expected outcome of a good model.
std::string what_of(const std::function<void()>& f)
{
    try {
        f();
    } catch (const invalid_model& e) {
        return e.what();
    }
    return "(no invalid_model)";
}

}  // namespace

// The whole first line has to match: a blank at its end, blanks in place of TABs or an empty line
// before it make the type unknown. The line feed itself may be absent, and 100000 bytes without
// one must still come back as unknown.
TEST(ModelType, RecognisesEveryHeaderExactly)
{
    struct Case {
        std::string first;
        int type;
    } cases[] = {
        {"@tavorine\tlinear\tbinary\n", model_binary},
        {"@tavorine\tlinear\tmulti\tsparse\n", model_multi_sparse},
        {"@tavorine\tlinear\tmulti\tdense\n", model_multi_dense},
        {"@tavorine\tlinear\tcandidate\n", model_candidate},
        {"@tavorine\tlinear\tbinary", model_binary},  // no line feed at all
        {"@tavorine\tlinear\tmulti\tdense \n", model_unknown},
        {"@tavorine linear binary\n", model_unknown},
        {"@tavorine\tlinear\tbinary\r\n", model_unknown},  // without the CR LF option
        {"\n@tavorine\tlinear\tbinary\n", model_unknown},
        {"", model_unknown},
        {std::string(100000, 'x'), model_unknown},
    };
    for (const auto& c : cases) {
        std::istringstream is(c.first);
        EXPECT_EQ(read_model_type(is), c.type) << c.first;
    }
}

// A caller that passes a line_end accepts both forms and learns which one it met. The variable is
// set to the opposite value before each of the first two calls, so the check fails if the call
// leaves it alone.
TEST(ModelType, CrLfHeaderOnlyWhenAsked)
{
    std::istringstream crlf("@tavorine\tlinear\tcandidate\r\n");
    line_end ends = line_end::lf;
    EXPECT_EQ(read_model_type(crlf, &ends), model_candidate);
    EXPECT_EQ(ends, line_end::crlf);

    std::istringstream lf("@tavorine\tlinear\tcandidate\n");
    ends = line_end::crlf;
    EXPECT_EQ(read_model_type(lf, &ends), model_candidate);
    EXPECT_EQ(ends, line_end::lf);

    // Only the carriage return counts as part of the line end; the blank before it stays in the
    // header and spoils the match.
    std::istringstream blank_cr("@tavorine\tlinear\tcandidate \r\n");
    EXPECT_EQ(read_model_type(blank_cr, &ends), model_unknown);
}

// The header reader must take its own line and nothing more. If it took one byte too many, the
// next line would read "bias TAB 2", an ordinary weight line, and the bias would stay at 1.
TEST(ModelType, LeavesTheStreamAtTheBody)
{
    std::istringstream is("@tavorine\tlinear\tbinary\n@bias\t2\n0.5\tf\n");
    ASSERT_EQ(read_model_type(is), model_binary);
    defaultmap<std::string, double> w;
    double bias = 1.0;
    read_binary_model(is, w, bias);
    EXPECT_EQ(bias, 2.0);
    EXPECT_EQ(w["f"], 0.5);
}

// The later line replaces the earlier one: f goes from 1 to 3 and the bias from 0.5 to -2. The
// last line has no line feed and still counts, which makes three keys with f, g and "@label TAB
// x".
TEST(BinaryModel, DeclarativesAnywhereAndLastKeyWins)
{
    std::istringstream is("1\tf\n@bias\t0.5\n2\tg\n3\tf\n@bias\t-2\n4\t@label\tx");  // no final line feed
    defaultmap<std::string, double> w;
    double bias = 1.0;
    read_binary_model(is, w, bias);
    EXPECT_EQ(bias, -2.0);
    ASSERT_EQ(w.size(), 3u);
    EXPECT_EQ(w["f"], 3.0);
    EXPECT_EQ(w["g"], 2.0);
    EXPECT_EQ(w["@label\tx"], 4.0);  // no declarative of a binary model
}

// The first TAB alone separates weight and key, so blanks, colons and further TABs stay in the
// key. A key may even be a single blank or a single TAB.
TEST(BinaryModel, KeysAreEverythingAfterTheFirstTab)
{
    std::istringstream is("1\ta b:c\td\n2\t \n3\tx\r\n4\t\t\n");
    defaultmap<std::string, double> w;
    double bias = 1.0;
    read_binary_model(is, w, bias);
    EXPECT_EQ(w["a b:c\td"], 1.0);
    EXPECT_EQ(w[" "], 2.0);
    EXPECT_EQ(w["x\r"], 3.0);  // LF file: a CR belongs to the key
    EXPECT_EQ(w["\t"], 4.0);
}

// A number is read as far as it makes sense and the rest is ignored: "3x" gives 3, "1e" gives 1,
// and text without a leading number gives 0 instead of an error.
TEST(BinaryModel, LenientNumbers)
{
    struct Case {
        std::string text;
        double weight;
    } cases[] = {
        {"0.5", 0.5},      {" 0.5", 0.5},      {"1e-3", 1e-3},    {"-2.5E+2", -250.0}, {"3x", 3.0},
        {"abc", 0.0},      {"", 0.0},          {"+.5", 0.5},      {"1.2345e-05", 1.2345e-05},
        {"1.5 junk", 1.5}, {"1e", 1.0},        {"--1", 0.0},
    };
    for (const auto& c : cases) {
        std::istringstream is(c.text + "\tk\n");
        defaultmap<std::string, double> w;
        double bias = 1.0;
        read_binary_model(is, w, bias);
        EXPECT_EQ(w["k"], c.weight) << c.text;
    }

    // The bias follows the same rule: "abc" sets it to 0 and does not leave the 1.0 it started
    // with.
    defaultmap<std::string, double> w;
    double bias = 1.0;
    std::istringstream bias_text("@bias\tabc\n");
    read_binary_model(bias_text, w, bias);
    EXPECT_EQ(bias, 0.0);
}

// The weight is read like atof from the start of the line, so leading white
// space, a TAB included, is skipped; the key is still everything after the first TAB.
TEST(BinaryModel, WeightSkipsLeadingWhiteSpace)
{
    // The first TAB is the first byte here, so the key is "0.5 TAB k", although the number 0.5
    // comes from that same part of the line.
    std::istringstream is("\t0.5\tk\n");
    defaultmap<std::string, double> w;
    double bias = 1.0;
    read_binary_model(is, w, bias);
    EXPECT_EQ(w.count("0.5\tk"), 1u);
    EXPECT_EQ(w["0.5\tk"], 0.5);
}

// The readers for all three model kinds must give the same text for the same bad line. The line is
// quoted after the message, and left out together with its colon when it is empty. "@bias 1" has a
// blank where the TAB should be, so it is taken as a weight line.
TEST(ModelReaders, WeightLineErrors)
{
    struct Case {
        std::string body;
        std::string message;
    } cases[] = {
        {"0.5\n", "feature weight is missing: 0.5"},
        {"0.5\t\n", "feature name is missing: 0.5\t"},
        {"\n", "feature weight is missing"},
        {"1\ta\n\n2\tb\n", "feature weight is missing"},
        {"1\ta\n0.5 x", "feature weight is missing: 0.5 x"},
        {"@bias 1\n", "feature weight is missing: @bias 1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(what_of([&] {
                      std::istringstream is(c.body);
                      defaultmap<std::string, double> w;
                      double bias = 1.0;
                      read_binary_model(is, w, bias);
                  }),
                  c.message)
            << c.body;
        EXPECT_EQ(what_of([&] {
                      std::istringstream is(c.body);
                      defaultmap<std::string, double> w;
                      read_candidate_model(is, w);
                  }),
                  c.message)
            << c.body;
        // None of these bodies declares a label, yet the message expected is the one about the
        // line. The check for labels therefore has to wait until the whole body has been read.
        EXPECT_EQ(what_of([&] {
                      std::istringstream is(c.body);
                      defaultmap<std::string, double> w;
                      quark_base<std::string> labels;
                      double bias = 1.0;
                      read_multi_model(is, w, labels, bias);
                  }),
                  c.message)
            << c.body;
    }
}

// Code that handles invalid_data must also catch a bad model, with its message intact, so
// invalid_model has to stay derived from it.
TEST(ModelReaders, InvalidModelIsInvalidData)
{
    try {
        std::istringstream is("x\n");
        defaultmap<std::string, double> w;
        read_candidate_model(is, w);
        FAIL();
    } catch (const invalid_data& e) {
        EXPECT_STREQ(e.what(), "feature weight is missing: x");
    }
}

// Labels are numbered by their "@label" lines: B is 0, A is 1, the second B adds nothing, and the
// empty label is 2. The weight line for B in front does not number it. Of two equal keys the first
// is kept, so "a TAB B" stays 1, whereas the binary reader keeps the last.
TEST(MultiModel, LabelsInFirstOrderAndFirstKeyWins)
{
    std::istringstream is("1\ta\tB\n@label\tB\n@bias\t0\n@label\tA\n2\ta\tB\n@label\tB\n@label\t\n3\t__BIAS__\tA");
    defaultmap<std::string, double> w;
    quark_base<std::string> labels;
    double bias = 1.0;
    read_multi_model(is, w, labels, bias);
    EXPECT_EQ(bias, 0.0);
    ASSERT_EQ(labels.size(), 3);
    EXPECT_EQ(labels.to_item(0), "B");
    EXPECT_EQ(labels.to_item(1), "A");
    EXPECT_EQ(labels.to_item(2), "");
    EXPECT_EQ(w["a\tB"], 1.0);
    EXPECT_EQ(w["__BIAS__\tA"], 3.0);
    EXPECT_EQ(w.size(), 2u);
}

// "@bias TAB 2" is read as the weight "@bias", which is no number and gives 0, with the key "2".
// Together with "x" and f that makes three keys, and the later f wins with 5.
TEST(CandidateModel, DeclarativesAreWeightLines)
{
    std::istringstream is("@bias\t2\n@label\tx\n1\tf\n5\tf\n");
    defaultmap<std::string, double> w;
    read_candidate_model(is, w);
    EXPECT_EQ(w.size(), 3u);
    EXPECT_EQ(w["2"], 0.0);
    EXPECT_EQ(w.count("2"), 1u);
    EXPECT_EQ(w["x"], 0.0);
    EXPECT_EQ(w["f"], 5.0);
}

// The line "1 TAB a TAB A" ends in two carriage returns and a line feed. One return goes with the
// line feed and the other stays, so the label is "A\r", which the last line of the body declares
// in the same way.
TEST(ModelReaders, CrLfBodiesDropOneCarriageReturn)
{
    std::istringstream is(
        "@tavorine\tlinear\tmulti\tdense\r\n@bias\t2\r\n@label\tA\r\n1\ta\tA\r\r\n2\tb\tA\r\n@label\tA\r\r\n");
    line_end ends = line_end::lf;
    ASSERT_EQ(read_model_type(is, &ends), model_multi_dense);
    ASSERT_EQ(ends, line_end::crlf);
    defaultmap<std::string, double> w;
    quark_base<std::string> labels;
    double bias = 1.0;
    read_multi_model(is, w, labels, bias, ends);
    EXPECT_EQ(bias, 2.0);
    ASSERT_EQ(labels.size(), 2);
    EXPECT_EQ(labels.to_item(0), "A");
    EXPECT_EQ(labels.to_item(1), "A\r");
    EXPECT_EQ(w["a\tA\r"], 1.0);  // only one CR is a line end
    EXPECT_EQ(w["b\tA"], 2.0);

    // The carriage return is dropped before the name is checked; otherwise it would pass for a
    // name of one byte.
    std::istringstream bad("0.5\t\r\n");
    EXPECT_EQ(what_of([&] {
                  defaultmap<std::string, double> m;
                  read_candidate_model(bad, m, line_end::crlf);
              }),
              "feature name is missing: 0.5\t");
}

// The long key makes one line of over 200000 bytes, which must not be cut, and 50000 short lines
// follow, giving 50001 keys. A key that is not in the table, such as f50000, reads as 0.
TEST(ModelReaders, LongLinesAndManyLines)
{
    std::string key(200000, 'k');
    std::ostringstream text;
    text << "0.25\t" << key << "\n";
    for (int i = 0; i < 50000; ++i)
        text << i << "\tf" << i << "\n";
    std::istringstream is(text.str());
    tagger::weight_table w;
    read_candidate_model(is, w);
    EXPECT_EQ(w.size(), 50001u);
    EXPECT_EQ(w[key], 0.25);
    EXPECT_EQ(w["f49999"], 49999.0);
    EXPECT_EQ(w["f50000"], 0.0);
}

namespace {
// Serves some text, then fails as a disk read would.
class failing_buffer : public std::streambuf {
public:
    // The read area points into text_, so the string must not be changed or moved once it is set
    // up. It is a member for that reason, filled before setg takes its address.
    explicit failing_buffer(std::string text) : text_(std::move(text))
    {
        setg(text_.data(), text_.data(), text_.data() + text_.size());
    }

protected:
    // Called when the text is used up. The read functions of an istream catch the exception and
    // set badbit, so a reader has to check for that and not only for the end of the stream.
    int_type underflow() override { throw std::runtime_error("read error"); }

private:
    std::string text_;
};
}  // namespace

// The text breaks off after two complete lines. A reader that took the failure for the end would
// return two good weights and no error, and a damaged model would go unnoticed.
TEST(ModelReaders, ReadErrorIsNotTheEndOfTheModel)
{
    failing_buffer buffer("1\tf\n2\tg\n");
    std::istream is(&buffer);
    defaultmap<std::string, double> w;
    EXPECT_EQ(what_of([&] { read_candidate_model(is, w); }), "failed to read the model file");
}

// A weight or bias that is infinite or not a number (1e400 overflows) is
// refused with the file, the line number and the line; an underflow is 0.
TEST(ModelReaders, NonFiniteNumbersAreRefused)
{
    struct Case {
        int type;
        std::string body, message;
    } cases[] = {
        {1, "1\ta\ninf\tb\n", "feature weight is not a finite number in m.model: lines 3: inf\tb"},
        {1, "@bias\tnan\n", "bias value is not a finite number in m.model: lines 2: @bias\tnan"},
        {1, "-1e400\tx\n", "feature weight is not a finite number in m.model: lines 2: -1e400\tx"},
        {4, "0.5\ta\n\n", "feature weight is missing"},
        {4, "NaN\ta\n", "feature weight is not a finite number in m.model: lines 2: NaN\ta"},
        {2, "@label\tA\n@bias\t-inf\n", "bias value is not a finite number in m.model: lines 3: @bias\t-inf"},
        {2, "@label\tA\nnan\ta\tA\n", "feature weight is not a finite number in m.model: lines 3: nan\ta\tA"},
    };
    for (const auto& c : cases) {
        std::istringstream is(c.body);
        defaultmap<std::string, double> w;
        quark_base<std::string> labels;
        double bias = 1.0;
        EXPECT_EQ(what_of([&] {
                      if (c.type == 1)
                          read_binary_model(is, w, bias, line_end::lf, "m.model");
                      else if (c.type == 4)
                          read_candidate_model(is, w, line_end::lf, "m.model");
                      else
                          read_multi_model(is, w, labels, bias, line_end::lf, "m.model");
                  }),
                  c.message)
            << c.body;
    }
    // 1e-400 is too small for a double and becomes 0, which is finite. The bias is really set to 0
    // here and does not keep its 1.0.
    std::istringstream tiny("1e-400\ta\n@bias\t1e-400\n");
    defaultmap<std::string, double> w;
    double bias = 1.0;
    read_binary_model(tiny, w, bias);
    EXPECT_EQ(w["a"], 0.0);
    EXPECT_EQ(bias, 0.0);
}

// Every weight of a multi-class model names a declared label, wherever its
// "@label" line stands, and a model declares at least one label.
TEST(ModelReaders, MultiClassLabelsMustBeDeclared)
{
    // The label may be any part of the key after a TAB. For "a TAB b TAB A" the declared label A
    // fits, and for "a TAB b" the label b does, so both are accepted. "notab" has no TAB and hence
    // no label. A model without any "@label" line gets its own message, even if a weight line
    // names a label.
    struct Case {
        std::string body, message;
    } cases[] = {
        {"@label\tA\n1\tx\tA\n2\ty\tC\n", "a weight line names a label that no @label line declares: lines 4: 2\ty\tC"},
        {"1\tx\tC\n@label\tA\n", "a weight line names a label that no @label line declares: lines 2: 1\tx\tC"},
        {"@label\tA\n1\tnotab\n", "a weight line names a label that no @label line declares: lines 3: 1\tnotab"},
        {"@bias\t1\n", "the model declares no label (no @label line)"},
        {"1\tx\tA\n", "the model declares no label (no @label line)"},
        {"1\tx\tB\n1\ta\tb\tA\n@label\tB\n@label\tA\n", "(no invalid_model)"},
        {"1\ta\tb\n@label\tb\n@label\ta\tb\n", "(no invalid_model)"},
    };
    for (const auto& c : cases) {
        std::istringstream is(c.body);
        defaultmap<std::string, double> w;
        quark_base<std::string> labels;
        double bias = 1.0;
        EXPECT_EQ(what_of([&] { read_multi_model(is, w, labels, bias); }), c.message) << c.body;
    }
}

// So does the tagger's loader, on one thread or several.
TEST(ModelReaders, ReadErrorIsNotTheEndOfTheModelForTheLoader)
{
    // The buffer is used up by one read, so each thread count gets a new one. The loader has to
    // give the same message as the plain reader, whether one thread or three do the work.
    for (int threads : {1, 3}) {
        failing_buffer buffer("1\tf\n2\tg\n");
        std::istream is(&buffer);
        thread_pool pool(threads);
        tagger::weight_table w(threads);
        double bias = 1.0;
        EXPECT_EQ(what_of([&] { tagger::load_keyed_model(is, line_end::lf, false, w, bias, pool, "m"); }),
                  "failed to read the model file");
    }
}
