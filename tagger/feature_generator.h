#pragma once
// Forms the key under which a model stores the weight of a feature: for a
// multi-class model the attribute, a TAB and the label; for a candidate model
// the feature name itself.

#include <string>
#include <string_view>

namespace tavorine::tagger {

class feature_generator {
public:
    virtual ~feature_generator() = default;

    // Writes the key into `out`, reusing its storage.
    static void forward(std::string& out, std::string_view attribute, std::string_view label)
    {
        out.assign(attribute);
        out += '\t';
        out += label;
    }
    static std::string_view forward(std::string_view feature) { return feature; }
};

}  // namespace tavorine::tagger
