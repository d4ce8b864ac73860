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
// Copies the n bytes at q to p as copies of fixed size, the last ones
// overlapping, for the same reason: a name is added without a call.
inline void copy_bytes(char* p, const char* q, std::size_t n)
{
    const auto copy = [](char* to, const char* from, auto word) {
        std::memcpy(&word, from, sizeof word);
        std::memcpy(to, &word, sizeof word);
    };
    struct block {
        std::uint64_t w[2];
    };
    if (n > 64) {
        std::memcpy(p, q, n);
    } else if (n >= 32) {
        copy(p, q, block{});
        copy(p + 16, q + 16, block{});
        copy(p + n - 32, q + n - 32, block{});
        copy(p + n - 16, q + n - 16, block{});
    } else if (n >= 16) {
        copy(p, q, block{});
        copy(p + n - 16, q + n - 16, block{});
    } else if (n >= 8) {
        copy(p, q, std::uint64_t{});
        copy(p + n - 8, q + n - 8, std::uint64_t{});
    } else if (n >= 4) {
        copy(p, q, std::uint32_t{});
        copy(p + n - 4, q + n - 4, std::uint32_t{});
    } else if (n > 0) {
        p[0] = q[0];
        p[n / 2] = q[n / 2];
        p[n - 1] = q[n - 1];
    }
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
// Room for n items in an empty vector that is filled once, on huge pages
// where the system gives them: a large run then takes few page faults.
template <class T>
void reserve_on_huge_pages(std::vector<T>& v, std::size_t n)
{
    v.reserve(n);
    advise_huge_pages(v.data(), n * sizeof(T));
}
}  // namespace detail

// Names and their identifiers, for the trainer's data sets. The names live
// one after the other in an arena, each after a header of its length and its
// identifier (no hash: a name is hashed again faster than a kept hash would
// cost in room and fresh pages). Names of up to in_slot bytes are found by a table
// of their own whose slot holds the name's bytes, its length, high bits of
// its hash and its identifier, so that a look-up reads one cache line and
// never the arena. A slot of the other names' table is one word: where the
// name lives and 28 high bits of its hash; a look-up compares those bits,
// then the length, then the bytes, and touches only the slot and the name,
// both of which readers fetch ahead. In both tables the leading bits of the
// hash are the slot's index, so slots lie in the order of those bits and a
// table grows by one pass over its slots in order, writing the larger table
// in order too, and never reads a name.
//
// Names are spread by other bits of their hash over shards, each with its
// tables and an arena of its own, so that several threads can add names at
// once, one thread to a shard (place_in_shard), and identifiers be given
// afterwards in the order a serial reader would give them (add_identifiers,
// name_at). Places are offsets, which stay valid when an arena moves as it
// grows.
class name_quark {
public:
    static constexpr int shards = 32;
    // The longest names whose bytes their slot holds.
    static constexpr std::size_t in_slot = 16;

    name_quark() : shards_(shards) {}

    static std::uint64_t hash(std::string_view item) { return hash_name(item); }
    static int shard_of(std::uint64_t h) { return static_cast<int>((h >> 31) & (shards - 1)); }

    int find_or_insert(std::string_view item) { return find_or_insert(item, hash(item)); }

