#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "common/parameter_exchange.h"

using namespace tavorine;

namespace {
struct params {
    parameter_exchange pe;
    double c2;
    int num;
    std::string method;
    params()
    {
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
    p.pe.apply(std::vector<std::string>{"c2", "method=a=b", "num_memories=3.9"});
    EXPECT_EQ(p.c2, 0.0);
    EXPECT_EQ(p.method, "a=b");
    EXPECT_EQ(p.num, 3);
    p.pe.apply(std::vector<std::string>{"c2=abc", "c2=0.5", "c2=2", "method"});
    EXPECT_EQ(p.c2, 2.0);
    EXPECT_EQ(p.method, "");
    try {
        p.pe.apply(std::vector<std::string>{"c2=7", "nope=1", "num_memories=9"});
        FAIL();
    } catch (const unknown_parameter& e) {
        EXPECT_STREQ(e.what(), "nope");
    }
    EXPECT_EQ(p.c2, 7.0);
    EXPECT_EQ(p.num, 3);
}

TEST(ParameterExchange, ComputedValuesAndRedeclaration)
{
    params p;
    p.pe.set("num_memories", -3.9);
    EXPECT_EQ(p.num, -3);
    p.pe.set("method", 0.1234567);
    EXPECT_EQ(p.method, "0.123457");
    p.pe.set("undeclared", 1.0);  // ignored

    // A second declaration keeps the first binding; only its own variable gets the default.
    double other = 0;
    p.c2 = 5;
    p.pe.init("c2", other, 9.0, "Other help.");
    EXPECT_EQ(other, 9.0);
    p.pe.set("c2", std::string("3"));
    EXPECT_EQ(p.c2, 3.0);
    EXPECT_EQ(other, 9.0);
}
