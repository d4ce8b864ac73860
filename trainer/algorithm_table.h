#pragma once
// The training algorithms: the canonical name, the other names -a accepts,
// and the task types that offer each. The option parser and the dispatcher
// read this one list; a test holds the usage text, the manual page, the bash
// completion and the README to it. A new algorithm is a row here, a case in
// the dispatcher and its lines in those documents.

#include <array>
#include <string_view>

namespace tavorine::trainer {

enum class algorithm_id {
    lbfgs_logistic,
    averaged_perceptron,
    pegasos_logistic,
    pegasos_hinge,
    truncated_gradient_logistic,
    truncated_gradient_hinge,
};

struct algorithm_entry {
    algorithm_id id;
    std::string_view name;
    std::array<std::string_view, 2> aliases;  // unused slots are empty
    // The hinge loss has no multi-class form here: those run on binary data only.
    bool binary_only;
};

// In the order of the usage text.
inline constexpr algorithm_entry algorithm_table[] = {
    {algorithm_id::lbfgs_logistic, "lbfgs.logistic", {"lbfgs"}, false},
    {algorithm_id::averaged_perceptron, "averaged_perceptron", {"ap"}, false},
    {algorithm_id::pegasos_logistic, "pegasos.logistic", {}, false},
    {algorithm_id::pegasos_hinge, "pegasos.hinge", {"pegasos.svm"}, true},
    {algorithm_id::truncated_gradient_logistic, "truncated_gradient.logistic", {"tg.logistic"}, false},
    {algorithm_id::truncated_gradient_hinge, "truncated_gradient.hinge", {"tg.hinge", "tg.svm"}, true},
};

// The entry that `name` (canonical or alias) names, or nullptr.
inline const algorithm_entry* find_algorithm(std::string_view name)
{
    if (name.empty())
        return nullptr;
    for (const algorithm_entry& a : algorithm_table) {
        if (a.name == name)
            return &a;
        for (std::string_view alias : a.aliases)
            if (alias == name)
                return &a;
    }
    return nullptr;
}

}  // namespace tavorine::trainer
