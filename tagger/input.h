#pragma once
// The data lines of a tagging run: the files named on the command line in
// turn (plain, or through the decompressor their name asks for, as the
// trainer reads them), or standard input when none is named. Standard input
// is read in large blocks from file descriptor 0, any other stream (tests)
// through its read.

#include <cstdint>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/invalid_data.h"
#include "common/line_reader.h"
#include "data/data_source.h"
#include "tagger/option.h"

namespace tavorine::tagger {

inline line_reader open_input(std::istream& is)
{
    if (&is == &std::cin)
        return line_reader(0);
    return line_reader(is);
}

// The files of opt.files read one after the other as one data set, lines
// numbered within their file. A file that cannot be opened or read, or whose
// decompressor fails, throws when its turn comes.
class data_input {
public:
    explicit data_input(const option& opt) : opt_(opt)
    {
        if (opt_.files.empty())
            reader_.emplace(open_input(opt_.is));
    }
    data_input(const data_input&) = delete;
    data_input& operator=(const data_input&) = delete;

    // The next line, valid until the following call, and its number.
    bool next(std::string_view& line, std::int64_t& lineno)
    {
        for (;;) {
            if (reader_ && read(line)) {
                lineno = ++lineno_;
                return true;
            }
            if (opt_.files.empty() || !open_next())
                return false;
        }
    }

    // Appends the next block of whole lines of the current file as
    // line_reader::next_block gives it (the bytes as they are, for mode() to
    // make lines of), opening the next file when one ends; false after the
    // last. The lines are not counted.
    template <class Cut>
    bool next_block(std::vector<char>& out, std::size_t least, Cut&& cut)
    {
        for (;;) {
            if (reader_ && read_block(out, least, cut))
                return true;
            if (opt_.files.empty() || !open_next())
                return false;
        }
    }

    // How the lines of the current file treat carriage returns.
    line_reader::cr_mode mode() const { return reader_->mode(); }

    // A data error about a line of a named file says which file.
    void name_source(invalid_data& e) const { name_source(e, current_); }
    void name_source(invalid_data& e, std::size_t source) const
    {
        if (source < opt_.files.size())
            e.name_file(opt_.files[source]);
    }

    // Where the line that next() gave last comes from, for name_source.
    std::size_t source() const { return current_; }

private:
    bool read(std::string_view& line)
    {
        return read_with([&] { return reader_->next(line); });
    }

    template <class Cut>
    bool read_block(std::vector<char>& out, std::size_t least, Cut& cut)
    {
        return read_with([&] { return reader_->next_block(out, least, cut); });
    }

    // A read from the current reader; its failure, or the decompressor's, names the input.
    template <class Read>
    bool read_with(Read read)
    {
        if (opt_.files.empty()) {
            // Named as the trainer names it.
            try {
                return read();
            } catch (const read_error& e) {
                throw reading_error("STDIN", e.what());
            }
        }
        const std::string& name = opt_.files[current_];
        try {
            if (read())
                return true;
        } catch (const read_error& e) {
            if (!child_)
                throw reading_error(name, e.what());
            child_->close();
            throw decompressing_error(name, *child_, child_->exit_code());
        }
        if (child_) {
            child_->close();
            if (int code = child_->exit_code(); code != 0)
                throw decompressing_error(name, *child_, code);
        }
        return false;
    }

    // Closes the file read so far and opens the next one; false after the last.
    bool open_next()
    {
        reader_.reset();
        child_.reset();
        file_.reset();
        current_ = next_++;
        lineno_ = 0;
        if (current_ >= opt_.files.size())
            return false;
        const std::string& name = opt_.files[current_];
        if (const decompressor* d = find_decompressor(name)) {
            child_ = std::make_unique<exec_stream_t>();
            start_decompressor(*child_, *d, name);
            reader_.emplace(child_->out_fd(), line_reader::cr_mode::all);
        } else {
            file_ = std::make_unique<input_file>(name);
            if (file_->fd() < 0)
                throw reading_error(name, std::strerror(file_->error()));
            reader_.emplace(file_->fd());
        }
        return true;
    }

    const option& opt_;
    std::size_t next_ = 0;
    std::size_t current_ = static_cast<std::size_t>(-1);
    std::unique_ptr<input_file> file_;
    std::unique_ptr<exec_stream_t> child_;
    std::optional<line_reader> reader_;
    std::int64_t lineno_ = 0;
};

inline bool is_comment(std::string_view line) { return line.empty() || line[0] == '#'; }

}  // namespace tavorine::tagger
