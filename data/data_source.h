#pragma once
// Opens the trainer's data sources in turn (standard input, plain files, or
// files decompressed by gzip, bzip2 or xz), announces each one and hands its
// lines to the reader of the task with the source's group number.

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <fcntl.h>
#include <iostream>
#include <ostream>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "common/invalid_data.h"
#include "common/line_reader.h"
#include "common/quoted_line.h"
#include "data/exec_stream.h"
#include "data/reading_progress.h"

namespace tavorine {

struct decompressor {
    std::string_view suffix;
    const char* tag;
    const char* program;
    const char* argument;
};

// Tested in this order; the test is case-sensitive.
inline constexpr decompressor decompressors[] = {
    {".gz", " (gzip)", "gzip", "-dc"},
    {".bz2", " (bzip2)", "bzip2", "-dck"},
    {".xz", " (xz)", "xz", "-dck"},
};

// The decompressor for a file name, or nullptr for a plain file.
inline const decompressor* find_decompressor(std::string_view name)
{
    for (const decompressor& d : decompressors)
        if (name.ends_with(d.suffix))
            return &d;
    return nullptr;
}

// A name that begins with '-' would be taken for an option.
inline std::string decompressor_operand(const std::string& name)
{
    return !name.empty() && name[0] == '-' ? "./" + name : name;
}

// A plain data file opened for reading; error() is the system's errno when
// it could not be opened.
class input_file {
public:
    explicit input_file(const std::string& name)
    {
        do {
            fd_ = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        } while (fd_ < 0 && errno == EINTR);
        if (fd_ < 0)
            error_ = errno;
    }
    input_file(const input_file&) = delete;
    input_file& operator=(const input_file&) = delete;
    ~input_file()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int fd() const noexcept { return fd_; }
    int error() const noexcept { return error_; }

private:
    int fd_ = -1;
    int error_ = 0;
};

// Starts the decompressor of a compressed file; its output is child.out_fd().
inline void start_decompressor(exec_stream_t& child, const decompressor& d, const std::string& name)
{
    child.start(d.program, {d.argument, decompressor_operand(name)});
}

// A source that could not be opened or read, with the system's reason. The
// name and the decompressor's words are shown as a quoted line is: a file
// name may hold control bytes.
inline invalid_data reading_error(std::string_view name, std::string_view reason)
{
    std::string text("An error occurred when reading a file: ");
    append_quoted_line(text, name);
    text += ": ";
    text += reason;
    return invalid_data(text, "", 0);
}

// A decompressor that failed, told in its own words (the first line of its
// standard error); its name and exit code when it said nothing.
inline invalid_data decompressing_error(std::string_view name, exec_stream_t& child, int code)
{
    std::string text("An error occurred when decompressing a file: ");
    const std::string said = child.error_line();
    if (!said.empty()) {
        append_quoted_line(text, said);
    } else {
        append_quoted_line(text, name);
        text += " (exit_code = " + std::to_string(code) + ")";
    }
    return invalid_data(text, "", 0);
}

namespace detail {

[[noreturn]] inline void fail_reading(std::ostream& os, std::string_view name, std::string_view reason)
{
    os << ": failed\n" << std::flush;
    throw reading_error(name, reason);
}

[[noreturn]] inline void fail_decompressing(std::ostream& os, std::string_view name, exec_stream_t& child,
                                            int code, bool line_end)
{
    os << ": failed (exit_code = " << code << ")";
    if (line_end)
        os << '\n';
    os << std::flush;
    throw decompressing_error(name, child, code);
}

}  // namespace detail

// Reads every source named in opt.files (standard input when there is none)
// into `data`, calling read_stream(opt, reader, data, group) with reader a
// line_reader& over the source. Throws invalid_data when a source cannot be
// read or a decompressor fails, exec_stream_t::error_t when a decompressor
// cannot be started; exceptions of read_stream pass through unchanged.
// With `progress`, it is told of every source's start, its reading and its end.
template <class Data, class Option, class StreamReader>
void read_dataset(Data& data, const Option& opt, StreamReader&& read_stream,
                  const reading_progress* progress = nullptr)
{
    std::ostream& os = opt.os;
    const std::size_t sources = opt.files.empty() ? 1 : opt.files.size();
    // Watches reader when there is a progress display.
    auto watched = [&](line_reader& reader, std::size_t index, const std::string& name, const char* tag,
                       long long size, std::function<long long(std::uint64_t)> consumed = {}) {
        std::unique_ptr<detail::source_watch> watch;
        if (progress) {
            progress->start(index, sources, name, tag, size);
            watch = std::make_unique<detail::source_watch>(*progress, std::move(consumed));
            watch->attach(reader);
        }
        return watch;
    };
    auto size_of = [&](int fd) {
        struct stat st;
        return progress && ::fstat(fd, &st) == 0 ? detail::regular_file_size(st) : -1;
    };
    if (opt.files.empty()) {
        os << "STDIN\n" << std::flush;
        try {
            // std::cin is read below its buffer: its descriptor is faster and
            // nothing else reads it.
            if (&opt.is == &std::cin) {
                line_reader reader(0);
                auto watch = watched(reader, 1, "STDIN", "", size_of(0));
                read_stream(opt, reader, data, 0);
            } else {
                line_reader reader(opt.is);
                auto watch = watched(reader, 1, "STDIN", "", -1);
                read_stream(opt, reader, data, 0);
            }
        } catch (const read_error& e) {
            throw reading_error("STDIN", e.what());
        }
        if (progress)
            progress->finish();
        return;
    }

    for (std::size_t i = 0; i < opt.files.size(); ++i) {
        const std::string& name = opt.files[i];
        const int group = static_cast<int>(i);
        const decompressor* d = find_decompressor(name);
        os << "- " << i + 1 << (d ? d->tag : "") << ": " << name << std::flush;

        if (!d) {
            input_file file(name);
            if (file.fd() < 0)
                detail::fail_reading(os, name, std::strerror(file.error()));
            // A directory opens fine and fails on its first read; a failure
            // part way must not pass for the end of the file.
            try {
                line_reader reader(file.fd());
                auto watch = watched(reader, i + 1, name, "", size_of(file.fd()));
                read_stream(opt, reader, data, group);
            } catch (const read_error& e) {
                detail::fail_reading(os, name, e.what());
            }
        } else {
            // The destructor reaps the child when read_stream throws.
            exec_stream_t child;
            start_decompressor(child, *d, name);
            try {
                line_reader reader(child.out_fd(), line_reader::cr_mode::all);
                struct stat st;
                const bool known = progress && ::stat(name.c_str(), &st) == 0;
                std::function<long long(std::uint64_t)> consumed;
                if (known)
                    consumed = [position = detail::child_position(child.pid(), st.st_dev, st.st_ino)](
                                   std::uint64_t) mutable { return position(); };
                auto watch = watched(reader, i + 1, name, d->program, known ? detail::regular_file_size(st) : -1,
                                     std::move(consumed));
                read_stream(opt, reader, data, group);
            } catch (const read_error&) {
                // The pipe itself failed: report the child's status as a
                // stream that failed from the start would.
                child.close();
                detail::fail_decompressing(os, name, child, child.exit_code(), true);
            }
            child.close();
            if (int code = child.exit_code(); code != 0)
                detail::fail_decompressing(os, name, child, code, false);
        }
        if (progress)
            progress->finish();
        os << '\n' << std::flush;
    }
}

}  // namespace tavorine