    // `h` must be hash(item).
    int find_or_insert(std::string_view item, std::uint64_t h)
    {
        if (dropped_) [[unlikely]]
            build_index();
        const std::size_t number = static_cast<std::size_t>(shard_of(h));
        shard& sh = shards_[number];
        if (item.size() <= in_slot) {
            const short_slot key = short_key(item, h);
            for (std::size_t i = sh.shorts.index(h);; i = (i + 1) & sh.shorts.mask) {
                const short_slot& s = sh.short_slots()[i];
                if (same_key(s, key))
                    return static_cast<int>(s.id);
                if (s.check == 0)
                    return insert(number, i, item, h);
            }
        }
        const std::uint64_t check = h & check_mask;
        for (std::size_t i = sh.longs.index(h);; i = (i + 1) & sh.longs.mask) {
            const std::uint64_t s = sh.long_slots()[i];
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
        if (dropped_) [[unlikely]]
            return find_without_index(item);
        const shard& sh = shards_[static_cast<std::size_t>(shard_of(h))];
        if (item.size() <= in_slot) {
            const short_slot* s = sh.find_short(short_key(item, h), h);
            return s ? static_cast<int>(s->id) : -1;
        }
        const std::uint64_t s = sh.find_long(item, h);
        return s ? static_cast<int>(load_word<std::uint32_t>(sh.entry(s & at_mask) + 4)) : -1;
    }

    // Hints that `item` of hash `h` is looked up soon. Inlined always: a
    // call would be dropped, since it has no effect that the compiler sees.
    [[gnu::always_inline]] void prefetch_slot(std::string_view item, std::uint64_t h) const
    {
        const shard& sh = shards_[static_cast<std::size_t>(shard_of(h))];
        if (item.size() <= in_slot)
            __builtin_prefetch(&sh.short_slots()[sh.shorts.index(h)]);
        else
            __builtin_prefetch(&sh.long_slots()[sh.longs.index(h)]);
    }
    // Once its slot is cached: hints at the name that the look-up compares
    // (both ends, which often lie in two cache lines); short names have none.
    // A name pushed a few slots on from its own is found too: the slots
    // after it mostly share its cache line.
    [[gnu::always_inline]] void prefetch_item(std::string_view item, std::uint64_t h) const
    {
        if (item.size() <= in_slot)
            return;
        const shard& sh = shards_[static_cast<std::size_t>(shard_of(h))];
        const std::uint64_t check = h & check_mask;
        std::size_t i = sh.longs.index(h);
        for (int k = 0; k < 4; ++k, i = (i + 1) & sh.longs.mask) {
            const std::uint64_t s = sh.long_slots()[i];
            if (s == 0)
                return;
            if ((s & check_mask) == check) {
                const char* e = sh.entry(s & at_mask);
                __builtin_prefetch(e);
                __builtin_prefetch(e + header + item.size() - 1);
                return;
            }
        }
    }

    std::string_view to_item(int id) const
    {
        if (static_cast<unsigned>(id) >= ids_)
            throw quark_error();
        const char* e = entry(start(static_cast<std::size_t>(id)));
        return std::string_view(e + header, load_word<std::uint32_t>(e));
    }

    std::uint64_t hash_of(int id) const { return hash(to_item(id)); }

    int size() const { return static_cast<int>(ids_); }

    // Where the item lives, in shard shard_of(h), which only this thread
    // changes meanwhile; a new item is added without an identifier (`added`).
    std::uint64_t place_in_shard(std::string_view item, std::uint64_t h, bool& added)
    {
        const std::size_t number = static_cast<std::size_t>(shard_of(h));
        shard& sh = shards_[number];
        if (item.size() <= in_slot) {
            const short_slot key = short_key(item, h);
            for (std::size_t i = sh.shorts.index(h);; i = (i + 1) & sh.shorts.mask) {
                const short_slot& s = sh.short_slots()[i];
                if (same_key(s, key)) {
                    added = false;
                    return number << 40 | s.at;
                }
                if (s.check == 0) {
                    added = true;
                    return number << 40 | sh.add(i, item, h, no_id);
                }
            }
        }
        const std::uint64_t check = h & check_mask;
        for (std::size_t i = sh.longs.index(h);; i = (i + 1) & sh.longs.mask) {
            const std::uint64_t s = sh.long_slots()[i];
            if (s == 0) {
                added = true;
                return number << 40 | sh.add(i, item, h, no_id);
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

    // Frees the look-up tables and the room to grow once no name is looked
    // up any more (a trainer's data set once read): the names and their
    // identifiers stay. An insertion builds the tables again first, and so
    // must build_index() before threads look up or place names.
    void drop_index()
    {
        for (shard& sh : shards_) {
            sh.shorts = {};
            sh.longs = {};
            sh.arena.shrink(sh.used);
        }
        starts_.shrink(ids_ * sizeof(std::uint64_t));
        dropped_ = true;
    }
    void build_index()
    {
        if (!dropped_)
            return;
        for (shard& sh : shards_)
            sh.index_again();
        dropped_ = false;
    }

private:
    // A long name's slot: the high 28 bits of the hash over the place of the
    // name in its shard's arena, 0 when empty: the offset of its header plus 1.
    static constexpr int place_bits = 36;
    static constexpr std::uint64_t check_mask = ~std::uint64_t(0) << place_bits;
    static constexpr std::uint64_t at_mask = ~check_mask;
    static constexpr std::size_t header = 8;  // length and identifier, 32 bits each
    static constexpr std::uint32_t no_id = 0xffffffffu;
    static constexpr std::size_t write_ahead = 512;

    // A short name's slot, half a cache line: its bytes as two words (for 9
    // to 16 bytes the first eight and the last eight, which overlap; for up
    // to 8 short_text_word's and 0, the empty name's both 0), the high 27
    // bits of the hash over the length plus 1 (check, 0 when empty), the
    // identifier and the place of the name. Readers compare the words and
    // check only, so that threads giving other names their identifiers
    // (name_at) write nothing they read.
    struct alignas(32) short_slot {
        std::uint64_t word[2];
        std::uint32_t check;
        std::uint32_t id;
        std::uint64_t at;
    };
    static constexpr std::uint64_t short_check_mask = ~std::uint64_t(0) << 37;
    // The slot a look-up of `item` compares with (identifier and place unset).
    static short_slot short_key(std::string_view item, std::uint64_t h)
    {
        const char* p = item.data();
        const std::size_t n = item.size();
        short_slot key{{0, 0}, static_cast<std::uint32_t>((h & short_check_mask) >> 32) | static_cast<std::uint32_t>(n + 1), 0, 0};
        if (n > 8) {
            key.word[0] = load_word<std::uint64_t>(p);
            key.word[1] = load_word<std::uint64_t>(p + n - 8);
        } else if (n > 0) {
            key.word[0] = short_text_word(p, n);
        }
        return key;
    }
    static bool same_key(const short_slot& s, const short_slot& key)
    {
        return s.word[0] == key.word[0] && s.word[1] == key.word[1] && s.check == key.check;
    }

    static bool holds(const char* e, std::string_view item)
    {
        return load_word<std::uint32_t>(e) == item.size() && detail::same_bytes(e + header, item.data(), item.size());
    }

    // An open-addressing table of slots of type Slot, indexed by the high
    // bits of the hash, at most half full.
    template <class Slot, int lowest_shift>
    struct slot_table {
        page_buffer bytes = page_buffer(16 * sizeof(Slot), true);
        std::size_t mask = 15;
        int shift = 60;  // 64 - log2 of the number of slots
        std::size_t count = 0;

        Slot* slots() const { return reinterpret_cast<Slot*>(bytes.data()); }
        std::size_t index(std::uint64_t h) const { return static_cast<std::size_t>(h >> shift); }

        // One more slot taken: the slots in order, into a table twice as
        // large, where their indices have one more bit of the hash (which
        // `high` gives of a slot).
        template <class High>
        void taken(High high)
        {
            if (++count * 2 <= mask + 1)
                return;
            if (shift == lowest_shift)
                throw std::length_error("too many names");
            const std::size_t size = (mask + 1) * 2;
            page_buffer grown(size * sizeof(Slot), true);
            Slot* const bigger = reinterpret_cast<Slot*>(grown.data());
            const int s = shift - 1;
            const Slot* const old = slots();
            for (std::size_t k = 0; k <= mask; ++k) {
                if (empty(old[k]))
                    continue;
                std::size_t i = static_cast<std::size_t>(high(old[k]) >> s);
                while (!empty(bigger[i]))
                    i = (i + 1) & (size - 1);
                bigger[i] = old[k];
            }
            bytes = std::move(grown);
            mask = size - 1;
            shift = s;
        }
        static bool empty(std::uint64_t s) { return s == 0; }
        static bool empty(const short_slot& s) { return s.check == 0; }
    };

    struct alignas(64) shard {
        slot_table<short_slot, 37> shorts;
        slot_table<std::uint64_t, place_bits> longs;
        page_buffer arena;
        std::size_t used = 0;

        short_slot* short_slots() const { return shorts.slots(); }
        std::uint64_t* long_slots() const { return longs.slots(); }
        const char* entry(std::uint64_t at) const { return arena.data() + (at - 1); }
        char* entry(std::uint64_t at) { return arena.data() + (at - 1); }

        const short_slot* find_short(const short_slot& key, std::uint64_t h) const
        {
            for (std::size_t i = shorts.index(h);; i = (i + 1) & shorts.mask) {
                const short_slot& s = short_slots()[i];
                if (same_key(s, key))
                    return &s;
                if (s.check == 0)
                    return nullptr;
            }
        }
        // The slot of a long name, 0 when it has none.
        std::uint64_t find_long(std::string_view item, std::uint64_t h) const
        {
            const std::uint64_t check = h & check_mask;
            for (std::size_t i = longs.index(h);; i = (i + 1) & longs.mask) {
                const std::uint64_t s = long_slots()[i];
                if (s == 0 || ((s & check_mask) == check && holds(entry(s & at_mask), item)))
                    return s;
            }
        }

        // The name after its header, with identifier `id`, in empty slot i
        // of the table of its length; returns its place in the shard.
        std::uint64_t add(std::size_t i, std::string_view item, std::uint64_t h, std::uint32_t id)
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
            // The arena is written in order: lines a few names on are asked
            // for ahead, so that the stores of new names do not wait for them.
            if (arena.capacity() - used > write_ahead)
                __builtin_prefetch(e + write_ahead, 1);
            const std::uint32_t n = static_cast<std::uint32_t>(item.size());
            std::memcpy(e, &n, 4);
            std::memcpy(e + 4, &id, 4);
            detail::copy_bytes(e + header, item.data(), item.size());
            used += need;
            fill_slot(i, item, h, id, at);
            return at;
        }

        // Empty slot i of the table of the name's length takes the name at `at`.
        void fill_slot(std::size_t i, std::string_view item, std::uint64_t h, std::uint32_t id, std::uint64_t at)
        {
            if (item.size() <= in_slot) {
                short_slot s = short_key(item, h);
                s.id = id;
                s.at = at;
                short_slots()[i] = s;
                shorts.taken([](const short_slot& t) { return static_cast<std::uint64_t>(t.check) << 32; });
            } else {
                long_slots()[i] = (h & check_mask) | at;
                longs.taken([](std::uint64_t t) { return t; });
            }
        }

        // The tables again, from the names in the arena in order.
        void index_again()
        {
            shorts = {};
            longs = {};
            for (std::size_t off = 0; off < used;) {
                const char* e = arena.data() + off;
                const std::string_view item(e + header, load_word<std::uint32_t>(e));
                const std::uint64_t h = hash(item);
                std::size_t i;
                if (item.size() <= in_slot)
                    for (i = shorts.index(h); short_slots()[i].check != 0; i = (i + 1) & shorts.mask) {
                    }
                else
                    for (i = longs.index(h); long_slots()[i] != 0; i = (i + 1) & longs.mask) {
                    }
                fill_slot(i, item, h, load_word<std::uint32_t>(e + 4), off + 1);
                off += header + item.size();
            }
        }

        // The identifier of the name at `at`, in its header and, for a short
        // name, in its slot.
        void name(std::uint64_t at, std::uint32_t id)
        {
            char* e = entry(at);
            std::memcpy(e + 4, &id, 4);
            const std::size_t n = load_word<std::uint32_t>(e);
            if (n > in_slot)
                return;
            const std::string_view item(e + header, n);
            const std::uint64_t h = hash(item);
            const short_slot key = short_key(item, h);
            for (std::size_t i = shorts.index(h);; i = (i + 1) & shorts.mask) {
                short_slot& s = short_slots()[i];
                if (same_key(s, key)) {
                    s.id = id;
                    return;
                }
            }
        }
    };

    // A new name in empty slot i of its table in shard `number`, with the
    // next identifier.
    [[gnu::noinline]] int insert(std::size_t number, std::size_t i, std::string_view item, std::uint64_t h)
    {
        const int id = static_cast<int>(ids_);
        const std::uint64_t place = number << 40 | shards_[number].add(i, item, h, static_cast<std::uint32_t>(id));
        make_starts(ids_ + 1);
        start(ids_++) = place;
        return id;
    }

    const char* entry(std::uint64_t place) const
    {
        return shards_[static_cast<std::size_t>(place >> 40)].entry(place & at_mask);
    }
    void name_entry(std::uint64_t place, int id)
    {
        shards_[static_cast<std::size_t>(place >> 40)].name(place & at_mask, static_cast<std::uint32_t>(id));
    }

    std::uint64_t& start(std::size_t id) { return reinterpret_cast<std::uint64_t*>(starts_.data())[id]; }
    std::uint64_t start(std::size_t id) const { return reinterpret_cast<const std::uint64_t*>(starts_.data())[id]; }
    // Room for n identifiers in all.
    void make_starts(std::size_t n)
    {
        if (n * sizeof(std::uint64_t) > starts_.capacity())
            starts_.reserve(std::max(n, std::size_t(64)) * 2 * sizeof(std::uint64_t));
    }

    // find() once the tables are dropped, which nothing does in a hot loop.
    int find_without_index(std::string_view item) const
    {
        for (std::size_t id = 0; id < ids_; ++id)
            if (to_item(static_cast<int>(id)) == item)
                return static_cast<int>(id);
        return -1;
    }

    std::vector<shard> shards_;
    page_buffer starts_;  // per identifier: the shard over the place of its name
    std::size_t ids_ = 0;
    bool dropped_ = false;  // drop_index() was last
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
    [[gnu::always_inline]] void prefetch_slot(std::string_view item, std::uint64_t h) const
    {
        names_.prefetch_slot(item, h);
    }
    [[gnu::always_inline]] void prefetch_item(std::string_view item, std::uint64_t h) const
    {
        names_.prefetch_item(item, h);
    }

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
