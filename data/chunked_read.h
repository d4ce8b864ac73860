#pragma once
// Reading one input on the threads of a pool, into the data set that a
// serial read gives. The input is cut into chunks at line starts (candidate
// data at the lines that open an instance), a batch of them at a time; each
// chunk is read on its own into a data set of its own, whose names get local
// identifiers in order of first appearance in the chunk. Then, chunk by chunk
// in input order, the chunk's names go into the data set's dictionaries in
// local order, which is the order in which a serial read meets them first,
// and its instances are renumbered and appended. Line numbers follow from the
// chunks' line counts. The first chunk in input order that failed decides the
// error, with the line number a serial read gives; nothing after it counts.
//
// While one batch is parsed, the next one is read from the input and the one
// before is renumbered. Names that the data set already knows are looked up
// by the threads; only names new to it are added in order, one at a time.
//
// Candidate lines before an input's first instance may join the instance that
// an earlier input left open, so they are read in order into the data set
// itself. The check that an instance has a true candidate, which the next
// "@boi" line makes, is made across chunks when they are merged.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/arena_padding.h"
#include "common/invalid_data.h"
#include "common/line_reader.h"
#include "common/size_setting.h"
#include "common/thread_pool.h"
#include "common/tokenizer.h"
#include "data/binary_reader.h"
#include "data/candidate_reader.h"
#include "data/dataset.h"
#include "data/multi_reader.h"
#include "data/name_tables.h"

namespace tavorine {

// The bytes of a chunk at most; tests set it small to cut tiny inputs into many.
inline std::size_t chunk_bytes() { return size_setting("TAVORINE_CHUNK_BYTES", std::size_t(1) << 20); }

namespace chunked {

// What each input begins with, on the data set itself, as the serial
// readers do it.
template <class Option>
void start_input(const Option& opt, binary_data& data)
{
    start_binary_stream(opt, data);
}
template <class Option, class G>
void start_input(const Option& opt, multi_data_with_quark_base<multi_instance, string_quark, string_quark, G>& data)
{
    reserve_bias(opt, data.attributes);
}
template <class Option>
void start_input(const Option&, candidate_data&)
{
}

// One chunk into a data set of its own.
template <class Option>
void read_chunk(const Option& opt, line_reader& reader, binary_data& local, int group)
{
    read_binary_stream(opt, reader, local, group);
}
template <class Option, class G>
void read_chunk(const Option& opt, line_reader& reader,
                multi_data_with_quark_base<multi_instance, string_quark, string_quark, G>& local, int group)
{
    read_multi_stream(opt, reader, local, group);
}

template <class Data>
constexpr bool is_candidate = std::is_same_v<Data, candidate_data>;

}  // namespace chunked

template <class Data, class Option>
class chunk_reader {
public:
    chunk_reader(thread_pool& pool, const Option& opt, line_reader& source, Data& data, int group)
        : pool_(pool), opt_(opt), source_(source), data_(data), group_(group), largest_(chunk_bytes()),
          bytes_(std::min(largest_, first_bytes)), per_batch_(2 * static_cast<std::size_t>(pool.size())),
          tables_(name_tables(data))
    {
        for (batch& b : batches_)
            b.chunks.resize(per_batch_);
        // The threads look names up and place them.
        for (string_quark* t : tables_)
            t->build_index();
    }

