#pragma once
// Buffered output of the tagging loops. Standard output is written in large
// blocks straight to file descriptor 1; any other stream (tests) through its
// write. A failed write (a closed pipe, a full disk) ends the run with an
// exception instead of tagging on into the void.

#include <cerrno>
#include <charconv>
#include <cstring>
#include <iostream>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace tavorine::tagger {

class write_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class output_writer {
public:
    explicit output_writer(std::ostream& os) : os_(&os), direct_(&os == &std::cout), buffer_(capacity) {}
    output_writer(const output_writer&) = delete;
    output_writer& operator=(const output_writer&) = delete;

    // Whatever was written before an exception stays written.
    ~output_writer()
    {
        try {
            flush();
        } catch (...) {
        }
    }

    void put(char c)
    {
        if (size_ == capacity)
            drain();
        buffer_[size_++] = c;
    }

    void write(std::string_view text)
    {
        if (text.size() > capacity - size_) {
            drain();
            if (text.size() > capacity) {
                emit(text.data(), text.size());
                return;
            }
        }
        std::memcpy(buffer_.data() + size_, text.data(), text.size());
        size_ += text.size();
    }

    // A double as a stream writes it by default: %g with six significant digits.
    void number(double value)
    {
        if (capacity - size_ < 64)
            drain();
        char* first = buffer_.data() + size_;
        auto result = std::to_chars(first, first + 64, value, std::chars_format::general, 6);
        size_ += static_cast<std::size_t>(result.ptr - first);
    }

    // Sends everything buffered; throws write_error when that fails.
    void flush()
    {
        drain();
        if (!direct_) {
            os_->flush();
            if (!*os_)
                fail("failed to write the output");
        }
    }

private:
    static constexpr std::size_t capacity = 1 << 16;

    void drain()
    {
        if (size_ == 0)
            return;
        std::size_t n = size_;
        size_ = 0;
        emit(buffer_.data(), n);
    }

    void emit(const char* data, std::size_t n)
    {
        if (failed_)
            throw write_error("failed to write the output");
        if (!direct_) {
            os_->write(data, static_cast<std::streamsize>(n));
            if (!*os_)
                fail("failed to write the output");
            return;
        }
        if (!started_) {
            // Anything the program wrote through the stream goes first.
            started_ = true;
            os_->flush();
        }
        while (n > 0) {
            ssize_t done = ::write(1, data, n);
            if (done < 0) {
                if (errno == EINTR)
                    continue;
                fail(std::string("failed to write the output: ") + std::strerror(errno));
            }
            data += done;
            n -= static_cast<std::size_t>(done);
        }
    }

    [[noreturn]] void fail(const std::string& message)
    {
        failed_ = true;
        size_ = 0;
        throw write_error(message);
    }

    std::ostream* os_;
    bool direct_;
    bool started_ = false;
    bool failed_ = false;
    std::vector<char> buffer_;
    std::size_t size_ = 0;
};

}  // namespace tavorine::tagger
