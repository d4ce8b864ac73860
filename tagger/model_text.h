#pragma once
// The body of a model file (the lines after its header) read in large blocks
// of whole lines, and cut into chunks that threads parse side by side. The
// lines are those of common/model_reader.h: a line ends at a line feed, the
// last one also at the end of the file, and in a CR LF file one CR at the
// end of every line is dropped.

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <istream>
#include <string_view>
#include <vector>

#include "common/byte_buffer.h"
#include "common/model_reader.h"

namespace tavorine::tagger {

class model_text {
public:
    model_text(std::istream& is, line_end ends) : is_(is), ends_(ends) {}

    // The next block of whole lines, about `want` bytes or more where a line
    // is longer; valid until the following call; false at the end. A failed
    // read throws, after the lines read before it were given out.
    bool next(std::string_view& block, std::size_t want)
    {
        // Keep the unfinished line of the previous block.
        buffer_.consume(given_);
        given_ = 0;
        std::size_t searched = 0;  // bytes known to hold no line feed
        for (;;) {
            if (buffer_.size() >= want || eof_ || failed_) {
                const char* base = buffer_.data();
                const void* lf =
                    buffer_.size() > searched ? memrchr(base + searched, '\n', buffer_.size() - searched) : nullptr;
                if (lf)
                    given_ = static_cast<std::size_t>(static_cast<const char*>(lf) - base) + 1;
                else if (eof_ && !failed_)
                    given_ = buffer_.size();
                if (given_ > 0) {
                    block = std::string_view(base, given_);
                    return true;
                }
                // An unfinished line before a failed read is not a line.
                if (failed_)
                    throw invalid_model("failed to read the model file", "");
                if (eof_)
                    return false;
                searched = buffer_.size();
                want = buffer_.size() * 2;
            }
            fill(want);
        }
    }

    line_end ends() const { return ends_; }

private:
    void fill(std::size_t want)
    {
        const std::size_t have = buffer_.size();
        buffer_.reserve(std::max(want, have + (1 << 16)));
        is_.read(buffer_.data() + have, static_cast<std::streamsize>(buffer_.capacity() - have));
        const auto got = static_cast<std::size_t>(is_.gcount());
        if (is_.bad()) {
            // The bytes of a failed read are not taken.
            failed_ = true;
            return;
        }
        buffer_.grow(got);
        if (got == 0 || is_.eof())
            eof_ = true;
    }

    std::istream& is_;
    line_end ends_;
    byte_buffer buffer_;
    std::size_t given_ = 0;
    bool eof_ = false;
    bool failed_ = false;
};

// f(line) for every line of a block of whole lines.
template <class F>
void for_each_line(std::string_view block, line_end ends, F&& f)
{
    const char* p = block.data();
    const char* end = p + block.size();
    while (p != end) {
        const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        const char* stop = lf ? lf : end;
        std::string_view line(p, static_cast<std::size_t>(stop - p));
        if (ends == line_end::crlf && !line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (!f(line))
            return;
        p = lf ? lf + 1 : end;
    }
}

// Cuts a block into `parts` chunks of whole lines of nearly equal size; with
// `lines` set (tests), into at most `parts` chunks of that many lines from
// the start of the block, which may leave the rest of it for the next turn.
inline std::vector<std::string_view> split_lines(std::string_view block, int parts, std::size_t lines = 0)
{
    auto after_line = [&](std::size_t at) {
        const void* lf = std::memchr(block.data() + at, '\n', block.size() - at);
        return lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - block.data()) + 1 : block.size();
    };
    const auto n = static_cast<std::size_t>(parts < 1 ? 1 : parts);
    std::vector<std::string_view> chunks;
    std::size_t begin = 0;
    for (std::size_t k = 1; k <= n && begin < block.size(); ++k) {
        std::size_t end = block.size();
        if (lines > 0) {
            end = begin;
            for (std::size_t i = 0; i < lines && end < block.size(); ++i)
                end = after_line(end);
        } else if (k < n) {
            end = after_line(std::max(begin, block.size() / n * k));
        }
        chunks.push_back(block.substr(begin, end - begin));
        begin = end;
    }
    return chunks;
}

}  // namespace tavorine::tagger
