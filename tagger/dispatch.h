#pragma once
// Chooses the tagging loop for the model type that the header line named.

#include <istream>
#include <stdexcept>
#include <string>

#include "common/model_format.h"
#include "common/model_reader.h"
#include "common/thread_count.h"
#include "common/thread_pool.h"
#include "tagger/option.h"
#include "tagger/tag_binary.h"
#include "tagger/tag_candidate.h"
#include "tagger/tag_multi.h"

namespace tavorine::tagger {

// Reads the rest of the model (after its header) and tags opt.is with it.
// `type` is one that read_model_type returned, other than model_unknown.
// The threads of -j load the model and tag.
inline int tag_with_model(option& opt, std::istream& model, int type, line_end ends)
{
    thread_pool pool(thread_count(opt.threads));
    switch (type) {
    case model_binary: return tag_binary(opt, model, pool, ends);
    case model_multi_sparse:
    case model_multi_dense: return tag_multi(opt, model, pool, ends);
    case model_candidate: return tag_candidate(opt, model, pool, ends);
    }
    throw std::logic_error("no tagging loop for the model type " + std::to_string(type));
}

}  // namespace tavorine::tagger
