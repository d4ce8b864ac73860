#pragma once
// Reading one data set with the ranks of a cluster (common/cluster.h): each
// rank keeps only its share of the instances, and yet the data set is the
// one a single process reads: names get their identifiers in order of first
// appearance over the whole input, and the first faulty line of the input is
// the one reported, with its line number in its file.
//
// The plain files, taken one after the other, are cut into one contiguous
// share per rank, at line starts ("@boi" lines for candidate data), so the
// first rank holds the beginning and every rank reads its own bytes.
// Compressed files and standard input are read by rank 0 and handed out in
// blocks, rank after rank. Every stretch of one input read by one rank is a
// piece; pieces are ordered by file, then by their place in it. After
// reading, every rank learns every piece's counts; rank 0 merges the names of
// the pieces in that order and sends the merged dictionaries to all, and each
// rank renumbers its instances. Every rank then holds the same dictionaries.

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <limits>
#include <ostream>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "common/size_setting.h"
#include "common/cluster.h"
#include "common/exception_name.h"
#include "common/invalid_data.h"
#include "common/line_reader.h"
#include "common/tokenizer.h"
#include "data/byte_message.h"
#include "data/candidate_reader.h"
#include "data/data_source.h"
#include "data/dataset.h"
#include "data/exec_stream.h"
#include "data/multi_reader.h"
#include "data/name_tables.h"

