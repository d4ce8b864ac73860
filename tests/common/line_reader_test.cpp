/*
 * Pins down how line_reader splits a text into lines and blocks, from a stream or from a buffer
 * handed to it. One mixed text of carriage returns runs through next in each mode, and later
 * through as_line, whose results must equal those of next. The block tests join the pieces that
 * next_block gives and check where each ends, with and without a cut function. A stream buffer
 * that throws on its second fill shows when a read error reaches the caller.
 */
#include <gtest/gtest.h>

#include <ios>
#include <sstream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "common/line_reader.h"

using namespace tavorine;
using mode = line_reader::cr_mode;

// Copies each line into a string before asking for the next, so the result does not depend on how
// long the returned view stays valid.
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

// The modes differ in which carriage returns they drop: before_lf one right before a line feed, so
// the last "e\r" keeps its own; line_end that one and also one at the end of the text; all every
// one, inside a line too; kept none.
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

// A line feed ends a line and does not open another: "\n" is one empty line, "a\n\n" is two lines,
// and an empty text has none.
TEST(LineReader, LinesLongerThanTheBufferAndTheEnds)
{
    const std::string longest(200000, 'x');
    EXPECT_EQ(lines_of("a\n" + longest + "\r\nb", mode::line_end),
              (std::vector<std::string>{"a", longest, "b"}));
    EXPECT_EQ(lines_of("", mode::kept), std::vector<std::string>{});
    EXPECT_EQ(lines_of("\n", mode::kept), std::vector<std::string>{""});
    EXPECT_EQ(lines_of("a\n\n", mode::kept), (std::vector<std::string>{"a", ""}));
}

namespace {

// Gives `good` bytes, then fails as a broken device would.
class failing_buffer : public std::streambuf {
public:
    // The text must not be empty, since the first fill returns its first character as available.
    explicit failing_buffer(std::string good) : good_(std::move(good)) {}

protected:
    // The first call offers the whole text as the get area and returns its first character without
    // consuming it. The buffer is asked again only once that area is used up, and then it throws.
    int_type underflow() override
    {
        if (given_)
            throw std::ios_base::failure("broken");
        given_ = true;
        setg(good_.data(), good_.data(), good_.data() + good_.size());
        return traits_type::to_int_type(good_[0]);
    }

private:
    std::string good_;
    bool given_ = false;
};

std::vector<std::string> blocks_of(line_reader& r, std::size_t least)
{
    std::vector<std::string> out;
    std::vector<char> block;
    // The block is emptied after each call, so each entry holds only what one call gave.
    while (r.next_block(block, least)) {
        out.emplace_back(block.begin(), block.end());
        block.clear();
    }
    return out;
}

}  // namespace

TEST(LineReader, BlocksEndAtTheFirstLineStartAfterTheLeastSize)
{
    const std::string text = "ab\ncd\r\n\nefgh\nij";
    struct Case {
        // With 3, "ab\n" is just long enough, but the empty line's single byte is not, so it is
        // joined with "efgh\n". With 4, "ab\n" falls one byte short and takes "cd\r\n" along. The
        // last block may be shorter than the least size.
        std::size_t least;
        std::vector<std::string> expected;
    } cases[] = {
        {1, {"ab\n", "cd\r\n", "\n", "efgh\n", "ij"}},
        {3, {"ab\n", "cd\r\n", "\nefgh\n", "ij"}},
        {4, {"ab\ncd\r\n", "\nefgh\n", "ij"}},
        {100, {text}},
    };
    for (const auto& c : cases) {
        std::istringstream is(text);
        line_reader r(is);
        EXPECT_EQ(blocks_of(r, c.least), c.expected) << c.least;
    }
    // Longer than the reader's buffer, and nothing at all.
    const std::string longest = std::string(300000, 'x') + "\n" + std::string(5, 'y');
    std::istringstream is(longest);
    line_reader r(is);
    EXPECT_EQ(blocks_of(r, 10), (std::vector<std::string>{std::string(300000, 'x') + "\n", "yyyyy"}));
    std::istringstream none("");
    line_reader empty(none);
    EXPECT_EQ(blocks_of(empty, 1), std::vector<std::string>{});
}

