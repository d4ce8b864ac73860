// The tagging loops run on hashed and split model forms; their output must be
// byte-identical to scoring with one string key per look-up in the ordered map.

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "common/model_reader.h"
#include "tagger/defaultmap.h"
#include "tagger/multi_weights.h"
#include "tagger/tag_binary.h"
#include "tagger/tag_candidate.h"
#include "tagger/tag_multi.h"

using namespace tavorine;
using namespace tavorine::tagger;

namespace {

using keyed_map = defaultmap<std::string, double>;

// The modulo needs a list with at least one entry, since an empty one would divide by zero. An
// entry written twice is drawn twice as often, which some_line_end uses to set its odds. This file
// does not seed std::rand, so what is drawn depends on the draws made earlier in the same process.
std::string pick(const std::vector<std::string>& from) { return from[std::rand() % from.size()]; }

// Names that hold the separators and a TAB, so that keys split ambiguously.
const std::vector<std::string> names = {"a", "b", "a\tb", "b\ta", "x:y", "", "\t", "__BIAS__", "c d", "a\t"};
// Labels with a TAB make two different pairs share one key: name "b" with label "a TAB b" and name
// "b TAB a" with label "b" both give "b TAB a TAB b". A split form has to credit such a key to the
// same labels as the key look-ups do.
const std::vector<std::string> label_names = {"A", "B", "b", "a\tb", "", "C", "b\ta"};
// "nan" and "inf" make the reader refuse the model, so some rounds compare error texts instead of
// scores; "x" reads as 0.
const std::vector<std::string> weights = {"1", "-0.5", "2.25", "0", "-0", "3e-7", "1e10", "nan", "inf",
                                          "x", "-3"};
// A value is glued to its name, so the empty entry gives a bare name. The entry 1e308 times a
// weight of 1e10 is beyond the range of a double.
const std::vector<std::string> values = {"", ":1", ":2", ":-0.5", ":0", ":abc", ":1e-3", ":inf", ":nan",
                                         ":-inf", ":1e308"};

// Starts with a bias line, so the text is never empty, then adds 0 to 11 weight lines. Names are
// drawn with repetition, so one key may get several weights. The empty name gives a line such as
// "1 TAB", which the reader refuses for its missing name.
std::string random_binary_model()
{
    std::string m = "@bias\t" + pick({"1", "0.5", "-2"}) + "\n";
    for (int i = 0, n = std::rand() % 12; i < n; ++i)
        m += pick(weights) + "\t" + pick(names) + "\n";
    return m;
}

// Up to 24 lines in random order, so a weight line can stand before the declaration of its label,
// or name a label that is not declared at all. An empty text is possible too. The reader refuses a
// model without labels or with an undeclared one, and both sides must then report the same error.
std::string random_multi_model()
{
    std::string m;
    for (int i = 0, n = std::rand() % 25; i < n; ++i) {
        // One line in six declares a label, one in six sets the bias, and the other four are
        // weights.
        switch (std::rand() % 6) {
        case 0: m += "@label\t" + pick(label_names) + "\n"; break;
        case 1: m += "@bias\t" + pick({"1", "2", "0"}) + "\n"; break;
        default: m += pick(weights) + "\t" + pick(names) + "\t" + pick(label_names) + "\n";
        }
    }
    return m;
}

// Gives a label and 0 to 5 attributes without a line end, which the caller adds. Names are not
// escaped: "c d" brings its own blank and "x:y" its own colon, so the line may split into other
// attributes than the ones drawn here.
std::string random_feature_line(const std::string& label)
{
    std::string line = label;
    for (int i = 0, n = std::rand() % 6; i < n; ++i) {
        line += std::rand() % 8 == 0 ? "  " : " ";
        // Three of the eleven values are non-finite and a quarter of those are kept, so 3 in 44
        // attributes, about 7 %, carry one.
        std::string v = pick(values);
        // A sprinkle of non-finite values; mostly ordinary ones.
        if (v.find("inf") != std::string::npos || v.find("nan") != std::string::npos)
            if (std::rand() % 4 != 0)
                v = ":1";
        line += pick(names) + v;
    }
    return line;
}

// Holds the output next to the error, because a loop may write some lines before it throws and
// that part must agree as well.
struct run_result {
    std::string out;
    std::string error;
};

// Runs one loop on fresh streams and a fresh option, so that a bias or a position left by one run
// cannot reach the next. The loop's return value is dropped, and text sent to es is not part of
// the result.
template <class F>
run_result run(const std::string& input, int flags, int mode, bool test, F loop)
{
    std::istringstream is(input);
    std::ostringstream os, es;
    option opt(is, os, es);
    opt.output_flags = flags;
    opt.output_mode = mode;
    opt.test = test;
    // "B" is one of label_names, so random multi-class models can hold it. Both sides of a
    // comparison get the same list.
    opt.negative_labels = {"B"};
    run_result r;
    try {
        loop(opt);
    } catch (const std::exception& e) {
        // An exception ends the loop but not the test: its text becomes a result to compare. An
        // empty error therefore stands for a run that threw nothing.
        r.error = e.what();
    }
    r.out = os.str();
    return r;
}

// Bit 0x01 is in every set and 0x3f has all six low bits. With the three modes this makes 27
// comparisons for each model and input, so a further set adds three more to every round.
const int flag_sets[] = {0x01, 0x03, 0x11, 0x21, 0x31, 0x0b, 0x2b, 0x1f, 0x3f};
const int modes[] = {0, 1, 2};

}  // namespace