namespace tavorine {

// Thrown on every rank when the read failed; rank 0 has already written the
// report, and its `line` is the error line to print (empty on other ranks).
class distributed_failure : public std::exception {
public:
    explicit distributed_failure(std::string line) : line_(std::move(line)) {}
    const char* what() const noexcept override { return line_.c_str(); }
    const std::string& line() const noexcept { return line_; }

private:
    std::string line_;
};

namespace dist {

// The bytes of a stream block; tests set it small to cut tiny inputs into many.
inline std::size_t block_bytes() { return size_setting("TAVORINE_BLOCK_BYTES", std::size_t(1) << 22); }

struct piece {
    int file = 0;
    long long seq = 0;  // its place among the pieces of its file
    int rank = 0;
    long long first_line = 0;  // number of its first line in the file; 0 until known
    long long lines = 0;
    long long instances = 0;
    int names_end[2] = {0, 0};  // the rank's dictionary sizes after it
    candidate_share_notes notes;
};

// The first failure a rank met, placed in the order of a serial read.
struct failure {
    static constexpr long long before = -1;
    static constexpr long long after = LLONG_MAX;
    int file = INT_MAX;
    long long seq = 0;
    long long line = 0;  // within the piece
    bool data_line = false;  // message and text of a faulty line, numbered once placed
    std::string suffix;      // what the file's report line ends with
    std::string message, text;
    std::string error_line;  // for other failures: the whole line
    bool set() const { return file != INT_MAX; }
    bool before_than(const failure& o) const
    {
        if (file != o.file)
            return file < o.file;
        if (seq != o.seq)
            return seq < o.seq;
        return line < o.line;
    }
};

inline void put(byte_writer& w, const failure& f)
{
    w.put(f.file).put(f.seq).put(f.line).put(f.data_line);
    w.put(std::string_view(f.suffix)).put(std::string_view(f.message)).put(std::string_view(f.text));
    w.put(std::string_view(f.error_line));
}
inline failure get_failure(byte_reader& r)
{
    failure f;
    f.file = r.get<int>();
    f.seq = r.get<long long>();
    f.line = r.get<long long>();
    f.data_line = r.get<bool>();
    f.suffix = r.get_string();
    f.message = r.get_string();
    f.text = r.get_string();
    f.error_line = r.get_string();
    return f;
}
inline void put(byte_writer& w, const piece& p)
{
    w.put(p.file).put(p.seq).put(p.rank).put(p.first_line).put(p.lines).put(p.instances);
    w.put(p.names_end[0]).put(p.names_end[1]);
    const candidate_share_notes& n = p.notes;
    w.put(n.file_goes_on).put(n.first).put(n.first_lineno).put(std::string_view(n.first_text));
    w.put(n.unregularize_lineno).put(std::string_view(n.unregularize_text)).put(n.unregularize_names);
    w.put(n.open_tail);
}
inline piece get_piece(byte_reader& r)
{
    piece p;
    p.file = r.get<int>();
    p.seq = r.get<long long>();
    p.rank = r.get<int>();
    p.first_line = r.get<long long>();
    p.lines = r.get<long long>();
    p.instances = r.get<long long>();
    p.names_end[0] = r.get<int>();
    p.names_end[1] = r.get<int>();
    candidate_share_notes& n = p.notes;
    n.file_goes_on = r.get<bool>();
    n.first = r.get<char>();
    n.first_lineno = r.get<long long>();
    n.first_text = r.get_string();
    n.unregularize_lineno = r.get<long long>();
    n.unregularize_text = r.get_string();
    n.unregularize_names = r.get<int>();
    n.open_tail = r.get<bool>();
    return p;
}

// A place in the plain files taken one after the other.
struct place {
    std::size_t file = 0;  // index into the plain files
    unsigned long long offset = 0;
    bool operator==(const place&) const = default;
};

class plain_bytes {
public:
    plain_bytes(const std::string& name) : fd_(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY)) {}
    plain_bytes(const plain_bytes&) = delete;
    plain_bytes& operator=(const plain_bytes&) = delete;
    ~plain_bytes()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int fd() const { return fd_; }
    // The byte at `at`, or -1 past the end or on a failure.
    int at(unsigned long long pos)
    {
        if (pos < base_ || pos >= base_ + got_) {
            base_ = pos;
            ssize_t n = ::pread(fd_, buf_, sizeof buf_, static_cast<off_t>(pos));
            got_ = n > 0 ? static_cast<unsigned long long>(n) : 0;
            if (got_ == 0)
                return -1;
        }
        return static_cast<unsigned char>(buf_[pos - base_]);
    }

private:
    int fd_;
    char buf_[1 << 16];
    unsigned long long base_ = 0, got_ = 0;
};

// The first acceptable start of a share at or after `from`: a line start, and
// for candidate data the start of an "@boi" line; the end when there is none.
template <class Option>
place find_cut(const Option& opt, const std::vector<std::string>& names, const std::vector<unsigned long long>& sizes,
               place from, bool candidate)
{
    for (place p = from; p.file < names.size(); p = {p.file + 1, 0}) {
        plain_bytes file(names[p.file]);
        const unsigned long long size = sizes[p.file];
        unsigned long long s = p.offset;
        if (s > 0 && file.at(s - 1) != '\n') {
            while (s < size && file.at(s) != '\n')
                ++s;
            ++s;
        }
        while (s < size) {
            if (!candidate)
                return {p.file, s};
            std::string head;
            unsigned long long e = s;
            int c;
            while (e < size && (c = file.at(e)) != '\n' && c >= 0 && head.size() < 4096) {
                head.push_back(static_cast<char>(c));
                ++e;
            }
            if (!head.empty() && head.back() == '\r')
                head.pop_back();
            if (opens_instance(opt, head))
                return {p.file, s};
            while (e < size && file.at(e) != '\n')
                ++e;
            s = e + 1;
        }
    }
    return {names.size(), 0};
}

// Where a global byte position of the plain files lies.
inline place locate(const std::vector<unsigned long long>& sizes, unsigned long long pos)
{
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        if (pos < sizes[i])
            return {i, pos};
        pos -= sizes[i];
    }
    return {sizes.size(), 0};
}

// One rank's reading: its pieces in order and its first failure.
template <class Data, class Option, class StreamReader>
class share_reader {
public:
    share_reader(Data& data, const Option& opt, StreamReader& read_stream, cluster& c)
        : data_(data), opt_(opt), read_stream_(read_stream), c_(c)
    {
    }

    // Reads `reader` as piece (file, seq) unless an earlier failure stopped this rank.
    void read_piece(line_reader& reader, int file, long long seq, long long first_line, bool file_goes_on)
    {
        file_name_ = static_cast<std::size_t>(file) < opt_.files.size() ? &opt_.files[static_cast<std::size_t>(file)]
                                                                          : nullptr;
        if (failed_.set())
            return;
        piece p;
        p.file = file;
        p.seq = seq;
        p.rank = c_.rank();
        p.first_line = first_line;
        p.notes.file_goes_on = file_goes_on;
        const std::size_t before = data_.size();
        try {
            read_stream_(opt_, reader, data_, file, p.notes);
        } catch (const invalid_data& e) {
            fail_line(file, seq, e);
        } catch (const read_error& e) {
            fail(file, seq, reader.lines() + 1, file_name_ ? ": failed\n" : "",
                 error_line(reading_error(file_name_ ? *file_name_ : std::string("STDIN"), e.what())));
        } catch (const std::exception& e) {
            fail(file, seq, reader.lines() + 1, "", error_line(e));
        }
        p.lines = reader.lines();
        p.instances = static_cast<long long>(data_.size() - before);
        const auto tables = name_tables(data_);
        for (std::size_t t = 0; t < tables.size(); ++t)
            p.names_end[t] = tables[t]->size();
        pieces_.push_back(std::move(p));
    }

