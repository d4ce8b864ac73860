/*
 * Checks how the words of a command line become the settings of the option object, and which words
 * are refused. Each test hands its words to parse, which fills a new option object and returns it
 * with the position where parsing stopped. Refused input goes through unrecognized or invalid,
 * which turn the expected exception into its message so that it can be compared as text.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "trainer/option.h"

using namespace tavorine;
using tavorine::trainer::optionparser;

namespace {
// index and argc both count the program name, so the first word given by a test is at 1. The null
// pointer that ends argv is not in argc.
struct parsed {
    std::unique_ptr<optionparser> opt;
    int index;
    int argc;
};

// Parses a command line given as words after the program name.
parsed parse(std::vector<std::string> words)
{
    words.insert(words.begin(), "tavorine-train");
    // Static, so the characters stay alive after the return; the next call clears them.
    static std::vector<std::vector<char>> storage;
    storage.clear();
    std::vector<char*> argv;
    for (auto& w : words) {
        storage.emplace_back(w.begin(), w.end());
        // The copy above takes only the characters of the word, so the terminator is added here.
        // An empty word becomes a lone terminator.
        storage.back().push_back('\0');
    }
    // Pointers are taken only once each buffer has its terminator, since push_back may reallocate
    // and leave an earlier pointer dangling.
    for (auto& s : storage)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    parsed p{std::make_unique<optionparser>(), 0, static_cast<int>(words.size())};
    p.index = p.opt->parse(argv.data(), p.argc);
    return p;
}

// Returns the message of the exception, or "(accepted)" if nothing was thrown. An exception of an
// unrelated type passes through and fails the calling test.
std::string unrecognized(std::vector<std::string> words)
{
    try {
        parse(std::move(words));
    } catch (const optparse::unrecognized_option& e) {
        return e.what();
    }
    return "(accepted)";
}

std::string invalid(std::vector<std::string> words)
{
    try {
        parse(std::move(words));
    } catch (const optparse::invalid_value& e) {
        return e.what();
    }
    return "(accepted)";
}
}  // namespace

TEST(TrainerOptions, ValueSyntaxes)
{
    // Every spelling leaves "data" as the last word, so the index must be argc - 1 whether the
    // value took a word of its own (3 of 4) or not (2 of 3).
    for (auto words : std::vector<std::vector<std::string>>{
             {"-m", "out.txt", "data"}, {"-mout.txt", "data"}, {"--model=out.txt", "data"},
             {"--model", "out.txt", "data"}, {"--mod=out.txt", "data"}}) {
        auto p = parse(words);
        EXPECT_EQ(p.opt->model, "out.txt");
        EXPECT_EQ(p.index, p.argc - 1) << words[0];
    }
    // Only the first equals sign separates name and value; later ones belong to the value.
    EXPECT_EQ(parse({"--model=a=b"}).opt->model, "a=b");
    // "--=x" takes the first long name in the handler's order: "type".
    EXPECT_EQ(invalid({"--=x"}), "unknown data format specified: x");
}

TEST(TrainerOptions, GroupedShortOptions)
{
    auto p = parse({"-fx"});
    EXPECT_TRUE(p.opt->shuffle);
    EXPECT_TRUE(p.opt->cross_validation);

    // m ends the group and takes the next word: the group is at 1, its value at 2, so the operand
    // is at 3.
    p = parse({"-fm", "out.txt", "a.txt"});
    EXPECT_TRUE(p.opt->shuffle);
    EXPECT_EQ(p.opt->model, "out.txt");
    EXPECT_EQ(p.index, 3);

    // With text left after m in the same word, that text is the value and no further word is used.
    p = parse({"-fmout.txt"});
    EXPECT_EQ(p.opt->model, "out.txt");
    EXPECT_EQ(p.index, 2);
}

TEST(TrainerOptions, OperandsAndTheEndOfTheArguments)
{
    // Parsing stops at the first operand, so the -f behind it is never applied.
    auto p = parse({"a.txt", "-f"});
    EXPECT_EQ(p.index, 1);
    EXPECT_FALSE(p.opt->shuffle);
    // A lone dash and an empty word are operands, not options.
    EXPECT_EQ(parse({"-", "x"}).index, 1);
    EXPECT_EQ(parse({""}).index, 1);
    EXPECT_EQ(parse({"--shuffle", "data.txt"}).index, 2);

    // A value option as the last argument is an error, not an empty value.
    EXPECT_EQ(invalid({"-f", "-m"}), "option requires a value: -m");
    // In a group the message names just the letter that lacks its value, not the whole word.
    EXPECT_EQ(invalid({"-fm"}), "option requires a value: -m");
    EXPECT_EQ(invalid({"-b"}), "option requires a value: -b");
    EXPECT_EQ(invalid({"-t", "b", "--type"}), "option requires a value: --type");
    EXPECT_EQ(invalid({"-p"}), "option requires a value: -p");
    EXPECT_EQ(invalid({"-x"}), "(accepted)");
    // An empty word, or nothing after the equals sign, is still a value. All three words are
    // consumed, which gives index 4.
    p = parse({"-m", "", "--model="});
    EXPECT_EQ(p.opt->model, "");
    EXPECT_EQ(p.index, 4);
}

TEST(TrainerOptions, UnrecognizedOptions)
{
    EXPECT_EQ(unrecognized({"--foo=bar"}), "--foo=bar");
    EXPECT_EQ(unrecognized({"-z"}), "-z");
    // A bare "--" is refused like an unknown name; it does not end the options.
    EXPECT_EQ(unrecognized({"--"}), "--");
    // An abbreviated long name works only with an equals sign: "--mod=out.txt" is accepted above,
    // but with a separate value the name must be complete.
    EXPECT_EQ(unrecognized({"--mod", "out.txt"}), "--mod");
    EXPECT_EQ(unrecognized({"-fz"}), "-z");
}

TEST(TrainerOptions, TaskTypesAlgorithmsAndSeparators)
{
    EXPECT_EQ(parse({"-t", "b"}).opt->type, 1);
    EXPECT_EQ(parse({"--type=multi-sparse"}).opt->type, 2);
    EXPECT_EQ(parse({}).opt->type, 3);
    EXPECT_EQ(parse({"-tc"}).opt->type, 4);
    EXPECT_EQ(invalid({"-t", "B"}), "unknown data format specified: B");

    // Short algorithm names are stored in their full form, and "svm" becomes "hinge". Unlike the
    // separator names below, they must match in case.
    EXPECT_EQ(parse({"-a", "lbfgs"}).opt->algorithm, "lbfgs.logistic");
    EXPECT_EQ(parse({"--algorithm=ap"}).opt->algorithm, "averaged_perceptron");
    EXPECT_EQ(parse({"-a", "tg.svm"}).opt->algorithm, "truncated_gradient.hinge");
    EXPECT_EQ(parse({"-a", "pegasos.svm"}).opt->algorithm, "pegasos.hinge");
    EXPECT_EQ(invalid({"-a", "LBFGS"}), "unknown training algorithm specified: LBFGS");

    struct Case {
        const char* word;
        char token;
    } tokens[] = {{" ", ' '}, {"s", ' '}, {"SPC", ' '}, {"Space", ' '}, {",", ','}, {"c", ','},
                  {"COMMA", ','}, {"\t", '\t'}, {"t", '\t'}, {"TAB", '\t'}};
    for (const auto& c : tokens)
        EXPECT_EQ(parse({"-s", c.word}).opt->token_separator, c.token) << c.word;
    // The same word can mean different things in the two tables: "c" is a comma for -s but a colon
    // for -c.
    struct Case2 {
        const char* word;
        char value;
    } values[] = {{":", ':'}, {"c", ':'}, {"Colon", ':'}, {"=", '='}, {"e", '='},
                  {"eq", '='}, {"EQUAL", '='}, {"|", '|'}, {"b", '|'}, {"bar", '|'}};
    for (const auto& c : values)
        EXPECT_EQ(parse({"-c", c.word}).opt->value_separator, c.value) << c.word;
    // A single character is not taken literally unless it is one of the known separators.
    EXPECT_EQ(invalid({"-s", "x"}), "unknown token separator specified: x");
    EXPECT_EQ(invalid({"-c", ";"}), "unknown value separator specified: ;");
}

TEST(TrainerOptions, AccumulatingAndConvertedValues)
{
    // The value of -b starts with a dash and must still be read as a value, not as another option.
    auto p = parse({"-p", "c2=0.5", "--set=c1=1", "-n", "O", "-nB", "-b", "-2.5e-1", "-g", "3", "-e2", "-F", "^w"});
    EXPECT_EQ(p.opt->params, (std::vector<std::string>{"c2=0.5", "c1=1"}));
    // The labels are kept in a set, so they compare in sorted order although O was given first;
    // the parameters above keep the order given.
    EXPECT_EQ(p.opt->negative_labels, (std::set<std::string>{"B", "O"}));
    EXPECT_EQ(p.opt->bias, -0.25);
    EXPECT_EQ(p.opt->split, 3);
    EXPECT_EQ(p.opt->holdout, 2);
    EXPECT_EQ(p.opt->filter_string, "^w");
    // The last of the help and version options decides the mode.
    EXPECT_EQ(parse({"-h", "-H"}).opt->mode, 2);
    EXPECT_EQ(parse({"-H", "-h"}).opt->mode, 1);
    EXPECT_EQ(parse({"--help-parameters"}).opt->mode, 2);
    EXPECT_EQ(parse({"--version"}).opt->mode, 3);
    EXPECT_EQ(parse({"-H", "-v"}).opt->mode, 3);
    EXPECT_EQ(parse({"-v", "-h"}).opt->mode, 1);
    // "--v=" is a prefix of "value-separator", which comes first.
    EXPECT_EQ(invalid({"--v=x"}), "unknown value separator specified: x");
    // "--h=" is a prefix of "holdout" before "help" in the handler's order.
    EXPECT_EQ(parse({"--h=4"}).opt->holdout, 4);
}

// Numbers must be numbers: text that is none would pass for 0 and turn the
// setting off unnoticed.
TEST(TrainerOptions, NumericValuesAreChecked)
{
    // Each row holds the option, its value and the full message. Besides plain text, the rows
    // cover trailing characters, a double that overflows (1e999), and 2147483648, one more than a
    // 32-bit int holds.
    const char* const rejected[][3] = {
        {"-b", "abc", "invalid bias value specified (a finite number expected): abc"},
        {"-b", "nan", "invalid bias value specified (a finite number expected): nan"},
        {"-b", "inf", "invalid bias value specified (a finite number expected): inf"},
        {"-b", "1e999", "invalid bias value specified (a finite number expected): 1e999"},
        {"-b", "", "invalid bias value specified (a finite number expected): "},
        {"-g", "abc", "invalid number of groups specified (a whole number expected): abc"},
        {"-g", "3.7", "invalid number of groups specified (a whole number expected): 3.7"},
        {"-g", "2147483648", "invalid number of groups specified (a whole number expected): 2147483648"},
        {"-e", "abc", "invalid holdout group specified (a whole number expected): abc"},
        {"-e", "", "invalid holdout group specified (a whole number expected): "},
        {"-e", "1x", "invalid holdout group specified (a whole number expected): 1x"},
        {"-p", "c2", "invalid parameter specified (NAME=VALUE expected): c2"},
        {"-p", "=5", "invalid parameter specified (NAME=VALUE expected): =5"},
        {"-p", "", "invalid parameter specified (NAME=VALUE expected): "},
    };
    for (const auto& r : rejected)
        EXPECT_EQ(invalid({r[0], r[1]}), r[2]) << r[0] << " " << r[1];
    // Values at the edge that must pass: zero, a negative number of groups, an explicit plus sign,
    // and a parameter whose value is itself an equals sign.
    EXPECT_EQ(parse({"-b", "0"}).opt->bias, 0.0);
    EXPECT_EQ(parse({"-g", "-4"}).opt->split, -4);
    EXPECT_EQ(parse({"-e", "+0"}).opt->holdout, 0);
    EXPECT_EQ(parse({"-p", "c2=="}).opt->params, std::vector<std::string>{"c2=="});
}

TEST(TrainerOptions, MalformedFilterIsAnInvalidValue)
{
    // The unclosed group cannot be compiled as a regular expression, and that failure must arrive
    // as invalid_value for the helper to catch it.
    EXPECT_EQ(invalid({"-F", "("}), "invalid regular expression specified: (");
}

// -j takes a whole number (0: every CPU); the option is the last of the
// table, so abbreviations that named another option still do.
TEST(TrainerOptions, ThreadCounts)
{
    EXPECT_EQ(parse({}).opt->threads, 0);
    EXPECT_EQ(parse({"-j", "3"}).opt->threads, 3);
    EXPECT_EQ(parse({"-fj8"}).opt->threads, 8);
    EXPECT_EQ(parse({"--threads=0"}).opt->threads, 0);
    EXPECT_EQ(parse({"--threads", "12"}).opt->threads, 12);
    EXPECT_EQ(parse({"--th=2"}).opt->threads, 2);
    EXPECT_EQ(parse({"--t=b"}).opt->type, model_binary);
    // Stricter than -e, which accepts "+0": here a sign or a leading space is refused too.
    for (const char* bad : {"-1", "1.5", "", "x", "2x", " 2", "+2", "2147483648", "99999999999"})
        EXPECT_EQ(invalid({"-j", bad}), std::string("invalid number of threads specified: ") + bad);
    EXPECT_EQ(invalid({"-j"}), "option requires a value: -j");
    EXPECT_EQ(parse({"-j", "2147483647"}).opt->threads, 2147483647);
}

TEST(TrainerOptions, QuietCurveAndSearch)
{
    // The search text is split at its first equals sign into name and list, then at the commas.
    // The values stay text, so "0.1" is not rounded.
    auto p = parse({"-qf", "--curve=c.tsv", "--search=c2=0.1,1,10"});
    EXPECT_TRUE(p.opt->quiet);
    EXPECT_TRUE(p.opt->shuffle);
    EXPECT_EQ(p.opt->curve, "c.tsv");
    EXPECT_EQ(p.opt->search_name, "c2");
    EXPECT_EQ(p.opt->search_values, (std::vector<std::string>{"0.1", "1", "10"}));

    // A later --search replaces an earlier one; a name alone asks for the grid.
    p = parse({"--search=c2=1", "--search", "c1"});
    EXPECT_EQ(p.opt->search_name, "c1");
    EXPECT_TRUE(p.opt->search_values.empty());
    EXPECT_EQ(parse({"--search=eta=1e-3"}).opt->search_values, std::vector<std::string>{"1e-3"});

    // An empty name, an empty list and an empty element at either end or in the middle are all
    // refused. rfind at position 0 checks only how the message begins.
    for (const char* bad : {"--search=", "--search==1", "--search=c2=", "--search=c2=1,", "--search=c2=,1",
                            "--search=c2=1,,2"})
        EXPECT_EQ(invalid({bad}).rfind("invalid search specified", 0), 0u) << bad;

    // Without the option the mode is 1, between never (0) and always (2).
    EXPECT_EQ(parse({}).opt->progress, 1);
    EXPECT_EQ(parse({"--progress=never"}).opt->progress, 0);
    EXPECT_EQ(parse({"--progress", "always"}).opt->progress, 2);
    EXPECT_EQ(invalid({"--progress=Always"}), "unknown progress mode specified: Always");
}
