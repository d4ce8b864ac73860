/*
 * Feeds text to the binary reader and compares the instances, names and error messages with
 * expected ones. Most checks go through features_of, which turns identifiers back into names, so
 * they do not depend on numbering. The numbering has its own checks, since identifiers follow
 * first appearance and the bias needs number 0. Two tests compare the reader with a simple
 * reference on input drawn from std::rand.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "data/binary_reader.h"
#include "trainer/option.h"

using namespace tavorine;
using tavorine::trainer::option;

namespace {
std::vector<std::pair<std::string, double>> features_of(const binary_data& d, const binary_instance& inst)
{
    std::vector<std::pair<std::string, double>> out;
    for (const auto& e : inst)
        out.emplace_back(d.features.to_item(e.first), e.second);
    return out;
}

void read(binary_data& d, const option& opt, const std::string& text, int group = 0)
{
    std::istringstream is(text);
    line_reader r(is);
    read_binary_stream(opt, r, d, group);
}

std::string error_of(const option& opt, const std::string& text)
{
    binary_data d;
    try {
        read(d, opt, text);
    } catch (const invalid_data& e) {
        return e.what();
    }
    return "(no error)";
}

using fv = std::vector<std::pair<std::string, double>>;
}  // namespace

TEST(BinaryReader, LabelsWeightsFeaturesAndBias)
{
    option opt;
    binary_data d;
    read(d, opt, "+1:2 sunny wind:0.5\n# comment\n\n-1 a:b:3  x\n1 \n+1: a", 4);
    // The comment and the empty line make no instances, so six lines give four.
    ASSERT_EQ(d.size(), 4u);
    // The bias holds identifier 0, so regularization starts after it, at 1.
    EXPECT_EQ(d.regularization_start, 1);
    EXPECT_EQ(d.features.to_item(0), "__BIAS__");
    const auto& i0 = d.instances[0];
    EXPECT_TRUE(i0.label);
    EXPECT_EQ(i0.weight, 2.0);
    EXPECT_EQ(i0.group, 4);
    EXPECT_EQ(features_of(d, i0), (fv{{"sunny", 1}, {"wind", 0.5}, {"__BIAS__", 1}}));
    EXPECT_FALSE(d.instances[1].label);
    EXPECT_EQ(features_of(d, d.instances[1]), (fv{{"a:b", 3}, {"x", 1}, {"__BIAS__", 1}}));
    EXPECT_TRUE(d.instances[2].label);
    EXPECT_EQ(features_of(d, d.instances[2]), (fv{{"__BIAS__", 1}}));
    EXPECT_EQ(d.instances[3].weight, 0.0);
}

TEST(BinaryReader, NoBiasAndFilter)
{
    option opt;
    opt.bias = 0;
    opt.filter = std::regex("^w");
    opt.filter_string = "^w";
    binary_data d;
    read(d, opt, "+1 wind warm cold\n-1 cold");
    EXPECT_EQ(d.regularization_start, 0);
    // A name the filter rejects gets no identifier: "cold" is in both lines, yet two features are
    // counted. The second line loses its one feature and still stays as an instance.
    EXPECT_EQ(d.features.size(), 2);
    EXPECT_EQ(features_of(d, d.instances[0]), (fv{{"wind", 1}, {"warm", 1}}));
    EXPECT_TRUE(d.instances[1].empty());

    // The pattern may match anywhere in a name: "ar" is found inside "warm".
    opt.filter = std::regex("ar");
    opt.filter_string = "ar";
    binary_data d2;
    read(d2, opt, "+1 wind warm cold");
    EXPECT_EQ(features_of(d2, d2.instances[0]), (fv{{"warm", 1}}));
}

TEST(BinaryReader, ErrorsNameTheLine)
{
    option opt;
    const char* label = "a class label must be either '+1', '1', or '-1'";
    // The number in a message counts input lines, comments and empty ones included: six "#c" lines
    // put the bad one at 7. Labels are compared as text, so "+1.0" is refused. A "#" after a space
    // starts no comment; the line has an empty label instead.
    struct Case {
        std::string text, expected;
    } cases[] = {
        {"+1 a\n\n x f1\n", "an empty label found: lines 3:  x f1"},
        {"#c\n#c\n#c\n#c\n#c\n#c\nx f1\n", std::string(label) + ": lines 7: x f1"},
        {"+1.0 a", std::string(label) + ": lines 1: +1.0 a"},
        {"0 a", std::string(label) + ": lines 1: 0 a"},
        {"2 a", std::string(label) + ": lines 1: 2 a"},
        {" #+1 a", "an empty label found: lines 1:  #+1 a"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_of(opt, c.text), c.expected);

    binary_data d;
    // The bias must be the first name in the dictionary. With "first" already holding identifier 0
    // the read has to throw, and FAIL reports a normal return.
    d.features.find_or_insert("first");
    try {
        read(d, opt, "+1 a");
        FAIL();
    } catch (const invalid_data& e) {
        EXPECT_STREQ(e.what(), "A bias attribute could not obtain #0");
    }
}

TEST(BinaryReader, CrLfAndFinalLineWithoutLineFeed)
{
    option opt;
    binary_data a, b;
    // The carriage return before a line feed must not reach the features: left on, "y" would
    // become another name, "y\r", and the two data sets would differ.
    read(a, opt, "+1 x:2\r\n-1 y\r\n");
    read(b, opt, "+1 x:2\n-1 y");
    ASSERT_EQ(a.size(), 2u);
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(features_of(a, a.instances[1]), features_of(b, b.instances[1]));
    EXPECT_EQ(features_of(a, a.instances[0]), (fv{{"x", 2}, {"__BIAS__", 1}}));
}

TEST(BinaryReader, OtherSeparators)
{
    option opt;
    opt.token_separator = '\t';
    opt.value_separator = '=';
    binary_data d;
    // The value separator splits the label too, so "+1=3" has weight 3, and a space is now an
    // ordinary character in a name.
    read(d, opt, "+1=3\tword one=0.25\tb");
    EXPECT_EQ(d.instances[0].weight, 3.0);
    EXPECT_EQ(features_of(d, d.instances[0]), (fv{{"word one", 0.25}, {"b", 1}, {"__BIAS__", 1}}));
}

// Features come out as a plain split would give them: tokens at every
// separator (empty ones skipped), the name up to the last value separator.
// Random lines cover tokens that end or have their last value separator at
// any position of a 16-byte block, and equal separators.
TEST(BinaryReader, FeaturesMatchAPlainSplit)
{
    const char seps[][2] = {{' ', ':'}, {'\t', '='}, {':', ':'}};
    for (const auto& sp : seps) {
        option opt;
        opt.token_separator = sp[0];
        opt.value_separator = sp[1];
        const std::string alphabet = std::string("ab1.") + sp[0] + sp[1] + sp[1];
        for (int k = 0; k < 3000; ++k) {
            std::string line = "+1";
            line += sp[0];
            const int length = std::rand() % 90;
            for (int i = 0; i < length; ++i)
                line += alphabet[std::rand() % alphabet.size()];
            fv expected;
            // The label and its separator fill three characters, so features start at index 3.
            // With <=, an empty rest or a trailing separator costs one more turn, whose empty
            // token is skipped.
            std::size_t start = 3;
            while (start <= line.size()) {
                std::size_t stop = line.find(sp[0], start);
                if (stop == std::string::npos)
                    stop = line.size();
                const std::string token = line.substr(start, stop - start);
                start = stop + 1;
                if (token.empty())
                    continue;
                // For example, "a:b:1." splits into "a:b" and 1. When both separators are the same
                // character, a token cannot contain it and the value stays 1.
                const std::size_t pos = token.rfind(sp[1]);
                if (pos == std::string::npos)
                    expected.emplace_back(token, 1.0);
                else
                    expected.emplace_back(token.substr(0, pos), std::atof(token.substr(pos + 1).c_str()));
            }
            expected.emplace_back("__BIAS__", 1.0);
            binary_data d;
            read(d, opt, line);
            ASSERT_EQ(d.size(), 1u);
            ASSERT_EQ(features_of(d, d.instances[0]), expected) << line;
        }
    }
}

// Identifiers in order of first appearance over many lines of one read, with
// more short names than the reader's memory of recent names holds (so that
// they displace one another) and longer ones among them.
TEST(BinaryReader, IdentifiersFollowFirstAppearanceAcrossLines)
{
    std::vector<std::string> names;
    for (int i = 0; i < 12000; ++i) {
        std::string name = std::to_string(i);
        name.insert(0, static_cast<std::size_t>(i % 9), 'x');  // 1 to 13 bytes
        names.push_back(name);
    }
    std::string text;
    std::vector<std::vector<std::string>> lines;
    for (int k = 0; k < 4000; ++k) {
        lines.emplace_back();
        text += "-1";
        for (int j = std::rand() % 30; j >= 0; --j) {
            // Mostly a few hundred names, now and then any.
            const std::size_t pick = static_cast<std::size_t>(std::rand() % (j % 5 == 0 ? 12000 : 300));
            lines.back().push_back(names[pick]);
            text += " " + names[pick] + ":1";
        }
        text += "\n";
    }
    binary_data d;
    option opt;
    // With a bias, identifier 0 would be taken and each instance would have one more element,
    // which the reference below does not model.
    opt.bias = 0;
    read(d, opt, text);
    ASSERT_EQ(d.size(), lines.size());
    std::map<std::string, int> first;
    for (std::size_t k = 0; k < lines.size(); ++k) {
        ASSERT_EQ(d.instances[k].size(), lines[k].size());
        for (std::size_t j = 0; j < lines[k].size(); ++j) {
            // The size is taken before the insertion, and emplace leaves a known name as it is, so
            // names p, q, p expect 0, 1, 0.
            const int expected = first.emplace(lines[k][j], static_cast<int>(first.size())).first->second;
            ASSERT_EQ(d.instances[k][j].first, expected) << lines[k][j];
        }
    }
    EXPECT_EQ(d.features.size(), static_cast<int>(first.size()));
}

// One scratch serves two dictionaries in turn: each gives its own identifiers.
TEST(BinaryReader, AScratchMovedToAnotherDictionaryForgetsTheFirst)
{
    option opt;
    line_scratch<binary_instance::vector_type::element_type> scratch;
    string_quark one, two;
    // With "b" entered beforehand, the second dictionary numbers the same two names the other way
    // round, so an identifier remembered from the first would show.
    two.find_or_insert("b");
    const auto ids = [&](string_quark& q, std::string_view rest) {
        scratch.elements.clear();
        collect_features(q, rest, opt, scratch);
        std::vector<int> out;
        for (const auto& e : scratch.elements)
            out.push_back(e.first);
        return out;
    };
    EXPECT_EQ(ids(one, "a:1 b:2"), (std::vector<int>{0, 1}));
    EXPECT_EQ(ids(two, "a:1 b:2"), (std::vector<int>{1, 0}));
    EXPECT_EQ(ids(one, "b a"), (std::vector<int>{1, 0}));
}
