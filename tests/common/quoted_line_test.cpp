/*
 * Checks how a raw input line is made fit to show in a message: append_quoted_line keeps printable
 * text and valid UTF-8, escapes control and malformed bytes, and cuts long lines. The last test
 * follows such a line into the text of an invalid_data exception.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/invalid_data.h"
#include "common/quoted_line.h"

using namespace tavorine;

static std::string shown(const std::string& line)
{
    std::string out;
    append_quoted_line(out, line);
    return out;
}

TEST(QuotedLine, PrintableTextStaysAsItIs)
{
    // Covers UTF-8 sequences of two, three and four bytes, a tab, and a backslash, which is not
    // doubled.
    for (std::string line : {"+1 a:0.5 b", "x\tlabel", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "a\\x1b"})
        EXPECT_EQ(shown(line), line);
}

TEST(QuotedLine, ControlsAndBrokenSequencesAreEscaped)
{
    // The row with a NUL gives its length, 5, because a plain literal would end at that byte.
    // Splitting "\x9b" from "31m" keeps the hex escape from swallowing the digits.
    struct Case {
        std::string line, shown;
    } cases[] = {
        {"+1 \x1b[2Jx", "+1 \\x1b[2Jx"},
        {"evil\rERROR: fine", "evil\\rERROR: fine"},
        {std::string("a\0b\n\x7f", 5), "a\\x00b\\n\\x7f"},
        {"\x89PNG", "\\x89PNG"},                    // a lone continuation byte
        {"\xc2\x9b" "31m", "\\xc2\\x9b31m"},        // a C1 control (CSI) in UTF-8
        {"\xc3", "\\xc3"},                          // a sequence cut short
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},        // a surrogate
        {"\xe0\x80\xaf", "\\xe0\\x80\\xaf"},        // an overlong form
    };
    for (const auto& c : cases)
        EXPECT_EQ(shown(c.line), c.shown);
}

TEST(QuotedLine, LongLinesAreCutAtACharacter)
{
    // The limit itself still fits; the dots are added on top of it, hence the + 3 below.
    EXPECT_EQ(shown(std::string(quoted_line_limit, 'x')), std::string(quoted_line_limit, 'x'));
    EXPECT_EQ(shown(std::string(quoted_line_limit + 1, 'x')), std::string(quoted_line_limit, 'x') + "...");
    EXPECT_EQ(shown(std::string(100000000, 'x')).size(), quoted_line_limit + 3);
    // A two-byte character across the limit is left out whole.
    const std::string line = std::string(quoted_line_limit - 1, 'x') + "\xc3\xa9";
    // The first byte of the character would fit, but keeping it alone would leave a broken
    // sequence.
    EXPECT_EQ(shown(line), std::string(quoted_line_limit - 1, 'x') + "...");
}

TEST(QuotedLine, InvalidDataQuotesOnlyTheLine)
{
    invalid_data e("a class label must be either '+1', '1', or '-1'", "\x1b]0;title\x07", 7);
    EXPECT_STREQ(e.what(), "a class label must be either '+1', '1', or '-1': lines 7: \\x1b]0;title\\x07");
}
