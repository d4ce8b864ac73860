#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/quark.h"

using namespace tavorine;

TEST(Quark, IdentifiersInOrderOfFirstInsertion)
{
    quark_base<std::string> q;
    EXPECT_EQ(q.find_or_insert("a"), 0);
    EXPECT_EQ(q.find_or_insert(""), 1);
    EXPECT_EQ(q.find_or_insert("a"), 0);
    EXPECT_EQ(q.size(), 2);
    EXPECT_EQ(q.to_item(1), "");
    EXPECT_EQ(q.find("b"), -1);
    EXPECT_EQ(q.size(), 2);
}

static std::string name_of(int i)
{
    std::string s = "f";  // appended rather than "f" + ...: g++ 12 warns falsely on that form
    s += std::to_string(i);
    return s;
}

TEST(Quark, ManyItemsSurviveRehashing)
{
    quark_base<std::string> q;
    for (int i = 0; i < 100000; ++i)
        ASSERT_EQ(q.find_or_insert(name_of(i)), i);
    for (int i = 0; i < 100000; i += 997)
        EXPECT_EQ(q.find_or_insert(name_of(i)), i);
    EXPECT_EQ(q.to_item(54321), "f54321");
}

TEST(Quark, InverseLookupOutOfRangeThrows)
{
    quark_base<std::string> q;
    q.find_or_insert("x");
    for (int id : {1, -1}) {
        try {
            q.to_item(id);
            FAIL() << id;
        } catch (const quark_error& e) {
            EXPECT_STREQ(e.what(), "Unknown inverse mapping");
        }
    }
}

TEST(Quark, PairQuark)
{
    quark2_base<int, int> q;
    EXPECT_EQ(q.find({1, 2}), -1);
    EXPECT_EQ(q.size(), 0);
    EXPECT_EQ(q.find_or_insert({1, 2}), 0);
    EXPECT_EQ(q.find({1, 2}), 0);
    EXPECT_EQ(q.find_or_insert({2, 1}), 1);
    EXPECT_EQ(q.to_item(1), std::make_pair(2, 1));
    for (int a = 0; a < 300; ++a)
        for (int l = 0; l < 300; ++l)
            q.find_or_insert({a, l});
    EXPECT_EQ(q.size(), 300 * 300);
    EXPECT_EQ(q.find({299, 299}), 300 * 300 - 1);
    EXPECT_THROW(q.to_item(-1), quark_error);
}

TEST(NameQuark, NamesThatShareBytesStayApart)
{
    // Prefixes, embedded NUL bytes and the lengths around the word compares.
    const std::string nul("a\0b", 3);
    const std::vector<std::string> names = {"",         "a",        std::string(1, '\0'), nul,
                                            std::string("a\0", 2), "ab",       "abcdefg",            "abcdefgh",
                                            "abcdefghi", std::string(64, 'x'), std::string(65, 'x'),
                                            std::string(2000000, 'y')};
    name_quark q;
    for (std::size_t i = 0; i < names.size(); ++i)
        ASSERT_EQ(q.find_or_insert(names[i]), static_cast<int>(i)) << i;
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(q.find(names[i]), static_cast<int>(i)) << i;
        EXPECT_EQ(q.to_item(static_cast<int>(i)), names[i]) << i;
        EXPECT_EQ(q.hash_of(static_cast<int>(i)), name_quark::hash(names[i])) << i;
    }
    EXPECT_EQ(q.find(std::string(66, 'x')), -1);
    EXPECT_THROW(q.to_item(static_cast<int>(names.size())), quark_error);
}

// Every byte of a name is kept in its place, at every length around the
// sizes that names are copied by: bytes that differ at every position show
// a copy that lands one off or leaves a gap.
TEST(NameQuark, NamesOfEveryLengthAreKeptByteForByte)
{
    std::vector<std::string> names;
    for (std::size_t n = 0; n <= 80; ++n) {
        std::string s(n, '\0');
        for (std::size_t i = 0; i < n; ++i)
            s[i] = static_cast<char>('!' + (i * 7 + n) % 90);
        names.push_back(s);
    }
    name_quark q;
    for (std::size_t i = 0; i < names.size(); ++i)
        ASSERT_EQ(q.find_or_insert(names[i]), static_cast<int>(i)) << i;
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(q.to_item(static_cast<int>(i)), names[i]) << i;
        EXPECT_EQ(q.find(names[i]), static_cast<int>(i)) << i;
    }
}

