/*
 * Binds three variables of different types to a parameter_exchange and checks what it prints and
 * what it writes back into them. Text assignments go through apply, which is strict about numbers
 * and reports errors by exception, while set also takes computed doubles and converts them. The
 * tests read the bound variables directly, so they see the effect of each call, including one that
 * fails halfway.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "common/parameter_exchange.h"

using namespace tavorine;

namespace {
// pe writes to the members beside it long after init has returned, so they must live as long as pe
// is used. A copy of this struct should not be expected to have its own bindings.
struct params {
    parameter_exchange pe;
    double c2;
    int num;
    std::string method;
    params()
    {
        // init also stores the default, which is why c2 needs no initializer.
        pe.init("c2", c2, 1.0, "Coefficient for L2-regularization.");
        pe.init("num_memories", num, 6, "The number of corrections.\nSecond line.");
        pe.init("method", method, std::string("shuffle"), "The method.");
    }
};
}  // namespace

TEST(ParameterExchange, ShowAndHelpListings)
{
    params p;
    std::ostringstream show, help;
    p.pe.show(show);
    p.pe.help(help);
    // Both listings follow the order of the init calls, not the alphabet.
    EXPECT_EQ(show.str(), "c2: 1\nnum_memories: 6\nmethod: shuffle\n");
    EXPECT_EQ(help.str(),
              "Coefficient for L2-regularization.\n   double c2 = 1\n\n"
              "The number of corrections.\nSecond line.\n   int    num_memories = 6\n\n"
              "The method.\n   string method = 'shuffle'\n\n");
    std::ostringstream empty;
    parameter_exchange().help(empty);
    EXPECT_EQ(empty.str(), "");
}

TEST(ParameterExchange, AssignmentsFromTheCommandLine)
{
    params p;
    // The first '=' ends the name, so the value of method is "a=b".
    p.pe.apply(std::vector<std::string>{"method=a=b", "num_memories=-12", "c2=1e-3"});
    EXPECT_EQ(p.method, "a=b");
    EXPECT_EQ(p.num, -12);
    EXPECT_EQ(p.c2, 0.001);
    // Assignments take effect from left to right: c2 becomes 0.5, then 16 from the hexadecimal
    // text. A string parameter without '=' becomes empty.
    p.pe.apply(std::vector<std::string>{"c2=0.5", "c2=0x10", "method", "num_memories=+7"});
    EXPECT_EQ(p.c2, 16.0);
    EXPECT_EQ(p.method, "");
    EXPECT_EQ(p.num, 7);
    try {
        // Processing stops at the unknown name. c2=7 before it stays in force, and num_memories=9
        // after it is not reached, so num is still 7.
        p.pe.apply(std::vector<std::string>{"c2=7", "nope=1", "num_memories=9"});
        FAIL();
    } catch (const unknown_parameter& e) {
        EXPECT_STREQ(e.what(), "nope");
    }
    EXPECT_EQ(p.c2, 7.0);
    EXPECT_EQ(p.num, 7);
}

// A number that is none, or not the kind asked for, never passes for 0 or a
// truncated value; the variable keeps what it held.
TEST(ParameterExchange, NumbersMustBeNumbers)
{
    // Each row holds an argument and the exact message expected for it. The two ten-digit values
    // lie one past either end of a 32-bit int.
    const char* const rejected[][2] = {
        {"c2", "The parameter c2 must be a finite number: "},
        {"c2=", "The parameter c2 must be a finite number: "},
        {"c2=abc", "The parameter c2 must be a finite number: abc"},
        {"c2==5", "The parameter c2 must be a finite number: =5"},
        {"c2=1,5", "The parameter c2 must be a finite number: 1,5"},
        {"c2= 1", "The parameter c2 must be a finite number:  1"},
        {"c2=nan", "The parameter c2 must be a finite number: nan"},
        {"c2=-inf", "The parameter c2 must be a finite number: -inf"},
        {"c2=1e400", "The parameter c2 must be a finite number: 1e400"},
        {"num_memories=3.9", "The parameter num_memories must be a whole number: 3.9"},
        {"num_memories=1e3", "The parameter num_memories must be a whole number: 1e3"},
        {"num_memories=", "The parameter num_memories must be a whole number: "},
        {"num_memories=2147483648", "The parameter num_memories must be a whole number: 2147483648"},
        {"num_memories=-2147483649", "The parameter num_memories must be a whole number: -2147483649"},
        {"num_memories=7x", "The parameter num_memories must be a whole number: 7x"},
    };
    for (const auto& r : rejected) {
        // A fresh object per row means the defaults 1.0 and 6 show that the rejected text changed
        // nothing.
        params p;
        try {
            p.pe.apply(std::vector<std::string>{r[0]});
            // Unlike FAIL, this does not leave the test, so the remaining rows still run.
            ADD_FAILURE() << r[0] << " accepted";
        } catch (const invalid_parameter& e) {
            EXPECT_STREQ(e.what(), r[1]);
        }
        EXPECT_EQ(p.c2, 1.0);
        EXPECT_EQ(p.num, 6);
    }
    params p;
    p.pe.apply(std::vector<std::string>{"num_memories=2147483647", "c2=1e-400"});
    EXPECT_EQ(p.num, 2147483647);
    EXPECT_EQ(p.c2, 0.0);  // an underflow is a plain zero, as in data
}

TEST(ParameterExchange, ComputedValuesAndRedeclaration)
{
    params p;
    // A computed double is cut toward zero for an int, where apply would reject the text "-3.9".
    p.pe.set("num_memories", -3.9);
    EXPECT_EQ(p.num, -3);
    // The text form keeps six significant digits.
    p.pe.set("method", 0.1234567);
    EXPECT_EQ(p.method, "0.123457");
    p.pe.set("undeclared", 1.0);  // ignored

    // A second declaration keeps the first binding; only its own variable gets the default.
    double other = 0;
    // The 5 makes it visible that redeclaring c2 does not reset it to a default: the later set
    // must reach p.c2 and leave other at 9.
    p.c2 = 5;
    p.pe.init("c2", other, 9.0, "Other help.");
    EXPECT_EQ(other, 9.0);
    p.pe.set("c2", std::string("3"));
    EXPECT_EQ(p.c2, 3.0);
    EXPECT_EQ(other, 9.0);
}
