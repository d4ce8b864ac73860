#pragma once
// Two-way maps between items and dense identifiers 0, 1, 2, ... in order of
// first insertion. Lookups take views so that readers need no string per token.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <sys/mman.h>
#include <vector>

#include "common/hash.h"
#include "common/page_buffer.h"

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
// one after the other in an arena, each after a header of its length, its
// identifier and its hash. A slot of the open-addressing table is one word:
// where the name lives and 28 high bits of its hash, whose leading bits are
// also the slot's index. A look-up compares those bits, then the length, then
// the bytes, and touches only the slot and the name, both of which readers
// fetch ahead. Since slots lie in the order of their high bits, a table grows
// by one pass over its slots in order, writing the larger table in order too,
// and never reads a name; another quark takes a name with its hash (hash_of),
// without hashing it again.
//
// Names are spread by other bits of their hash over shards, each with a table
// and an arena of its own, so that several threads can add names at once, one
// thread to a shard (place_in_shard), and identifiers be given afterwards in
// the order a serial reader would give them (add_identifiers, name_at).
// Places are offsets, which stay valid when an arena moves as it grows.
class name_quark {
public:
    static constexpr int shards = 32;

    name_quark() : shards_(shards) {}

    static std::uint64_t hash(std::string_view item) { return hash_bytes(item); }
    static int shard_of(std::uint64_t h) { return static_cast<int>((h >> 31) & (shards - 1)); }

    int find_or_insert(std::string_view item) { return find_or_insert(item, hash(item)); }

    // `h` must be hash(item).
    int find_or_insert(std::string_view item, std::uint64_t h)
    {
        const std::size_t number = static_cast<std::size_t>(shard_of(h));
        shard& sh = shards_[number];
        const std::uint64_t check = h & check_mask;
        for (std::size_t i = sh.index(h);; i = (i + 1) & sh.mask) {
            const std::uint64_t s = sh.slots()[i];
            if (s == 0)
                return insert(number, i, item, h);
            if ((s & check_mask) == check) {
                const char* e = sh.entry(s & at_mask);
                if (holds(e, item))
                    return static_cast<int>(load_word<std::uint32_t>(e + 4));
            }
        }
    }

