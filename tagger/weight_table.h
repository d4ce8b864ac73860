#pragma once
// Hashed model tables for tagging. Keys are stored once in an arena and looked
// up by string_view, so scoring a feature costs one hash and one probe and
// builds no string. The content is exactly that of the ordered defaultmap
// (same keys, same weights, byte-exact comparison).

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace tavorine::tagger {

namespace detail {
inline std::uint64_t load64(const unsigned char* p)
{
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}

inline std::uint64_t mix64(std::uint64_t h)
{
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    h ^= h >> 33;
    return h;
}

// Eight bytes per step: feature names are short, and this runs once per feature.
inline std::uint64_t hash_key(std::string_view key)
{
    const auto* p = reinterpret_cast<const unsigned char*>(key.data());
    std::size_t n = key.size();
    std::uint64_t h = 0x9e3779b97f4a7c15ull ^ (n * 0xc2b2ae3d27d4eb4full);
    while (n >= 8) {
        h = (h ^ (load64(p) * 0x87c37b91114253d5ull)) * 0x4cf5ad432745937full;
        h ^= h >> 29;
        p += 8;
        n -= 8;
    }
    if (n > 0) {
        std::uint64_t w = 0;
        std::memcpy(&w, p, n);
        h = (h ^ (w * 0x87c37b91114253d5ull)) * 0x4cf5ad432745937full;
    }
    return mix64(h);
}
}  // namespace detail

// Open addressing with linear probing, at most half full.
template <class Value>
class string_table {
public:
    string_table() : slots_(16) {}
    virtual ~string_table() = default;

    const Value* find(std::string_view key) const
    {
        const std::uint64_t h = detail::hash_key(key);
        const std::uint32_t tag = tag_of(h);
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = h & mask;; i = (i + 1) & mask) {
            const slot& s = slots_[i];
            if (s.tag == 0)
                return nullptr;
            if (s.tag == tag && matches(s, key))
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
        if (key.size() > UINT32_MAX)
            throw std::length_error("key too long");
        const std::uint64_t h = detail::hash_key(key);
        const std::uint32_t tag = tag_of(h);
        std::size_t mask = slots_.size() - 1;
        std::size_t i = h & mask;
        for (;; i = (i + 1) & mask) {
            slot& s = slots_[i];
            if (s.tag == 0)
                break;
            if (s.tag == tag && matches(s, key))
                return {&s.value, false};
        }
        if ((size_ + 1) * 2 > slots_.size()) {
            grow();
            mask = slots_.size() - 1;
            for (i = h & mask; slots_[i].tag != 0; i = (i + 1) & mask) {
            }
        }
        slot& s = slots_[i];
        s.offset = arena_.size();
        s.length = static_cast<std::uint32_t>(key.size());
        s.tag = tag;
        s.value = value;
        arena_.insert(arena_.end(), key.begin(), key.end());
        ++size_;
        return {&s.value, true};
    }

    void set(std::string_view key, const Value& value)
    {
        auto [stored, fresh] = insert(key, value);
        if (!fresh)
            *stored = value;
    }
    void set_if_absent(std::string_view key, const Value& value) { insert(key, value); }

    std::size_t size() const { return size_; }

    // f(key, value) for every entry, in no particular order.
    template <class F>
    void for_each(F&& f) const
    {
        for (const slot& s : slots_)
            if (s.tag != 0)
                f(std::string_view(arena_.data() + s.offset, s.length), s.value);
    }
    template <class F>
    void for_each(F&& f)
    {
        for (slot& s : slots_)
            if (s.tag != 0)
                f(std::string_view(arena_.data() + s.offset, s.length), s.value);
    }

private:
    struct slot {
        std::uint64_t offset = 0;
        std::uint32_t length = 0;
        std::uint32_t tag = 0;  // 0: empty
        Value value{};
    };

    // Never 0, so that 0 marks an empty slot.
    static std::uint32_t tag_of(std::uint64_t h) { return static_cast<std::uint32_t>(h >> 32) | 1u; }

    bool matches(const slot& s, std::string_view key) const
    {
        // No memcmp on empty ranges: the arena may have no storage yet.
        return s.length == key.size() &&
               (key.empty() || std::memcmp(arena_.data() + s.offset, key.data(), key.size()) == 0);
    }

    void grow()
    {
        std::vector<slot> bigger(slots_.size() * 2);
        const std::size_t mask = bigger.size() - 1;
        for (const slot& s : slots_) {
            if (s.tag == 0)
                continue;
            std::size_t i = detail::hash_key(std::string_view(arena_.data() + s.offset, s.length)) & mask;
            while (bigger[i].tag != 0)
                i = (i + 1) & mask;
            bigger[i] = s;
        }
        slots_.swap(bigger);
    }

    std::vector<slot> slots_;
    std::vector<char> arena_;
    std::size_t size_ = 0;
};

// Feature name -> weight, with the read-only subscript the classifiers use.
class weight_table : public string_table<double> {
public:
    double operator[](std::string_view key) const
    {
        const double* w = find(key);
        return w ? *w : 0.0;
    }
};

}  // namespace tavorine::tagger
