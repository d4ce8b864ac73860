// The algorithm table against what reads it (the option parser, the
// dispatcher) and what lists it by hand (the usage text, the manual page, the
// bash completion, the README).

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "trainer/algorithm_table.h"
#include "trainer/dispatch.h"
#include "trainer/option.h"

using namespace tavorine;
using namespace tavorine::trainer;

namespace {

// Reads a whole file, its name taken relative to the parent of the test data directory. A file
// that can't be opened records a failure but still yields an empty string, because ASSERT macros
// can't be used in a function that returns a value.
std::string source_file(const std::string& name)
{
    std::ifstream is(std::string(TAVORINE_TEST_DATA) + "/../" + name);
    EXPECT_TRUE(is.is_open()) << name;
    return std::string(std::istreambuf_iterator<char>(is), std::istreambuf_iterator<char>());
}

// getline drops each newline and adds no empty line for a trailing one, but keeps blank lines
// inside the text: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream is(text);
    for (std::string line; std::getline(is, line);)
        lines.push_back(line);
    return lines;
}

std::vector<std::string> words_of(const std::string& text)
{
    std::vector<std::string> words;
    std::istringstream is(text);
    for (std::string w; is >> w;)
        words.push_back(w);
    return words;
}

// The names stay in table order. The usage and README tests compare them as vectors, so reordering
// the table means reordering those texts too.
std::vector<std::string> canonical_names()
{
    std::vector<std::string> names;
    for (const algorithm_entry& a : algorithm_table)
        names.emplace_back(a.name);
    return names;
}

// Every name -a accepts for the entries that are (or are not) binary only.
std::set<std::string> accepted_names(bool binary_only)
{
    // A set, so the completion script may list its names in any order.
    std::set<std::string> names;
    for (const algorithm_entry& a : algorithm_table) {
        if (a.binary_only != binary_only)
            continue;
        names.emplace(a.name);
        for (std::string_view alias : a.aliases)
            if (!alias.empty())
                names.emplace(alias);
    }
    return names;
}

}  // namespace

TEST(AlgorithmTable, NamesAreUnique)
{
    // One set holds names and aliases together, so an alias that equals another entry's name fails
    // as well as a repeated name.
    std::set<std::string_view> seen;
    for (const algorithm_entry& a : algorithm_table) {
        EXPECT_TRUE(seen.insert(a.name).second) << a.name;
        for (std::string_view alias : a.aliases) {
            if (!alias.empty()) {
                EXPECT_TRUE(seen.insert(alias).second) << alias;
            }
        }
    }
    // Empty aliases are skipped above; a lookup of the empty name must not match one of them.
    EXPECT_EQ(find_algorithm(""), nullptr);
    EXPECT_EQ(find_algorithm("lbfgs.hinge"), nullptr);
}

TEST(AlgorithmTable, ParserTakesEveryNameToTheCanonicalOne)
{
    for (const algorithm_entry& a : algorithm_table) {
        std::vector<std::string_view> names{a.name};
        for (std::string_view alias : a.aliases)
            if (!alias.empty())
                names.push_back(alias);
        for (std::string_view name : names) {
            // A fresh parser for each name, so that a name the parser ignored can't pass on the
            // value an earlier one left.
            optionparser opt;
            opt.handle_option('a', "", std::string(name).c_str());
            EXPECT_EQ(opt.algorithm, a.name) << name;
        }
    }
    // The default algorithm must itself be an entry of the table.
    EXPECT_NE(find_algorithm(option().algorithm), nullptr);
}

TEST(AlgorithmTable, DispatcherOffersTheTaskTypesOfTheTable)
{
    for (const algorithm_entry& a : algorithm_table) {
        for (int type : {model_binary, model_multi_sparse, model_multi_dense, model_candidate}) {
            std::istringstream is;
            std::ostringstream os, es;
            optionparser opt(is, os, es);
            opt.type = type;
            opt.algorithm = a.name;
            opt.mode = 2;  // the parameter listing: no data read
            bool offered = true;
            // Only invalid_algorithm counts as a refusal; another exception leaves the test body
            // and fails it.
            try {
                dispatch(opt);
            } catch (const invalid_algorithm&) {
                offered = false;
            }
            // A binary-only entry must be refused for the three other types, and an entry without
            // that flag accepted for all four.
            EXPECT_EQ(offered, !a.binary_only || type == model_binary) << a.name << " for type " << type;
            // The output must agree with the outcome: an accepted algorithm prints its listing, a
            // refused one prints nothing before the throw.
            EXPECT_EQ(offered, !os.str().empty()) << a.name << " for type " << type;
        }
    }
}

TEST(AlgorithmTable, UsageTextListsTheCanonicalNames)
{
    std::ostringstream os;
    usage("tavorine-train", os);
    std::vector<std::string> listed;
    bool inside = false;
    for (const std::string& line : lines_of(os.str())) {
        if (line.find("--algorithm=NAME") != std::string::npos) {
            inside = true;
            EXPECT_NE(line.find("(DEFAULT='" + option().algorithm + "')"), std::string::npos) << line;
            continue;
        }
        if (line.find("--set=NAME") != std::string::npos)
            break;
        // A name stands after exactly six spaces; deeper lines continue a description and are
        // skipped. The size test comes first so that line[6] exists.
        if (inside && line.size() > 6 && line.compare(0, 6, "      ") == 0 && line[6] != ' ')
            listed.push_back(words_of(line)[0]);
    }
    EXPECT_EQ(listed, canonical_names());
}

