#pragma once
// Hashed model tables for tagging. Keys are stored once in an arena and looked
// up by string_view, so scoring a feature costs one hash and one probe and
// builds no string. The content is exactly that of the ordered defaultmap
// (same keys, same weights, byte-exact comparison).

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/byte_buffer.h"
#include "common/hash.h"
#include "common/page_buffer.h"
#include "common/quark.h"

namespace tavorine::tagger {

// Open addressing with linear probing, at most two thirds full: a large
// model's table is most of its memory, and fresh memory is cleared page by
// page. Its slots are such fresh pages, which hold zeros already (an empty
// slot is all zero bytes), so they are not cleared a second time.
template <class Value>
class string_table {
public:
    string_table() : slot_bytes_(16 * sizeof(slot), true), num_slots_(16) {}

    const Value* find(std::string_view key) const { return find(key, hash_bytes(key)); }
    // With the key's hash_bytes, where the caller has it already.
    const Value* find(std::string_view key, std::uint64_t h) const
    {
        const std::uint64_t tag = tag_of(h);
        const std::size_t mask = num_slots_ - 1;
        for (std::size_t i = h & mask;; i = (i + 1) & mask) {
            const slot& s = slots()[i];
            if (s.word == 0)
                return nullptr;
            if ((s.word & tag_mask) == tag && matches(s, key))
                return &s.value;
        }
    }
    Value* find(std::string_view key)
    {
        return const_cast<Value*>(static_cast<const string_table&>(*this).find(key));
    }

    // The stored value and true when the key is new; the present value and false otherwise.
    std::pair<Value*, bool> insert(std::string_view key, const Value& value)
    {
        return insert(key, hash_bytes(key), value);
    }
    std::pair<Value*, bool> insert(std::string_view key, std::uint64_t h, const Value& value)
    {
        if (key.size() > UINT32_MAX || arena_.size() + 4 + key.size() > offset_mask)
            throw std::length_error("key too long");
        const std::uint64_t tag = tag_of(h);
        std::size_t mask = num_slots_ - 1;
        std::size_t i = h & mask;
        for (;; i = (i + 1) & mask) {
            slot& s = slots()[i];
            if (s.word == 0)
                break;
            if ((s.word & tag_mask) == tag && matches(s, key))
                return {&s.value, false};
        }
        if ((size_ + 1) * 3 > num_slots_ * 2) {
            grow(num_slots_ * 2);
            mask = num_slots_ - 1;
            for (i = h & mask; slots()[i].word != 0; i = (i + 1) & mask) {
            }
        }
        slot& s = slots()[i];
        s.word = tag | arena_.size();
        s.value = value;
        append_key(key);
        ++size_;
        return {&s.value, true};
    }

    void set(std::string_view key, const Value& value) { set(key, hash_bytes(key), value); }
    void set(std::string_view key, std::uint64_t h, const Value& value)
    {
        auto [stored, fresh] = insert(key, h, value);
        if (!fresh)
            *stored = value;
    }
    void set_if_absent(std::string_view key, const Value& value) { insert(key, value); }

    std::size_t size() const { return size_; }

    // Room for `n` keys in all, so that inserting them moves no slot, and for
    // `bytes` more key bytes.
    void reserve(std::size_t n, std::size_t bytes = 0)
    {
        std::size_t slots = num_slots_;
        while (n * 3 > slots * 2)
            slots *= 2;
        if (slots != num_slots_)
            grow(slots);
        const std::size_t need = arena_.size() + bytes + 4 * (n > size_ ? n - size_ : 0);
        if (bytes > 0 && need > arena_.capacity())
            arena_.reserve(std::max(need, 2 * arena_.capacity()));
    }

    // Brings the first slot of a hash into the cache ahead of its insert or find.
    void prefetch(std::uint64_t h) const { __builtin_prefetch(&slots()[h & (num_slots_ - 1)]); }

    // Empty, keeping the memory for the next keys.
    void clear()
    {
        std::memset(slot_bytes_.data(), 0, num_slots_ * sizeof(slot));
        arena_.clear();
        size_ = 0;
    }

    // f(key, value) for every entry, in no particular order.
    template <class F>
    void for_each(F&& f) const
    {
        for (const slot *s = slots(), *end = s + num_slots_; s != end; ++s)
            if (s->word != 0)
                f(key_of(*s), s->value);
    }
    template <class F>
    void for_each(F&& f)
    {
        for (slot *s = slots(), *end = s + num_slots_; s != end; ++s)
            if (s->word != 0)
                f(key_of(*s), s->value);
    }

