// The tagger's loaders read a model in chunks on several threads; what they
// load, and the first error they report, must be what the plain readers of
// common/model_reader.h give, wherever the chunks are cut.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <sstream>
#include <string>
#include <vector>

#include "classify/linear_multi.h"
#include "common/model_reader.h"
#include "common/thread_pool.h"
#include "tagger/defaultmap.h"
#include "tagger/load_keyed.h"
#include "tagger/load_multi.h"
#include "tagger/multi_weights.h"

using namespace tavorine;
using namespace tavorine::tagger;

namespace {

using keyed_map = defaultmap<std::string, double>;

// The list must have at least one entry, as the modulo would otherwise divide by zero.
std::string pick(const std::vector<std::string>& from) { return from[std::rand() % from.size()]; }

// "@bias" stands here as an attribute: after a weight it is an ordinary key, since a declarative
// has to begin the line. "k\r" ends in a carriage return that belongs to the key, so in a CR LF
// body just one of the two returns may be dropped.
const std::vector<std::string> names = {"a", "b", "a\tb", "", "\t", "x y", "@bias", "k\r", "long_name_of_a_feature"};
// Also names that differ in one byte only, of the lengths about 8 and 16
// bytes where the loaders' memory of labels changes how it keys them.
const std::vector<std::string> label_names = {"A",        "B",        "a\tb",           "",
                                              "b",        "abcdefgh", "abcdefgi",         "abcdefghXbcdefgh",
                                              "abcdefghYbcdefgh", "abcdefghXbcdefghZ", "abcdefgh\t"};
// Mostly good numbers; now and then one that is refused.
const std::vector<std::string> weights = {"1", "-0.5", "2.25e-05", "0", " 3", "\t4", "x", "1e300", "7"};

// Draws a single line without its end. The first five cases come up once in a hundred each,
// because one refused line decides the outcome of the whole body and more of them would leave few
// models whose weights can be compared.
std::string random_line(bool multi)
{
    switch (std::rand() % 100) {
    case 0: return "nan\ta";
    case 1: return "0.5";
    case 2: return "0.5\t";
    case 3: return "";
    case 4: return "@bias\t" + pick({"2", "inf", "0.5"});
    }
    if (multi && std::rand() % 6 == 0)
        return "@label\t" + pick(label_names);
    if (!multi && std::rand() % 10 == 0)
        return "@bias\t" + pick({"2", "-1", "0.5"});
    // The weight "\t4" with the key "a" gives "TAB 4 TAB a". The first TAB now opens the line, so
    // the key is "4 TAB a", while the number is read past the white space as 4.
    std::string key = pick(names);
    if (multi)
        key += "\t" + pick(label_names);
    return pick(weights) + "\t" + key;
}

// A body of n lines: LF or CR LF ends, the last line with or without one.
std::string random_body(bool multi, bool crlf, bool declare_first)
{
    std::string body;
    const char* end = crlf ? "\r\n" : "\n";
    // Declaring three labels up front gives the weight lines a chance to name a known one; the
    // other labels still depend on a random "@label" line.
    if (declare_first)
        for (const char* l : {"A", "B", "a\tb"})
            body += std::string("@label\t") + l + end;
    for (int i = 0, n = std::rand() % 30; i < n; ++i)
        body += random_line(multi) + end;
    // Each line was added with its end, so cutting 2 bytes for CR LF or 1 for LF removes just that
    // end and no part of a key.
    if (std::rand() % 3 == 0 && !body.empty())
        body.resize(body.size() - (crlf ? 2 : 1));
    return body;
}

// Returns the text of any standard exception, or an empty string when f returns. The tests take
// the empty string to mean that the model was loaded.
std::string error_of(const std::function<void()>& f)
{
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// The line count is passed on as the second member of model_chunking, beside a fixed first member
// of 4 << 20.
struct cut {
    int threads;
    std::size_t lines;
};
const cut cuts[] = {{1, 0}, {2, 1}, {3, 2}, {3, 1}, {2, 5}};

// The three pools are built together at the first call and reused for every round. A count other
// than 1 or 2 gets the pool of three.
thread_pool& pool_of(int threads)
{
    static thread_pool one(1), two(2), three(3);
    return threads == 1 ? one : threads == 2 ? two : three;
}

// Every attribute scores every label in the loaded weights as the key
// look-ups of the reference model do.
void expect_same_scores(const multi_weights& got, const keyed_multi_weights<keyed_map>& keyed, int labels,
                        const std::vector<std::string>& attributes, const std::string& context)
{
    // New scorers for each attribute keep its weights apart, so a weight given to the wrong
    // attribute cannot be hidden by a sum. Both are sized before anything is added, so that each
    // label has its slot. The comparison is exact, without a tolerance.
    for (const std::string& a : attributes) {
        classify::linear_multi_logistic<multi_weights> fast(got);
        classify::linear_multi_logistic<keyed_multi_weights<keyed_map>> slow(keyed);
        fast.resize(labels);
        slow.resize(labels);
        got.add(fast, a, 1.0);
        keyed.add(slow, a, 1.0);
        for (int l = 0; l < labels; ++l)
            EXPECT_EQ(fast.score(l), slow.score(l)) << "'" << a << "' " << l << "\n" << context;
    }
}

}  // namespace

// Even rounds read a binary model, odd ones a candidate model, and every third round uses CR LF,
// so six rounds in a row cover all four pairings. For a candidate model the bias has to stay at
// the 1.0 it was given.
TEST(ModelLoader, KeyedModelsAsTheReaderReadsThem)
{
    for (int round = 0; round < 400; ++round) {
        const bool binary = round % 2 == 0, crlf = round % 3 == 0;
        const std::string body = random_body(false, crlf, false);
        const line_end ends = crlf ? line_end::crlf : line_end::lf;
        keyed_map expected;
        double expected_bias = 1.0;
        const std::string expected_error = error_of([&] {
            std::istringstream is(body);
            if (binary)
                read_binary_model(is, expected, expected_bias, ends, "m");
            else
                read_candidate_model(is, expected, ends, "m");
        });
        for (const cut& c : cuts) {
            weight_table got(c.threads);
            double bias = 1.0;
            const std::string error = error_of([&] {
                std::istringstream is(body);
                load_keyed_model(is, ends, binary, got, bias, pool_of(c.threads), "m", model_chunking{4 << 20, c.lines});
            });
            // The error is compared first. If both sides refused the body, whatever was loaded up
            // to that point is left out of the comparison.
            ASSERT_EQ(error, expected_error) << c.threads << "/" << c.lines << "\n" << body;
            if (!error.empty())
                continue;
            EXPECT_EQ(bias, expected_bias);
            // The loop below visits the expected keys only, so it is the size that shows a key too
            // many.
            ASSERT_EQ(got.size(), expected.size()) << body;
            for (const auto& [key, w] : expected)
                EXPECT_EQ(got[key], w) << key;
        }
    }
}

// Even rounds declare some labels at the top, odd ones leave that to chance, which brings in
// weights whose labels are declared later or not at all.
TEST(ModelLoader, MultiModelsAsTheReaderReadsThem)
{
    for (int round = 0; round < 600; ++round) {
        const bool crlf = round % 3 == 0;
        const std::string body = random_body(true, crlf, round % 2 == 0);
        const line_end ends = crlf ? line_end::crlf : line_end::lf;
        keyed_map expected;
        quark_base<std::string> expected_labels;
        double expected_bias = 1.0;
        const std::string expected_error = error_of([&] {
            std::istringstream is(body);
            read_multi_model(is, expected, expected_labels, expected_bias, ends, "m");
        });
        const keyed_multi_weights<keyed_map> keyed(expected, expected_labels);
        for (const cut& c : cuts) {
            multi_weights got;
            quark_base<std::string> labels;
            double bias = 1.0;
            const std::string error = error_of([&] {
                std::istringstream is(body);
                load_multi_model(is, ends, got, labels, bias, pool_of(c.threads), "m", model_chunking{4 << 20, c.lines});
            });
            ASSERT_EQ(error, expected_error) << c.threads << "/" << c.lines << "\n" << body;
            if (!error.empty())
                continue;
            EXPECT_EQ(bias, expected_bias);
            // Label numbers index the scores, so the labels must agree in order as well as in
            // number before the scores can be compared.
            ASSERT_EQ(labels.size(), expected_labels.size());
            for (int l = 0; l < labels.size(); ++l)
                EXPECT_EQ(labels.to_item(l), expected_labels.to_item(l));
            expect_same_scores(got, keyed, labels.size(), names, body);
        }
    }
}

// Labels whose names differ in one byte only, met out of their order (as in
// a model trained with sparse generation): each weight keeps its own label.
TEST(ModelLoader, NearLabelsOutOfOrder)
{
    // The sets cover short names, lengths of 7 to 9 bytes, lengths of 16 and 17, and labels with
    // TABs inside or at the end.
    const std::vector<std::vector<std::string>> sets = {
        {"a", "b", "ab", "ba"},
        {"abcdefgh", "abcdefgi", "bbcdefgh", "abcdefg", "abcdefghi"},
        {"abcdefghXbcdefgh", "abcdefghYbcdefgh", "abcdefghXbcdefgi", "abcdefghXbcdefghZ", "abcdefghXbcdefghY"},
        {"label\tone", "label\ttwo", "label\tone\t"},
    };
    for (const auto& set : sets) {
        std::string body;
        for (const std::string& l : set)
            body += "@label\t" + l + "\n";
        // Every attribute takes the labels in another order.
        const std::vector<std::string> attributes = {"x", "y", "z"};
        for (std::size_t round = 0; round < 3; ++round)
            for (std::size_t a = 0; a < attributes.size(); ++a)
                for (std::size_t k = 0; k < set.size(); ++k) {
                    // For five labels, attribute "x" in round 0 takes 0, 2, 4, 1, 3. For other
                    // sizes a label may come up twice in a round or be left out: with four labels
                    // "z" takes label 0 throughout round 0.
                    const std::size_t l = (k * (a + 2) + round) % set.size();
                    // The number tells where it came from: attribute 1, label 3, round 0 gives
                    // 131. A key met again in a later round gets another last digit, so the score
                    // shows which of its lines was kept.
                    body += std::to_string(a * 100 + l * 10 + round + 1) + "\t" + attributes[a] + "\t" + set[l] + "\n";
                }
        keyed_map expected;
        quark_base<std::string> expected_labels;
        double expected_bias = 1.0;
        {
            std::istringstream is(body);
            read_multi_model(is, expected, expected_labels, expected_bias, line_end::lf, "m");
        }
        const keyed_multi_weights<keyed_map> keyed(expected, expected_labels);
        for (const cut& c : cuts) {
            multi_weights got;
            quark_base<std::string> labels;
            double bias = 1.0;
            std::istringstream is(body);
            load_multi_model(is, line_end::lf, got, labels, bias, pool_of(c.threads), "m", model_chunking{4 << 20, c.lines});
            ASSERT_EQ(labels.size(), expected_labels.size());
            expect_same_scores(got, keyed, labels.size(), attributes, body);
        }
    }
}