    void fail_line(int file, long long seq, const invalid_data& e)
    {
        failure f;
        f.file = file;
        f.seq = seq;
        f.line = e.lineno();
        f.data_line = true;
        f.message = e.message();
        f.text = e.line();
        note(std::move(f));
    }
    void fail(int file, long long seq, long long line, std::string suffix, std::string error)
    {
        failure f;
        f.file = file;
        f.seq = seq;
        f.line = line;
        f.suffix = std::move(suffix);
        f.error_line = std::move(error);
        note(std::move(f));
    }
    bool failed() const { return failed_.set(); }
    std::vector<piece>& pieces() { return pieces_; }
    const failure& first_failure() const { return failed_; }

private:
    void note(failure f)
    {
        if (!failed_.set() || f.before_than(failed_))
            failed_ = std::move(f);
    }

    Data& data_;
    const Option& opt_;
    StreamReader& read_stream_;
    cluster& c_;
    std::vector<piece> pieces_;
    failure failed_;
    const std::string* file_name_ = nullptr;
};

// Tells the ranks that wait for blocks that a stream has ended.
inline void end_stream(cluster& c)
{
    byte_writer end;
    end.put('E');
    for (int r = 1; r < c.size(); ++r)
        c.send(r, end.bytes());
}

// Rank 0 reads a stream and hands its blocks out, rank after rank from
// `first_rank`; the other ranks read the blocks they receive. Every block is
// a piece of the file. Returns, on rank 0, the rank of the last block.
template <class Share, class Option>
int share_stream(Share& share, const Option& opt, cluster& c, int file, bool candidate, line_reader* source,
                 int first_rank)
{
    const int N = c.size();
    if (c.rank() != 0) {
        for (;;) {
            std::string msg = c.receive(0);
            byte_reader r(msg);
            if (r.get<char>() == 'E')
                break;
            const auto seq = r.get<long long>();
            const auto first = r.get<long long>();
            const auto goes_on = r.get<bool>();
            line_reader block(r.get_string(), line_reader::cr_mode::kept);
            share.read_piece(block, file, seq, first, goes_on);
        }
        return 0;
    }
    const std::size_t limit = block_bytes();
    std::string held, block;
    long long held_first = 0, block_first = 1, lineno = 0, seq = 0;
    int last = first_rank;
    auto hand = [&](std::string& bytes, long long first, bool goes_on) {
        const int to = static_cast<int>((first_rank + seq) % N);
        if (to == 0) {
            line_reader lines(bytes, line_reader::cr_mode::kept);
            share.read_piece(lines, file, seq, first, goes_on);
        } else {
            byte_writer w;
            w.put('B').put(seq).put(first).put(goes_on).put(std::string_view(bytes));
            c.send(to, w.bytes());
        }
        last = to;
        ++seq;
    };
    std::string_view line;
    // Rank 0's own failure ends the stream, as it would end a serial read.
    while (source && !share.failed() && source->next(line)) {
        ++lineno;
        if (block.size() >= limit && (!candidate || opens_instance(opt, line))) {
            if (!held.empty())
                hand(held, held_first, true);
            held.swap(block);
            held_first = block_first;
            block.clear();
            block_first = lineno;
        }
        block.append(line);
        block.push_back('\n');
    }
    if (source && !share.failed()) {
        if (!held.empty())
            hand(held, held_first, !block.empty());
        // An empty input is still read once, as one process reads it.
        if (!block.empty() || seq == 0)
            hand(block, block_first, false);
    }
    end_stream(c);
    return last;
}

// The whole plan of the read: which files are plain, their sizes (as rank 0
// found them), the cuts between the ranks' shares.
struct read_plan {
    std::vector<int> plain_index;  // per file: index among the plain files, or -1
    std::vector<std::string> plain_names;
    std::vector<unsigned long long> plain_sizes;
    std::vector<int> plain_error;  // errno of rank 0's open, 0 when it opened
};

}  // namespace dist

