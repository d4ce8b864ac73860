#pragma once
// Loads binary and candidate models (a key and its weight per line, the last
// line of a key wins) into a weight_table, on the threads of a pool: each
// block of the model text is cut into chunks that threads parse side by side,
// sorting the weight lines by the shard of their key; then the threads enter
// the shards' lines, each shard chunk after chunk, so every key keeps the
// weight of its last line. The lines, their lenient numbers and the errors are those of
// read_binary_model and read_candidate_model (common/model_reader.h): the
// first bad line in file order is reported, with its number.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <istream>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <string_view>
#include <vector>

#include "common/arena_padding.h"
#include "common/hash.h"
#include "common/model_reader.h"
#include "common/thread_pool.h"
#include "tagger/model_text.h"
#include "tagger/option.h"
#include "tagger/weight_table.h"

namespace tavorine::tagger {

// How the model text is cut: chunks of about `chunk_bytes`, or of `lines`
// lines where that is set (tests). `file_bytes`, the size of the model file
// where known, sizes the tables once instead of growing them.
struct model_chunking {
    std::size_t chunk_bytes = 4 << 20;
    std::size_t lines = 0;
    std::size_t file_bytes = 0;
};

// The chunking of a tagging run's model file.
inline model_chunking chunking_of(const option& opt)
{
    model_chunking cut;
    cut.lines = opt.block_lines;
    std::error_code ec;
    const auto size = std::filesystem::file_size(opt.model, ec);
    if (!ec)
        cut.file_bytes = static_cast<std::size_t>(size);
    return cut;
}

namespace detail {
// The lines of a model of cut.file_bytes, from the lines of its first text_bytes.
inline std::size_t expected_lines(const model_chunking& cut, std::size_t text_bytes, std::size_t lines)
{
    if (cut.file_bytes <= text_bytes || text_bytes == 0)
        return lines;
    const double per_byte = static_cast<double>(lines) / static_cast<double>(text_bytes);
    return static_cast<std::size_t>(per_byte * static_cast<double>(cut.file_bytes) * 1.05) + 16;
}
}  // namespace detail

namespace detail {

// The first line of a chunk that cannot be read, found again in file order
// so that its exception carries its line number.
struct bad_model_line {
    std::size_t index = static_cast<std::size_t>(-1);  // none
    std::string_view line;

    bool found() const { return index != static_cast<std::size_t>(-1); }
};

// Chunks and shards are several per member and handed to whichever member
// is free, so that a member that starts late (a busy machine, a small
// model) leaves its share to the others.
inline constexpr std::size_t tasks_per_member = 4;

// The shards of a table that `members` threads load.
inline int load_shards(int members) { return members <= 1 ? 1 : static_cast<int>(tasks_per_member) * members; }

// The chunks a block of `bytes` is cut into: on one thread, chunks of
// `alone_bytes` whose parsed lines stay in the cache until they are entered,
// or the whole block (0) where the lines are entered as they are parsed.
inline std::size_t chunks_of(std::size_t bytes, std::size_t members, std::size_t alone_bytes = 256 << 10)
{
    if (members <= 1)
        return alone_bytes == 0 ? 1 : std::max<std::size_t>(1, bytes / alone_bytes);
    return std::clamp<std::size_t>(bytes / (64 << 10), members, tasks_per_member * members);
}

// The parsed lines of a chunk, sorted by their shard (stable, so that each
// shard's lines keep their order in the file).
template <class Record>
struct shard_sorted {
    std::vector<Record> records;
    std::vector<Record> sorted;
    std::vector<std::uint32_t> begin;  // shard s: sorted[begin[s], begin[s + 1])

    // Empty, with room for the lines of `bytes` of text.
    void clear(std::size_t bytes)
    {
        records.clear();
        records.reserve(bytes / 16);
    }

