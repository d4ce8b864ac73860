/*
 * Pins how a line is cut into tokens and a token into name and value, through tables of inputs
 * whose text a failing check prints.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/tokenizer.h"

using namespace tavorine;

static std::vector<std::string> tokens(const std::string& line, char sep = ' ')
{
    std::vector<std::string> out;
    basic_tokenizer<char> tok(line, sep);
    for (auto it = tok.begin(); it != tok.end(); ++it)
        out.emplace_back(*it);
    return out;
}

TEST(Tokenizer, SeparatorRules)
{
    // A separator ends a token, so a single one at the end adds nothing: "+1 a " gives two tokens.
    // A second one ends an empty token, so "+1 a  " gives three.
    struct Case {
        std::string line;
        char sep;
        std::vector<std::string> expected;
    } cases[] = {
        {"+1 a b", ' ', {"+1", "a", "b"}},
        {"+1  a", ' ', {"+1", "", "a"}},
        {" +1 a", ' ', {"", "+1", "a"}},
        {"+1 a ", ' ', {"+1", "a"}},
        {"+1 a  ", ' ', {"+1", "a", ""}},
        {"", ' ', {}},
        {" ", ' ', {""}},
        {"a b\tc", '\t', {"a b", "c"}},
        {"x\r", ' ', {"x\r"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tokens(c.line, c.sep), c.expected) << "line: '" << c.line << "'";
}

// The name runs up to the last separator: "a:b:2" gives "a:b" and 2. Without a separator the value
// is 1; text that is no number gives 0.
TEST(Tokenizer, SplitNameValueUsesLastSeparator)
{
    struct Case {
        std::string token;
        std::string name;
        double value;
    } cases[] = {
        {"f:0.5", "f", 0.5}, {"f", "f", 1.0},      {"f:abc", "f", 0.0},
        {"f:1e-3", "f", 1e-3}, {"a:b:2", "a:b", 2.0}, {"a:b:", "a:b", 0.0},
        {":5", "", 5.0},
    };
    for (const auto& c : cases) {
        auto [name, value] = split_name_value(':', c.token);
        EXPECT_EQ(name, c.name) << c.token;
        EXPECT_EQ(value, c.value) << c.token;
    }
}
