#pragma once
// Reads an input line by line into one reusable buffer: data sets, the
// tagger's input and model files alike. A line ends at a line feed or at the
// end of the input. What happens to carriage returns is the reader's mode.

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <istream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <unistd.h>
#include <utility>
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

    // Lines of bytes handed over whole (a chunk of a larger input), read in place.
    line_reader(std::vector<char> bytes, cr_mode mode) : mode_(mode), buffer_(std::move(bytes))
    {
        end_ = buffer_.size();
        eof_ = true;
    }
    // The bytes of such a reader back, for another use.
    std::vector<char> take_buffer()
    {
        begin_ = scan_ = end_ = 0;
        return std::move(buffer_);
    }

    cr_mode mode() const { return mode_; }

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
    std::pair<read_hook, void*> watcher() const { return {hook_, hook_context_}; }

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

    // Appends to `out` the next block of whole lines, as they are in the
    // input (no carriage return removed, the line feeds kept): every line
    // that begins less than `least` bytes into the block, then the lines up
    // to the first one at which `cut(raw, had_lf, offset)` lets the next
    // block begin (raw: the line as it is in the input, without its line
    // feed; offset: where it begins in the block), or up to the end of the
    // input. Without `cut`, the next block begins at the first line start at
    // least `least` bytes into the block. false at the end of the input. A
    // failed read gives the whole lines before it first and fails at the next
    // call, as next() would. The count of lines() does not change.
    bool next_block(std::vector<char>& out, std::size_t least) { return next_block(out, least, nullptr); }

    template <class Cut>
    bool next_block(std::vector<char>& out, std::size_t least, Cut&& cut)
    {
        if (failed_)
            std::rethrow_exception(std::exchange(failed_, nullptr));
        if constexpr (std::is_same_v<std::remove_cvref_t<Cut>, std::nullptr_t>) {
            if (least > 0)
                return read_block(out, least);
        }
        // Offsets from begin_: reading more moves the bytes.
        std::size_t stop = 0;  // where the block ends
        try {
            while (begin_ == end_ && !eof_)
                fill();
            if (begin_ == end_)
                return false;
            if (least > 0) {
                std::size_t from = least - 1;  // a line begins at `least` after a line feed there
                for (;;) {
                    if (begin_ + from < end_) {
                        const void* nl = std::memchr(buffer_.data() + begin_ + from, '\n', end_ - begin_ - from);
                        if (nl) {
                            stop = static_cast<std::size_t>(static_cast<const char*>(nl) - buffer_.data()) - begin_ + 1;
                            break;
                        }
                        from = end_ - begin_;
                    }
                    if (eof_) {
                        stop = end_ - begin_;
                        break;
                    }
                    fill();
                }
            }
            if constexpr (!std::is_same_v<std::remove_cvref_t<Cut>, std::nullptr_t>) {
                std::size_t from = stop;  // where the search for the line's end resumes
                while (begin_ + stop < end_ || !eof_) {
                    const char* base = buffer_.data() + begin_;
                    const void* nl = begin_ + from < end_ ? std::memchr(base + from, '\n', end_ - begin_ - from) : nullptr;
                    if (!nl && !eof_) {
                        from = end_ - begin_;
                        fill();
                        continue;
                    }
                    const std::size_t last =
                        nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - base) : end_ - begin_;
                    if (cut(std::string_view(base + stop, last - stop), nl != nullptr, stop))
                        break;
                    stop = from = nl ? last + 1 : last;
                }
            }
        } catch (const read_error&) {
            // The whole lines read so far come first.
            const char* base = buffer_.data() + begin_;
            std::size_t whole = end_ - begin_;
            while (whole > 0 && base[whole - 1] != '\n')
                --whole;
            if (whole == 0)
                throw;
            failed_ = std::current_exception();
            stop = whole;
        }
        out.insert(out.end(), buffer_.data() + begin_, buffer_.data() + begin_ + stop);
        begin_ += stop;
        scan_ = begin_;
        return true;
    }

    // The line that next() gives for a raw line of the input in this mode;
    // `scratch` holds it when it differs from a part of `raw`.
    static std::string_view as_line(std::string_view raw, bool had_lf, cr_mode mode, std::string& scratch)
    {
        switch (mode) {
        case cr_mode::before_lf:
            if (had_lf && !raw.empty() && raw.back() == '\r')
                raw.remove_suffix(1);
            return raw;
        case cr_mode::all:
            if (raw.find('\r') == std::string_view::npos)
                return raw;
            scratch.clear();
            for (char c : raw)
                if (c != '\r')
                    scratch.push_back(c);
            return scratch;
        case cr_mode::line_end:
            if (!raw.empty() && raw.back() == '\r')
                raw.remove_suffix(1);
            return raw;
        case cr_mode::kept:
            break;
        }
        return raw;
    }

    // The line that next() gives for the raw line at `raw` in this mode,
    // made in place: a CR taken out moves the bytes after it.
    static std::string_view make_line(char* raw, std::size_t size, bool had_lf, cr_mode mode)
    {
        switch (mode) {
        case cr_mode::before_lf:
            if (had_lf && size > 0 && raw[size - 1] == '\r')
                --size;
            break;
        case cr_mode::all:
            if (std::memchr(raw, '\r', size)) {
                std::size_t out = 0;
                for (std::size_t i = 0; i < size; ++i)
                    if (raw[i] != '\r')
                        raw[out++] = raw[i];
                size = out;
            }
            break;
        case cr_mode::line_end:
            if (size > 0 && raw[size - 1] == '\r')
                --size;
            break;
        case cr_mode::kept:
            break;
        }
        return std::string_view(raw, size);
    }

