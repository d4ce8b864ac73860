#pragma once
// Tagging with a candidate model: each block "@boi" ... "@eoi" holds candidate
// lines, and the best-scoring candidate is chosen. Comment lines travel with
// the block (before "@boi", after "@boi", or after a candidate) under -k.

#include <cmath>
#include <cstdint>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

#include "classify/linear_multi.h"
#include "common/evaluation.h"
#include "common/invalid_data.h"
#include "common/model_reader.h"
#include "common/thread_pool.h"
#include "common/tokenizer.h"
#include "tagger/input.h"
#include "tagger/load_keyed.h"
#include "tagger/option.h"
#include "tagger/output.h"
#include "tagger/tag_data.h"
#include "tagger/weight_table.h"

namespace tavorine::tagger {

// Adds one candidate to the classifier and scores it. The name is the first
// field without its sign, a view into the line.
template <class Classifier>
void parse_tagger_candidate_line(std::string_view line, std::int64_t lineno, const option& opt,
                                 Classifier& cls, bool& is_true, std::string_view& name)
{
    tokenizer tok(line, opt.token_separator);
    auto it = tok.begin();
    if (it == tok.end())
        throw invalid_data("no field found in the line", line, lineno);
    const std::string_view first = *it;
    if (first.empty())
        throw invalid_data("an empty label found", line, lineno);
    if (first[0] != '+' && first[0] != '-')
        throw invalid_data("a class label must begins with '+' or '-'", line, lineno);
    is_true = first[0] == '+';
    name = first.substr(1);

    const int i = cls.size();
    cls.resize(i + 1);
    for (++it; it != tok.end(); ++it) {
        if (it->empty())
            continue;
        auto [feature, value] = split_name_value(opt.value_separator, *it);
        // A score of nan or inf tells nothing about the line.
        if (!std::isfinite(value))
            throw invalid_data("a feature value must be a finite number", line, lineno);
        cls.add(i, feature, value);
    }
}

// Tags the blocks of candidate lines; the state of a block travels from line
// to line, so the input is cut only after a block's end.
template <class W>
class candidate_tagging {
public:
    struct result {
        bool correct;  // the best candidate is the true one
    };

    // Per block; the strings keep their storage from block to block.
    struct state {
        explicit state(const W& weights) : cls(weights) {}

        classify::linear_multi_logistic<W> cls;
        std::vector<std::string> names;
        std::vector<std::string> comments;
        std::size_t count = 0;
        std::string leading_comments;
        std::string head_comments;
        bool open = false;
        int truth = -1;
    };

    candidate_tagging(const option& opt, const W& weights) : opt_(opt), c_(opt), weights_(weights) {}

    state make_state() const { return state(weights_); }
    static bool ends_block(std::string_view line) { return line == "@eoi"; }

    template <class Sink>
    void line(state& s, output_writer& out, std::string_view line, std::int64_t lineno, Sink&& sink) const
    {
        if (is_comment(line)) {
            if (c_.comment) {
                std::string& to = s.count > 0 ? s.comments[s.count - 1] : s.open ? s.head_comments : s.leading_comments;
                to.append(line);
                to.push_back('\n');
            }
            return;
        }
        if (line.substr(0, 4) == "@boi") {
            // Candidates read since the last block end are dropped.
            s.truth = -1;
            s.cls.clear();
            s.count = 0;
            s.open = true;
            return;
        }
        if (line == "@eoi") {
            finish_block(s, out, sink);
            return;
        }

        bool is_true = false;
        std::string_view name;
        parse_tagger_candidate_line(line, lineno, opt_, s.cls, is_true, name);
        if (is_true)
            s.truth = static_cast<int>(s.count);
        if (s.count == s.names.size()) {
            s.names.emplace_back();
            s.comments.emplace_back();
        }
        s.names[s.count].assign(name);
        s.comments[s.count].clear();
        ++s.count;
        if (s.count != static_cast<std::size_t>(s.cls.size()))
            throw invalid_data("", line, lineno);
    }

private:
    template <class Sink>
    void finish_block(state& s, output_writer& out, Sink&& sink) const
    {
        auto& cls = s.cls;
        cls.normalize();
        const int best = cls.best();
        if (c_.writes([&] { return s.truth != best; })) {
            out.write(s.leading_comments);
            out.write("@boi\n");
            out.write(s.head_comments);
            if (!c_.all_labels) {
                // A block without candidates has no best one to name: no line.
                // Without a "+" candidate the reference field is empty.
                if (best >= 0)
                    write_prediction(out, c_,
                                     s.truth >= 0 ? s.names[static_cast<std::size_t>(s.truth)] : std::string_view(),
                                     s.names[static_cast<std::size_t>(best)], cls, best);
            } else {
                for (std::size_t i = 0; i < s.count; ++i) {
                    const int at = static_cast<int>(i);
                    write_listed(out, c_, [&] { return at == s.truth; }, at == best, s.names[i], cls, at);
                    out.write(s.comments[i]);
                }
            }
            out.write("@eoi\n");
        }
        if (c_.evaluate)
            sink(result{s.truth == best});

        s.truth = -1;
        cls.clear();
        s.count = 0;
        s.leading_comments.clear();
        s.head_comments.clear();
        s.open = false;
    }

    const option& opt_;
    const output_choice c_;
    const W& weights_;
};

class candidate_evaluation {
public:
    template <class Result>
    void tally(const Result& r)
    {
        acc_.tally(r.correct);
    }
    void output(std::ostream& os) const { acc_.output(os); }

private:
    accuracy acc_;
};

template <class W, class... Input>
int tag_candidate_with(option& opt, const W& weights, thread_pool& pool, Input&... input)
{
    const candidate_tagging<W> tagging(opt, weights);
    candidate_evaluation evaluation;
    return tag_data(opt, pool, tagging, evaluation, input...);
}

// Reads the rest of a candidate model, then tags the data (opt.files or
// opt.is), whose first blocks are read meanwhile.
inline int tag_candidate(option& opt, std::istream& model, thread_pool& pool, line_end ends = line_end::lf)
{
    auto input = input_of<candidate_tagging<weight_table>>(opt, pool);
    input.read_early(opt);
    weight_table weights(detail::load_shards(pool.size()));
    double no_bias = 0.0;
    load_keyed_model(model, ends, false, weights, no_bias, pool, opt.model, chunking_of(opt));
    return tag_candidate_with(opt, weights, pool, input);
}

}  // namespace tavorine::tagger
