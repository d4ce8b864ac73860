#pragma once
// Numbers and strings packed into bytes and read back, for what the ranks of
// a distributed run send each other. Both ends run the same program on the
// same kind of machine, so values travel in the host's byte order.

#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

namespace tavorine {

class byte_writer {
public:
    template <class T>
        requires std::is_trivially_copyable_v<T>
    byte_writer& put(const T& v)
    {
        bytes_.append(reinterpret_cast<const char*>(&v), sizeof v);
        return *this;
    }
    byte_writer& put(std::string_view s)
    {
        put(static_cast<unsigned long long>(s.size()));
        bytes_.append(s);
        return *this;
    }
    std::string& bytes() { return bytes_; }

private:
    std::string bytes_;
};

class byte_reader {
public:
    explicit byte_reader(std::string_view bytes) : p_(bytes.data()), end_(bytes.data() + bytes.size()) {}

    template <class T>
        requires std::is_trivially_copyable_v<T>
    T get()
    {
        T v;
        need(sizeof v);
        std::memcpy(&v, p_, sizeof v);
        p_ += sizeof v;
        return v;
    }
    std::string_view get_string()
    {
        const auto n = get<unsigned long long>();
        need(n);
        std::string_view s(p_, n);
        p_ += n;
        return s;
    }
    bool done() const { return p_ == end_; }

private:
    void need(unsigned long long n)
    {
        if (static_cast<unsigned long long>(end_ - p_) < n)
            throw std::runtime_error("a message between the processes is cut short");
    }

    const char* p_;
    const char* end_;
};

}  // namespace tavorine
