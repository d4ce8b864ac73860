#pragma once
// Tagging on several threads: the input is cut into blocks of whole lines,
// the blocks are tagged side by side, each into its own output buffer, and
// the buffers are written and the instances tallied in input order, so the
// output is the same bytes as from the loop over single lines.
//
// A fixed ring of blocks (a few per member) is all the memory there is, so
// it does not grow with the input, and each block keeps its buffers from one
// use to the next. Every member takes whatever work is there, in this order:
// writing the oldest block once it is tagged (which frees its place), reading
// the next block into a free place, tagging a block read. Reading and writing
// are each done by one member at a time, in input order; the blocks between
// are tagged by the others meanwhile. The reader takes the blocks from the
// input as bytes, as they are; the member that tags a block splits it into
// lines and counts them, and the line numbers of its errors follow from the
// counts of the blocks before it when its turn to be written comes. A data
// error in a block ends the run then, after the output of the lines before
// it; nothing after it is reported. A failed read is reported after every
// line read before it.
//
// A Tagging has
//   state make_state() const;             per block
//   void line(state&, output_writer&, std::string_view line, std::int64_t lineno,
//             Sink sink) const;           sink(result) per evaluated instance
//   bool ends_block(std::string_view line) const;  a block may end after it
// and an Evaluation tally(const result&). The line number is used for the
// data errors that line() throws only.

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/invalid_data.h"
#include "common/line_reader.h"
#include "common/thread_pool.h"
#include "tagger/input.h"
#include "tagger/output.h"

namespace tavorine::tagger {

// How large a block grows: about `bytes` of text, or `lines` lines where set
// (tests cut tiny inputs into many blocks this way). Small enough that the
// ring of a many-core machine stays within a few MiB, large enough that a
// block's tagging costs far more than handing it over.
struct block_limit {
    std::size_t bytes = 64 << 10;
    std::size_t lines = 0;
};

// Blocks in the ring per member: enough that a slow block or a late member
// does not hold up the others.
inline constexpr std::size_t blocks_per_member = 4;

// The bytes of whole lines taken from the input, with where they came from.
template <class Result>
struct line_block {
    // Lines of one file, numbered on from the segment before if that is of
    // the same file, else from 1.
    struct segment {
        std::size_t begin;  // where its bytes begin in text
        std::size_t source;  // data_input::source() of its lines
        line_reader::cr_mode mode;
        std::int64_t lines = 0;  // counted by the member that tags the block
    };

    std::vector<char> text;
    std::vector<segment> segments;
    output_writer out;
    std::vector<Result> results;
    // The first failure, after the output and results kept: a data error of
    // the line `bad_lineno` of the segment `bad_segment`, or another error.
    bool tagged = false;
    bool bad = false;
    std::size_t bad_segment = 0;
    std::int64_t bad_lineno = 0;
    std::string bad_message, bad_line;
    std::exception_ptr error;

