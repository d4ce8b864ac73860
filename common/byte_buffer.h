#pragma once
// Bytes one after the other in a page_buffer: the first size() are used, the
// room after them is kept for the next ones and never cleared, so memory that
// is written whole (a block of text read from a file, the keys of a table) is
// not written twice. Large runs grow by moving their pages, not by copying.

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>
#include <utility>

#include "common/page_buffer.h"

namespace tavorine {

class byte_buffer {
public:
    byte_buffer() = default;
    byte_buffer(const byte_buffer& other) : bytes_(other.size_, false), size_(other.size_)
    {
        if (size_ > 0)
            std::memcpy(bytes_.data(), other.bytes_.data(), size_);
    }
    byte_buffer& operator=(const byte_buffer& other)
    {
        if (this != &other)
            *this = byte_buffer(other);
        return *this;
    }
    byte_buffer(byte_buffer&& other) noexcept
        : bytes_(std::move(other.bytes_)), size_(std::exchange(other.size_, 0))
    {
    }
    byte_buffer& operator=(byte_buffer&& other) noexcept
    {
        bytes_ = std::move(other.bytes_);
        std::swap(size_, other.size_);
        return *this;
    }

    char* data() { return bytes_.data(); }
    const char* data() const { return bytes_.data(); }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return bytes_.capacity(); }
    bool empty() const { return size_ == 0; }
    void clear() { size_ = 0; }

    // Room for `n` bytes in all.
    void reserve(std::size_t n) { bytes_.reserve(n); }

    // `n` more bytes, at least twice the room where it grows; they start at
    // the returned place and count as used once the caller has written them.
    char* append(std::size_t n)
    {
        if (n > capacity() - size_)
            reserve(std::max(size_ + n, 2 * capacity()));
        char* at = bytes_.data() + size_;
        size_ += n;
        return at;
    }
    void append(std::string_view bytes)
    {
        if (!bytes.empty())
            std::memcpy(append(bytes.size()), bytes.data(), bytes.size());
    }

    // The `n` bytes after size(), written by the caller into the room, are used.
    void grow(std::size_t n) { size_ += n; }

    // Drops the first `n` bytes.
    void consume(std::size_t n)
    {
        if (n > 0 && n < size_)
            std::memmove(bytes_.data(), bytes_.data() + n, size_ - n);
        size_ -= n;
    }

private:
    page_buffer bytes_;
    std::size_t size_ = 0;
};

}  // namespace tavorine