// The reference side reads the model with read_binary_model into a map with string keys and passes
// it to tag_binary_with; the other side leaves the reading to tag_binary. Both get the same texts
// and a pool of one thread.
TEST(Equivalence, BinaryHashedTableAndOrderedMap)
{
    for (int round = 0; round < 200; ++round) {
        const std::string model = random_binary_model();
        std::string input;
        for (int i = 0, n = std::rand() % 8; i < n; ++i)
            input += random_feature_line(pick({"+1", "-1", "1", "+1:3"})) + "\n";
        for (int flags : flag_sets)
            for (int mode : modes) {
                // The model stream is opened inside the lambda because reading uses it up, and
                // because an error raised while loading must be caught by run.
                auto fast = run(input, flags, mode, true, [&](option& opt) {
                    std::istringstream m(model);
                    thread_pool one(1);
                    return tag_binary(opt, m, one);
                });
                auto slow = run(input, flags, mode, true, [&](option& opt) {
                    std::istringstream m(model);
                    keyed_map w;
                    read_binary_model(m, w, opt.bias);
                    thread_pool one(1);
                    return tag_binary_with(opt, w, one);
                });
                // The model and the input are printed since they are random and would be hard to
                // get back after a failure.
                ASSERT_EQ(fast.out, slow.out) << model << "--\n" << input;
                ASSERT_EQ(fast.error, slow.error);
            }
    }
}

// Here the reference side also needs the label list, which read_multi_model fills along with the
// weights and which both the scorer and the loop take.
TEST(Equivalence, MultiSplitFormAndKeyLookups)
{
    for (int round = 0; round < 300; ++round) {
        const std::string model = random_multi_model();
        std::string input;
        // "Z" is not in label_names, so some lines carry a label that the model cannot know.
        for (int i = 0, n = std::rand() % 8; i < n; ++i)
            input += random_feature_line(pick({"A", "B", "b", "Z", "a\tb", "A:2"})) + "\n";
        for (int flags : flag_sets)
            for (int mode : modes) {
                auto fast = run(input, flags, mode, true, [&](option& opt) {
                    std::istringstream m(model);
                    thread_pool one(1);
                    return tag_multi(opt, m, one);
                });
                auto slow = run(input, flags, mode, true, [&](option& opt) {
                    std::istringstream m(model);
                    keyed_map w;
                    quark_base<std::string> labels;
                    read_multi_model(m, w, labels, opt.bias);
                    keyed_multi_weights<keyed_map> keyed(w, labels);
                    thread_pool one(1);
                    return tag_multi_with(opt, keyed, labels, one);
                });
                ASSERT_EQ(fast.out, slow.out) << model << "--\n" << input;
                ASSERT_EQ(fast.error, slow.error);
            }
    }
}

TEST(Equivalence, CandidateHashedTableAndOrderedMap)
{
    for (int round = 0; round < 200; ++round) {
        const std::string model = random_binary_model();  // "@bias" is a weight line here
        std::string input;
        for (int i = 0, n = std::rand() % 12; i < n; ++i) {
            // "@boi" and "@eoi" fall anywhere, so they may be unpaired, repeated or absent. Two
            // lines in five are candidates.
            switch (std::rand() % 5) {
            case 0: input += "@boi\n"; break;
            case 1: input += "@eoi\n"; break;
            case 2: input += "# note\n"; break;
            default: input += random_feature_line(pick({"+c1", "-c2", "+x:1", "-"})) + "\n";
            }
        }
        for (int flags : {0x01, 0x03, 0x07, 0x0f, 0x13, 0x2f, 0x3f})
            for (int mode : modes) {
                auto fast = run(input, flags, mode, true, [&](option& opt) {
                    std::istringstream m(model);
                    thread_pool one(1);
                    return tag_candidate(opt, m, one);
                });
                auto slow = run(input, flags, mode, true, [&](option& opt) {
                    std::istringstream m(model);
                    keyed_map w;
                    read_candidate_model(m, w);
                    thread_pool one(1);
                    return tag_candidate_with(opt, w, one);
                });
                ASSERT_EQ(fast.out, slow.out) << model << "--\n" << input;
                ASSERT_EQ(fast.error, slow.error);
            }
    }
}