    // f(value) for every entry, as for_each; ahead(value) is called first on
    // an entry some slots further on, so that what f reads for it can be
    // fetched meanwhile.
    template <class F, class Ahead>
    void for_each_value(F&& f, Ahead&& ahead)
    {
        constexpr std::size_t distance = 16;
        slot* s = slots();
        for (std::size_t i = 0; i < num_slots_; ++i) {
            if (i + distance < num_slots_ && s[i + distance].word != 0)
                ahead(s[i + distance].value);
            if (s[i].word != 0)
                f(s[i].value);
        }
    }

private:
    // A slot is 16 bytes for a double: one word holds the key's place in the
    // arena (40 bits) and 24 bits of its hash; the arena holds each key as
    // its 32-bit length and its bytes.
    struct slot {
        std::uint64_t word;  // 0: empty
        Value value;
    };
    static_assert(std::is_trivially_copyable_v<slot>);
    static constexpr std::uint64_t offset_mask = (std::uint64_t{1} << 40) - 1;
    static constexpr std::uint64_t tag_mask = ~offset_mask;

    // Never 0, so that 0 marks an empty slot.
    static std::uint64_t tag_of(std::uint64_t h) { return (h | (std::uint64_t{1} << 63)) & tag_mask; }

    std::string_view key_of(const slot& s) const
    {
        const char* p = arena_.data() + (s.word & offset_mask);
        std::uint32_t length;
        std::memcpy(&length, p, 4);
        return std::string_view(p + 4, length);
    }

    void append_key(std::string_view key)
    {
        const auto length = static_cast<std::uint32_t>(key.size());
        char* p = arena_.append(4 + key.size());
        std::memcpy(p, &length, 4);
        if (!key.empty())
            std::memcpy(p + 4, key.data(), key.size());
    }

    bool matches(const slot& s, std::string_view key) const
    {
        const std::string_view stored = key_of(s);
        return stored.size() == key.size() && tavorine::detail::same_bytes(stored.data(), key.data(), key.size());
    }

    slot* slots() { return reinterpret_cast<slot*>(slot_bytes_.data()); }
    const slot* slots() const { return reinterpret_cast<const slot*>(slot_bytes_.data()); }

    void grow(std::size_t slots)
    {
        page_buffer bigger(slots * sizeof(slot), true);
        slot* to = reinterpret_cast<slot*>(bigger.data());
        const std::size_t mask = slots - 1;
        for (const slot *s = this->slots(), *end = s + num_slots_; s != end; ++s) {
            if (s->word == 0)
                continue;
            std::size_t i = hash_bytes(key_of(*s)) & mask;
            while (to[i].word != 0)
                i = (i + 1) & mask;
            to[i] = *s;
        }
        slot_bytes_ = std::move(bigger);
        num_slots_ = slots;
    }

    page_buffer slot_bytes_;
    std::size_t num_slots_;
    byte_buffer arena_;
    std::size_t size_ = 0;
};

// A string_table spread over shards by the keys' hash, so that threads can
// fill the shards side by side (tagger/load_keyed.h, tagger/load_multi.h);
// one shard is one table.
template <class Value>
class sharded_table {
public:
    explicit sharded_table(int shards = 1) : shards_(static_cast<std::size_t>(shards < 1 ? 1 : shards)) {}

    const Value* find(std::string_view key) const
    {
        const std::uint64_t h = hash_bytes(key);
        return shards_[shard_of(h)].find(key, h);
    }

    std::size_t size() const
    {
        std::size_t n = 0;
        for (const auto& s : shards_)
            n += s.size();
        return n;
    }

    template <class F>
    void for_each(F&& f) const
    {
        for (const auto& s : shards_)
            s.for_each(f);
    }
    template <class F>
    void for_each(F&& f)
    {
        for (auto& s : shards_)
            s.for_each(f);
    }

    template <class F, class Ahead>
    void for_each_value(F&& f, Ahead&& ahead)
    {
        for (auto& s : shards_)
            s.for_each_value(f, ahead);
    }

    int shards() const { return static_cast<int>(shards_.size()); }
    string_table<Value>& shard(std::size_t k) { return shards_[k]; }
    const string_table<Value>& shard(std::size_t k) const { return shards_[k]; }

    // The shard of a key's hash, from its high bits: a shard's slot index
    // takes the low ones.
    std::size_t shard_of(std::uint64_t h) const
    {
        return static_cast<std::size_t>(((h >> 32) * shards_.size()) >> 32);
    }

private:
    std::vector<string_table<Value>> shards_;
};

// Feature name -> weight, with the read-only subscript the classifiers use.
class weight_table : public sharded_table<double> {
public:
    using sharded_table<double>::sharded_table;

    double operator[](std::string_view key) const
    {
        const double* w = find(key);
        return w ? *w : 0.0;
    }

    void set(std::string_view key, double weight)
    {
        const std::uint64_t h = hash_bytes(key);
        shard(shard_of(h)).set(key, h, weight);
    }
    void set_if_absent(std::string_view key, double weight)
    {
        const std::uint64_t h = hash_bytes(key);
        shard(shard_of(h)).insert(key, h, weight);
    }
};

}  // namespace tavorine::tagger
