#pragma once
// The output of the tagging loops: what to write, decoded once from the
// options, and the buffered writer with the pieces the three loops share.
// Standard output is written in large blocks straight to file descriptor 1;
// any other stream (tests) through its write. A failed write (a closed pipe,
// a full disk) ends the run with an exception instead of tagging on into the
// void.

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <iostream>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "common/default_float.h"
#include "common/program_entry.h"
#include "tagger/input.h"
#include "tagger/option.h"

namespace tavorine::tagger {

// The tagger's failed write of standard output, under its own name.
class write_error : public output_write_error {
public:
    using output_write_error::output_write_error;
};

class output_writer {
public:
    explicit output_writer(std::ostream& os)
        : os_(&os), sink_(&os == &std::cout ? sink::fd : sink::stream), buffer_(capacity)
    {
    }
    // In memory: what is written stays in the buffer (contents()) until
    // clear(). The buffer is made at the first write, by the thread that
    // writes.
    output_writer() : sink_(sink::memory) {}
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
        if (size_ == buffer_.size())
            drain(1);
        buffer_[size_++] = c;
    }

    void write(std::string_view text)
    {
        // An empty view may have no data at all, which memcpy must not see.
        if (text.empty())
            return;
        if (text.size() > buffer_.size() - size_) {
            drain(text.size());
            if (text.size() > buffer_.size() - size_) {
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
        if (buffer_.size() - size_ < 32)
            drain(32);
        char* first = buffer_.data() + size_;
        size_ += static_cast<std::size_t>(format_default_float(first, value) - first);
    }

    // Sends everything buffered; throws write_error when that fails.
    void flush()
    {
        if (sink_ == sink::memory)
            return;
        drain(0);
        if (sink_ == sink::stream) {
            os_->flush();
            if (!*os_)
                fail(0);
        }
    }

    // The text written to a writer in memory, and forgetting it.
    std::string_view contents() const { return std::string_view(buffer_.data(), size_); }
    void clear() { size_ = 0; }

private:
    static constexpr std::size_t capacity = 1 << 16;
    enum class sink { stream, fd, memory };

    // Room for `need` more bytes: a writer in memory grows, the others send
    // what they hold (a larger piece then goes out directly).
    void drain(std::size_t need)
    {
        if (sink_ == sink::memory) {
            buffer_.resize(std::max({buffer_.size() * 2, size_ + need, std::size_t(1) << 12}));
            return;
        }
        if (size_ == 0)
            return;
        std::size_t n = size_;
        size_ = 0;
        emit(buffer_.data(), n);
    }

    void emit(const char* data, std::size_t n)
    {
        if (failed_)
            throw write_error(0);
        if (sink_ == sink::stream) {
            os_->write(data, static_cast<std::streamsize>(n));
            if (!*os_)
                fail(0);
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
                fail(errno);
            }
            data += done;
            n -= static_cast<std::size_t>(done);
        }
    }

    [[noreturn]] void fail(int err)
    {
        failed_ = true;
        size_ = 0;
        throw write_error(err);
    }

    std::ostream* os_ = nullptr;
    sink sink_;
    bool started_ = false;
    bool failed_ = false;
    std::vector<char> buffer_;
    std::size_t size_ = 0;
};

// The output options as the loops test them, decoded once per run. The loops
// and helpers take it by value (eleven bytes): the flags stay in registers
// instead of being read again through the option record after every write.
struct output_choice {
    explicit output_choice(const option& opt)
        : all_lines(opt.output_mode == output_all),
          false_lines(opt.output_mode == output_false),
          reference(opt.output_flags & flag_reference),
          comment(opt.output_flags & flag_comment),
          all_labels(opt.output_flags & flag_all),
          probability(opt.output_flags & flag_probability),
          score(opt.output_flags & flag_score),
          evaluate(opt.test),
          confusion(opt.confusion),
          token_separator(opt.token_separator),
          value_separator(opt.value_separator)
    {
    }

    // Whether an instance is written: every one, or (under -f) those that
    // `wrong()` finds mispredicted; nothing under -q. `wrong` runs only under -f.
    template <class Wrong>
    bool writes(Wrong wrong) const
    {
        return all_lines || (false_lines && wrong());
    }

    bool all_lines;
    bool false_lines;
    bool reference;    // -r (and -f)
    bool comment;      // -k
    bool all_labels;   // -a
    bool probability;  // -p, which wins over -w
    bool score;        // -w
    bool evaluate;     // -t
    bool confusion;    // --confusion
    char token_separator;
    char value_separator;
};

// Under -k a comment line (or an empty one) is written back as it is. True
// for such a line, which is not tagged.
inline bool echo_comment(output_writer& out, output_choice c, std::string_view line)
{
    if (!is_comment(line))
        return false;
    if (c.comment) {
        out.write(line);
        out.put('\n');
    }
    return true;
}

// ":VALUE" after a label under -p or -w. `at` is empty for the binary
// classifier and the label or candidate index for the others.
template <class Classifier, class... Index>
void write_value(output_writer& out, output_choice c, const Classifier& cls, Index... at)
{
    if (c.probability) {
        out.put(c.value_separator);
        out.number(cls.prob(at...));
    } else if (c.score) {
        out.put(c.value_separator);
        out.number(cls.score(at...));
    }
}

// The line of an instance: the reference label under -r, the predicted one,
// its value.
template <class Classifier, class... Index>
void write_prediction(output_writer& out, output_choice c, std::string_view reference,
                      std::string_view predicted, const Classifier& cls, Index... at)
{
    if (c.reference) {
        out.write(reference);
        out.put(c.token_separator);
    }
    out.write(predicted);
    write_value(out, c, cls, at...);
    out.put('\n');
}

// One label (or candidate) of the -a listing: under -r "+" or "-" as
// `is_reference()` says, then "+" or "-" for the prediction, the name, its
// value. `is_reference` runs only under -r, so without it no names are compared.
template <class Classifier, class Reference>
void write_listed(output_writer& out, output_choice c, Reference is_reference, bool is_predicted,
                  std::string_view name, const Classifier& cls, int at)
{
    if (c.reference)
        out.put(is_reference() ? '+' : '-');
    out.put(is_predicted ? '+' : '-');
    out.write(name);
    write_value(out, c, cls, at);
    out.put('\n');
}

// Ends a run: under -t the evaluation, which `summary` writes to a stream,
// after the last line; then everything is sent.
template <class Summary>
int finish_output(output_writer& out, output_choice c, Summary summary)
{
    if (c.evaluate) {
        std::ostringstream text;
        summary(text);
        out.write(text.str());
    }
    out.flush();
    return 0;
}

}  // namespace tavorine::tagger
