/*
 * Checks at compile time that the perceptron, Pegasos and truncated gradient trainers, binary and
 * multi-class, satisfy the concept the scheduler demands of a trainer. Two types that must fail
 * show that the concept does refuse something.
 */
#include <gtest/gtest.h>

#include <vector>

#include "classify/linear_binary.h"
#include "classify/linear_multi.h"
#include "data/dataset.h"
#include "train/alternatives.h"
#include "train/averaged_perceptron.h"
#include "train/online_trainer.h"
#include "train/pegasos.h"
#include "train/truncated_gradient.h"

using namespace tavorine;

namespace {

using W = std::vector<double>;
using binary_plain = classify::linear_binary<W>;
using binary_hinge = classify::linear_binary_hinge<W>;
using multi_plain = classify::linear_multi<W>;
using multi_logistic = classify::linear_multi_logistic<W>;
using binary_example = binary_data::instance_type;
using candidate_example = train::alternatives_t<candidate_data>;
using label_example = train::alternatives_t<multi_sparse_data>;

// The perceptron's shape without its epoch end.
struct without_end_epoch {
    using classifier_type = binary_plain;
    using weights_type = W;
    static std::string header() { return ""; }
    // The members are declared without bodies. A concept check looks at whether the calls are well
    // formed and never runs them, so no definition is needed.
    parameter_exchange& params();
    void initialize(int);
    void start();
    template <class X>
    void update(const X&);
    double loss() const;
    void report(std::ostream&) const;
    void finalize();
    void finish();
    const W& weights() const;
};

}  // namespace

// The scheduler's protocol holds for every family in both forms, and a
// trainer that lacks a member of it is refused.
TEST(OnlineTrainer, EveryFamilyMeetsTheProtocol)
{
    static_assert(train::online_trainer_of<train::averaged_perceptron_binary<binary_plain>, binary_example>);
    static_assert(train::online_trainer_of<train::pegasos_binary<binary_hinge>, binary_example>);
    static_assert(train::online_trainer_of<train::truncated_gradient_binary<binary_hinge>, binary_example>);
    static_assert(train::online_trainer_of<train::averaged_perceptron_multi<multi_plain>, candidate_example>);
    static_assert(train::online_trainer_of<train::pegasos_multi<multi_logistic>, label_example>);
    static_assert(train::online_trainer_of<train::truncated_gradient_multi<multi_logistic>, candidate_example>);
    static_assert(!train::online_trainer<without_end_epoch>);
    // A type without any of the members must make the concept false, not stop the compilation.
    static_assert(!train::online_trainer_of<int, binary_example>);
    // By the time this runs every check has already passed, so the test just reports success.
    SUCCEED();
}
