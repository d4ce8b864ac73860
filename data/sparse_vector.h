#pragma once
// A feature vector: (identifier, value) elements in the order they were
// appended, neither sorted nor deduplicated. Instances are plain values
// (no virtual destructor) to keep the per-instance overhead small.

#include <cstddef>
#include <utility>
#include <vector>

namespace tavorine {

// Packed: an (int, double) element takes 12 bytes instead of 16, which is a
// quarter less memory for a data set and less to stream per training pass.
template <class Id, class Value>
struct __attribute__((packed)) sparse_element {
    Id first;
    Value second;
};

template <class Id, class Value>
class sparse_vector_base {
public:
    using element_type = sparse_element<Id, Value>;
    using const_iterator = const element_type*;
    using iterator = const element_type*;

    sparse_vector_base() = default;
    ~sparse_vector_base() = default;
    sparse_vector_base(const sparse_vector_base&) = default;
    sparse_vector_base(sparse_vector_base&&) noexcept = default;
    sparse_vector_base& operator=(const sparse_vector_base&) = default;
    sparse_vector_base& operator=(sparse_vector_base&&) noexcept = default;

    void append(Id id, Value value) { elements_.push_back(element_type{id, value}); }

    // Replaces the elements with an exactly sized copy; readers fill a reused
    // scratch vector per line and keep no growth slack per instance.
    void assign(const element_type* first, const element_type* last)
    {
        elements_.assign(first, last);
        elements_.shrink_to_fit();
    }

    // Frees the elements (the vector is empty after).
    void release() { std::vector<element_type>().swap(elements_); }

    // Gives every element the identifier that `to` maps its own to.
    void renumber(const std::vector<int>& to)
    {
        for (auto& e : elements_)
            e.first = to[static_cast<std::size_t>(e.first)];
    }

    const element_type* begin() const { return elements_.data(); }
    const element_type* end() const { return elements_.data() + elements_.size(); }
    std::size_t size() const { return elements_.size(); }
    bool empty() const { return elements_.empty(); }
    const element_type& operator[](std::size_t i) const { return elements_[i]; }

private:
    std::vector<element_type> elements_;
};

}  // namespace tavorine
