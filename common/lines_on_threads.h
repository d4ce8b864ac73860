#pragma once
// The weight lines of a model text made on a team of threads. The lines are
// cut into ranges, each formatted into a text buffer of its own by whichever
// member is free, and the buffers go to the file in line order, so the bytes
// are those of one thread writing every line. A round takes two ranges per
// member, and the calling thread writes the round before while the members
// format the next, so about two rounds of text are held at a time.

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>
#include <vector>

#include "common/default_float.h"
#include "common/size_setting.h"
#include "common/thread_pool.h"

namespace tavorine {

// The lines of a range; the pieces the line writers give, as a file takes them.
class line_buffer {
public:
    void clear() { size_ = 0; }
    std::string_view text() const { return {text_.data(), size_}; }

    void write(std::string_view piece)
    {
        room(piece.size());
        std::memcpy(text_.data() + size_, piece.data(), piece.size());
        size_ += piece.size();
    }
    void write(char c)
    {
        room(1);
        text_[size_++] = c;
    }
    void write(double value)
    {
        room(32);
        char* first = text_.data() + size_;
        size_ += static_cast<std::size_t>(format_default_float(first, value) - first);
    }

private:
    void room(std::size_t n)
    {
        if (text_.size() - size_ < n)
            text_.resize(std::max(text_.size() * 2, size_ + n + 4096));
    }

    std::vector<char> text_;
    std::size_t size_ = 0;
};

// The lines of a range at most; tests set it small to cut small models into many.
inline std::size_t lines_per_range() { return size_setting("TAVORINE_LINES_PER_RANGE", std::size_t(2048)); }

// Calls line(out, i) for i = 0 ... n - 1, which writes line i (or nothing)
// to out, and gives f the text in that order: directly on one thread (no
// pool, or a pool of one), through range buffers on a team.
template <class File, class Line>
void write_lines(File& f, thread_pool* threads, std::size_t n, Line&& line)
{
    const std::size_t range = std::max<std::size_t>(1, lines_per_range());
    if (!threads || threads->size() == 1 || n <= range) {
        for (std::size_t i = 0; i < n; ++i)
            line(f, i);
        return;
    }
    const std::size_t per_round = 2 * static_cast<std::size_t>(threads->size());
    std::vector<line_buffer> rounds[2] = {std::vector<line_buffer>(per_round), std::vector<line_buffer>(per_round)};
    std::size_t written = 0;  // ranges of the round before, to write
    auto write_before = [&](const std::vector<line_buffer>& before) {
        for (std::size_t k = 0; k < written; ++k)
            f.write(before[k].text());
    };
    std::size_t r = 0;
    for (std::size_t first = 0; first < n; first += range * per_round, ++r) {
        std::vector<line_buffer>& now = rounds[r % 2];
        const std::size_t ranges = std::min(per_round, (n - first + range - 1) / range);
        threads->run_tasks(
            ranges,
            [&](std::size_t k) {
                line_buffer& out = now[k];
                out.clear();
                const std::size_t begin = first + k * range, end = std::min(n, begin + range);
                for (std::size_t i = begin; i < end; ++i)
                    line(out, i);
            },
            [&] { write_before(rounds[(r + 1) % 2]); });
        written = ranges;
    }
    write_before(rounds[(r + 1) % 2]);
}

}  // namespace tavorine