// What a distributed read gives beside the data: the global place of every
// local instance and the instance count over all ranks.
struct distributed_read_result {
    std::vector<long long> global_index;
    long long total_instances = 0;
    std::vector<dist::piece> pieces;  // in the order of the input
};

// Reads opt.files (standard input when there are none) with the ranks of `c`.
// read_stream(opt, reader, data, group, candidate_share_notes&) reads one
// piece. Throws distributed_failure on every rank when any part failed.
template <class Data, class Option, class StreamReader>
distributed_read_result read_dataset_distributed(Data& data, const Option& opt, StreamReader&& read_stream,
                                                 cluster& c, bool candidate)
{
    using namespace dist;
    const int N = c.size();
    const int me = c.rank();
    share_reader<Data, Option, std::remove_reference_t<StreamReader>> share(data, opt, read_stream, c);

    // The plan: rank 0 looks at the files, everyone cuts the same way.
    read_plan plan;
    {
        byte_writer w;
        if (me == 0) {
            for (const std::string& name : opt.files) {
                const bool plain = !find_decompressor(name);
                unsigned long long size = 0;
                int error = 0;
                if (plain) {
                    input_file f(name);
                    struct stat st;
                    if (f.fd() < 0)
                        error = f.error();
                    else if (::fstat(f.fd(), &st) != 0)
                        error = errno;
                    else
                        size = S_ISREG(st.st_mode) ? static_cast<unsigned long long>(st.st_size) : 0;
                }
                w.put(plain).put(size).put(error);
            }
        }
        c.broadcast(w.bytes());
        byte_reader r(w.bytes());
        for (const std::string& name : opt.files) {
            const bool plain = r.get<bool>();
            const auto size = r.get<unsigned long long>();
            const int error = r.get<int>();
            if (plain) {
                plan.plain_index.push_back(static_cast<int>(plan.plain_names.size()));
                plan.plain_names.push_back(name);
                plan.plain_sizes.push_back(size);
                plan.plain_error.push_back(error);
            } else {
                plan.plain_index.push_back(-1);
            }
        }
    }
    unsigned long long total = 0;
    for (auto s : plan.plain_sizes)
        total += s;
    std::vector<place> cuts(static_cast<std::size_t>(N) + 1);
    cuts[0] = {0, 0};
    cuts[static_cast<std::size_t>(N)] = {plan.plain_names.size(), 0};
    for (int r = 1; r < N; ++r) {
        const unsigned long long target = static_cast<unsigned long long>(
            static_cast<unsigned __int128>(total) * static_cast<unsigned>(r) / static_cast<unsigned>(N));
        cuts[static_cast<std::size_t>(r)] =
            find_cut(opt, plan.plain_names, plan.plain_sizes, locate(plan.plain_sizes, target), candidate);
    }
    auto less = [](const place& a, const place& b) {
        return a.file != b.file ? a.file < b.file : a.offset < b.offset;
    };
    const place from = cuts[static_cast<std::size_t>(me)], to = cuts[static_cast<std::size_t>(me) + 1];
    const auto fail_open = [&](int file, long long seq, int error) {
        share.fail(file, seq, 0, ": failed\n",
                   error_line(reading_error(opt.files[static_cast<std::size_t>(file)], std::strerror(error))));
    };

    // A stream's first block goes to the rank that read the piece before it,
    // so that a file's first lines join the instance before them as they do
    // in one process.
    int last_rank = 0;
    if (opt.files.empty()) {
        if (me == 0) {
            try {
                if (&opt.is == &std::cin) {
                    line_reader reader(0);
                    share_stream(share, opt, c, 0, candidate, &reader, 0);
                } else {
                    line_reader reader(opt.is);
                    share_stream(share, opt, c, 0, candidate, &reader, 0);
                }
            } catch (const read_error& e) {
                end_stream(c);
                share.fail(0, failure::after, 0, "", error_line(reading_error("STDIN", e.what())));
            }
        } else {
            share_stream(share, opt, c, 0, candidate, nullptr, 0);
        }
    }
    for (std::size_t i = 0; i < opt.files.size(); ++i) {
        const int file = static_cast<int>(i);
        const std::string& name = opt.files[i];
        if (plan.plain_index[i] >= 0) {
            const auto p = static_cast<std::size_t>(plan.plain_index[i]);
            if (plan.plain_error[p] != 0) {
                if (me == 0)
                    fail_open(file, failure::before, plan.plain_error[p]);
                continue;
            }
            const auto size = plan.plain_sizes[p];
            if (size > 0) {
                const place last{p, size - 1};
                for (int r = 0; r < N; ++r)
                    if (!less(last, cuts[static_cast<std::size_t>(r)]) && less(last, cuts[static_cast<std::size_t>(r) + 1]))
                        last_rank = r;
            }
            const unsigned long long lo = from.file == p ? from.offset : 0;
            const unsigned long long hi = to.file == p ? to.offset : size;
            // Rank 0 reads an empty file as one process would: the reader
            // may add names at the start of every input.
            const bool reads = (p >= from.file && p <= to.file && lo < hi) || (size == 0 && me == 0);
            if (!reads || share.failed())
                continue;
            input_file f(name);
            if (f.fd() < 0) {
                fail_open(file, me, f.error());
                continue;
            }
            if (lo > 0 && ::lseek(f.fd(), static_cast<off_t>(lo), SEEK_SET) < 0) {
                fail_open(file, me, errno);
                continue;
            }
            line_reader reader(f.fd());
            if (size > 0)
                reader.limit(hi - lo);
            share.read_piece(reader, file, me, lo == 0 ? 1 : 0, hi < size);
        } else if (me != 0) {
            share_stream(share, opt, c, file, candidate, nullptr, last_rank);
        } else {
            const decompressor* d = find_decompressor(name);
            exec_stream_t child;
            bool started = !share.failed();
            if (started) {
                try {
                    start_decompressor(child, *d, name);
                } catch (const std::exception& e) {
                    share.fail(file, failure::before, 0, "", error_line(e));
                    started = false;
                }
            }
            if (!started) {
                share_stream(share, opt, c, file, candidate, nullptr, last_rank);
                continue;
            }
            line_reader reader(child.out_fd(), line_reader::cr_mode::all);
            try {
                last_rank = share_stream(share, opt, c, file, candidate, &reader, last_rank);
            } catch (const read_error&) {
                end_stream(c);
                child.close();
                const int code = child.exit_code();
                share.fail(file, failure::after, 0, ": failed (exit_code = " + std::to_string(code) + ")\n",
                           error_line(decompressing_error(name, child, code)));
                continue;
            }
            if (share.failed())
                continue;
            child.close();
            if (int code = child.exit_code(); code != 0)
                share.fail(file, failure::after, 0, ": failed (exit_code = " + std::to_string(code) + ")",
                           error_line(decompressing_error(name, child, code)));
        }
    }
    // Everyone learns every piece and every rank's first failure.
    std::vector<piece> pieces;
    failure first;
    {
        byte_writer w;
        w.put(static_cast<unsigned long long>(share.pieces().size()));
        for (const piece& p : share.pieces())
            put(w, p);
        put(w, share.first_failure());
        for (const std::string& bytes : c.all_gather(w.bytes())) {
            byte_reader r(bytes);
            const auto n = r.get<unsigned long long>();
            for (unsigned long long k = 0; k < n; ++k)
                pieces.push_back(get_piece(r));
            failure f = get_failure(r);
            if (f.set() && (!first.set() || f.before_than(first)))
                first = std::move(f);
        }
    }
    std::stable_sort(pieces.begin(), pieces.end(), [](const piece& a, const piece& b) {
        return a.file != b.file ? a.file < b.file : a.seq < b.seq;
    });
    // Line numbers of the plain pieces follow from the pieces before them.
    for (std::size_t k = 0; k < pieces.size(); ++k)
        if (pieces[k].first_line == 0)
            pieces[k].first_line = k > 0 && pieces[k - 1].file == pieces[k].file
                                       ? pieces[k - 1].first_line + pieces[k - 1].lines
                                       : 1;
    // The checks of candidate data that span pieces.
    auto place_failure = [&](const piece& p, long long line, std::string message, std::string text) {
        failure f;
        f.file = p.file;
        f.seq = p.seq;
        f.line = line;
        f.data_line = true;
        f.message = std::move(message);
        f.text = std::move(text);
        if (!first.set() || f.before_than(first))
            first = std::move(f);
    };
    if (candidate) {
        long long before = 0;
        for (std::size_t k = 0; k < pieces.size(); ++k) {
            const piece& p = pieces[k];
            const candidate_share_notes& n = p.notes;
            if (n.unregularize_lineno > 0 && before > 0)
                place_failure(p, n.unregularize_lineno, "Declarative @unregularize must precede an instance",
                              n.unregularize_text);
            if (k > 0 && pieces[k - 1].notes.open_tail && n.first == 'b' && n.first_lineno == 1)
                place_failure(p, 1, no_true_candidate, n.first_text);
            if (n.first == 'c' && before > 0) {
                // Lines that belong to an instance another rank holds.
                std::size_t q = k;
                while (q > 0 && pieces[q - 1].instances == 0)
                    --q;
                if (q > 0 && pieces[q - 1].rank != p.rank)
                    place_failure(p, n.first_lineno,
                                  "An instance goes on across files that different processes read; read it with "
                                  "one process",
                                  n.first_text);
            }
            before += p.instances;
        }
    }

    // The report of the read, and its failure.
    std::ostream& os = opt.os;
    if (first.set()) {
        std::string error;
        if (first.data_line) {
            long long line = first.line;
            if (line > 0)
                for (const piece& p : pieces)
                    if (p.file == first.file && p.seq == first.seq)
                        line += p.first_line - 1;
            error = error_line(invalid_data(first.message, first.text, line));
        } else {
            error = first.error_line;
        }
        if (me == 0) {
            if (opt.files.empty()) {
                os << "STDIN\n";
            } else {
                for (int i = 0; i <= first.file && i < static_cast<int>(opt.files.size()); ++i) {
                    const decompressor* d = find_decompressor(opt.files[static_cast<std::size_t>(i)]);
                    os << "- " << i + 1 << (d ? d->tag : "") << ": " << opt.files[static_cast<std::size_t>(i)];
                    os << (i < first.file ? std::string("\n") : first.suffix);
                }
            }
            os << std::flush;
        }
        throw distributed_failure(me == 0 ? error : std::string());
    }
    if (me == 0) {
        if (opt.files.empty()) {
            os << "STDIN\n";
        } else {
            for (std::size_t i = 0; i < opt.files.size(); ++i) {
                const decompressor* d = find_decompressor(opt.files[i]);
                os << "- " << i + 1 << (d ? d->tag : "") << ": " << opt.files[i] << '\n';
            }
        }
        os << std::flush;
    }

    // Rank 0 merges the names piece by piece and sends the result to all.
    auto tables = name_tables(data);
    const std::size_t T = tables.size();
    std::string merged;
    {
        byte_writer mine;
        for (std::size_t t = 0; t < T; ++t) {
            mine.put(tables[t]->size());
            for (int id = 0; id < tables[t]->size(); ++id)
                mine.put(std::string_view(tables[t]->to_item(id)));
        }
        std::vector<std::string> all = c.gather(mine.bytes());
        if (me == 0) {
            std::vector<std::vector<std::vector<std::string_view>>> names(all.size());
            for (std::size_t r = 0; r < all.size(); ++r) {
                byte_reader rd(all[r]);
                names[r].resize(T);
                for (std::size_t t = 0; t < T; ++t) {
                    const int n = rd.get<int>();
                    for (int id = 0; id < n; ++id)
                        names[r][t].push_back(rd.get_string());
                }
            }
            std::vector<string_quark> global(T);
            std::vector<std::vector<int>> done(all.size(), std::vector<int>(T, 0));
            int regularization_start = data.regularization_start;
            for (const piece& p : pieces) {
                const auto r = static_cast<std::size_t>(p.rank);
                for (std::size_t t = 0; t < T; ++t) {
                    const int end = p.names_end[t];
                    const int unreg = t == 0 ? p.notes.unregularize_names : -1;
                    for (int& id = done[r][t]; id < end; ++id) {
                        if (id == unreg)
                            regularization_start = global[t].size();
                        global[t].find_or_insert(names[r][t][static_cast<std::size_t>(id)]);
                    }
                    if (unreg >= 0 && unreg == end)
                        regularization_start = global[t].size();
                }
            }
            byte_writer w;
            w.put(regularization_start);
            for (std::size_t t = 0; t < T; ++t) {
                w.put(global[t].size());
                for (int id = 0; id < global[t].size(); ++id)
                    w.put(std::string_view(global[t].to_item(id)));
            }
            merged = std::move(w.bytes());
        }
    }
    c.broadcast(merged);
    {
        byte_reader rd(merged);
        const int regularization_start = rd.get<int>();
        std::vector<std::vector<int>> to(T);
        for (std::size_t t = 0; t < T; ++t) {
            string_quark global;
            const int n = rd.get<int>();
            for (int id = 0; id < n; ++id)
                global.find_or_insert(rd.get_string());
            to[t].resize(static_cast<std::size_t>(tables[t]->size()));
            for (int id = 0; id < tables[t]->size(); ++id)
                to[t][static_cast<std::size_t>(id)] = global.find(tables[t]->to_item(id));
            *tables[t] = std::move(global);
        }
        renumber(data, to);
        data.regularization_start = regularization_start;
    }

    // The global place of every local instance.
    distributed_read_result result;
    result.global_index.reserve(data.size());
    long long offset = 0;
    for (const piece& p : pieces) {
        if (p.rank == me)
            for (long long k = 0; k < p.instances; ++k)
                result.global_index.push_back(offset + k);
        offset += p.instances;
    }
    result.total_instances = offset;
    result.pieces = std::move(pieces);
    return result;
}