    void read()
    {
        // The progress display hears of the bytes merged, never of bytes
        // beyond the first error.
        const auto [hook, context] = source_.watcher();
        source_.watch(nullptr, nullptr);
        hook_ = hook;
        hook_context_ = context;
        if constexpr (chunked::is_candidate<Data>)
            open_tail_ = !data_.empty() && data_.instances.back().truth == -1;

        fill(batches_[0]);
        for (std::size_t r = 0;; ++r) {
            batch& now = batches_[r % 3];
            batch& next = batches_[(r + 1) % 3];
            batch* before = r > 0 ? &batches_[(r + 2) % 3] : nullptr;
            const std::size_t moves = before ? before->count : 0;
            // A member that the system runs late leaves its share to the others.
            pool_.run_tasks(
                moves + now.count,
                [&](std::size_t i) {
                    if (i < moves)
                        place(before->chunks[i]);
                    else if (!now.chunks[i - moves].serial)
                        parse(now.chunks[i - moves]);
                },
                [&] { fill(next); });
            merge(now);
            if (now.source_error)
                std::rethrow_exception(now.source_error);
            if (now.count == 0)
                break;
        }
        if constexpr (chunked::is_candidate<Data>) {
            if (open_tail_)
                throw invalid_data(no_true_candidate, "", lines_);
        }
    }

private:
    struct chunk {
        std::vector<char> text;
        std::size_t bytes = 0;
        bool serial = false;  // read into the data set itself, in order
        // Its instances, with local identifiers until placed.
        std::vector<typename Data::instance_type> instances;
        long long lines = 0;
        std::string first_line;  // of a candidate chunk: the line that opens its first instance
        bool failed = false;
        bool data_error = false;  // an invalid_data of a line
        std::string message, line;
        long long lineno = 0;
        std::exception_ptr other;
        // Per name table: local identifier -> the data set's; below 0 until merged.
        std::vector<std::vector<int>> to;
        // Per name table and shard of the data set's table: the local
        // identifiers of the names it did not know, in order.
        std::vector<std::vector<std::vector<int>>> unknown;
        // Per name table: those names one after the other, each as its hash
        // (8 bytes), its length (4) and its bytes, so that the chunk's own
        // dictionary is freed once its names are looked up.
        std::vector<std::vector<char>> news;
        // Per name table: where such a name lies in `news`, then where it
        // lives in the data set's table.
        std::vector<std::vector<std::uint64_t>> place;
        std::size_t at = 0;                             // where its instances go in the data set
    };
    struct batch {
        std::vector<chunk> chunks;
        std::size_t count = 0;
        std::exception_ptr source_error;  // after the chunks
    };

    // Reads the next batch from the input (member 0 of the pool, or before it runs).
    void fill(batch& b)
    {
        b.count = 0;
        b.source_error = nullptr;
        while (b.count < per_batch_ && !ended_) {
            chunk& c = b.chunks[b.count];
            // The buffers of the chunks parsed last, so that only two
            // batches of text are ever held.
            if (!spare_.empty()) {
                c.text.swap(spare_.back());
                spare_.pop_back();
            }
            c.text.clear();
            // Room for the largest chunk at once: a buffer of that size is a
            // mapping of its own, whose pages are only taken as the text
            // fills them, and a buffer that grew with the chunks would leave
            // the smaller ones behind in the heap.
            c.text.reserve(largest_ + (std::size_t(64) << 10));
            bool got;
            try {
                got = next_block(c);
            } catch (...) {
                b.source_error = std::current_exception();
                ended_ = true;
                break;
            }
            if (!got) {
                ended_ = true;
                break;
            }
            if (c.text.empty())  // the input's first line opens an instance
                continue;
            c.bytes = c.text.size();
            ++b.count;
        }
    }

    bool next_block(chunk& c)
    {
        if constexpr (!chunked::is_candidate<Data>) {
            c.serial = false;
            return source_.next_block(c.text, bytes_);
        } else {
            // Until the input's first instance: chunks read in order, cut at
            // that instance or at any line once they are long enough.
            c.serial = !in_instances_;
            bool opens = false;
            const auto opener = [this](std::string_view raw, bool had_lf) {
                const std::string_view line = line_reader::as_line(raw, had_lf, source_.mode(), scratch_);
                return opens_instance(opt_, line);
            };
            bool got;
            if (in_instances_) {
                got = source_.next_block(c.text, bytes_,
                                         [&](std::string_view raw, bool had_lf, std::size_t) { return opener(raw, had_lf); });
            } else {
                got = source_.next_block(c.text, 0, [&](std::string_view raw, bool had_lf, std::size_t offset) {
                    opens = opener(raw, had_lf);
                    return opens || offset >= bytes_;
                });
                if (opens)
                    in_instances_ = true;
            }
            return got;
        }
    }

