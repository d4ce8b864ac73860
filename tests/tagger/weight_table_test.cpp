/*
 * Compares the fast weight containers with simpler ones that serve as the reference. The first
 * tests apply the same operations to weight_table and the ordered defaultmap, then check look-ups,
 * sizes and iteration; string_table is tested for growth and copying. The multi-class tests build
 * a multi_weights from a table and a label set, feed attributes to a classifier with add() and
 * compare the scores with those from whole-key look-ups. A classifier is resized to the number of
 * labels before anything is added.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "classify/linear_multi.h"
#include "tagger/defaultmap.h"
#include "tagger/multi_weights.h"
#include "tagger/weight_table.h"

using namespace tavorine;
using namespace tavorine::tagger;

namespace {
std::string random_key(int max_len)
{
    // The alphabet is small so that short keys repeat often and overwriting gets tested. The
    // sizeof expression subtracts 1 to keep the terminating zero out, and a length of 0 is
    // possible.
    static const char alphabet[] = "ab\t:\r_ ";
    std::string s;
    int n = std::rand() % (max_len + 1);
    for (int i = 0; i < n; ++i)
        s += alphabet[std::rand() % (sizeof(alphabet) - 1)];
    return s;
}
}  // namespace

TEST(WeightTable, AgreesWithTheOrderedMap)
{
    weight_table table;
    defaultmap<std::string, double> reference;
    for (int i = 0; i < 20000; ++i) {
        std::string key = random_key(12);
        // Whole numbers from -500 to 499 are exact in a double, so the comparisons need no
        // tolerance.
        double w = std::rand() % 1000 - 500;
        // Every third step uses set_if_absent, which must keep the weight of a key that is already
        // there.
        if (i % 3 == 0) {
            table.set_if_absent(key, w);
            reference.set_if_absent(key, w);
        } else {
            table.set(key, w);
            reference.set(key, w);
        }
    }
    EXPECT_EQ(table.size(), reference.size());
    for (const auto& [key, w] : reference)
        EXPECT_EQ(table[key], w) << key;
    std::size_t visited = 0;
    // Nothing is assumed about the order of the visit. The count must equal the number of entries,
    // which would expose skipped ones.
    table.for_each([&](std::string_view key, double w) {
        ++visited;
        EXPECT_EQ(reference[key], w);
    });
    EXPECT_EQ(visited, reference.size());
    // Keys of 13 or 14 characters cannot have been stored, so these look-ups include certain
    // misses, which must read as 0 in both containers.
    for (int i = 0; i < 2000; ++i) {
        std::string key = random_key(14);
        const defaultmap<std::string, double>& ref = reference;
        EXPECT_EQ(table[key], ref[key]) << key;
    }
}

TEST(WeightTable, EmptyKeyAndPrefixes)
{
    weight_table table;
    EXPECT_EQ(table[""], 0.0);
    table.set("", 1.0);
    // Keys of 7, 8 and 9 bytes share a prefix and must stay distinct.
    table.set("abcdefgh", 2.0);
    table.set("abcdefghi", 3.0);
    EXPECT_EQ(table[""], 1.0);
    EXPECT_EQ(table["abcdefgh"], 2.0);
    EXPECT_EQ(table["abcdefghi"], 3.0);
    EXPECT_EQ(table["abcdefg"], 0.0);
    EXPECT_EQ(std::string_view("abcdefgh\0", 9).size(), 9u);
    // A key with a trailing zero byte differs from the 8-byte key only in length, so comparing
    // padded bytes alone would confuse them.
    EXPECT_EQ(table[std::string_view("abcdefgh\0", 9)], 0.0);
    // The look-ups of absent keys above must not have added entries.
    EXPECT_EQ(table.size(), 3u);
}

// Slots and keys start in small allocations and move to mappings of their
// own once they pass a few megabytes; a copy and a cleared table keep working.
TEST(WeightTable, GrowsPastTheMappedSizesAndCopies)
{
    string_table<double> table;
    const int n = 300000;  // about 450,000 slots of 16 bytes, 4 MB of keys
    for (int i = 0; i < n; ++i)
        table.set("feature_" + std::to_string(i), i);
    for (int i = 0; i < n; i += 7)
        table.set("feature_" + std::to_string(i), -i);
    // The copy is taken before the original is cleared and refilled, so it must hold storage of
    // its own.
    const string_table<double> copy = table;
    table.clear();
    EXPECT_EQ(table.size(), 0u);
    EXPECT_EQ(table.find("feature_7"), nullptr);
    table.set("feature_7", 1.5);
    EXPECT_EQ(*table.find("feature_7"), 1.5);
    ASSERT_EQ(copy.size(), static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        const double* w = copy.find("feature_" + std::to_string(i));
        ASSERT_NE(w, nullptr) << i;
        // Multiples of 7 were overwritten with their negative: key 7 holds -7 and key 8 still
        // holds 8.
        EXPECT_EQ(*w, i % 7 == 0 ? -i : i);
    }
    EXPECT_EQ(copy.find("feature_" + std::to_string(n)), nullptr);
}

TEST(DefaultMap, ReadOnlySubscriptNeverInserts)
{
    defaultmap<std::string, double> m;
    m.set("a", 1.0);
    // The const reference selects the read-only subscript, which returns 0 for "b" and leaves the
    // size at 1.
    const auto& c = m;
    EXPECT_EQ(c["a"], 1.0);
    EXPECT_EQ(c["b"], 0.0);
    EXPECT_EQ(m.size(), 1u);
    m.set("a", 2.0);
    m.set_if_absent("a", 3.0);
    EXPECT_EQ(c["a"], 2.0);
}

// The split form of a multi-class model finds exactly the weights that the
// look-up of the key "attribute TAB label" finds, TABs in names included.
TEST(MultiWeights, SplitFormMatchesKeyLookups)
{
    quark_base<std::string> labels;
    for (const char* l : {"C", "B\tC", "", "x"})
        labels.find_or_insert(l);
    // A key may split at more than one TAB: "A\tB\tC" is attribute "A" with label "B\tC" and also
    // attribute "A\tB" with label "C". Others have an empty attribute, an empty label, an unknown
    // label or no TAB.
    const char* keys[] = {"A\tB\tC", "A\tx", "\tx", "A\t", "A\t\t", "nolabel\tz", "notab", "A\tC", "B\tC\tx"};
    weight_table table;
    defaultmap<std::string, double> reference;
    double w = 1.0;
    for (const char* k : keys) {
        table.set_if_absent(k, w);
        reference.set_if_absent(k, w);
        // Distinct powers of two let a sum tell which keys went into it. For attribute "A" the
        // labels in order score 128, 1, 8 and 2.
        w *= 2;
    }
    multi_weights split;
    split.build(table, labels);
    keyed_multi_weights<defaultmap<std::string, double>> keyed(reference, labels);

    const char* attributes[] = {"A", "A\tB", "", "\t", "B", "B\tC", "nolabel", "notab", "A\t", "zzz"};
    for (const char* a : attributes) {
        classify::linear_multi_logistic<multi_weights> fast(split);
        classify::linear_multi_logistic<keyed_multi_weights<defaultmap<std::string, double>>> slow(keyed);
        fast.resize(labels.size());
        slow.resize(labels.size());
        split.add(fast, a, 1.0);
        keyed.add(slow, a, 1.0);
        for (int l = 0; l < labels.size(); ++l)
            EXPECT_EQ(fast.score(l), slow.score(l)) << "attribute '" << a << "' label " << l;
    }
}

TEST(MultiWeights, NonFiniteValuesReachEveryLabel)
{
    quark_base<std::string> labels;
    labels.find_or_insert("P");
    labels.find_or_insert("Q");
    weight_table table;
    table.set("a\tP", 2.0);
    multi_weights split;
    split.build(table, labels);
    for (double v : {HUGE_VAL, -HUGE_VAL, std::nan("")}) {
        classify::linear_multi_logistic<multi_weights> cls(split);
        cls.resize(2);
        split.add(cls, "a", v);
        split.add(cls, "unknown", 1.0);
        // Twice an infinity is still infinite, so label P is NaN only when the value itself is.
        EXPECT_EQ(std::isnan(cls.score(0)), std::isnan(2.0 * v));
        // Label Q has no weight for "a", but skipping it would leave 0 where the full product 0 *
        // v gives NaN.
        EXPECT_TRUE(std::isnan(cls.score(1)));  // 0 * v
        classify::linear_multi_logistic<multi_weights> again(split);
        again.resize(2);
        split.add(again, "a", 1.0);  // the scratch row is clean again
        EXPECT_EQ(again.score(0), 2.0);
        EXPECT_EQ(again.score(1), 0.0);
    }
}
