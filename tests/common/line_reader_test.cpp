#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "common/line_reader.h"

using namespace tavorine;
using mode = line_reader::cr_mode;

static std::vector<std::string> lines_of(const std::string& text, mode m)
{
    std::istringstream is(text);
    line_reader r(is, m);
    std::vector<std::string> out;
    std::string_view line;
    while (r.next(line))
        out.emplace_back(line);
    return out;
}

TEST(LineReader, CarriageReturnsByMode)
{
    const std::string text = "a\r\nb\rc\r\n\r\n\rd\ne\r";
    struct Case {
        mode m;
        std::vector<std::string> expected;
    } cases[] = {
        {mode::before_lf, {"a", "b\rc", "", "\rd", "e\r"}},
        {mode::all, {"a", "bc", "", "d", "e"}},
        {mode::line_end, {"a", "b\rc", "", "\rd", "e"}},
        {mode::kept, {"a\r", "b\rc\r", "\r", "\rd", "e\r"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lines_of(text, c.m), c.expected) << static_cast<int>(c.m);
}

TEST(LineReader, LinesLongerThanTheBufferAndTheEnds)
{
    const std::string longest(200000, 'x');
    EXPECT_EQ(lines_of("a\n" + longest + "\r\nb", mode::line_end),
              (std::vector<std::string>{"a", longest, "b"}));
    EXPECT_EQ(lines_of("", mode::kept), std::vector<std::string>{});
    EXPECT_EQ(lines_of("\n", mode::kept), std::vector<std::string>{""});
    EXPECT_EQ(lines_of("a\n\n", mode::kept), (std::vector<std::string>{"a", ""}));
}
