#pragma once
// Two-way maps between items and dense identifiers 0, 1, 2, ... in order of
// first insertion. Lookups take views so that readers need no string per token.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <sys/mman.h>
#include <vector>

#include "common/hash.h"

namespace tavorine {

class quark_error : public std::out_of_range {
public:
    quark_error() : std::out_of_range("Unknown inverse mapping") {}
};

namespace detail {
// The n bytes at p and q are equal: words compared inline, the last one
// overlapping, so that no call is made for the names of data.
inline bool same_bytes(const char* p, const char* q, std::size_t n)
{
    if (n > 64)
        return std::memcmp(p, q, n) == 0;
    if (n >= 8) {
        for (std::size_t i = 0; i + 8 < n; i += 8)
            if (load_word<std::uint64_t>(p + i) != load_word<std::uint64_t>(q + i))
                return false;
        return load_word<std::uint64_t>(p + n - 8) == load_word<std::uint64_t>(q + n - 8);
    }
    if (n >= 4)
        return load_word<std::uint32_t>(p) == load_word<std::uint32_t>(q) &&
               load_word<std::uint32_t>(p + n - 4) == load_word<std::uint32_t>(q + n - 4);
    return n == 0 || (p[0] == q[0] && p[n / 2] == q[n / 2] && p[n - 1] == q[n - 1]);
}
// Large tables are probed at random: huge pages spare most TLB misses.
inline void advise_huge_pages(void* p, std::size_t bytes)
{
    constexpr std::uintptr_t huge = std::uintptr_t(1) << 21;
    const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(p) + huge - 1) & ~(huge - 1);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(p) + bytes) & ~(huge - 1);
    if (end > begin)
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}
}  // namespace detail

// Names and their identifiers, for the trainer's data sets. The names live
// one after the other in large blocks, each after a header of its length,
// its identifier and its hash. A slot of the open-addressing table is one
// word: where the name lives and 24 high bits of its hash. A look-up
// compares those bits, then the length, then the bytes, and touches only the
// slot and the name, both of which readers fetch ahead. A table grows by one
// pass over its blocks, without hashing a name again, and another quark takes
// a name with its hash (hash_of), without hashing it either.
//
// Names are spread by other bits of their hash over shards, each with a table
// and blocks of its own, so that several threads can add names at once, one
// thread to a shard (place_in_shard), and identifiers be given afterwards in
// the order a serial reader would give them (add_identifiers, name_at).
class name_quark {
public:
    static constexpr int shards = 32;

    name_quark() : shards_(shards) {}

    static std::uint64_t hash(std::string_view item) { return hash_bytes(item); }
    static int shard_of(std::uint64_t h) { return static_cast<int>((h >> 32) & (shards - 1)); }

    int find_or_insert(std::string_view item) { return find_or_insert(item, hash(item)); }

    // `h` must be hash(item).
    int find_or_insert(std::string_view item, std::uint64_t h)
    {
        bool added;
        const std::uint64_t place = place_in_shard(item, h, added);
        if (added) {
            const int id = static_cast<int>(starts_.size());
            starts_.push_back(place);
            name_entry(place, id);
            return id;
        }
        return id_at(place);
    }

    // The identifier of an item, or -1; never inserts.
    int find(std::string_view item) const { return find(item, hash(item)); }
    int find(std::string_view item, std::uint64_t h) const
    {
        const shard& sh = shards_[static_cast<std::size_t>(shard_of(h))];
        const std::uint64_t check = h & check_mask;
        const std::size_t mask = sh.slots.size() - 1;
        for (std::size_t i = h & mask;; i = (i + 1) & mask) {
            const std::uint64_t s = sh.slots[i];
            if (s == 0)
                return -1;
            if ((s & check_mask) == check) {
                const char* e = sh.entry(s & at_mask);
                if (holds(e, item))
                    return static_cast<int>(load_word<std::uint32_t>(e + 4));
            }
        }
    }

