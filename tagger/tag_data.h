#pragma once
// The run over the data set shared by the tagging loops: line by line on one
// thread, in blocks of lines on more (tagger/block_tagging.h), with the same
// output; then, under -t, the evaluation after the last line.

#include <cstdint>
#include <string_view>

#include "common/invalid_data.h"
#include "common/thread_pool.h"
#include "tagger/block_tagging.h"
#include "tagger/input.h"
#include "tagger/option.h"
#include "tagger/output.h"

namespace tavorine::tagger {

// `tagging` and `evaluation` as tag_blocks takes them; evaluation.output(os)
// writes the evaluation lines.
template <class Tagging, class Evaluation>
int tag_data(option& opt, thread_pool& pool, const Tagging& tagging, Evaluation& evaluation)
{
    const output_choice c(opt);
    output_writer out(opt.os);
    data_input in(opt);
    if (pool.size() == 1) {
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
        block_limit limit;
        limit.lines = opt.block_lines;
        if (opt.block_bytes > 0)
            limit.bytes = opt.block_bytes;
        tag_blocks(pool, in, out, tagging, evaluation, limit);
    }
    return finish_output(out, c, [&](std::ostream& os) { evaluation.output(os); });
}

}  // namespace tavorine::tagger
