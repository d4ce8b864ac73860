#pragma once
// What the online scheduler asks of a trainer. Per training run:
//
//   params()                 the trainer's parameters; "n" receives the number
//                            of instances before initialize
//   initialize(F)            F features, all weights 0
//   start()                  before the first epoch
//   update(x)                one training instance (binary) or the
//                            alternatives view of one (train/alternatives.h)
//   end_epoch(), loss()      after every epoch, the epoch's loss
//   report(os)               the trainer's lines of the epoch report
//   finalize(), weights()    the weights in the form they are stored
//   finish()                 after the last epoch
//
// header() is the report's first line, classifier_type scores the holdout
// group with weights_type. A trainer may also offer check_parameters() and
// its norms (norm(), norm1(), norm2(), active()); the scheduler uses those
// where they exist.

#include <concepts>
#include <ostream>
#include <string>

#include "common/parameter_exchange.h"

namespace tavorine::train {

template <class T>
concept online_trainer = requires(T& t, const T& ct, std::ostream& os, int features) {
    typename T::classifier_type;
    typename T::weights_type;
    { T::header() } -> std::convertible_to<std::string>;
    { t.params() } -> std::same_as<parameter_exchange&>;
    t.initialize(features);
    t.start();
    t.end_epoch();
    { ct.loss() } -> std::convertible_to<double>;
    ct.report(os);
    t.finalize();
    t.finish();
    { ct.weights() } -> std::same_as<const typename T::weights_type&>;
};

// An online trainer that learns from an Example: a binary instance, or the
// alternatives of a multi-class or candidate instance.
template <class T, class Example>
concept online_trainer_of = online_trainer<T> && requires(T& t, const Example& x) { t.update(x); };

}  // namespace tavorine::train
