/*
 * Drives optionparser with command lines held in memory and checks the fields it sets, the index
 * it returns and the text of the exceptions it throws. The tests go through parse(), which turns a
 * list of strings into the argc/argv pair the parser takes; unrecognized() and invalid() wrap it
 * and turn one exception type each into a string that can be compared. Parsers are created fresh
 * for each command line, because options leave their effects in the object.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tagger/option.h"

using tavorine::optparse;
using tavorine::tagger::optionparser;

namespace {

// Parses a command line given without the program name.
void parse(optionparser& opt, std::vector<std::string> args, int* index = nullptr)
{
    // The inserted program name is argv[0], so a returned index counts it too. The insertion has
    // to come before the pointers are taken, since it moves the strings and would leave earlier
    // pointers dangling.
    args.insert(args.begin(), "tavorine-tag");
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    // Ends argv with the customary null pointer. The count passed to the parser comes from args,
    // so it leaves this entry out: one option gives a count of 2 and an argv of three pointers.
    argv.push_back(nullptr);
    int i = opt.parse(argv.data(), static_cast<int>(args.size()));
    if (index)
        *index = i;
}

// Returns the message of an unrecognized_option, or "(accepted)" if the parser throws nothing. An
// exception of an unrelated type is not caught here and fails the calling test.
std::string unrecognized(std::vector<std::string> args)
{
    optionparser opt;
    try {
        parse(opt, args);
    } catch (const optparse::unrecognized_option& e) {
        return e.what();
    }
    return "(accepted)";
}

// The same for invalid_value, so a test that expects a bad value does not pass on an option that
// was merely unknown.
std::string invalid(std::vector<std::string> args)
{
    optionparser opt;
    try {
        parse(opt, args);
    } catch (const optparse::invalid_value& e) {
        return e.what();
    }
    return "(accepted)";
}

}  // namespace

TEST(TaggerOptions, Defaults)
{
    optionparser opt;
    parse(opt, {});
    // Bit 0x01 of output_flags is set without any option, which is why the flag values expected
    // further down contain it.
    EXPECT_EQ(opt.mode, 0);
    EXPECT_EQ(opt.model, "");
    EXPECT_FALSE(opt.test);
    EXPECT_EQ(opt.output_mode, 1);
    EXPECT_EQ(opt.output_flags, 0x01);
    EXPECT_EQ(opt.bias, 1.0);
    EXPECT_EQ(opt.token_separator, ' ');
    EXPECT_EQ(opt.value_separator, ':');
    EXPECT_TRUE(opt.negative_labels.empty());
}

TEST(TaggerOptions, ModelValueForms)
{
    // The first element names its type so that the element type can be deduced; the braced ones
    // after it then convert. In "--=out.txt" the empty name is a prefix of any long name, so the
    // value goes to the first match in the table, which has to be "model" for this case to hold.
    for (std::vector<std::string> args : {std::vector<std::string>{"-m", "out.txt"}, {"-mout.txt"},
                                          {"--model=out.txt"}, {"--model", "out.txt"}, {"--mod=out.txt"},
                                          {"--=out.txt"}, {"-tm", "out.txt"}, {"-tmout.txt"}}) {
        optionparser opt;
        int index = 0;
        parse(opt, args, &index);
        EXPECT_EQ(opt.model, "out.txt") << args[0];
        // Everything was consumed, so the index is one past the last argument, program name
        // included: 3 for "-m out.txt", 2 for "-mout.txt".
        EXPECT_EQ(index, static_cast<int>(args.size()) + 1) << args[0];
    }
    optionparser opt;
    // The name ends at the first "=", and later ones belong to the value.
    parse(opt, {"--model=a=b"});
    EXPECT_EQ(opt.model, "a=b");
}

// An option that needs a value and is the last argument is an error naming
// it, not an empty value; an empty value given as such stays one.
TEST(TaggerOptions, ValueOptionAsLastArgumentIsAnError)
{
    EXPECT_EQ(invalid({"-t", "-m"}), "option requires a value: -m");
    // The message names the letter that lacks its value, not the group it was written in.
    EXPECT_EQ(invalid({"-tm"}), "option requires a value: -m");
    EXPECT_EQ(invalid({"--model"}), "option requires a value: --model");
    EXPECT_EQ(invalid({"-m", "x", "-n"}), "option requires a value: -n");
    EXPECT_EQ(invalid({"-s"}), "option requires a value: -s");
    EXPECT_EQ(invalid({"-t"}), "(accepted)");
    optionparser opt;
    int index = 0;
    // With the program name there are four arguments; index 4 shows that the empty string after -m
    // was taken as its value and not left as an operand.
    parse(opt, {"--model=", "-m", ""}, &index);
    EXPECT_EQ(opt.model, "");
    EXPECT_EQ(index, 4);
}

TEST(TaggerOptions, FlagsAndGrouping)
{
    optionparser opt;
    parse(opt, {"-wprka", "--test"});
    // These bits add up to 0x3f, the value the long forms below must also give. The options add to
    // the default bit and do not replace it.
    EXPECT_EQ(opt.output_flags, 0x01 | 0x10 | 0x20 | 0x02 | 0x04 | 0x08);
    EXPECT_TRUE(opt.test);

    optionparser longs;
    parse(longs, {"--score", "--probability", "--reference", "--comment", "--all"});
    EXPECT_EQ(longs.output_flags, 0x3f);
}

// --confusion is long only and evaluates as -t does; "--co=" still means -k,
// which comes first in the table.
TEST(TaggerOptions, ConfusionImpliesTest)
{
    optionparser opt;
    parse(opt, {"--confusion"});
    EXPECT_TRUE(opt.confusion);
    EXPECT_TRUE(opt.test);

    optionparser comment;
    // "co" is a prefix of both "comment" and "confusion". The value after "=" is accepted and
    // ignored, as neither option takes one.
    parse(comment, {"--co=x"});
    EXPECT_FALSE(comment.confusion);
    EXPECT_EQ(comment.output_flags, 0x01 | 0x04);
    EXPECT_EQ(unrecognized({"--conf"}), "--conf");
}

TEST(TaggerOptions, LaterOfQuietAndFalseDecides)
{
    optionparser fq;
    parse(fq, {"-f", "-q"});
    // Each option overwrites output_mode, but the bit that -f adds to output_flags outlives the
    // later -q.
    EXPECT_EQ(fq.output_mode, 0);
    EXPECT_EQ(fq.output_flags, 0x03);  // -f leaves the reference bit on

    optionparser qf;
    parse(qf, {"-q", "-f"});
    EXPECT_EQ(qf.output_mode, 2);
    EXPECT_EQ(qf.output_flags, 0x03);

    optionparser grouped;
    // Letters in a group apply from left to right, so this equals -q followed by -f.
    parse(grouped, {"-qf"});
    EXPECT_EQ(grouped.output_mode, 2);
}

TEST(TaggerOptions, LaterOfVersionAndHelpDecides)
{
    optionparser vh;
    parse(vh, {"-v", "-h"});
    // Version and help share the one mode field, 1 for version and 2 for help, so the later option
    // replaces the earlier.
    EXPECT_EQ(vh.mode, 2);
    optionparser hv;
    parse(hv, {"--help", "--version"});
    EXPECT_EQ(hv.mode, 1);
}

TEST(TaggerOptions, Separators)
{
    // A separator may be given as the character itself, a short letter or a name, with several
    // spellings of case. The same letter can differ between the two options: "c" is a comma here
    // but a colon for the value separator below.
    struct Case {
        std::string value;
        char token;
    } tokens[] = {{" ", ' '}, {"s", ' '}, {"SPC", ' '},   {"Space", ' '}, {",", ','},  {"c", ','},
                  {"comma", ','}, {"\t", '\t'}, {"t", '\t'}, {"TAB", '\t'}, {"tab", '\t'}};
    for (const auto& c : tokens) {
        optionparser opt;
        parse(opt, {"-s", c.value});
        EXPECT_EQ(opt.token_separator, c.token) << c.value;
    }
    struct VCase {
        std::string value;
        char sep;
    } values[] = {{":", ':'}, {"c", ':'}, {"COLON", ':'}, {"=", '='}, {"e", '='}, {"eq", '='},
                  {"Equal", '='}, {"|", '|'}, {"b", '|'}, {"bar", '|'}};
    for (const auto& c : values) {
        optionparser opt;
        parse(opt, {"--value-separator=" + c.value});
        EXPECT_EQ(opt.value_separator, c.sep) << c.value;
    }
    EXPECT_EQ(invalid({"-s", "x"}), "unknown token separator specified: x");
    EXPECT_EQ(invalid({"-s", ":"}), "unknown token separator specified: :");
    EXPECT_EQ(invalid({"-c", ","}), "unknown value separator specified: ,");
    // An empty value given with "=" reaches the separator check and is refused there, so the
    // message ends after the colon. A missing value, as in the -c case, is reported earlier with
    // other words.
    EXPECT_EQ(invalid({"--token-separator="}), "unknown token separator specified: ");
    EXPECT_EQ(invalid({"-c"}), "option requires a value: -c");
}

TEST(TaggerOptions, NegativeLabelsAccumulate)
{
    optionparser opt;
    // The labels form a set, so giving A twice in different forms still leaves two entries.
    parse(opt, {"-n", "A", "--negative=B", "-nA"});
    EXPECT_EQ(opt.negative_labels, (std::set<std::string>{"A", "B"}));
}

TEST(TaggerOptions, UnrecognizedOptions)
{
    EXPECT_EQ(unrecognized({"-z"}), "-z");
    // For a group the message is rebuilt from the dash and the unknown letter. For a long option
    // it is the whole argument, value included.
    EXPECT_EQ(unrecognized({"-tz"}), "-z");
    EXPECT_EQ(unrecognized({"--foo=bar"}), "--foo=bar");
    // A bare "--" is not an end-of-options marker for this parser.
    EXPECT_EQ(unrecognized({"--"}), "--");
    EXPECT_EQ(unrecognized({"--mod", "out.txt"}), "--mod");  // abbreviations need "="
    // An argument longer than a known name does not match it; abbreviation works only by
    // shortening.
    EXPECT_EQ(unrecognized({"--tests"}), "--tests");
    EXPECT_EQ(unrecognized({"--model=x"}), "(accepted)");
}

TEST(TaggerOptions, AbbreviationsTakeTheFirstNameInTableOrder)
{
    optionparser t;
    parse(t, {"--t=x"});  // "test" comes before "token-separator"
    EXPECT_TRUE(t.test);
    EXPECT_EQ(t.token_separator, ' ');

    optionparser to;
    // The second letter rules out "test", so the abbreviation reaches "token-separator" and its
    // value is used.
    parse(to, {"--to=tab"});
    EXPECT_EQ(to.token_separator, '\t');

    optionparser v;
    parse(v, {"--v=colon"});  // "value-separator" comes before "version"
    EXPECT_EQ(v.mode, 0);
    EXPECT_EQ(v.value_separator, ':');
}

TEST(TaggerOptions, OperandsStopTheScan)
{
    optionparser opt;
    int index = 0;
    // The returned index is that of the first operand: argv[2] is "a.txt" after the program name
    // and -t.
    parse(opt, {"-t", "a.txt", "-f"}, &index);
    EXPECT_EQ(index, 2);
    EXPECT_EQ(opt.output_mode, 1);  // -f after the operand is an operand

    optionparser dash;
    // A single dash counts as an operand, so the scan ends at index 1 and -q has no effect.
    parse(dash, {"-", "-q"}, &index);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(dash.output_mode, 1);

    optionparser value_less;
    // "--test" takes no value, so the next word is left as an operand and not swallowed.
    parse(value_less, {"--test", "data.txt"}, &index);
    EXPECT_EQ(index, 2);
}

TEST(TaggerOptions, ThreadCounts)
{
    optionparser none;
    parse(none, {});
    EXPECT_EQ(none.threads, 0);
    optionparser grouped;
    parse(grouped, {"-tj4"});
    EXPECT_TRUE(grouped.test);
    EXPECT_EQ(grouped.threads, 4);
    optionparser abbreviated;
    // "th" is the shortest prefix that skips both "test" and "token-separator".
    parse(abbreviated, {"--th=2"});
    EXPECT_EQ(abbreviated.threads, 2);
    optionparser first;
    parse(first, {"--t=2"});  // still "test"
    EXPECT_TRUE(first.test);
    EXPECT_EQ(first.threads, 0);
    // The word after --threads is taken as its value even when it starts with a dash, so "-1" is
    // refused as a number and not looked up as an option.
    for (const char* bad : {"-1", "0.5", "", "four"})
        EXPECT_EQ(invalid({"--threads", bad}), std::string("invalid number of threads specified: ") + bad);
}
