#pragma once
// Hashes for the open-addressing tables (names to identifiers, the tagger's
// model tables, the multi-class pair table) and the word loads they and the
// value cache read text with. Names are short and hashed once per token, so
// text is read a word at a time and never past its end.

#include <cstdint>
#include <cstring>
#include <string_view>

namespace tavorine {

// The bytes at p as a Word, at any alignment.
template <class Word>
inline std::uint64_t load_word(const char* p)
{
    Word w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// The 1 to 8 bytes at p as one word, read as overlapping loads inside the
// text: no byte-wise copy, which would stall the load that reads the word
// back. Texts of one length give equal words only when they are equal; only
// the low max(n, 3) bytes of the word can be set.
inline std::uint64_t short_text_word(const char* p, std::size_t n)
{
    if (n == 8)
        return load_word<std::uint64_t>(p);
    if (n >= 4)  // the shared bytes are equal in both words
        return load_word<std::uint32_t>(p) | load_word<std::uint32_t>(p + n - 4) << (8 * (n - 4));
    const auto byte = [](char c) { return static_cast<std::uint64_t>(static_cast<unsigned char>(c)); };
    return byte(p[0]) | byte(p[n / 2]) << 8 | byte(p[n - 1]) << 16;
}

// Eight bytes a step, then a final mix so that both the low bits (a table
// index) and the high bits (a tag that tells items apart) depend on every
// byte and on the length.
inline std::uint64_t hash_bytes(std::string_view s)
{
    constexpr std::uint64_t k = 0x9e3779b97f4a7c15ull;
    const char* p = s.data();
    std::size_t n = s.size();
    std::uint64_t h = n * k;
    for (; n > 8; n -= 8, p += 8) {
        h = (h ^ load_word<std::uint64_t>(p)) * k;
        h ^= h >> 32;
    }
    h = (h ^ (n > 0 ? short_text_word(p, n) : 0)) * k;
    h ^= h >> 32;
    h ^= h >> 29;
    h *= 0xbf58476d1ce4e5b9ull;
    h ^= h >> 32;
    return h;
}

// A 64-bit key (two packed identifiers) spread over the low bits.
inline std::uint64_t hash_word(std::uint64_t h)
{
    h ^= h >> 31;
    h *= 0x9e3779b97f4a7c15ull;
    h ^= h >> 29;
    return h;
}

}  // namespace tavorine
