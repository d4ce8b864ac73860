#pragma once
// The run over the data set shared by the tagging loops: line by line on one
// thread, in blocks of lines on more (tagger/block_tagging.h), with the same
// output; then, under -t, the evaluation after the last line.

#include <cstdint>
#include <string_view>

#include "common/invalid_data.h"
#include "common/thread_pool.h"
#include "tagger/block_input.h"
#include "tagger/block_tagging.h"
#include "tagger/input.h"
#include "tagger/option.h"
#include "tagger/output.h"

namespace tavorine::tagger {

// The input of a run on pool's members, which may begin to read before the
// model is loaded (read_early).
template <class Tagging>
block_input<Tagging> input_of(const option& opt, const thread_pool& pool)
{
    block_limit limit;
    limit.lines = opt.block_lines;
    if (opt.block_bytes > 0)
        limit.bytes = opt.block_bytes;
    return block_input<Tagging>(opt, pool.size(), limit);
}

// `tagging` and `evaluation` as tag_blocks takes them; evaluation.output(os)
// writes the evaluation lines.
template <class Tagging, class Evaluation>
int tag_data(option& opt, thread_pool& pool, const Tagging& tagging, Evaluation& evaluation,
             block_input<Tagging>& input)
{
    const output_choice c(opt);
    output_writer out(opt.os);
    if (pool.size() == 1) {
        data_input& in = input.lines();
        auto s = tagging.make_state();
        auto sink = [&](const typename Tagging::result& r) { evaluation.tally(r); };
        std::string_view line;
        std::int64_t lineno = 0;
        // A data error names the file of its line.
        while (in.next(line, lineno)) try {
            tagging.line(s, out, line, lineno, sink);
        } catch (invalid_data& e) {
            in.name_source(e);
            throw;
        }
    } else {
        tag_blocks(pool, input, out, tagging, evaluation);
    }
    return finish_output(out, c, [&](std::ostream& os) { evaluation.output(os); });
}

template <class Tagging, class Evaluation>
int tag_data(option& opt, thread_pool& pool, const Tagging& tagging, Evaluation& evaluation)
{
    auto input = input_of<Tagging>(opt, pool);
    return tag_data(opt, pool, tagging, evaluation, input);
}

}  // namespace tavorine::tagger
