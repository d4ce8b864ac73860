#pragma once
// What the online trainers need to know about the classifier they are given:
// the weight container it scores with, and which loss it carries.

namespace tavorine::train {

template <class M>
struct classifier_weights;

template <template <class> class C, class W>
struct classifier_weights<C<W>> {
    using type = W;
};

template <class M>
using classifier_weights_t = typename classifier_weights<M>::type;

// The loss of the last score and its derivative by the score, for either
// binary loss (logistic or hinge), chosen at compile time.
template <class M>
double binary_loss(const M& cls, bool label, double& loss)
{
    if constexpr (requires { cls.hinge_loss(label, loss); })
        return cls.hinge_loss(label, loss);
    else
        return cls.logistic_loss(label, loss);
}

}  // namespace tavorine::train
