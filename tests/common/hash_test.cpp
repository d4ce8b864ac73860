#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/hash.h"

using namespace tavorine;

// The value cache keys texts of 1 to 7 bytes by this word with the length in
// the top byte, so it must tell apart every two texts of one length and leave
// the top bytes clear. All texts of up to 4 bytes over a small alphabet, and
// texts of 5 to 8 bytes that differ in one byte.
TEST(Hash, ShortTextWordTellsTextsOfOneLengthApart)
{
    const char alphabet[] = {'a', 'b', '\0', '\xff'};
    for (std::size_t n = 1; n <= 4; ++n) {
        std::map<std::uint64_t, std::string> seen;
        std::size_t count = 1;
        for (std::size_t i = 0; i < n; ++i)
            count *= sizeof alphabet;
        for (std::size_t code = 0; code < count; ++code) {
            std::string t;
            for (std::size_t c = code, i = 0; i < n; ++i, c /= sizeof alphabet)
                t += alphabet[c % sizeof alphabet];
            const std::uint64_t w = short_text_word(t.data(), n);
            EXPECT_EQ(w >> (8 * std::max<std::size_t>(n, 3)), 0u) << n;
            EXPECT_TRUE(seen.emplace(w, t).second) << "length " << n;
        }
    }
    for (std::size_t n = 5; n <= 8; ++n) {
        const std::string base(n, 'm');
        const std::uint64_t w = short_text_word(base.data(), n);
        if (n < 8) {
            EXPECT_EQ(w >> (8 * n), 0u);
        }
        for (std::size_t at = 0; at < n; ++at) {
            std::string other = base;
            other[at] = '\0';
            EXPECT_NE(short_text_word(other.data(), n), w) << n << " " << at;
        }
    }
}

// The names' hash: texts one byte apart at any position, of every length to
// 48 (across the 8- and 16-byte steps), texts that differ only in length or by
// a NUL byte, and texts whose words cancel a multiplier's constant, all hash
// apart, in the high half as well (the table index and the tag).
TEST(Hash, NameHashTellsNearTextsApart)
{
    std::vector<std::string> texts;
    for (std::size_t len = 0; len <= 48; ++len) {
        const std::string base(len, 'm');
        texts.push_back(base);
        texts.push_back(base + '\0');
        for (std::size_t at = 0; at < len; ++at)
            for (char c : {'n', '\0'}) {
                std::string other = base;
                other[at] = c;
                texts.push_back(other);
            }
    }
    for (std::uint64_t word : {0xe7037ed1a0b428dbull, 0x8ebc6af09c88c6e3ull})
        for (char c : {'a', 'b'}) {
            std::string t(reinterpret_cast<const char*>(&word), 8);
            texts.push_back(t + std::string(8, c));
            texts.push_back(std::string(8, c) + t);
        }
    std::sort(texts.begin(), texts.end());
    texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
    std::map<std::uint64_t, std::string> high;
    for (const std::string& t : texts)
        EXPECT_TRUE(high.emplace(hash_name(t) >> 32, t).second) << t.size();
}
