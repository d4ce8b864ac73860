#pragma once
// Loads binary and candidate models (a key and its weight per line, the last
// line of a key wins) into a weight_table, on the threads of a pool: each
// block of the model text is cut into chunks that threads parse side by side,
// sorting the weight lines by the shard of their key; then each thread enters
// its shard's lines, chunk after chunk, so every key keeps the weight of its
// last line. The lines, their lenient numbers and the errors are those of
// read_binary_model and read_candidate_model (common/model_reader.h): the
// first bad line in file order is reported, with its number.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <istream>
#include <system_error>
#include <string_view>
#include <vector>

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
// The lines of a model of cut.file_bytes, from the lines of its first text.
inline std::size_t expected_lines(const model_chunking& cut, std::string_view text, std::size_t lines)
{
    if (cut.file_bytes <= text.size() || text.empty())
        return lines;
    const double per_byte = static_cast<double>(lines) / static_cast<double>(text.size());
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

// Reads the text of a model in blocks of chunks: parse(k, chunk) on member k
// for every chunk of a block (at most pool.size() of them), then
// merge(chunks) on the calling thread, block after block.
// head(block) first takes what lines it wants from the start of a block, one
// by one on the calling thread, and returns their bytes.
template <class Parse, class Merge, class Head>
void for_each_model_block(std::istream& is, line_end ends, thread_pool& pool, model_chunking cut, Parse parse,
                          Merge merge, Head head)
{
    model_text text(is, ends);
    std::string_view block;
    const auto parts = static_cast<std::size_t>(pool.size());
    while (text.next(block, cut.lines ? 1 : cut.chunk_bytes * parts)) {
        block.remove_prefix(head(block));
        // With chunks of a few lines a block is taken in turns.
        while (!block.empty()) {
            const std::vector<std::string_view> chunks = split_lines(block, pool.size(), cut.lines);
            pool.run([&](int k) {
                if (static_cast<std::size_t>(k) < chunks.size())
                    parse(k, chunks[static_cast<std::size_t>(k)]);
            });
            merge(chunks);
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
        std::size_t length;
        double weight;
    };
    struct chunk {
        std::vector<std::vector<record>> shards;
        std::size_t lines = 0;
        bool has_bias = false;
        double bias = 0.0;
        detail::bad_model_line bad;
    };
    const auto parts = static_cast<std::size_t>(pool.size());
    std::vector<chunk> chunks(parts);
    for (chunk& c : chunks)
        c.shards.resize(static_cast<std::size_t>(weights.shards()));
    long long first_lineno = 2;  // the header is line 1

    auto parse_line = [&](std::string_view line, long long lineno, chunk& c, auto&& enter) {
        if (with_bias && !line.empty() && line[0] == '@' && line.substr(0, bias_prefix.size()) == bias_prefix) {
            c.bias = tavorine::detail::parse_bias(line, lineno, source);
            c.has_bias = true;
            return;
        }
        const tavorine::detail::weight_line w = tavorine::detail::parse_weight_line(line, lineno, source);
        enter(w, hash_bytes(w.key));
    };

    // One thread enters the weights as it reads them, a few lines at a time
    // so that the cache misses of their slots overlap.
    constexpr std::size_t batch = 16;
    record pending[batch];
    std::size_t num_pending = 0;
    auto enter_pending = [&] {
        string_table<double>& table = weights.shard(0);
        for (std::size_t i = 0; i < num_pending; ++i)
            table.set(std::string_view(pending[i].key, pending[i].length), pending[i].hash, pending[i].weight);
        num_pending = 0;
    };

    auto parse = [&](int k, std::string_view text) {
        chunk& c = chunks[static_cast<std::size_t>(k)];
        c.lines = 0;
        c.has_bias = false;
        c.bad = {};
        for (auto& s : c.shards)
            s.clear();
        // The table is sized once, from the lines of the first chunk; where
        // that falls short, it grows.
        if (parts == 1 && weights.shard(0).size() == 0) {
            const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
            weights.shard(0).reserve(detail::expected_lines(cut, text, lines), cut.file_bytes);
        }
        auto enter = [&](const tavorine::detail::weight_line& w, std::uint64_t h) {
            if (parts == 1) {
                weights.shard(0).prefetch(h);
                pending[num_pending++] = {h, w.key.data(), w.key.size(), w.weight};
                if (num_pending == batch)
                    enter_pending();
            } else {
                c.shards[weights.shard_of(h)].push_back({h, w.key.data(), w.key.size(), w.weight});
            }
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
        // Only the one thread of a single part holds pending weights.
        if (parts == 1)
            enter_pending();
    };

    auto merge = [&](const std::vector<std::string_view>& texts) {
        const std::size_t n = texts.size();
        for (std::size_t k = 0; k < n; ++k) {
            chunk& c = chunks[k];
            if (c.bad.found()) {
                // Parsed again with its number, it throws the error of one thread.
                parse_line(c.bad.line, first_lineno + static_cast<long long>(c.bad.index), c,
                           [](const tavorine::detail::weight_line&, std::uint64_t) {});
            }
            first_lineno += static_cast<long long>(c.lines);
            if (c.has_bias)
                bias = c.bias;
        }
        if (parts == 1)
            return;
        pool.run([&](int member) {
            // Member m enters shards m, m + P, ... in chunk order.
            for (auto s = static_cast<std::size_t>(member); s < static_cast<std::size_t>(weights.shards());
                 s += parts) {
                string_table<double>& table = weights.shard(s);
                std::size_t more = 0, bytes = 0;
                for (std::size_t k = 0; k < n; ++k) {
                    more += chunks[k].shards[s].size();
                    for (const record& r : chunks[k].shards[s])
                        bytes += r.length;
                }
                if (table.size() == 0) {
                    // From the first block: its share of the whole file.
                    std::size_t block_bytes = 0;
                    for (std::string_view t : texts)
                        block_bytes += t.size();
                    const std::size_t expected = detail::expected_lines(
                        cut, std::string_view(texts.front().data(), block_bytes), more);
                    table.reserve(expected, expected * (bytes / (more + 1) + 1));
                }
                table.reserve(table.size() + more, bytes);
                for (std::size_t k = 0; k < n; ++k) {
                    const std::vector<record>& records = chunks[k].shards[s];
                    // The slots a few records ahead are fetched while this one goes in.
                    constexpr std::size_t ahead = 8;
                    for (std::size_t i = 0; i < records.size(); ++i) {
                        if (i + ahead < records.size())
                            table.prefetch(records[i + ahead].hash);
                        const record& r = records[i];
                        table.set(std::string_view(r.key, r.length), r.hash, r.weight);
                    }
                }
            }
        });
    };

    detail::for_each_model_block(is, ends, pool, cut, parse, merge, [](std::string_view) { return std::size_t{0}; });
}

}  // namespace tavorine::tagger
