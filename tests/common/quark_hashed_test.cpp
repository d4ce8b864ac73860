#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/quark.h"

using namespace tavorine;

// Names that differ only past their first eight bytes, or only in length,
// or by a NUL byte, must stay apart through every growth of the table.
TEST(QuarkHashed, NamesAlikeInWordsStayDistinct)
{
    std::vector<std::string> names;
    for (int len = 0; len <= 24; ++len) {
        names.push_back(std::string(len, 'a'));
        names.push_back(std::string(len, 'a') + '\0');
        for (int k = 0; k < 200; ++k)
            names.push_back("feature_prefix_" + std::string(len % 5, 'x') + std::to_string(k));
    }
    quark_base<std::string> q;
    std::vector<int> ids;
    for (const auto& n : names) {
        const int expected = q.find(n) == -1 ? q.size() : q.find(n);
        q.prefetch_slot(n, q.hash(n));
        q.prefetch_item(n, q.hash(n));
        ids.push_back(q.find_or_insert(n, q.hash(n)));
        EXPECT_EQ(ids.back(), expected) << n;
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(q.find(names[i]), ids[i]) << names[i];
        EXPECT_EQ(q.find_or_insert(names[i]), ids[i]) << names[i];
        EXPECT_EQ(q.to_item(ids[i]), names[i]);
    }
    EXPECT_EQ(q.find("not there"), -1);
}

// Names of every length up to 20 that differ in one byte, at any position.
TEST(QuarkHashed, OneByteApartAtEveryPosition)
{
    quark_base<std::string> q;
    for (std::size_t len = 1; len <= 20; ++len) {
        const std::string base(len, 'm');
        const int id = q.find_or_insert(base);
        for (std::size_t at = 0; at < len; ++at) {
            std::string other = base;
            other[at] = 'n';
            EXPECT_EQ(q.find(other), -1) << other;
            EXPECT_NE(q.find_or_insert(other), id) << other;
        }
        EXPECT_EQ(q.find(base), id);
    }
}