    // Hints that the item of hash `h` is looked up soon.
    void prefetch_slot(std::uint64_t h) const
    {
        const shard& sh = shards_[static_cast<std::size_t>(shard_of(h))];
        __builtin_prefetch(&sh.slots[h & (sh.slots.size() - 1)]);
    }
    // Once its slot is cached: hints at the name that the look-up compares.
    void prefetch_item(std::uint64_t h) const
    {
        const shard& sh = shards_[static_cast<std::size_t>(shard_of(h))];
        const std::uint64_t s = sh.slots[h & (sh.slots.size() - 1)];
        if (s != 0 && (s & check_mask) == (h & check_mask))
            __builtin_prefetch(sh.entry(s & at_mask));
    }

    std::string_view to_item(int id) const
    {
        if (static_cast<unsigned>(id) >= starts_.size())
            throw quark_error();
        const char* e = entry(starts_[static_cast<std::size_t>(id)]);
        return std::string_view(e + header, load_word<std::uint32_t>(e));
    }

    // hash(to_item(id)), kept from the insertion.
    std::uint64_t hash_of(int id) const
    {
        return load_word<std::uint64_t>(entry(starts_[static_cast<std::size_t>(id)]) + 8);
    }

    int size() const { return static_cast<int>(starts_.size()); }

    // Where the item lives, in shard shard_of(h), which only this thread
    // changes meanwhile; a new item is added without an identifier (`added`).
    std::uint64_t place_in_shard(std::string_view item, std::uint64_t h, bool& added)
    {
        const int number = shard_of(h);
        shard& sh = shards_[static_cast<std::size_t>(number)];
        const std::uint64_t check = h & check_mask;
        const std::size_t mask = sh.slots.size() - 1;
        for (std::size_t i = h & mask;; i = (i + 1) & mask) {
            const std::uint64_t s = sh.slots[i];
            if (s == 0) {
                const std::uint64_t at = sh.append(item, h);
                sh.slots[i] = check | at;
                if (++sh.count * 2 > sh.slots.size())
                    sh.grow();
                added = true;
                return static_cast<std::uint64_t>(number) << 40 | at;
            }
            if ((s & check_mask) == check && holds(sh.entry(s & at_mask), item)) {
                added = false;
                return static_cast<std::uint64_t>(number) << 40 | (s & at_mask);
            }
        }
    }
    // The identifier of the item at a place, -1 while it has none.
    int id_at(std::uint64_t place) const { return static_cast<int>(load_word<std::uint32_t>(entry(place) + 4)); }
    // Makes room for n more identifiers, each to be given by name_at before
    // any other use; name_at may run on several threads, one per identifier.
    void add_identifiers(std::size_t n) { starts_.resize(starts_.size() + n); }
    void name_at(std::uint64_t place, int id)
    {
        starts_[static_cast<std::size_t>(id)] = place;
        name_entry(place, id);
    }

private:
    // A slot: the high 24 bits of the hash over the place of the name in its
    // shard, 0 when empty: a block number over the offset in the block, plus 1.
    static constexpr std::uint64_t check_mask = ~std::uint64_t(0) << 40;
    static constexpr std::uint64_t at_mask = ~check_mask;
    static constexpr int offset_bits = 23;
    static constexpr std::size_t largest_block = std::size_t(1) << offset_bits;
    static constexpr std::size_t header = 16;  // length and identifier (32 bits each), hash (64)

    static bool holds(const char* e, std::string_view item)
    {
        return load_word<std::uint32_t>(e) == item.size() && detail::same_bytes(e + header, item.data(), item.size());
    }

    struct shard {
        std::vector<std::uint64_t> slots = std::vector<std::uint64_t>(16, 0);
        std::vector<std::vector<char>> blocks;
        std::size_t count = 0;

        const char* entry(std::uint64_t at) const
        {
            return blocks[static_cast<std::size_t>((at - 1) >> offset_bits)].data() + ((at - 1) & (largest_block - 1));
        }
        char* entry(std::uint64_t at)
        {
            return blocks[static_cast<std::size_t>((at - 1) >> offset_bits)].data() + ((at - 1) & (largest_block - 1));
        }

