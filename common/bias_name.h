#pragma once
// The name of the bias feature: the trainer's readers append it to every
// instance, the model stores its weight under it and the tagger looks it up.

#include <string_view>

namespace tavorine {

inline constexpr std::string_view bias_name = "__BIAS__";

}  // namespace tavorine