    // Parses a chunk into its own data set and looks its names up in the
    // data set's dictionaries, which nothing changes meanwhile.
    void parse(chunk& c)
    {
        auto local = std::make_unique<Data>();
        // Room for the instances that the chunk's bytes hold at the pace of
        // the chunks merged, so that its array seldom grows.
        if (instance_bytes_ > 0)
            local->instances.reserve(
                static_cast<std::size_t>(static_cast<double>(c.bytes) / instance_bytes_ * 1.125) + 16);
        c.instances.clear();
        c.failed = c.data_error = false;
        c.lineno = 0;
        c.other = nullptr;
        c.first_line.clear();
        line_reader lines(std::move(c.text), source_.mode());
        try {
            if constexpr (chunked::is_candidate<Data>) {
                line_scratch<typename Data::instance_type::vector_type::element_type> scratch;
                for_each_data_line(lines, [&](std::string_view line, long long lineno) {
                    if (lineno == 1)
                        c.first_line.assign(line);
                    read_candidate_line(*local, line, lineno, opt_, group_, scratch);
                });
            } else {
                chunked::read_chunk(opt_, lines, *local, group_);
            }
        } catch (const invalid_data& e) {
            c.failed = c.data_error = true;
            c.message = e.message();
            c.line = e.line();
            c.lineno = e.lineno();
        } catch (...) {
            c.failed = true;
            c.other = std::current_exception();
        }
        c.lines = lines.lines();
        c.text = lines.take_buffer();
        if (c.failed)
            return;
        const auto tables = name_tables(*local);
        c.to.resize(tables.size());
        c.unknown.resize(tables.size());
        c.news.resize(tables.size());
        c.place.resize(tables.size());
        for (std::size_t t = 0; t < tables.size(); ++t) {
            const string_quark& mine = *tables[t];
            const string_quark& all = *tables_[t];
            std::vector<int>& to = c.to[t];
            auto& unknown = c.unknown[t];
            unknown.resize(string_quark::shards);
            for (auto& u : unknown)
                u.clear();
            std::vector<char>& news = c.news[t];
            news.clear();
            const int n = mine.size();
            to.resize(static_cast<std::size_t>(n));
            c.place[t].resize(static_cast<std::size_t>(n));
            for (int id = 0; id < n; ++id) {
                prefetch_ahead(all, mine, id, n);
                const std::uint64_t h = mine.hash_of(id);
                const std::string_view name = mine.to_item(id);
                const int global = all.find(name, h);
                to[static_cast<std::size_t>(id)] = global;
                if (global < 0) {
                    unknown[static_cast<std::size_t>(string_quark::shard_of(h))].push_back(id);
                    c.place[t][static_cast<std::size_t>(id)] = news.size();
                    keep_name(news, name, h);
                }
            }
        }
        c.instances = std::move(local->instances);
    }

    static void keep_name(std::vector<char>& news, std::string_view name, std::uint64_t h)
    {
        const std::uint32_t n = static_cast<std::uint32_t>(name.size());
        const std::size_t at = news.size();
        news.resize(at + 12 + n);
        std::memcpy(news.data() + at, &h, 8);
        std::memcpy(news.data() + at + 8, &n, 4);
        std::memcpy(news.data() + at + 12, name.data(), n);
    }
    // The name kept at `at` and its hash.
    static std::string_view kept_name(const std::vector<char>& news, std::uint64_t at, std::uint64_t& h)
    {
        std::uint32_t n;
        std::memcpy(&h, news.data() + at, 8);
        std::memcpy(&n, news.data() + at + 8, 4);
        return std::string_view(news.data() + at + 12, n);
    }

    // The dictionary's slots and names that the look-ups of names a few
    // identifiers on will compare: they overlap the cache misses.
    static void prefetch_ahead(const string_quark& all, const string_quark& mine, int id, int n)
    {
        if (id + 16 < n)
            all.prefetch_slot(mine.to_item(id + 16), mine.hash_of(id + 16));
        if (id + 8 < n)
            all.prefetch_item(mine.to_item(id + 8), mine.hash_of(id + 8));
    }

    // Renumbers a merged chunk's instances and moves them to their place.
    void place(chunk& c)
    {
        if (c.serial || c.failed)
            return;
        for (std::size_t t = 0; t < c.to.size(); ++t) {
            const string_quark& all = *tables_[t];
            for (std::size_t id = 0; id < c.to[t].size(); ++id)
                if (c.to[t][id] == met_before)
                    c.to[t][id] = all.id_at(c.place[t][id]);
        }
        renumber(c.instances, c.to);
        std::move(c.instances.begin(), c.instances.end(), data_.instances.begin() + c.at);
        std::vector<typename Data::instance_type>().swap(c.instances);
        for (std::size_t t = 0; t < c.to.size(); ++t) {
            std::vector<int>().swap(c.to[t]);
            std::vector<std::uint64_t>().swap(c.place[t]);
        }
    }