// Sparse generation over ranks: the pairs of every piece, registered in the
// order of the input as one process registers them, after the bias pairs.
template <class Option, class Data>
void finish_multi_sparse_distributed(const Option& opt, Data& data, const distributed_read_result& read, cluster& c)
{
    reserve_bias(opt, data.attributes);
    const int L = data.labels.size();
    const int me = c.rank();
    quark2_base<int, int> local;
    std::vector<int> ends;
    std::size_t next = 0;
    for (const dist::piece& p : read.pieces) {
        if (p.rank != me)
            continue;
        for (long long k = 0; k < p.instances; ++k, ++next) {
            const auto& inst = data.instances[next];
            for (const auto& e : inst)
                local.find_or_insert({e.first, inst.label});
        }
        ends.push_back(local.size());
    }
    byte_writer mine;
    mine.put(static_cast<unsigned long long>(ends.size()));
    for (int e : ends)
        mine.put(e);
    mine.put(local.size());
    for (int id = 0; id < local.size(); ++id) {
        const auto& item = local.to_item(id);
        mine.put(item.first).put(item.second);
    }
    std::vector<std::string> all = c.gather(mine.bytes());
    std::string merged;
    if (me == 0) {
        const std::size_t R = all.size();
        std::vector<std::vector<int>> rank_ends(R);
        std::vector<std::vector<std::pair<int, int>>> pairs(R);
        for (std::size_t r = 0; r < R; ++r) {
            byte_reader rd(all[r]);
            const auto n = rd.get<unsigned long long>();
            for (unsigned long long k = 0; k < n; ++k)
                rank_ends[r].push_back(rd.get<int>());
            const int m = rd.get<int>();
            for (int k = 0; k < m; ++k) {
                const int a = rd.get<int>();
                pairs[r].push_back({a, rd.get<int>()});
            }
        }
        quark2_base<int, int> global;
        if (opt.bias != 0)
            for (int l = 0; l < L; ++l)
                global.find_or_insert({0, l});
        std::vector<std::size_t> piece_of(R, 0);
        std::vector<int> done(R, 0);
        for (const dist::piece& p : read.pieces) {
            const auto r = static_cast<std::size_t>(p.rank);
            const int end = rank_ends[r][piece_of[r]++];
            for (int& id = done[r]; id < end; ++id)
                global.find_or_insert(pairs[r][static_cast<std::size_t>(id)]);
        }
        byte_writer w;
        w.put(global.size());
        for (int id = 0; id < global.size(); ++id) {
            const auto& item = global.to_item(id);
            w.put(item.first).put(item.second);
        }
        merged = std::move(w.bytes());
    }
    c.broadcast(merged);
    auto& gen = data.generator;
    gen.pairs = quark2_base<int, int>();
    byte_reader rd(merged);
    const int n = rd.get<int>();
    for (int k = 0; k < n; ++k) {
        const int a = rd.get<int>();
        gen.regist(a, rd.get<int>());
    }
    gen.num_labels = L;
    gen.num_attributes = data.attributes.size();
    if (opt.bias != 0)
        data.regularization_start = L;
    data.positive_labels = positive_label_list(data.labels, opt.negative_labels);
}

}  // namespace tavorine
