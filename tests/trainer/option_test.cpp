#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "trainer/option.h"

using namespace tavorine;
using tavorine::trainer::optionparser;

namespace {
struct parsed {
    std::unique_ptr<optionparser> opt;
    int index;
    int argc;
};

// Parses a command line given as words after the program name.
parsed parse(std::vector<std::string> words)
{
    words.insert(words.begin(), "tavorine-train");
    static std::vector<std::vector<char>> storage;
    storage.clear();
    std::vector<char*> argv;
    for (auto& w : words) {
        storage.emplace_back(w.begin(), w.end());
        storage.back().push_back('\0');
    }
    for (auto& s : storage)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    parsed p{std::make_unique<optionparser>(), 0, static_cast<int>(words.size())};
    p.index = p.opt->parse(argv.data(), p.argc);
    return p;
}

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
    for (auto words : std::vector<std::vector<std::string>>{
             {"-m", "out.txt", "data"}, {"-mout.txt", "data"}, {"--model=out.txt", "data"},
             {"--model", "out.txt", "data"}, {"--mod=out.txt", "data"}}) {
        auto p = parse(words);
        EXPECT_EQ(p.opt->model, "out.txt");
        EXPECT_EQ(p.index, p.argc - 1) << words[0];
    }
    EXPECT_EQ(parse({"--model=a=b"}).opt->model, "a=b");
    // "--=x" takes the first long name in the handler's order: "type".
    EXPECT_EQ(invalid({"--=x"}), "unknown data format specified: x");
}

TEST(TrainerOptions, GroupedShortOptions)
{
    auto p = parse({"-fx"});
    EXPECT_TRUE(p.opt->shuffle);
    EXPECT_TRUE(p.opt->cross_validation);

    p = parse({"-fm", "out.txt", "a.txt"});
    EXPECT_TRUE(p.opt->shuffle);
    EXPECT_EQ(p.opt->model, "out.txt");
    EXPECT_EQ(p.index, 3);

    p = parse({"-fmout.txt"});
    EXPECT_EQ(p.opt->model, "out.txt");
    EXPECT_EQ(p.index, 2);
}

TEST(TrainerOptions, OperandsAndTheEndOfTheArguments)
{
    auto p = parse({"a.txt", "-f"});
    EXPECT_EQ(p.index, 1);
    EXPECT_FALSE(p.opt->shuffle);
    EXPECT_EQ(parse({"-", "x"}).index, 1);
    EXPECT_EQ(parse({""}).index, 1);
    EXPECT_EQ(parse({"--shuffle", "data.txt"}).index, 2);

    // A value option as the last argument gets the empty value and no operand follows.
    p = parse({"-f", "-m"});
    EXPECT_EQ(p.opt->model, "");
    EXPECT_EQ(p.index, p.argc + 1);
}

TEST(TrainerOptions, UnrecognizedOptions)
{
    EXPECT_EQ(unrecognized({"--foo=bar"}), "--foo=bar");
    EXPECT_EQ(unrecognized({"-z"}), "-z");
    EXPECT_EQ(unrecognized({"--"}), "--");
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
    struct Case2 {
        const char* word;
        char value;
    } values[] = {{":", ':'}, {"c", ':'}, {"Colon", ':'}, {"=", '='}, {"e", '='},
                  {"eq", '='}, {"EQUAL", '='}, {"|", '|'}, {"b", '|'}, {"bar", '|'}};
    for (const auto& c : values)
        EXPECT_EQ(parse({"-c", c.word}).opt->value_separator, c.value) << c.word;
    EXPECT_EQ(invalid({"-s", "x"}), "unknown token separator specified: x");
    EXPECT_EQ(invalid({"-c", ";"}), "unknown value separator specified: ;");
}

TEST(TrainerOptions, AccumulatingAndConvertedValues)
{
    auto p = parse({"-p", "c2=0.5", "--set=c1=1", "-n", "O", "-nB", "-b", "abc", "-g", "3.7", "-e2", "-F", "^w"});
    EXPECT_EQ(p.opt->params, (std::vector<std::string>{"c2=0.5", "c1=1"}));
    EXPECT_EQ(p.opt->negative_labels, (std::set<std::string>{"B", "O"}));
    EXPECT_EQ(p.opt->bias, 0.0);
    EXPECT_EQ(p.opt->split, 3);
    EXPECT_EQ(p.opt->holdout, 2);
    EXPECT_EQ(p.opt->filter_string, "^w");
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

TEST(TrainerOptions, MalformedFilterIsAnInvalidValue)
{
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
    for (const char* bad : {"-1", "1.5", "", "x", "2x", " 2", "+2", "2147483648", "99999999999"})
        EXPECT_EQ(invalid({"-j", bad}), std::string("invalid number of threads specified: ") + bad);
    EXPECT_EQ(invalid({"-j"}), "invalid number of threads specified: ");
    EXPECT_EQ(parse({"-j", "2147483647"}).opt->threads, 2147483647);
}