    // The chunks of a batch in order: checks that span chunks and the first
    // failure; then their new names and room for their instances.
    void merge(batch& b)
    {
        std::size_t size = data_.instances.size();
        std::size_t batch_bytes = 0, batch_names = 0;
        for (std::size_t k = 0; k < b.count; ++k) {
            chunk& c = b.chunks[k];
            if (c.serial) {
                read_serially(c);
                size = data_.instances.size();
            } else {
                if constexpr (chunked::is_candidate<Data>) {
                    // The "@boi" line that starts the chunk checks the instance
                    // before it, once its own weight has been read.
                    if (open_tail_ && !(c.failed && c.lineno == 1))
                        throw invalid_data(no_true_candidate, c.first_line, lines_ + 1);
                }
                if (c.failed) {
                    if (!c.data_error)
                        std::rethrow_exception(c.other);
                    throw invalid_data(c.message, c.line, c.lineno > 0 ? lines_ + c.lineno : 0);
                }
                if constexpr (chunked::is_candidate<Data>)
                    open_tail_ = c.instances.back().truth == -1;
                c.at = size;
                size += c.instances.size();
                lines_ += c.lines;
                parsed_bytes_ += c.bytes;
                parsed_instances_ += c.instances.size();
                batch_bytes += c.bytes;
                for (const auto& to : c.to)
                    batch_names += to.size();
            }
            merged_bytes_ += c.bytes;
            if (hook_)
                hook_(hook_context_, merged_bytes_);
            spare_.push_back(std::move(c.text));
        }
        add_names(b);
        // Half as much again, not twice: the old array and the new one are
        // both held while it moves.
        if (size > data_.instances.capacity())
            data_.instances.reserve(std::max(size, data_.instances.capacity() + data_.instances.capacity() / 2));
        data_.instances.resize(size);
        if (parsed_instances_ > 0)
            instance_bytes_ = static_cast<double>(parsed_bytes_) / static_cast<double>(parsed_instances_);
        // Chunks begin small and grow with the input merged, so that what
        // the chunks in flight hold (two batches of text, and a dictionary
        // of its own for each chunk being parsed) stays within about the
        // bytes merged, while a large input is still read in large chunks.
        double per_byte = 1;
        if (b.count > 0 && batch_bytes > 0)
            per_byte += static_cast<double>(batch_names) * name_bytes / static_cast<double>(batch_bytes);
        const double fits = static_cast<double>(merged_bytes_) / (2.0 * static_cast<double>(per_batch_) * per_byte);
        bytes_ = std::clamp(static_cast<std::size_t>(fits), bytes_, largest_);
    }