    template <class ShardOf>
    void sort(std::size_t shards, ShardOf shard_of)
    {
        begin.assign(shards + 1, 0);
        if (shards == 1) {
            begin[1] = static_cast<std::uint32_t>(records.size());
            return;
        }
        for (const Record& r : records)
            ++begin[shard_of(r) + 1];
        for (std::size_t s = 0; s < shards; ++s)
            begin[s + 1] += begin[s];
        sorted.resize(records.size());
        std::vector<std::uint32_t>& fill = fill_;
        fill.assign(begin.begin(), begin.end() - 1);
        for (const Record& r : records)
            sorted[fill[shard_of(r)]++] = r;
    }
    const Record* shard_begin(std::size_t s) const { return (begin.size() == 2 ? records : sorted).data() + begin[s]; }
    const Record* shard_end(std::size_t s) const { return (begin.size() == 2 ? records : sorted).data() + begin[s + 1]; }

private:
    std::vector<std::uint32_t> fill_;
};

// The chunks parsed at once: as many as a block is cut into.
inline std::size_t chunk_slots(const thread_pool& pool)
{
    return pool.size() == 1 ? 1 : tasks_per_member * static_cast<std::size_t>(pool.size());
}

// Reads the text of a model in blocks, each cut into chunks: parse(k, chunk)
// for every chunk of a block (chunk k into slot k), then merge(chunks) on
// the calling thread, then enter(s) for every shard s, block after block.
// On one thread each chunk is parsed, merged and entered before the next
// one, in slot 0. head(block) first takes what lines it wants from the
// start of a block, one by one on the calling thread, and returns their bytes.
// alone_bytes: the chunks on one thread, as for chunks_of.

template <class Parse, class Merge, class Enter, class Head>
void for_each_model_block(std::istream& is, line_end ends, thread_pool& pool, model_chunking cut,
                          std::size_t shards, Parse parse, Merge merge, Enter enter, Head head,
                          std::size_t alone_bytes = 256 << 10)
{
    // Threads that fill fresh memory at once do not wait for the memory map in turn.
    std::optional<arena_padding> padding;
    if (pool.size() > 1)
        padding.emplace();
    model_text text(is, ends);
    std::string_view block;
    const auto members = static_cast<std::size_t>(pool.size());
    std::vector<std::string_view> one(1);
    while (text.next(block, cut.lines ? 1 : cut.chunk_bytes * members)) {
        block.remove_prefix(head(block));
        // With chunks of a few lines a block is taken in turns.
        while (!block.empty()) {
            const std::vector<std::string_view> chunks =
                split_lines(block, static_cast<int>(chunks_of(block.size(), members, alone_bytes)), cut.lines);
            if (members == 1) {
                for (std::string_view c : chunks) {
                    one[0] = c;
                    parse(0, c);
                    merge(one);
                    enter(0);
                }
            } else {
                pool.run_tasks(chunks.size(), [&](std::size_t k) { parse(static_cast<int>(k), chunks[k]); });
                merge(chunks);
                pool.run_tasks(shards, [&](std::size_t s) { enter(s); });
            }
            block.remove_prefix(static_cast<std::size_t>(chunks.back().data() + chunks.back().size() - block.data()));
        }
    }
}

}  // namespace detail

// Binary models (with_bias: "@bias" lines set the bias) and candidate models
// (no declaratives). `source` names the model file in the messages.
inline void load_keyed_model(std::istream& is, line_end ends, bool with_bias, weight_table& weights, double& bias,
                             thread_pool& pool, std::string_view source, model_chunking cut = {})
{
    struct record {
        std::uint64_t hash;
        const char* key;
        std::uint32_t length;
        double weight;
    };
    struct chunk {
        detail::shard_sorted<record> lines_of;
        std::size_t lines = 0;
        std::size_t bytes = 0;
        bool has_bias = false;
        double bias = 0.0;
        detail::bad_model_line bad;
    };
    const std::size_t shards = static_cast<std::size_t>(weights.shards());
    std::vector<chunk> chunks(detail::chunk_slots(pool));
    std::size_t num_chunks = 0;
    std::size_t block_bytes = 0;
    long long first_lineno = 2;  // the header is line 1

    auto parse_line = [&](std::string_view line, long long lineno, chunk& c, auto&& enter) {
        if (with_bias && !line.empty() && line[0] == '@' && line.substr(0, bias_prefix.size()) == bias_prefix) {
            c.bias = tavorine::detail::parse_bias(line, lineno, source);
            c.has_bias = true;
            return;
        }
        const tavorine::detail::weight_line w = tavorine::detail::parse_weight_line(line, lineno, source);
        enter(w);
    };

    auto parse = [&](int k, std::string_view text) {
        chunk& c = chunks[static_cast<std::size_t>(k)];
        c.lines = 0;
        c.bytes = text.size();
        c.has_bias = false;
        c.bad = {};
        c.lines_of.clear(text.size());
        auto enter = [&](const tavorine::detail::weight_line& w) {
            if (w.key.size() > UINT32_MAX)
                throw std::length_error("key too long");
            c.lines_of.records.push_back(
                {hash_bytes(w.key), w.key.data(), static_cast<std::uint32_t>(w.key.size()), w.weight});
        };
        for_each_line(text, ends, [&](std::string_view line) {
            try {
                parse_line(line, 0, c, enter);
            } catch (const invalid_model&) {
                c.bad = {c.lines, line};
                return false;
            }
            ++c.lines;
            return true;
        });
        c.lines_of.sort(shards, [&](const record& r) { return weights.shard_of(r.hash); });
    };

    auto merge = [&](const std::vector<std::string_view>& texts) {
        num_chunks = texts.size();
        block_bytes = 0;
        for (std::size_t k = 0; k < num_chunks; ++k) {
            chunk& c = chunks[k];
            if (c.bad.found()) {
                // Parsed again with its number, it throws the error of one thread.
                parse_line(c.bad.line, first_lineno + static_cast<long long>(c.bad.index), c,
                           [](const tavorine::detail::weight_line&) {});
            }
            first_lineno += static_cast<long long>(c.lines);
            block_bytes += c.bytes;
            if (c.has_bias)
                bias = c.bias;
        }
    };

    // Shard s takes its lines chunk after chunk, so every key keeps the
    // weight of its last line.
    auto enter = [&](std::size_t s) {
        string_table<double>& table = weights.shard(s);
        std::size_t more = 0, bytes = 0;
        for (std::size_t k = 0; k < num_chunks; ++k)
            for (const record *r = chunks[k].lines_of.shard_begin(s), *end = chunks[k].lines_of.shard_end(s); r != end;
                 ++r) {
                ++more;
                bytes += r->length;
            }
        if (table.size() == 0 && more > 0) {
            // Sized once, from the share of the whole file that the first lines are.
            const std::size_t expected =
                std::max(more, detail::expected_lines(cut, block_bytes, more));
            table.reserve(expected, expected * (bytes / more + 1));
        }
        table.reserve(table.size() + more, bytes);
        for (std::size_t k = 0; k < num_chunks; ++k) {
            const record* r = chunks[k].lines_of.shard_begin(s);
            const record* end = chunks[k].lines_of.shard_end(s);
            // The slots a few records ahead are fetched while this one goes in.
            constexpr std::ptrdiff_t ahead = 32;
            for (; r != end; ++r) {
                if (end - r > ahead)
                    table.prefetch(r[ahead].hash);
                table.set(std::string_view(r->key, r->length), r->hash, r->weight);
            }
        }
    };

    detail::for_each_model_block(is, ends, pool, cut, shards, parse, merge, enter,
                                 [](std::string_view) { return std::size_t{0}; });
}

}  // namespace tavorine::tagger