        // The name after its header, which has no identifier yet.
        std::uint64_t append(std::string_view item, std::uint64_t h)
        {
            const std::size_t need = header + item.size();
            if (blocks.empty() || blocks.back().capacity() - blocks.back().size() < need) {
                // Blocks double up to the largest; a longer name has a block of its own.
                std::size_t bytes = blocks.empty() ? 512 : std::min(blocks.back().capacity() * 2, largest_block);
                if (need > bytes) {
                    if (item.size() > 0xfffffffeu)
                        throw std::length_error("a name longer than 4 GB");
                    bytes = need;
                }
                if ((blocks.size() + 1) >> (40 - offset_bits))
                    throw std::length_error("too many names");
                blocks.emplace_back();
                blocks.back().reserve(bytes);
                detail::advise_huge_pages(blocks.back().data(), bytes);
            }
            std::vector<char>& b = blocks.back();
            const std::uint64_t at = ((static_cast<std::uint64_t>(blocks.size() - 1) << offset_bits) | b.size()) + 1;
            char head[header];
            const std::uint32_t n = static_cast<std::uint32_t>(item.size());
            const std::uint32_t none = 0xffffffffu;
            std::memcpy(head, &n, 4);
            std::memcpy(head + 4, &none, 4);
            std::memcpy(head + 8, &h, 8);
            b.insert(b.end(), head, head + header);
            b.insert(b.end(), item.begin(), item.end());
            return at;
        }

        // The names of every block placed again in a table twice as large.
        void grow()
        {
            std::vector<std::uint64_t> bigger;
            bigger.reserve(slots.size() * 2);
            detail::advise_huge_pages(bigger.data(), bigger.capacity() * sizeof(std::uint64_t));
            bigger.assign(slots.size() * 2, 0);
            const std::size_t mask = bigger.size() - 1;
            for (std::size_t k = 0; k < blocks.size(); ++k) {
                const char* const base = blocks[k].data();
                for (std::size_t off = 0; off < blocks[k].size();) {
                    const std::uint64_t h = load_word<std::uint64_t>(base + off + 8);
                    std::size_t i = h & mask;
                    while (bigger[i] != 0)
                        i = (i + 1) & mask;
                    bigger[i] = (h & check_mask) | ((static_cast<std::uint64_t>(k) << offset_bits | off) + 1);
                    off += header + load_word<std::uint32_t>(base + off);
                }
            }
            slots.swap(bigger);
        }
    };

    const char* entry(std::uint64_t place) const
    {
        return shards_[static_cast<std::size_t>(place >> 40)].entry(place & at_mask);
    }
    void name_entry(std::uint64_t place, int id)
    {
        const std::uint32_t i = static_cast<std::uint32_t>(id);
        std::memcpy(shards_[static_cast<std::size_t>(place >> 40)].entry(place & at_mask) + 4, &i, 4);
    }

    std::vector<shard> shards_;
    std::vector<std::uint64_t> starts_;  // per identifier: the shard over the place of its name
};

template <class Item>
class quark_base;

// The same map handing out std::string references, for code that keeps
// names as strings (the tagger's labels); the names are held twice.
template <>
class quark_base<std::string> {
public:
    virtual ~quark_base() = default;

    static std::uint64_t hash(std::string_view item) { return name_quark::hash(item); }

    int find_or_insert(std::string_view item) { return find_or_insert(item, hash(item)); }
    int find_or_insert(std::string_view item, std::uint64_t h)
    {
        const int id = names_.find_or_insert(item, h);
        if (static_cast<std::size_t>(id) == items_.size())
            items_.emplace_back(item);
        return id;
    }
    int find(std::string_view item) const { return names_.find(item); }
    void prefetch_slot(std::uint64_t h) const { names_.prefetch_slot(h); }
    void prefetch_item(std::uint64_t h) const { names_.prefetch_item(h); }

    const std::string& to_item(int id) const
    {
        if (static_cast<unsigned>(id) >= items_.size())
            throw quark_error();
        return items_[static_cast<std::size_t>(id)];
    }

    int size() const { return names_.size(); }

private:
    name_quark names_;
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