    void clear()
    {
        text.clear();
        segments.clear();
        out.clear();
        results.clear();
        tagged = false;
        bad = false;
        error = nullptr;
    }
    std::size_t end_of(std::size_t k) const { return k + 1 < segments.size() ? segments[k + 1].begin : text.size(); }
};

template <class Tagging, class Evaluation>
void tag_blocks(thread_pool& pool, data_input& in, output_writer& out, const Tagging& tagging,
                Evaluation& evaluation, block_limit limit)
{
    using result = typename Tagging::result;
    using block = line_block<result>;
    // Blocks are never moved: each keeps its buffers from one use to the next.
    std::vector<block> ring(blocks_per_member * static_cast<std::size_t>(pool.size()));
    std::string scratch;

    // Appends the bytes of the input up to a place where a block may end;
    // false once the input has ended.
    auto read_block = [&](block& b) -> bool {
        std::size_t lines = 0;     // under limit.lines: the lines taken
        bool after_end = false;    // the line before may end a block
        bool cut = false;
        auto at_line = [&](std::string_view raw, bool had_lf, std::size_t) {
            if (after_end && lines >= limit.lines)
                return cut = true;
            ++lines;
            after_end = tagging.ends_block(line_reader::as_line(raw, had_lf, in.mode(), scratch));
            return false;
        };
        // About limit.bytes are taken whole, up to a line start; then line by
        // line up to one after which a block may end, unless the last line
        // taken is one.
        bool whole = limit.lines == 0;
        while (!cut) {
            const std::size_t begin = b.text.size();
            const bool got = whole ? in.next_block(b.text, limit.bytes, nullptr) : in.next_block(b.text, 0, at_line);
            if (!got)
                return false;
            if (b.text.size() == begin)
                continue;
            if (b.segments.empty() || b.segments.back().source != in.source())
                b.segments.push_back({begin, in.source(), in.mode()});
            if (whole) {
                // The last line taken: a block may end after it, or it goes on.
                std::string_view taken(b.text.data() + begin, b.text.size() - begin);
                const bool had_lf = taken.back() == '\n';
                if (had_lf)
                    taken.remove_suffix(1);
                const std::size_t nl = taken.rfind('\n');
                if (nl != std::string_view::npos)
                    taken.remove_prefix(nl + 1);
                after_end = tagging.ends_block(line_reader::as_line(taken, had_lf, in.mode(), scratch));
                whole = false;
            }
            // At the end of a file the block may end, or it goes on in the next.
            if (after_end && lines >= limit.lines)
                return true;
        }
        return true;
    };

    auto tag_block = [&](block& b) {
        auto s = tagging.make_state();
        auto sink = [&](const result& r) { b.results.push_back(r); };
        for (std::size_t k = 0; k < b.segments.size(); ++k) {
            auto& seg = b.segments[k];
            char* p = b.text.data() + seg.begin;
            char* const end = b.text.data() + b.end_of(k);
            std::int64_t lineno = 0;
            while (p < end) {
                char* nl = static_cast<char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
                char* stop = nl ? nl : end;
                // In place, since a result may keep a view of its line.
                const std::string_view line =
                    line_reader::make_line(p, static_cast<std::size_t>(stop - p), nl != nullptr, seg.mode);
                p = nl ? nl + 1 : end;
                try {
                    tagging.line(s, b.out, line, ++lineno, sink);
                } catch (const invalid_data& e) {
                    b.bad = true;
                    b.bad_segment = k;
                    b.bad_lineno = e.lineno();
                    b.bad_message = e.message();
                    b.bad_line = e.line();
                    return;
                } catch (...) {
                    b.error = std::current_exception();
                    return;
                }
            }
            seg.lines = lineno;
        }
    };

    // The lines of the current file written so far.
    std::size_t written_source = static_cast<std::size_t>(-1);
    std::int64_t written_lines = 0;
    auto write_block = [&](block& b) {
        out.write(b.out.contents());
        for (const result& r : b.results)
            evaluation.tally(r);
        for (std::size_t k = 0; k < b.segments.size(); ++k) {
            const auto& seg = b.segments[k];
            if (seg.source != written_source) {
                written_source = seg.source;
                written_lines = 0;
            }
            if (b.bad && k == b.bad_segment) {
                // Numbered within its file; a data error names the file of its line.
                invalid_data e(b.bad_message, b.bad_line, written_lines + b.bad_lineno);
                in.name_source(e, seg.source);
                throw e;
            }
            written_lines += seg.lines;
        }
        if (b.error)
            std::rethrow_exception(b.error);
    };

    // Blocks are numbered in input order; block n has the place n % size.
    // Everything below is guarded by `m`.
    std::mutex m;
    std::condition_variable wake;
    std::size_t read_next = 0, tag_next = 0, write_next = 0;
    bool reading = false, writing = false, input_done = false;
    bool stopped = false;  // by an error written, or after the last block
    int idle = 0;          // members waiting for work
    std::exception_ptr failure, read_failure;
    auto at = [&](std::size_t n) -> block& { return ring[n % ring.size()]; };

    pool.run([&](int) {
        std::unique_lock<std::mutex> lock(m);
        // Whoever changes the state looks for work again itself; only a block
        // read is work that the others must be woken for.
        auto stop = [&] {
            stopped = true;
            wake.notify_all();
        };
        while (!stopped) {
            if (!writing && write_next < read_next && at(write_next).tagged) {
                writing = true;
                block& b = at(write_next);
                lock.unlock();
                std::exception_ptr error;
                try {
                    write_block(b);
                } catch (...) {
                    error = std::current_exception();
                }
                lock.lock();
                writing = false;
                ++write_next;
                if (error) {
                    failure = error;
                    stop();
                } else if (input_done && !reading && write_next == read_next) {
                    stop();
                }
            } else if (!reading && !input_done && read_next < write_next + ring.size()) {
                reading = true;
                block& b = at(read_next);
                lock.unlock();
                b.clear();
                // Room for a block and its last line at once: growing it by
                // doubling would hold twice the bytes in every place.
                b.text.reserve(limit.bytes + limit.bytes / 4);
                bool more = false;
                std::exception_ptr error;
                try {
                    more = read_block(b);
                } catch (...) {
                    error = std::current_exception();
                }
                lock.lock();
                reading = false;
                if (error) {
                    read_failure = error;
                    more = false;
                }
                input_done = !more;
                if (!b.text.empty()) {
                    ++read_next;
                    if (idle > 0)
                        wake.notify_one();
                }
                if (input_done && !writing && write_next == read_next)
                    stop();
            } else if (tag_next < read_next) {
                block& b = at(tag_next++);
                lock.unlock();
                tag_block(b);
                lock.lock();
                b.tagged = true;
            } else {
                ++idle;
                wake.wait(lock);
                --idle;
            }
        }
    });
    if (failure)
        std::rethrow_exception(failure);
    if (read_failure)
        std::rethrow_exception(read_failure);
}

}  // namespace tavorine::tagger