// Names held in their slot (up to name_quark::in_slot bytes) and the longer
// ones: at the limit and one byte past it, at the word sizes, alike in their
// first and last eight bytes or differing only past them, the empty name.
TEST(NameQuark, NamesAroundTheInSlotLengthStayApart)
{
    const std::size_t limit = name_quark::in_slot;
    std::vector<std::string> names = {"", std::string(1, '\0'), std::string(2, '\0')};
    for (std::size_t n : {std::size_t(1), std::size_t(7), std::size_t(8), std::size_t(9), limit - 1, limit, limit + 1,
                          2 * limit}) {
        const std::string base(n, 'k');
        names.push_back(base);
        std::string last = base;
        last.back() = 'm';
        names.push_back(last);
        std::string middle = base;  // lies in both overlapping words, or in neither
        middle[n / 2] = 'm';
        names.push_back(middle);
        names.push_back(base + '\0');
    }
    // Equal in the first and the last eight bytes, apart in between.
    names.push_back("abcdefgh" + std::string(limit - 16 + 1, 'x') + "ijklmnop");
    names.push_back("abcdefgh" + std::string(limit - 16 + 1, 'y') + "ijklmnop");
    // Equal in the first in_slot bytes, apart past them.
    names.push_back(std::string(limit, 'p') + "q");
    names.push_back(std::string(limit, 'p') + "r");
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    name_quark q;
    for (std::size_t i = 0; i < names.size(); ++i)
        ASSERT_EQ(q.find_or_insert(names[i]), static_cast<int>(i)) << i;
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(q.find(names[i]), static_cast<int>(i)) << i;
        EXPECT_EQ(q.find_or_insert(names[i], name_quark::hash(names[i])), static_cast<int>(i)) << i;
        EXPECT_EQ(q.to_item(static_cast<int>(i)), names[i]) << i;
    }
    EXPECT_EQ(q.find(std::string(limit, 'p')), -1);
    EXPECT_EQ(q.find(std::string(limit + 1, 'p')), -1);
}

TEST(NameQuark, ManyNamesSurviveGrowthAndMoves)
{
    name_quark q;
    for (int i = 0; i < 300000; ++i)
        ASSERT_EQ(q.find_or_insert(name_of(i)), i);
    name_quark moved = std::move(q);
    for (int i = 0; i < 300000; i += 997) {
        EXPECT_EQ(moved.find(name_of(i)), i);
        EXPECT_EQ(moved.find_or_insert(name_of(i), name_quark::hash(name_of(i))), i);
    }
    EXPECT_EQ(moved.to_item(254321), "f254321");
    EXPECT_EQ(moved.size(), 300000);
}

TEST(NameQuark, NamesAddedShardByShardTakeTheIdentifiersGivenLater)
{
    name_quark q;
    q.find_or_insert("first");
    std::vector<std::string> names;
    for (int i = 0; names.size() < 40; ++i)  // held in their slot, and longer
        names.push_back(i % 2 ? name_of(i) : name_of(i) + std::string(20, '_'));
    std::vector<std::uint64_t> places;
    for (const std::string& n : names) {
        bool added;
        places.push_back(q.place_in_shard(n, name_quark::hash(n), added));
        EXPECT_TRUE(added);
        EXPECT_EQ(q.id_at(places.back()), -1);
    }
    bool added;
    for (std::size_t i : {3, 4}) {
        EXPECT_EQ(q.place_in_shard(names[i], name_quark::hash(names[i]), added), places[i]);
        EXPECT_FALSE(added);
    }
    // Identifiers in another order than the places were made.
    q.add_identifiers(names.size());
    for (std::size_t i = 0; i < names.size(); ++i)
        q.name_at(places[i], static_cast<int>(names.size() - i));
    EXPECT_EQ(q.size(), 41);
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(q.find(names[i]), static_cast<int>(names.size() - i));
        EXPECT_EQ(q.to_item(static_cast<int>(names.size() - i)), names[i]);
    }
    EXPECT_EQ(q.find_or_insert("first"), 0);
    EXPECT_EQ(q.find_or_insert("later"), 41);
}

TEST(NameQuark, ACopyGrowsApartFromItsOriginal)
{
    name_quark q;
    for (int i = 0; i < 200000; ++i)
        q.find_or_insert(name_of(i));
    name_quark copy(q);
    for (int i = 200000; i < 400000; ++i)
        ASSERT_EQ(copy.find_or_insert(name_of(i)), i);
    EXPECT_EQ(q.size(), 200000);
    EXPECT_EQ(q.find(name_of(300000)), -1);
    EXPECT_EQ(q.find(name_of(199999)), 199999);
    EXPECT_EQ(copy.find(name_of(123456)), 123456);
    EXPECT_EQ(copy.to_item(399999), "f399999");
}

TEST(NameQuark, NamesOutliveTheirDroppedIndex)
{
    // Short and long names, in shards of every size.
    std::vector<std::string> names;
    for (int i = 0; i < 30000; ++i)
        names.push_back(i % 3 ? name_of(i) : "a_name_longer_than_a_slot_" + name_of(i));
    name_quark q;
    for (const auto& n : names)
        q.find_or_insert(n);
    q.drop_index();
    ASSERT_EQ(q.size(), 30000);
    for (int i = 0; i < 30000; i += 7) {
        EXPECT_EQ(q.to_item(i), names[static_cast<std::size_t>(i)]);
        EXPECT_EQ(q.hash_of(i), name_quark::hash(names[static_cast<std::size_t>(i)]));
    }
    EXPECT_EQ(q.find(names[29999]), 29999);
    EXPECT_EQ(q.find("unknown"), -1);
    // An insertion finds the names it knew and goes on from the last identifier.
    EXPECT_EQ(q.find_or_insert(names[12345]), 12345);
    EXPECT_EQ(q.find_or_insert("new"), 30000);
    EXPECT_EQ(q.find_or_insert(names[0]), 0);
    // A table dropped while empty, and one dropped twice.
    name_quark empty;
    empty.drop_index();
    EXPECT_EQ(empty.find("x"), -1);
    EXPECT_EQ(empty.find_or_insert("x"), 0);
    q.drop_index();
    q.drop_index();
    q.build_index();
    for (int i = 0; i < 30000; i += 11)
        EXPECT_EQ(q.find(names[static_cast<std::size_t>(i)]), i);
    EXPECT_EQ(q.find("new"), 30000);
}
