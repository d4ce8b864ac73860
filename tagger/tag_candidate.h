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
#include "common/tokenizer.h"
#include "tagger/input.h"
#include "tagger/option.h"
#include "tagger/output.h"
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

template <class W>
int tag_candidate_with(option& opt, const W& weights)
{
    classify::linear_multi_logistic<W> cls(weights);
    const output_choice c(opt);
    accuracy acc;

    // Per block; the strings keep their storage from block to block.
    std::vector<std::string> names;
    std::vector<std::string> comments;
    std::size_t count = 0;
    std::string leading_comments;
    std::string head_comments;
    bool open = false;
    int truth = -1;

    output_writer out(opt.os);
    data_input in(opt);

    auto finish_block = [&]() {
        cls.normalize();
        const int best = cls.best();
        if (c.writes([&] { return truth != best; })) {
            out.write(leading_comments);
            out.write("@boi\n");
            out.write(head_comments);
            if (!c.all_labels) {
                // A block without candidates has no best one to name: no line.
                // Without a "+" candidate the reference field is empty.
                if (best >= 0)
                    write_prediction(out, c, truth >= 0 ? names[static_cast<std::size_t>(truth)] : std::string_view(),
                                     names[static_cast<std::size_t>(best)], cls, best);
            } else {
                for (std::size_t i = 0; i < count; ++i) {
                    const int at = static_cast<int>(i);
                    write_listed(out, c, [&] { return at == truth; }, at == best, names[i], cls, at);
                    out.write(comments[i]);
                }
            }
            out.write("@eoi\n");
        }
        if (c.evaluate)
            acc.tally(truth == best);

        truth = -1;
        cls.clear();
        count = 0;
        leading_comments.clear();
        head_comments.clear();
        open = false;
    };

    std::string_view line;
    std::int64_t lineno = 0;
    // A data error names the file of its line.
    while (in.next(line, lineno)) try {
        if (is_comment(line)) {
            if (c.comment) {
                std::string& to = count > 0 ? comments[count - 1] : open ? head_comments : leading_comments;
                to.append(line);
                to.push_back('\n');
            }
            continue;
        }
        if (line.substr(0, 4) == "@boi") {
            // Candidates read since the last block end are dropped.
            truth = -1;
            cls.clear();
            count = 0;
            open = true;
            continue;
        }
        if (line == "@eoi") {
            finish_block();
            continue;
        }

        bool is_true = false;
        std::string_view name;
        parse_tagger_candidate_line(line, lineno, opt, cls, is_true, name);
        if (is_true)
            truth = static_cast<int>(count);
        if (count == names.size()) {
            names.emplace_back();
            comments.emplace_back();
        }
        names[count].assign(name);
        comments[count].clear();
        ++count;
        if (count != static_cast<std::size_t>(cls.size()))
            throw invalid_data("", line, lineno);
    } catch (invalid_data& e) {
        in.name_source(e);
        throw;
    }

    return finish_output(out, c, [&](std::ostream& os) { acc.output(os); });
}

// Reads the rest of a candidate model, then tags the data (opt.files or opt.is).
inline int tag_candidate(option& opt, std::istream& model, line_end ends = line_end::lf)
{
    weight_table weights;
    read_candidate_model(model, weights, ends, opt.model);
    return tag_candidate_with(opt, weights);
}

}  // namespace tavorine::tagger