// On several threads the input is tagged in blocks of lines; the output, the
// evaluation and the first error must be those of one thread, wherever the
// blocks are cut.
namespace {

// Both pools are built at the first call and kept until the program ends, so the many runs share
// their threads. Any count other than 2 gets the pool of three; a cut with another count needs a
// pool of its own here.
thread_pool& pool_of(int threads)
{
    static thread_pool two(2), three(3);
    return threads == 2 ? two : three;
}

// A line that one of the loops refuses, now and then.
std::string maybe_bad(const std::string& line, const std::string& bad)
{
    // The caller has already built the line, so its random draws are made even when the bad one
    // takes its place. With 11 lines an input stays free of bad ones in about 31 % of cases.
    return std::rand() % 10 == 0 ? bad : line;
}

// Takes the run on one thread as the reference and repeats it for each cut. A failed ASSERT leaves
// only this function, so the calling test goes on with its next round.
template <class F>
void expect_same_on_threads(const std::string& model, const std::string& input, const std::vector<int>& flag_list,
                            F loop)
{
    for (int flags : flag_list)
        for (int mode : modes) {
            auto one = run(input, flags, mode, true, [&](option& opt) {
                std::istringstream m(model);
                thread_pool single(1);
                return loop(opt, m, single);
            });
            // Blocks of so many lines, or of so many bytes (cut within lines).
            struct cut {
                int threads;
                std::size_t lines, bytes;
            };
            // Each cut sets one of the two limits and leaves the other at zero. Six cuts for four
            // flag sets and three modes make 72 threaded runs a round.
            for (const cut c : {cut{2, 1, 0}, cut{3, 2, 0}, cut{3, 1, 0}, cut{2, 0, 1}, cut{3, 0, 6}, cut{3, 0, 19}}) {
                auto many = run(input, flags, mode, true, [&](option& opt) {
                    opt.block_lines = c.lines;
                    opt.block_bytes = c.bytes;
                    std::istringstream m(model);
                    return loop(opt, m, pool_of(c.threads));
                });
                ASSERT_EQ(one.out, many.out) << c.threads << " threads, blocks of " << c.lines << " lines, "
                                             << c.bytes << " bytes\n"
                                             << model << "--\n" << input;
                ASSERT_EQ(one.error, many.error);
            }
        }
}

// Mostly a line feed; now and then with carriage returns before it, which
// a block's end must keep with their line.
std::string some_line_end() { return pick({"\n", "\n", "\n", "\r\n", "\r\r\n"}); }

// Now and then the last line goes without its line feed.
void maybe_cut_last(std::string& input)
{
    // The input ends in a line feed whenever it is not empty, so exactly that byte goes. After
    // "\r\n" a carriage return is left as the last byte.
    if (!input.empty() && std::rand() % 4 == 0)
        input.pop_back();
}

}  // namespace

TEST(Equivalence, BinaryBlocksOnThreads)
{
    for (int round = 0; round < 60; ++round) {
        const std::string model = random_binary_model();
        std::string input;
        for (int i = 0, n = std::rand() % 12; i < n; ++i)
            input += maybe_bad(random_feature_line(pick({"+1", "-1", "1", "+1:3"})), "x a") + some_line_end();
        maybe_cut_last(input);
        expect_same_on_threads(model, input, {0x01, 0x03, 0x1f, 0x3f},
                               [](option& opt, std::istream& m, thread_pool& pool) { return tag_binary(opt, m, pool); });
    }
}

// The bad line " a" begins with a blank and so has no label before it; "Y" and "Z" are labels
// outside label_names.
TEST(Equivalence, MultiBlocksOnThreads)
{
    for (int round = 0; round < 60; ++round) {
        const std::string model = random_multi_model();
        std::string input;
        for (int i = 0, n = std::rand() % 12; i < n; ++i)
            input += maybe_bad(random_feature_line(pick({"A", "B", "b", "Z", "Y", "a\tb", "A:2"})), " a") + some_line_end();
        maybe_cut_last(input);
        expect_same_on_threads(model, input, {0x01, 0x03, 0x0b, 0x3f},
                               [](option& opt, std::istream& m, thread_pool& pool) { return tag_multi(opt, m, pool); });
    }
}

// With one line per block, "@boi" and the lines after it land in different blocks, so whatever the
// loop keeps between lines has to carry over a cut.
TEST(Equivalence, CandidateBlocksOnThreads)
{
    for (int round = 0; round < 60; ++round) {
        const std::string model = random_binary_model();
        std::string input;
        for (int i = 0, n = std::rand() % 20; i < n; ++i) {
            switch (std::rand() % 5) {
            case 0: input += "@boi" + some_line_end(); break;
            case 1: input += "@eoi" + some_line_end(); break;
            case 2: input += "# note" + some_line_end(); break;
            default: input += maybe_bad(random_feature_line(pick({"+c1", "-c2", "+x:1", "-"})), "c3 a") + some_line_end();
            }
        }
        maybe_cut_last(input);
        expect_same_on_threads(model, input, {0x01, 0x07, 0x0f, 0x2f},
                               [](option& opt, std::istream& m, thread_pool& pool) { return tag_candidate(opt, m, pool); });
    }
}
