#pragma once
// Two-way maps between items and dense identifiers 0, 1, 2, ... in order of
// first insertion. Lookups take views so that readers need no string per token.

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/hash.h"

namespace tavorine {

class quark_error : public std::out_of_range {
public:
    quark_error() : std::out_of_range("Unknown inverse mapping") {}
};

namespace detail {
// a == b for names: short ones by overlapping word compares, inline.
inline bool same_text(const std::string& a, std::string_view b)
{
    const std::size_t n = b.size();
    if (a.size() != n)
        return false;
    const char* p = a.data();
    const char* q = b.data();
    if (n > 16)
        return std::memcmp(p, q, n) == 0;
    if (n > 8)
        return load_word<std::uint64_t>(p) == load_word<std::uint64_t>(q) &&
               load_word<std::uint64_t>(p + n - 8) == load_word<std::uint64_t>(q + n - 8);
    if (n >= 4)
        return load_word<std::uint32_t>(p) == load_word<std::uint32_t>(q) &&
               load_word<std::uint32_t>(p + n - 4) == load_word<std::uint32_t>(q + n - 4);
    return n == 0 || (p[0] == q[0] && p[n / 2] == q[n / 2] && p[n - 1] == q[n - 1]);
}
}  // namespace detail

template <class Item>
class quark_base;

// Open addressing over identifiers; the strings live once, in the inverse list.
// A slot keeps the low 32 bits of the hash: they choose the slot, tell items
// apart before any string is compared, and let the table grow without
// hashing a string again. Readers that know a line's tokens in advance hash
// them first and prefetch their slots, so the cache misses of one line overlap.
template <>
class quark_base<std::string> {
public:
    quark_base() { slots_.assign(16, empty); }
    virtual ~quark_base() = default;

    static std::uint64_t hash(std::string_view item) { return hash_bytes(item); }

    int find_or_insert(std::string_view item) { return find_or_insert(item, hash(item)); }

    // `h` must be hash(item).
    int find_or_insert(std::string_view item, std::uint64_t h)
    {
        const std::uint32_t tag = static_cast<std::uint32_t>(h);
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = tag & mask;; i = (i + 1) & mask) {
            slot& s = slots_[i];
            if (s.id == -1) {
                int id = static_cast<int>(items_.size());
                items_.emplace_back(item);
                s.id = id;
                s.tag = tag;
                if (items_.size() * 2 > slots_.size())
                    grow();
                return id;
            }
            if (s.tag == tag && detail::same_text(items_[s.id], item))
                return s.id;
        }
    }

    // The identifier of an item, or -1; never inserts.
    int find(std::string_view item) const
    {
        const std::uint32_t tag = static_cast<std::uint32_t>(hash(item));
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = tag & mask;; i = (i + 1) & mask) {
            const slot& s = slots_[i];
            if (s.id == -1)
                return -1;
            if (s.tag == tag && detail::same_text(items_[s.id], item))
                return s.id;
        }
    }

    // Hints that the item of hash `h` is looked up soon.
    void prefetch_slot(std::uint64_t h) const
    {
        __builtin_prefetch(&slots_[static_cast<std::uint32_t>(h) & (slots_.size() - 1)]);
    }
    // Once its slot is cached: hints at the string that the look-up compares.
    void prefetch_item(std::uint64_t h) const
    {
        const slot& s = slots_[static_cast<std::uint32_t>(h) & (slots_.size() - 1)];
        if (s.id != -1 && s.tag == static_cast<std::uint32_t>(h))
            __builtin_prefetch(&items_[s.id]);
    }

    const std::string& to_item(int id) const
    {
        if (static_cast<unsigned>(id) >= items_.size())
            throw quark_error();
        return items_[id];
    }

    int size() const { return static_cast<int>(items_.size()); }

private:
    struct slot {
        int id;
        std::uint32_t tag;
    };
    static constexpr slot empty{-1, 0};

    void grow()
    {
        std::vector<slot> bigger(slots_.size() * 2, empty);
        const std::size_t mask = bigger.size() - 1;
        for (const slot& s : slots_) {
            if (s.id == -1)
                continue;
            std::size_t i = s.tag & mask;
            while (bigger[i].id != -1)
                i = (i + 1) & mask;
            bigger[i] = s;
        }
        slots_.swap(bigger);
    }

    std::vector<slot> slots_;
    std::vector<std::string> items_;
};

template <class First, class Second>
class quark2_base;

template <>
class quark2_base<int, int> {
public:
    using item_type = std::pair<int, int>;

    quark2_base() { slots_.assign(16, slot{}); }
    virtual ~quark2_base() = default;

    int find_or_insert(const item_type& item)
    {
        const std::uint64_t key = pack(item);
        std::size_t mask = slots_.size() - 1;
        for (std::size_t i = index(key) & mask;; i = (i + 1) & mask) {
            slot& s = slots_[i];
            if (s.id == -1) {
                const int id = static_cast<int>(items_.size());
                items_.push_back(item);
                s = slot{key, id};
                if (items_.size() * 2 > slots_.size())
                    grow();
                return id;
            }
            if (s.key == key)
                return s.id;
        }
    }

    int find(const item_type& item) const
    {
        const std::uint64_t key = pack(item);
        std::size_t mask = slots_.size() - 1;
        for (std::size_t i = index(key) & mask;; i = (i + 1) & mask) {
            const slot& s = slots_[i];
            if (s.id == -1 || s.key == key)
                return s.id;
        }
    }

    // A hint for a look-up to come: loads its slot into the cache.
    void prefetch(const item_type& item) const
    {
        __builtin_prefetch(&slots_[index(pack(item)) & (slots_.size() - 1)]);
    }

    const item_type& to_item(int id) const
    {
        if (static_cast<unsigned>(id) >= items_.size())
            throw quark_error();
        return items_[id];
    }

    int size() const { return static_cast<int>(items_.size()); }

private:
    // The key lives in the slot, so that a look-up touches one cache line.
    struct slot {
        std::uint64_t key = 0;
        int id = -1;
    };

    static std::uint64_t pack(const item_type& item)
    {
        return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(item.first)) << 32) |
               static_cast<std::uint32_t>(item.second);
    }

    static std::size_t index(std::uint64_t key) { return static_cast<std::size_t>(hash_word(key)); }

    void grow()
    {
        std::vector<slot> bigger(slots_.size() * 2, slot{});
        std::size_t mask = bigger.size() - 1;
        for (const slot& s : slots_) {
            if (s.id == -1)
                continue;
            std::size_t i = index(s.key) & mask;
            while (bigger[i].id != -1)
                i = (i + 1) & mask;
            bigger[i] = s;
        }
        slots_.swap(bigger);
    }

    std::vector<slot> slots_;
    std::vector<item_type> items_;
};

}  // namespace tavorine
