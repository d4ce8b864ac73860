#pragma once
// The distinct values of a set of elements, by their bits (so that a code
// decodes to the exact double it was), in order of first insertion, for the
// compact copies of a data set's non-zeros. It gives up beyond 65536 values,
// where a two-byte code no longer saves anything over the double.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/default_init_allocator.h"

namespace tavorine {

class value_dictionary {
public:
    static constexpr std::size_t limit = 65536;
    // The code of v, added if new; false once there are too many.
    bool insert(double v, std::uint32_t& code);
    // The code of a value that insert() added.
    std::uint32_t find(double v) const;
    // The bytes of a code into these values: 1, 2, or 8 for the double itself
    // when `few` is false (insert() gave up).
    int code_bytes(bool few) const { return !few ? 8 : values.size() <= 256 ? 1 : 2; }
    // Adds the values of dictionaries made apart, each of a range of the
    // elements, in range order: the codes are those that one dictionary fed
    // every element in order gives. few: whether every part kept within the
    // limit. Whether this one does.
    bool merge(const std::vector<value_dictionary>& parts, bool few);
    std::vector<double> values;

private:
    static std::uint64_t bits(double v)
    {
        std::uint64_t b;
        std::memcpy(&b, &v, sizeof b);
        return b;
    }
    static std::size_t hash(std::uint64_t b) { return static_cast<std::size_t>((b * 0x9E3779B97F4A7C15ull) >> 40); }
    std::vector<std::uint64_t> keys_;
    std::vector<std::uint32_t> slots_;  // code + 1; 0 for an empty slot
    std::size_t mask_ = 0;
};

inline bool value_dictionary::insert(double v, std::uint32_t& code)
{
    if (slots_.empty()) {
        slots_.assign(1024, 0);
        keys_.assign(1024, 0);
        mask_ = 1023;
    }
    const std::uint64_t b = bits(v);
    std::size_t i = hash(b) & mask_;
    for (; slots_[i] != 0; i = (i + 1) & mask_)
        if (keys_[i] == b) {
            code = slots_[i] - 1;
            return true;
        }
    if (values.size() == limit)
        return false;
    code = static_cast<std::uint32_t>(values.size());
    values.push_back(v);
    keys_[i] = b;
    slots_[i] = code + 1;
    // At most half full.
    if (values.size() * 2 > slots_.size()) {
        std::vector<std::uint64_t> keys(slots_.size() * 2, 0);
        std::vector<std::uint32_t> slots(slots_.size() * 2, 0);
        mask_ = slots.size() - 1;
        for (std::uint32_t c = 0; c < values.size(); ++c) {
            const std::uint64_t kb = bits(values[c]);
            std::size_t j = hash(kb) & mask_;
            while (slots[j] != 0)
                j = (j + 1) & mask_;
            keys[j] = kb;
            slots[j] = c + 1;
        }
        keys_.swap(keys);
        slots_.swap(slots);
    }
    return true;
}

inline std::uint32_t value_dictionary::find(double v) const
{
    const std::uint64_t b = bits(v);
    std::size_t i = hash(b) & mask_;
    while (keys_[i] != b || slots_[i] == 0)
        i = (i + 1) & mask_;
    return slots_[i] - 1;
}

inline bool value_dictionary::merge(const std::vector<value_dictionary>& parts, bool few)
{
    for (const value_dictionary& part : parts)
        for (std::size_t i = 0; few && i < part.values.size(); ++i) {
            std::uint32_t code;
            few = insert(part.values[i], code);
        }
    return few;
}

// The value codes of a compact copy, in the one array that code_bytes says
// (8: the doubles themselves, and no dictionary).
struct value_codes {
    int code_bytes = 1;
    fill_later_vector<std::uint8_t> codes8;
    fill_later_vector<std::uint16_t> codes16;
    fill_later_vector<double> raw;
    std::vector<double> dictionary;

    // Calls f(array) with the array in use; the views' code type follows it.
    template <class F>
    decltype(auto) with_array(F&& f)
    {
        if (code_bytes == 1)
            return f(codes8);
        if (code_bytes == 2)
            return f(codes16);
        return f(raw);
    }
    template <class F>
    decltype(auto) with_array(F&& f) const
    {
        if (code_bytes == 1)
            return f(codes8);
        if (code_bytes == 2)
            return f(codes16);
        return f(raw);
    }
    std::size_t memory_bytes() const
    {
        return codes8.capacity() + codes16.capacity() * 2 + (raw.capacity() + dictionary.capacity()) * sizeof(double);
    }
};

}  // namespace tavorine