// Each entry is ".B NAME" after .TP or .TQ, then "(alias A; every task type)",
// "(aliases A, B; binary only)" or "(every task type)" in font macros.
TEST(AlgorithmTable, ManualPageListsNamesAliasesAndTaskTypes)
{
    const std::vector<std::string> lines = lines_of(source_file("doc/tavorine-train.1"));
    struct entry {
        std::string name, text;
    };
    std::vector<entry> entries;
    bool inside = false, want_tag = false;
    for (const std::string& line : lines) {
        // Each section heading decides anew whether the parser is inside, so the entries end at
        // the next heading if no .PP comes first.
        if (line.rfind(".SH", 0) == 0) {
            inside = line == ".SH ALGORITHMS";
            want_tag = false;
            continue;
        }
        if (!inside)
            continue;
        // These macros make the next line a tag, which the want_tag branch then takes as an
        // entry's name.
        if (line == ".TP" || line == ".TQ") {
            want_tag = true;
            continue;
        }
        if (line.rfind(".PP", 0) == 0)
            break;
        if (want_tag) {
            ASSERT_EQ(line.rfind(".B ", 0), 0u) << line;
            entries.push_back({line.substr(3), ""});
            want_tag = false;
            continue;
        }
        // Text between the heading and the first tag belongs to no entry.
        if (entries.empty())
            continue;
        std::string text = line;
        // .BR and .RB alternate fonts and set their arguments without spaces between them, so
        // removing the spaces gives the printed text: ".BR x ," becomes "x,".
        if (text.rfind(".BR ", 0) == 0 || text.rfind(".RB ", 0) == 0) {
            text = text.substr(4);
            text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
        } else if (text.rfind(".B ", 0) == 0) {
            text = text.substr(3);
        }
        std::string& own = entries.back().text;
        own += own.empty() ? text : " " + text;
    }

    // The sizes must match before the loop, which indexes the table by the entry's position on the
    // page.
    ASSERT_EQ(entries.size(), std::size(algorithm_table));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const algorithm_entry& a = algorithm_table[i];
        EXPECT_EQ(entries[i].name, a.name);
        std::string aliases;
        for (std::string_view alias : a.aliases)
            if (!alias.empty())
                aliases += (aliases.empty() ? "" : ", ") + std::string(alias);
        std::string head = "(";
        // A comma means at least two aliases: "x" gives "(alias x; " and "x, y" gives "(aliases x,
        // y; ". Without aliases the head is just the task types.
        if (!aliases.empty())
            head += (aliases.find(',') == std::string::npos ? "alias " : "aliases ") + aliases + "; ";
        head += a.binary_only ? "binary only)" : "every task type)";
        // Only the start is compared, so a description may follow. substr shortens to what is
        // there, so a text that is too short fails the comparison instead of throwing.
        EXPECT_EQ(entries[i].text.substr(0, head.size()), head) << a.name;
    }
}

// The -a case offers "names" for every task type and adds "names+=" for binary data.
TEST(AlgorithmTable, CompletionOffersTheNamesByTaskType)
{
    const std::string script = source_file("completion/tavorine.bash");
    const std::size_t a_case = script.find("\n        a)\n");
    ASSERT_NE(a_case, std::string::npos);
    auto list_after = [&](const std::string& start) {
        // The search starts at the -a case, so a list of the same form earlier in the script isn't
        // taken.
        const std::size_t from = script.find(start, a_case);
        EXPECT_NE(from, std::string::npos) << start;
        // EXPECT_NE doesn't stop the lambda; without this return the position arithmetic would go
        // on from npos.
        if (from == std::string::npos)
            return std::set<std::string>();
        const std::size_t first = from + start.size();
        const std::vector<std::string> words = words_of(script.substr(first, script.find(')', first) - first));
        return std::set<std::string>(words.begin(), words.end());
    };
    EXPECT_EQ(list_after("local -a names=("), accepted_names(false));
    EXPECT_EQ(list_after("names+=("), accepted_names(true));
}

// "`-a` chooses another algorithm: `A`, `B` ... (the ... for binary data only)."
TEST(AlgorithmTable, ReadmeNamesTheOtherAlgorithms)
{
    const std::string readme = source_file("README.md");
    const std::string start = "`-a` chooses another algorithm:";
    const std::size_t from = readme.find(start);
    ASSERT_NE(from, std::string::npos);
    const std::size_t to = readme.find(").", from);
    // The sentence starts after the opening phrase, whose own quoted `-a` would otherwise be
    // listed as an algorithm.
    std::string sentence = readme.substr(from + start.size(), to - from - start.size());
    // The README may wrap the sentence anywhere; with spaces for newlines the search for the
    // closing phrase still finds it.
    std::replace(sentence.begin(), sentence.end(), '\n', ' ');

    std::vector<std::string> listed;
    const std::regex quoted("`([^`]+)`");
    for (std::sregex_iterator it(sentence.begin(), sentence.end(), quoted), end; it != end; ++it)
        listed.push_back((*it)[1].str());
    // The default is left out, as the sentence names only the alternatives; the rest must appear
    // in table order.
    std::vector<std::string> others;
    for (const std::string& name : canonical_names())
        if (name != option().algorithm)
            others.push_back(name);
    EXPECT_EQ(listed, others);
    EXPECT_NE(sentence.find("for binary data only"), std::string::npos) << sentence;
}
