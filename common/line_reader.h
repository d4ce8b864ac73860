#pragma once
// Reads an input line by line into one reusable buffer: data sets, the
// tagger's input and model files alike. A line ends at a line feed or at the
// end of the input. What happens to carriage returns is the reader's mode.

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <istream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace tavorine {

class read_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class line_reader {
public:
    enum class cr_mode {
        before_lf,  // data lines: a CR right before the line feed is not part of the line
        all,        // decompressor output: every CR is dropped
        line_end,   // CR LF models: a CR at the end of every line goes, the last line's too
        kept,       // LF models: lines exactly as they are, so keys that end in a CR survive
    };

    explicit line_reader(int fd, cr_mode mode = cr_mode::before_lf) : fd_(fd), mode_(mode) { buffer_.resize(initial); }
    explicit line_reader(std::istream& is, cr_mode mode = cr_mode::before_lf) : is_(&is), mode_(mode)
    {
        buffer_.resize(initial);
    }
    // Lines of bytes already in memory (a block handed over by another process).
    line_reader(std::string_view bytes, cr_mode mode) : mode_(mode), buffer_(bytes.begin(), bytes.end())
    {
        end_ = buffer_.size();
        eof_ = true;
    }

    // How many lines next() has given.
    long long lines() const { return lines_; }

    // Reads no more than `bytes` more from the descriptor: one process's share of a file.
    void limit(unsigned long long bytes) { left_ = bytes; }

    // hook(context, bytes) is called after every read from the input with the
    // number of bytes read so far (for a progress display); nullptr for none.
    using read_hook = void (*)(void* context, std::uint64_t bytes);
    void watch(read_hook hook, void* context)
    {
        hook_ = hook;
        hook_context_ = context;
    }

    // The next line, valid until the following call; false at the end of the input.
    bool next(std::string_view& line)
    {
        for (;;) {
            char* base = buffer_.data();
            if (scan_ < end_) {
                void* nl = std::memchr(base + scan_, '\n', end_ - scan_);
                if (nl) {
                    std::size_t stop = static_cast<char*>(nl) - base;
                    line = finish(begin_, stop, true);
                    begin_ = scan_ = stop + 1;
                    ++lines_;
                    return true;
                }
                scan_ = end_;
            }
            if (eof_) {
                if (begin_ == end_)
                    return false;
                line = finish(begin_, end_, false);
                begin_ = scan_ = end_;
                ++lines_;
                return true;
            }
            fill();
        }
    }

private:
    // Small enough to cost little memory next to a model or a data set, large
    // enough that a read brings many lines; longer lines grow it.
    static constexpr std::size_t initial = 1 << 16;

    std::string_view finish(std::size_t first, std::size_t last, bool had_lf)
    {
        char* p = buffer_.data();
        switch (mode_) {
        case cr_mode::before_lf:
            if (had_lf && last > first && p[last - 1] == '\r')
                --last;
            break;
        case cr_mode::all:
            if (std::memchr(p + first, '\r', last - first)) {
                std::size_t out = first;
                for (std::size_t i = first; i < last; ++i)
                    if (p[i] != '\r')
                        p[out++] = p[i];
                last = out;
            }
            break;
        case cr_mode::line_end:
            if (last > first && p[last - 1] == '\r')
                --last;
            break;
        case cr_mode::kept:
            break;
        }
        return std::string_view(p + first, last - first);
    }

    void fill()
    {
        // Keep the unfinished line; move it to the front or grow for long lines.
        std::size_t pending = end_ - begin_;
        if (begin_ > 0) {
            std::memmove(buffer_.data(), buffer_.data() + begin_, pending);
            scan_ -= begin_;
            begin_ = 0;
            end_ = pending;
        }
        if (end_ == buffer_.size())
            buffer_.resize(buffer_.size() * 2);
        std::size_t room = buffer_.size() - end_;
        if (room > left_)
            room = static_cast<std::size_t>(left_);
        std::size_t got = 0;
        if (room == 0) {
            eof_ = true;
            return;
        }
        if (is_) {
            is_->read(buffer_.data() + end_, static_cast<std::streamsize>(room));
            got = static_cast<std::size_t>(is_->gcount());
            if (is_->bad())
                throw read_error("read failed");
            if (got == 0)
                eof_ = true;
        } else {
            ssize_t n;
            do {
                n = ::read(fd_, buffer_.data() + end_, room);
            } while (n < 0 && errno == EINTR);
            if (n < 0)
                throw read_error(std::strerror(errno));
            if (n == 0)
                eof_ = true;
            got = static_cast<std::size_t>(n);
        }
        end_ += got;
        left_ -= got;
        bytes_ += got;
        if (hook_)
            hook_(hook_context_, bytes_);
    }

    int fd_ = -1;
    std::istream* is_ = nullptr;
    cr_mode mode_;
    std::vector<char> buffer_;
    std::size_t begin_ = 0;  // start of the next line
    std::size_t scan_ = 0;   // where the search for a line feed resumes
    std::size_t end_ = 0;    // end of the valid bytes
    bool eof_ = false;
    unsigned long long left_ = ~0ULL;  // bytes still to read
    long long lines_ = 0;
    std::uint64_t bytes_ = 0;
    read_hook hook_ = nullptr;
    void* hook_context_ = nullptr;
};

}  // namespace tavorine