    // The identifier of an item, or -1; never inserts.
    int find(std::string_view item) const { return find(item, hash(item)); }
    int find(std::string_view item, std::uint64_t h) const
    {
        const shard& sh = shards_[static_cast<std::size_t>(shard_of(h))];
        const std::uint64_t check = h & check_mask;
        for (std::size_t i = sh.index(h);; i = (i + 1) & sh.mask) {
            const std::uint64_t s = sh.slots()[i];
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
        __builtin_prefetch(&sh.slots()[sh.index(h)]);
    }
    // Once its slot is cached: hints at the name that the look-up compares.
    void prefetch_item(std::uint64_t h) const
    {
        const shard& sh = shards_[static_cast<std::size_t>(shard_of(h))];
        const std::uint64_t s = sh.slots()[sh.index(h)];
        if (s != 0 && (s & check_mask) == (h & check_mask))
            __builtin_prefetch(sh.entry(s & at_mask));
    }

    std::string_view to_item(int id) const
    {
        if (static_cast<unsigned>(id) >= ids_)
            throw quark_error();
        const char* e = entry(start(static_cast<std::size_t>(id)));
        return std::string_view(e + header, load_word<std::uint32_t>(e));
    }

    // hash(to_item(id)), kept from the insertion.
    std::uint64_t hash_of(int id) const
    {
        return load_word<std::uint64_t>(entry(start(static_cast<std::size_t>(id))) + 8);
    }

    int size() const { return static_cast<int>(ids_); }

    // Where the item lives, in shard shard_of(h), which only this thread
    // changes meanwhile; a new item is added without an identifier (`added`).
    std::uint64_t place_in_shard(std::string_view item, std::uint64_t h, bool& added)
    {
        const std::size_t number = static_cast<std::size_t>(shard_of(h));
        shard& sh = shards_[number];
        const std::uint64_t check = h & check_mask;
        for (std::size_t i = sh.index(h);; i = (i + 1) & sh.mask) {
            const std::uint64_t s = sh.slots()[i];
            if (s == 0) {
                added = true;
                return number << 40 | sh.add(i, item, h);
            }
            if ((s & check_mask) == check && holds(sh.entry(s & at_mask), item)) {
                added = false;
                return number << 40 | (s & at_mask);
            }
        }
    }
    // The identifier of the item at a place, -1 while it has none.
    int id_at(std::uint64_t place) const { return static_cast<int>(load_word<std::uint32_t>(entry(place) + 4)); }
    // Makes room for n more identifiers, each to be given by name_at before
    // any other use; name_at may run on several threads, one per identifier.
    void add_identifiers(std::size_t n)
    {
        make_starts(ids_ + n);
        ids_ += n;
    }
    void name_at(std::uint64_t place, int id)
    {
        start(static_cast<std::size_t>(id)) = place;
        name_entry(place, id);
    }

private:
    // A slot: the high 28 bits of the hash over the place of the name in its
    // shard's arena, 0 when empty: the offset of its header plus 1.
    static constexpr int place_bits = 36;
    static constexpr std::uint64_t check_mask = ~std::uint64_t(0) << place_bits;
    static constexpr std::uint64_t at_mask = ~check_mask;
    static constexpr std::size_t header = 16;  // length and identifier (32 bits each), hash (64)

    static bool holds(const char* e, std::string_view item)
    {
        return load_word<std::uint32_t>(e) == item.size() && detail::same_bytes(e + header, item.data(), item.size());
    }

    struct alignas(64) shard {
        page_buffer slot_bytes = page_buffer(16 * sizeof(std::uint64_t), true);
        std::size_t mask = 15;
        int shift = 60;  // 64 - log2 of the number of slots
        page_buffer arena;
        std::size_t used = 0;
        std::size_t count = 0;

        std::uint64_t* slots() const { return reinterpret_cast<std::uint64_t*>(slot_bytes.data()); }
        std::size_t index(std::uint64_t h) const { return static_cast<std::size_t>(h >> shift); }
        const char* entry(std::uint64_t at) const { return arena.data() + (at - 1); }
        char* entry(std::uint64_t at) { return arena.data() + (at - 1); }

        // The name after its header, which has no identifier yet, in empty
        // slot i; returns its place in the shard.
        std::uint64_t add(std::size_t i, std::string_view item, std::uint64_t h)
        {
            const std::size_t need = header + item.size();
            if (item.size() > 0xfffffffeu)
                throw std::length_error("a name longer than 4 GB");
            if (arena.capacity() - used < need) {
                std::size_t bytes = std::max<std::size_t>(arena.capacity() * 2, 1024);
                while (bytes - used < need)
                    bytes *= 2;
                if (bytes >= at_mask)
                    throw std::length_error("too many names");
                arena.reserve(bytes);
            }
            const std::uint64_t at = used + 1;
            char* e = arena.data() + used;
            const std::uint32_t n = static_cast<std::uint32_t>(item.size());
            const std::uint32_t none = 0xffffffffu;
            std::memcpy(e, &n, 4);
            std::memcpy(e + 4, &none, 4);
            std::memcpy(e + 8, &h, 8);
            std::memcpy(e + header, item.data(), item.size());
            used += need;
            slots()[i] = (h & check_mask) | at;
            if (++count * 2 > mask + 1)
                grow();
            return at;
        }

        // The slots in order, into a table twice as large, where their
        // indices have one more bit of the hash.
        void grow()
        {
            if (shift == place_bits)
                throw std::length_error("too many names");
            const std::size_t size = (mask + 1) * 2;
            page_buffer bytes(size * sizeof(std::uint64_t), true);
            std::uint64_t* const bigger = reinterpret_cast<std::uint64_t*>(bytes.data());
            const int s = shift - 1;
            const std::uint64_t* const old = slots();
            for (std::size_t k = 0; k <= mask; ++k) {
                const std::uint64_t slot = old[k];
                if (slot == 0)
                    continue;
                std::size_t i = static_cast<std::size_t>(slot >> s);
                while (bigger[i] != 0)
                    i = (i + 1) & (size - 1);
                bigger[i] = slot;
            }
            slot_bytes = std::move(bytes);
            mask = size - 1;
            shift = s;
        }
    };

    // A new name in empty slot i of shard `number`, with the next identifier.
    [[gnu::noinline]] int insert(std::size_t number, std::size_t i, std::string_view item, std::uint64_t h)
    {
        const std::uint64_t place = number << 40 | shards_[number].add(i, item, h);
        const int id = static_cast<int>(ids_);
        make_starts(ids_ + 1);
        start(ids_++) = place;
        name_entry(place, id);
        return id;
    }

    const char* entry(std::uint64_t place) const
    {
        return shards_[static_cast<std::size_t>(place >> 40)].entry(place & at_mask);
    }
    void name_entry(std::uint64_t place, int id)
    {
        const std::uint32_t i = static_cast<std::uint32_t>(id);
        std::memcpy(shards_[static_cast<std::size_t>(place >> 40)].entry(place & at_mask) + 4, &i, 4);
    }

    std::uint64_t& start(std::size_t id) { return reinterpret_cast<std::uint64_t*>(starts_.data())[id]; }
    std::uint64_t start(std::size_t id) const { return reinterpret_cast<const std::uint64_t*>(starts_.data())[id]; }
    // Room for n identifiers in all.
    void make_starts(std::size_t n)
    {
        if (n * sizeof(std::uint64_t) > starts_.capacity())
            starts_.reserve(std::max(n, std::size_t(64)) * 2 * sizeof(std::uint64_t));
    }

    std::vector<shard> shards_;
    page_buffer starts_;  // per identifier: the shard over the place of its name
    std::size_t ids_ = 0;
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