    // The names of a batch that the data set did not know when the chunks
    // were parsed. Each shard of its tables takes its names on one thread,
    // chunk by chunk in order, and learns which occurrence comes first; the
    // first occurrences then get identifiers in the order of the chunks and
    // of the local identifiers, which is the order of a serial read.
    void add_names(batch& b)
    {
        const std::size_t T = tables_.size(), S = string_quark::shards, K = b.count;
        // Where the data set knows every name already (as with numeric
        // features after the first chunks), the threads are not woken.
        bool unknown = false;
        for (std::size_t k = 0; k < K && !unknown; ++k)
            if (!b.chunks[k].serial)
                for (const auto& table : b.chunks[k].unknown)
                    for (const auto& ids : table)
                        unknown = unknown || !ids.empty();
        if (!unknown)
            return;
        firsts_.assign(T * S * K, 0);
        pool_.run_tasks(S, [&](std::size_t s) {
            for (std::size_t t = 0; t < T; ++t)
                for (std::size_t k = 0; k < K; ++k) {
                    chunk& c = b.chunks[k];
                    if (c.serial)
                        continue;
                    const std::vector<char>& news = c.news[t];
                    string_quark& all = *tables_[t];
                    const std::vector<int>& ids = c.unknown[t][s];
                    for (std::size_t j = 0; j < ids.size(); ++j) {
                        const int id = ids[j];
                        bool added;
                        std::uint64_t h;
                        const std::string_view name = kept_name(news, c.place[t][static_cast<std::size_t>(id)], h);
                        const std::uint64_t at = all.place_in_shard(name, h, added);
                        c.place[t][static_cast<std::size_t>(id)] = at;
                        int& to = c.to[t][static_cast<std::size_t>(id)];
                        if (added) {
                            to = first_met;
                            ++firsts_[(t * S + s) * K + k];
                        } else {
                            // Met earlier in the batch, or added by the lines read in order.
                            const int known = all.id_at(at);
                            to = known >= 0 ? known : met_before;
                        }
                    }
                }
        });
        // Where each chunk's first occurrences begin.
        base_.assign(T * K, 0);
        for (std::size_t t = 0; t < T; ++t) {
            int next = tables_[t]->size();
            for (std::size_t k = 0; k < K; ++k) {
                base_[t * K + k] = next;
                for (std::size_t s = 0; s < S; ++s)
                    next += firsts_[(t * S + s) * K + k];
            }
            tables_[t]->add_identifiers(static_cast<std::size_t>(next - tables_[t]->size()));
        }
        pool_.run_tasks(K, [&](std::size_t k) {
            chunk& c = b.chunks[k];
            if (c.serial)
                return;
            for (std::size_t t = 0; t < T; ++t) {
                string_quark& all = *tables_[t];
                int next = base_[t * K + k];
                std::vector<int>& to = c.to[t];
                for (std::size_t id = 0; id < to.size(); ++id)
                    if (to[id] == first_met) {
                        all.name_at(c.place[t][id], next);
                        to[id] = next++;
                    }
                std::vector<char>().swap(c.news[t]);
            }
        });
    }

    // Candidate lines before the input's first instance, read as a serial read does.
    void read_serially(chunk& c)
    {
        line_reader lines(std::move(c.text), source_.mode());
        if constexpr (chunked::is_candidate<Data>) {
            line_scratch<typename Data::instance_type::vector_type::element_type> scratch;
            const long long base = lines_;
            for_each_data_line(lines, [&](std::string_view line, long long lineno) {
                read_candidate_line(data_, line, base + lineno, opt_, group_, scratch);
            });
            open_tail_ = !data_.empty() && data_.instances.back().truth == -1;
        }
        lines_ += lines.lines();
        c.text = lines.take_buffer();
    }

    thread_pool& pool_;
    const Option& opt_;
    line_reader& source_;
    Data& data_;
    const int group_;
    const std::size_t largest_;  // bytes of a chunk at most
    std::size_t bytes_;          // of the chunks read next
    const std::size_t per_batch_;
    const std::vector<string_quark*> tables_;
    batch batches_[3];
    bool ended_ = false;
    bool in_instances_ = false;  // candidate data: the input's first instance has been opened
    bool open_tail_ = false;     // candidate data: the last instance merged has no true candidate
    long long lines_ = 0;        // lines of the chunks merged
    std::uint64_t merged_bytes_ = 0;
    // The chunks merged that the threads read: their bytes, their instances
    // and the bytes per instance.
    std::uint64_t parsed_bytes_ = 0;
    std::size_t parsed_instances_ = 0;
    double instance_bytes_ = 0;
    line_reader::read_hook hook_ = nullptr;
    void* hook_context_ = nullptr;
    std::string scratch_;
    std::vector<std::vector<char>> spare_;  // chunk buffers to fill again
    std::vector<int> firsts_;               // per table, shard and chunk: first occurrences
    std::vector<int> base_;                 // per table and chunk: its first new identifier
    // What to[id] says of a name new to the data set until it has its identifier.
    static constexpr int first_met = -2;    // its first occurrence: the next identifier
    static constexpr int met_before = -3;   // a later one: the identifier of the first
    static constexpr std::size_t first_bytes = std::size_t(32) << 10;  // of the first chunks
    // What a chunk's own dictionary and its list of new names take per name, about.
    static constexpr double name_bytes = 128;
};

// Reads `reader` into `data` on the threads of `pool`, as the stream reader
// of its task reads it on one.
template <class Data, class Option>
void read_in_chunks(thread_pool& pool, const Option& opt, line_reader& reader, Data& data, int group)
{
    chunked::start_input(opt, data);
    const arena_padding padding;
    chunk_reader<Data, Option>(pool, opt, reader, data, group).read();
}

}  // namespace tavorine