TEST(LineReader, BlocksEndWhereTheCutAcceptsALine)
{
    // The cut sees each line raw, whether a line feed ended it, and where it begins.
    std::istringstream is("x\n@a\r\nb\n@c");
    line_reader r(is);
    std::vector<std::string> seen;
    // Returning true ends the block before the line shown, which then begins the next block.
    const auto at_sign = [&](std::string_view raw, bool had_lf, std::size_t offset) {
        seen.push_back(std::string(raw) + (had_lf ? "|lf|" : "|end|") + std::to_string(offset));
        return !raw.empty() && raw[0] == '@';
    };
    std::vector<char> block;
    ASSERT_TRUE(r.next_block(block, 0, at_sign));
    EXPECT_EQ(std::string(block.begin(), block.end()), "x\n");
    block.clear();
    // A least size of 1 keeps the line at offset 0 from being shown to the cut. With 0, "@a" would
    // be accepted once more and the block would be empty, as in the last case below.
    ASSERT_TRUE(r.next_block(block, 1, at_sign));
    EXPECT_EQ(std::string(block.begin(), block.end()), "@a\r\nb\n");
    block.clear();
    ASSERT_TRUE(r.next_block(block, 1, at_sign));
    EXPECT_EQ(std::string(block.begin(), block.end()), "@c");
    block.clear();
    EXPECT_FALSE(r.next_block(block, 1, at_sign));
    // Offsets count from the start of the current block: "b" stands at 4, after the four bytes of
    // "@a\r\n", not at 6 as in the whole text. The raw line keeps its carriage return but not its
    // line feed, and "@a" and "@c" are each shown once although they also begin the next block.
    EXPECT_EQ(seen, (std::vector<std::string>{"x|lf|0", "@a\r|lf|2", "b|lf|4", "@c|end|6"}));
    // A cut at the first line gives an empty block.
    std::istringstream first("@a\nb\n");
    line_reader f(first);
    ASSERT_TRUE(f.next_block(block, 0, at_sign));
    EXPECT_TRUE(block.empty());
}

TEST(LineReader, AFailedReadComesAfterTheWholeLinesBeforeIt)
{
    // The first read fills the reader's buffer; the next one fails.
    std::string good;
    for (int i = 0; i < 7000; ++i)
        good += "abcdefghi\n";
    failing_buffer buffer(good);
    std::istream is(&buffer);
    line_reader r(is);
    std::vector<char> block;
    // A failure must not cost the lines read before it: this call asks for all 70,000 good bytes
    // and still succeeds with what it has, and the error is thrown by the call after it.
    ASSERT_TRUE(r.next_block(block, good.size()));
    const std::string given(block.begin(), block.end());
    EXPECT_EQ(given, good.substr(0, given.size()));
    // Each line is 10 bytes long, so a multiple of 10 means that no partial line was given out.
    EXPECT_EQ(given.size() % 10, 0u);
    EXPECT_GT(given.size(), 60000u);
    EXPECT_THROW(r.next_block(block, 1000), read_error);
}

TEST(LineReader, AsLineGivesWhatNextGives)
{
    const std::string text = "a\r\nb\rc\r\n\r\n\rd\ne\r";
    for (mode m : {mode::before_lf, mode::all, mode::line_end, mode::kept}) {
        std::vector<std::string> raw_lines;
        std::string scratch;
        std::size_t start = 0;
        while (start < text.size()) {
            const std::size_t nl = text.find('\n', start);
            const std::size_t stop = nl == std::string::npos ? text.size() : nl;
            // The flag decides what becomes of a last carriage return: "e\r" has no line feed, so
            // before_lf keeps the return and line_end drops it.
            raw_lines.emplace_back(line_reader::as_line(std::string_view(text).substr(start, stop - start),
                                                        nl != std::string::npos, m, scratch));
            start = stop + 1;
        }
        EXPECT_EQ(raw_lines, lines_of(text, m)) << static_cast<int>(m);
    }
}

TEST(LineReader, ReadsAHandedOverBufferInPlace)
{
    std::string text = "a\r\nb";
    line_reader r(std::vector<char>(text.begin(), text.end()), mode::before_lf);
    std::string_view line;
    ASSERT_TRUE(r.next(line));
    EXPECT_EQ(line, "a");
    ASSERT_TRUE(r.next(line));
    EXPECT_EQ(line, "b");
    EXPECT_FALSE(r.next(line));
    // The call that found no more lines is not counted.
    EXPECT_EQ(r.lines(), 2);
    EXPECT_EQ(r.take_buffer().size(), text.size());
}
