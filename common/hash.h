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

namespace detail {
// The high and low words of the 128-bit product, folded: every bit of both
// factors reaches most bits of the result.
inline std::uint64_t fold_multiply(std::uint64_t a, std::uint64_t b)
{
    const unsigned __int128 r = static_cast<unsigned __int128>(a) * b;
    return static_cast<std::uint64_t>(r) ^ static_cast<std::uint64_t>(r >> 64);
}
// Sixteen bytes into the state. The terms beside the product keep a or b
// when the other word makes it 0.
inline std::uint64_t mix_block(std::uint64_t h, std::uint64_t a, std::uint64_t b)
{
    return fold_multiply(a ^ 0xe7037ed1a0b428dbull, b ^ 0x8ebc6af09c88c6e3ull) + (h ^ a) * 0x9e3779b97f4a7c15ull + b;
}
}  // namespace detail

// The hash of a data set's names, sixteen bytes a step with two multiplies
// side by side: a name of up to 8 bytes costs one multiply, one of up to 16
// two in a chain, where the hash above takes five. The high bits (the table
// index and the tag that tells names apart) depend on every byte and on the
// length.
inline std::uint64_t hash_name(std::string_view s)
{
    const char* p = s.data();
    std::size_t n = s.size();
    std::uint64_t h = n;
    std::uint64_t a = 0, b = 0;
    if (n > 16) {
        for (; n > 16; n -= 16, p += 16)
            h = detail::mix_block(h, load_word<std::uint64_t>(p), load_word<std::uint64_t>(p + 8));
        a = load_word<std::uint64_t>(p + n - 16);
        b = load_word<std::uint64_t>(p + n - 8);
    } else if (n > 8) {
        a = load_word<std::uint64_t>(p);
        b = load_word<std::uint64_t>(p + n - 8);
    } else {
        // One multiply: the word and the length tell the name.
        return detail::fold_multiply((n > 0 ? short_text_word(p, n) : 0) ^ 0xe7037ed1a0b428dbull,
                                     n ^ 0x589965cc75374cc3ull);
    }
    h = detail::mix_block(h, a, b);
    return detail::fold_multiply(h ^ 0xa0761d6478bd642full, s.size() ^ 0x589965cc75374cc3ull);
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
