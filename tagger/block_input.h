#pragma once
// The input of tagging on several threads: blocks of whole lines taken from
// the data files in turn, as bytes, in a fixed ring of a few blocks per
// member, so the memory does not grow with the input and each block keeps
// its buffers from one use to the next.
//
// While the model loads, a thread of its own may read the first blocks: only
// from regular files (standard input or named plain files), where a read
// never waits on another program, so that it ends soon when asked to. A
// failed read there is kept for its turn, after the lines before it; a model
// that cannot be loaded is reported as without it.

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <pthread.h>
#include <signal.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <vector>

#include "common/line_reader.h"
#include "data/data_source.h"
#include "tagger/input.h"
#include "tagger/option.h"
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

// The bytes of whole lines taken from the input, with where they came from,
// and what tagging them gave.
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
    bool tagged = false;
    // The first failure, after the output and results kept: a data error of
    // the line `bad_lineno` of the segment `bad_segment`, or another error.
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

// Whether every read of the run's input comes from a regular file.
inline bool regular_input(const option& opt)
{
    struct stat st;
    if (opt.files.empty())
        return &opt.is == &std::cin && ::fstat(0, &st) == 0 && S_ISREG(st.st_mode);
    for (const std::string& name : opt.files)
        if (find_decompressor(name) || ::stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            return false;
    return true;
}

// The data lines of a run, line by line (lines()) on one member, in a ring of
// blocks on more. `Tagging::ends_block(line)` says where a block may end.
template <class Tagging>
class block_input {
public:
    using block = line_block<typename Tagging::result>;

    block_input(const option& opt, int members, block_limit limit)
        : in_(opt), limit_(limit), ring_(members > 1 ? blocks_per_member * static_cast<std::size_t>(members) : 0)
    {
    }
    block_input(const block_input&) = delete;
    block_input& operator=(const block_input&) = delete;
    ~block_input() { end_early(); }

    data_input& lines() { return in_; }
    std::vector<block>& ring() { return ring_; }

    // Starts reading the first blocks on a thread of its own, where the
    // input allows it; nothing happens where the system refuses a thread.
    void read_early(const option& opt)
    {
        if (ring_.empty() || !regular_input(opt))
            return;
        // Signals stay with the thread that handles them, as in a pool.
        sigset_t blocked, saved;
        sigfillset(&blocked);
        for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS})
            sigdelset(&blocked, sig);
        pthread_sigmask(SIG_BLOCK, &blocked, &saved);
        try {
            early_ = std::thread([this] {
                while (!stop_.load(std::memory_order_relaxed) && early_blocks_ < ring_.size() && !early_done_) {
                    block& b = ring_[early_blocks_];
                    early_done_ = !fill(b, early_failure_);
                    if (!b.text.empty())
                        ++early_blocks_;
                }
            });
        } catch (const std::system_error&) {
        }
        pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    }

    // Ends the early reading (after the block it reads): the blocks it read
    // are the first of the ring, and the input ended with them where it
    // ended or failed.
    void end_early()
    {
        stop_.store(true, std::memory_order_relaxed);
        if (early_.joinable())
            early_.join();
    }
    std::size_t early_blocks() const { return early_blocks_; }
    bool early_done() const { return early_done_; }
    std::exception_ptr early_failure() const { return early_failure_; }

    // Reads the next block into b, cleared first; false once the input has
    // ended. A failed read ends the input too: `failure` keeps it, and b the
    // whole lines before it.
    bool fill(block& b, std::exception_ptr& failure)
    {
        b.clear();
        // Room for a block and its last line at once: growing it by
        // doubling would hold twice the bytes in every place.
        b.text.reserve(limit_.bytes + limit_.bytes / 4);
        try {
            return read(b);
        } catch (...) {
            failure = std::current_exception();
            return false;
        }
    }

private:
    // Appends the bytes of the input up to a place where a block may end;
    // false once the input has ended.
    bool read(block& b)
    {
        std::size_t lines = 0;   // under limit_.lines: the lines taken
        bool after_end = false;  // the line before may end a block
        bool cut = false;
        auto at_line = [&](std::string_view raw, bool had_lf, std::size_t) {
            if (after_end && lines >= limit_.lines)
                return cut = true;
            ++lines;
            after_end = Tagging::ends_block(line_reader::as_line(raw, had_lf, in_.mode(), scratch_));
            return false;
        };
        // About limit_.bytes are taken whole, up to a line start; then line
        // by line up to one after which a block may end, unless the last line
        // taken is one.
        bool whole = limit_.lines == 0;
        while (!cut) {
            const std::size_t begin = b.text.size();
            const bool got = whole ? in_.next_block(b.text, limit_.bytes, nullptr) : in_.next_block(b.text, 0, at_line);
            if (!got)
                return false;
            if (b.text.size() == begin)
                continue;
            if (b.segments.empty() || b.segments.back().source != in_.source())
                b.segments.push_back({begin, in_.source(), in_.mode()});
            if (whole) {
                // The last line taken: a block may end after it, or it goes on.
                std::string_view taken(b.text.data() + begin, b.text.size() - begin);
                const bool had_lf = taken.back() == '\n';
                if (had_lf)
                    taken.remove_suffix(1);
                const std::size_t nl = taken.rfind('\n');
                if (nl != std::string_view::npos)
                    taken.remove_prefix(nl + 1);
                after_end = Tagging::ends_block(line_reader::as_line(taken, had_lf, in_.mode(), scratch_));
                whole = false;
            }
            // At the end of a file the block may end, or it goes on in the next.
            if (after_end && lines >= limit_.lines)
                return true;
        }
        return true;
    }

    data_input in_;
    block_limit limit_;
    std::string scratch_;
    // Blocks are never moved: each keeps its buffers from one use to the next.
    std::vector<block> ring_;
    // The early reading's, read by others after it is joined.
    std::thread early_;
    std::atomic<bool> stop_{false};
    std::size_t early_blocks_ = 0;
    bool early_done_ = false;
    std::exception_ptr early_failure_;
};

}  // namespace tavorine::tagger
