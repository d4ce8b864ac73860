#pragma once
// Tagging on several threads: the input is cut into blocks of whole lines,
// the blocks are tagged side by side, each into its own output buffer, and
// the buffers are written and the instances tallied in input order, so the
// output is the same bytes as from the loop over single lines.
//
// Member 0 of the pool (the calling thread) does all reading and writing:
// while the others tag one round of blocks, it writes the round before and
// reads the next, then helps tagging. A data error in a block ends the run
// when that block's turn to be written comes, after the output of the lines
// before it; nothing after it is reported. A failed read is reported after
// every line read before it.
//
// A Tagging has
//   state make_state() const;             per block
//   void line(state&, output_writer&, std::string_view line, std::int64_t lineno,
//             Sink sink) const;           sink(result) per evaluated instance
//   bool ends_block(std::string_view line) const;  a block may end after it
// and an Evaluation tally(const result&).

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string_view>
#include <vector>

#include "common/invalid_data.h"
#include "common/thread_pool.h"
#include "tagger/input.h"
#include "tagger/output.h"

namespace tavorine::tagger {

// How large a block grows: about `bytes` of text, or `lines` lines where set
// (tests cut tiny inputs into many blocks this way).
struct block_limit {
    std::size_t bytes = 256 << 10;
    std::size_t lines = 0;
};

// Lines copied out of the reader, with where they came from.
template <class Result>
struct line_block {
    struct segment {
        std::size_t first;    // the first line of the segment
        std::size_t source;   // data_input::source() of its lines
        std::int64_t lineno;  // the number of its first line
    };

    std::vector<char> text;
    std::vector<std::size_t> ends;  // line i is text[ends[i - 1], ends[i])
    std::vector<segment> segments;
    output_writer out;
    std::vector<Result> results;
    std::exception_ptr error;  // after the output and results kept

    void clear()
    {
        text.clear();
        ends.clear();
        segments.clear();
        out.clear();
        results.clear();
        error = nullptr;
    }
    std::size_t size() const { return ends.size(); }
    std::string_view line(std::size_t i) const
    {
        const std::size_t begin = i == 0 ? 0 : ends[i - 1];
        return std::string_view(text.data() + begin, ends[i] - begin);
    }

    void add(std::string_view line, std::size_t source, std::int64_t lineno)
    {
        const segment* last = segments.empty() ? nullptr : &segments.back();
        if (!last || last->source != source || last->lineno + static_cast<std::int64_t>(size() - last->first) != lineno)
            segments.push_back({size(), source, lineno});
        text.insert(text.end(), line.begin(), line.end());
        ends.push_back(text.size());
    }
};

template <class Tagging, class Evaluation>
void tag_blocks(thread_pool& pool, data_input& in, output_writer& out, const Tagging& tagging,
                Evaluation& evaluation, block_limit limit)
{
    using result = typename Tagging::result;
    using block = line_block<result>;
    // Many blocks a round, so that the members finish it close together.
    const std::size_t per_round = 8 * static_cast<std::size_t>(pool.size());
    // Blocks are never moved: each keeps its buffers from round to round.
    std::vector<block> sets[2] = {std::vector<block>(per_round), std::vector<block>(per_round)};
    std::size_t filled[2] = {0, 0};
    bool input_done = false;
    std::exception_ptr read_failure;

    // Fills up to per_round blocks; a failed read ends the input.
    auto read_round = [&](std::vector<block>& set) -> std::size_t {
        std::size_t n = 0;
        std::string_view line;
        std::int64_t lineno = 0;
        try {
            while (!input_done && n < per_round) {
                block& b = set[n];
                b.clear();
                for (;;) {
                    if (!in.next(line, lineno)) {
                        input_done = true;
                        break;
                    }
                    b.add(line, in.source(), lineno);
                    if ((limit.lines ? b.size() >= limit.lines : b.text.size() >= limit.bytes) &&
                        tagging.ends_block(line))
                        break;
                }
                if (b.size() > 0)
                    ++n;
            }
        } catch (...) {
            read_failure = std::current_exception();
            input_done = true;
            if (set[n].size() > 0)
                ++n;
        }
        return n;
    };

    auto tag_block = [&](block& b) {
        auto s = tagging.make_state();
        auto sink = [&](const result& r) { b.results.push_back(r); };
        std::size_t segment = 0;
        for (std::size_t i = 0; i < b.size(); ++i) {
            while (segment + 1 < b.segments.size() && b.segments[segment + 1].first <= i)
                ++segment;
            const auto& seg = b.segments[segment];
            try {
                tagging.line(s, b.out, b.line(i), seg.lineno + static_cast<std::int64_t>(i - seg.first), sink);
            } catch (invalid_data& e) {
                // A data error names the file of its line.
                in.name_source(e, seg.source);
                b.error = std::current_exception();
                return;
            } catch (...) {
                b.error = std::current_exception();
                return;
            }
        }
    };

    auto write_round = [&](std::vector<block>& set, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            block& b = set[i];
            out.write(b.out.contents());
            for (const result& r : b.results)
                evaluation.tally(r);
            if (b.error)
                std::rethrow_exception(b.error);
        }
    };

    int cur = 0;
    filled[0] = read_round(sets[0]);
    bool pending = false;  // the other set holds a tagged round not yet written
    while (filled[cur] > 0) {
        const int other = 1 - cur;
        std::atomic<std::size_t> next{0};
        pool.run([&](int k) {
            if (k == 0) {
                if (pending)
                    write_round(sets[other], filled[other]);
                filled[other] = read_round(sets[other]);
            }
            for (std::size_t b; (b = next.fetch_add(1, std::memory_order_relaxed)) < filled[cur];)
                tag_block(sets[cur][b]);
        });
        pending = true;
        cur = other;
    }
    if (pending)
        write_round(sets[1 - cur], filled[1 - cur]);
    if (read_failure)
        std::rethrow_exception(read_failure);
}

}  // namespace tavorine::tagger
