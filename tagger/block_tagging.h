#pragma once
// Tagging on several threads: the input is cut into blocks of whole lines,
// the blocks are tagged side by side, each into its own output buffer, and
// the buffers are written and the instances tallied in input order, so the
// output is the same bytes as from the loop over single lines.
//
// The blocks are those of a block_input's ring. Every member takes whatever
// work is there, in this order: writing the oldest block once it is tagged
// (which frees its place), reading the next block into a free place, tagging
// a block read. Reading and writing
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
//   static bool ends_block(std::string_view line);  a block may end after it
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
#include "tagger/block_input.h"
#include "tagger/input.h"
#include "tagger/output.h"

namespace tavorine::tagger {

template <class Tagging, class Evaluation>
void tag_blocks(thread_pool& pool, block_input<Tagging>& input, output_writer& out, const Tagging& tagging,
                Evaluation& evaluation)
{
    using result = typename Tagging::result;
    using block = typename block_input<Tagging>::block;
    std::vector<block>& ring = input.ring();
    data_input& in = input.lines();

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
    // The blocks read while the model loaded come first.
    input.end_early();
    std::mutex m;
    std::condition_variable wake;
    std::size_t read_next = input.early_blocks(), tag_next = 0, write_next = 0;
    bool reading = false, writing = false, input_done = input.early_done();
    bool stopped = false;  // by an error written, or at the end
    int idle = 0;          // members waiting for work
    std::exception_ptr failure, read_failure = input.early_failure();
    auto at = [&](std::size_t n) -> block& { return ring[n % ring.size()]; };

    // Each member that comes runs the loop; one that the system starts only
    // after the others are done stays out, so no one waits for it.
    pool.run_tasks(static_cast<std::size_t>(pool.size()), [&](std::size_t) {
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
                }
            } else if (!reading && !input_done && read_next < write_next + ring.size()) {
                reading = true;
                block& b = at(read_next);
                lock.unlock();
                std::exception_ptr error;
                const bool more = input.fill(b, error);
                lock.lock();
                reading = false;
                if (error)
                    read_failure = error;
                input_done = !more;
                if (!b.text.empty()) {
                    ++read_next;
                    if (idle > 0)
                        wake.notify_one();
                }
            } else if (tag_next < read_next) {
                block& b = at(tag_next++);
                lock.unlock();
                tag_block(b);
                lock.lock();
                b.tagged = true;
            } else if (input_done && !reading && !writing && write_next == read_next) {
                // Read and written to the end, or read to the end before any
                // member came (an empty input).
                stop();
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