private:
    // Small enough to cost little memory next to a model or a data set, large
    // enough that a read brings many lines; longer lines grow it.
    static constexpr std::size_t initial = 1 << 16;
    // What a block read asks for once it holds `least` bytes, until a line
    // feed ends the block: the bytes after it go back to the buffer.
    static constexpr std::size_t block_tail = 1 << 13;

    // next_block() without a cut: the input is read straight into `out`, so
    // that a block's bytes are copied once, and the few bytes read past its
    // end move back to the reader's buffer.
    bool read_block(std::vector<char>& out, std::size_t least)
    {
        const std::size_t base = out.size();
        // Room for the whole block at once: a block that grew as it is read
        // would be copied at every step.
        if (out.capacity() < base + least + block_tail)
            out.reserve(base + least + block_tail);
        out.insert(out.end(), buffer_.data() + begin_, buffer_.data() + end_);
        begin_ = scan_ = end_ = 0;
        std::size_t filled = out.size();
        std::size_t from = base + least - 1;  // a line feed here or later ends the block
        std::size_t stop;                     // where the block ends in `out`
        try {
            for (;;) {
                if (from < filled) {
                    if (const void* nl = std::memchr(out.data() + from, '\n', filled - from)) {
                        stop = static_cast<std::size_t>(static_cast<const char*>(nl) - out.data()) + 1;
                        break;
                    }
                    from = filled;
                }
                if (eof_) {
                    stop = filled;
                    break;
                }
                // As many bytes a read as the buffer holds.
                const std::size_t want =
                    filled + std::min(initial, filled < base + least ? base + least + block_tail - filled : block_tail);
                out.resize(want);
                filled += read_into(out.data() + filled, want - filled);
                out.resize(filled);
            }
        } catch (const read_error&) {
            // The whole lines read so far come first.
            out.resize(filled);
            stop = filled;
            while (stop > base && out[stop - 1] != '\n')
                --stop;
            if (stop == base) {
                keep(out, base);
                throw;
            }
            failed_ = std::current_exception();
        }
        keep(out, stop);
        return out.size() > base;
    }

    // Moves the bytes of `out` from `from` on back to the buffer.
    void keep(std::vector<char>& out, std::size_t from)
    {
        const std::size_t rest = out.size() - from;
        if (buffer_.size() < rest)
            buffer_.resize(rest);
        if (rest > 0)
            std::memcpy(buffer_.data(), out.data() + from, rest);
        end_ = rest;
        out.resize(from);
    }

    std::string_view finish(std::size_t first, std::size_t last, bool had_lf)
    {
        return make_line(buffer_.data() + first, last - first, had_lf, mode_);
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
        end_ += read_into(buffer_.data() + end_, buffer_.size() - end_);
    }

    // Reads up to `room` bytes of the input to `to`; how many it read. At
    // the end of the input (or of the limit) it reads none and sets eof_.
    std::size_t read_into(char* to, std::size_t room)
    {
        if (room > left_)
            room = static_cast<std::size_t>(left_);
        std::size_t got = 0;
        if (room == 0) {
            eof_ = true;
            return 0;
        }
        if (is_) {
            is_->read(to, static_cast<std::streamsize>(room));
            got = static_cast<std::size_t>(is_->gcount());
            if (is_->bad())
                throw read_error("read failed");
            if (got == 0)
                eof_ = true;
        } else {
            ssize_t n;
            do {
                n = ::read(fd_, to, room);
            } while (n < 0 && errno == EINTR);
            if (n < 0)
                throw read_error(std::strerror(errno));
            if (n == 0)
                eof_ = true;
            got = static_cast<std::size_t>(n);
        }
        left_ -= got;
        bytes_ += got;
        if (hook_)
            hook_(hook_context_, bytes_);
        return got;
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
    std::exception_ptr failed_;  // of a read that next_block() has not yet reported
};

}  // namespace tavorine
