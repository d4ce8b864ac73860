/*
 * Trains the binary and multi-class online schedulers on small data sets and checks which
 * instances reach the trainer and in what order, when training stops, which settings are refused
 * and what text is printed. Order and stopping are tested with a trainer that learns nothing: it
 * records what it is fed and plays back losses from a global script, which a test sets before it
 * runs the scheduler. The real trainers are checked against literal text and the reference
 * computations of the fixtures. Tests that depend on std::rand seed it first, since the sampling
 * orders come from that one shared sequence.
 */
#include "train/online_scheduler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "classify/linear_binary.h"
#include "classify/linear_multi.h"
#include "train/averaged_perceptron.h"
#include "train/online_fixtures.h"
#include "train/pegasos.h"
#include "train/truncated_gradient.h"

namespace {

using namespace tavorine;
using W = std::vector<double>;
using fixtures::mask_times;
using fixtures::run;

using ap_binary = train::online_scheduler_binary<binary_data, train::averaged_perceptron_binary<classify::linear_binary<W>>>;
using peg_binary =
    train::online_scheduler_binary<binary_data, train::pegasos_binary<classify::linear_binary_logistic<W>>>;
using peg_hinge = train::online_scheduler_binary<binary_data, train::pegasos_binary<classify::linear_binary_hinge<W>>>;
using tg_binary =
    train::online_scheduler_binary<binary_data, train::truncated_gradient_binary<classify::linear_binary_hinge<W>>>;
template <class D>
using ap_multi = train::online_scheduler_multi<D, train::averaged_perceptron_multi<classify::linear_multi<W>>>;
// The data type stays open because the tests train this one on candidate data for the rejected
// settings and on labelled sparse data for the printed text.
template <class D>
using peg_multi = train::online_scheduler_multi<D, train::pegasos_multi<classify::linear_multi_logistic<W>>>;
template <class D>
using tg_multi = train::online_scheduler_multi<D, train::truncated_gradient_multi<classify::linear_multi_logistic<W>>>;

// A trainer that records what the scheduler feeds it (each instance is told
// apart by its weight) and reports the losses of a script.
std::vector<double> script;

// The weights are sized by initialize and then stay zero, so nothing a test sees depends on
// learning. The tests build the scheduler without arguments and reach the trainer through
// trainer(), so the losses come in by the global script and the records are public.
template <class M>
class scripted_trainer {
public:
    using classifier_type = M;
    using weights_type = W;

    // Registers n under the name the scheduler writes to, so a test can read back the instance
    // count it was given. The 1.0 is the default that stands until then.
    scripted_trainer() { params_.init("n", n, 1.0, "The number of instances in the data set."); }
    static std::string header() { return "Scripted for " + M::name(); }
    parameter_exchange& params() { return params_; }
    void initialize(int F) { w.assign(static_cast<std::size_t>(F), 0.0); }
    void start() { ++started; }
    template <class Instance>
    void update(const Instance& inst)
    {
        // One kind of instance offers its weight as a member function, the other as a data member.
        // The choice has to be made at compile time, because the branch that does not fit the type
        // would not compile.
        if constexpr (requires { inst.weight(); })
            fed.push_back(inst.weight());
        else
            fed.push_back(inst.weight);
    }
    void end_epoch()
    {
        // Epochs is still the count of finished epochs here, so the first epoch reads script[0].
        // Once the script runs out its last entry repeats: {3} gives 3 in every epoch. The empty
        // case must be tested first, since size() - 1 on an empty vector wraps around to a huge
        // index.
        loss_ = script.empty() ? 0 : script[std::min(epochs, script.size() - 1)];
        ++epochs;
    }
    double loss() const { return loss_; }
    void report(std::ostream& os) const { os << "Loss: " << loss_ << '\n'; }
    void finalize() { ++finalized; }
    void finish() { ++finished; }
    const W& weights() const { return w; }

    std::vector<double> fed;
    std::size_t epochs = 0;
    // Call counters: they let a test tell a call that was left out (0) from one made twice (2).
    int started = 0, finalized = 0, finished = 0;
    double n = 0;

private:
    parameter_exchange params_;
    double loss_ = 0;
    W w;
};

using scripted_binary = train::online_scheduler_binary<binary_data, scripted_trainer<classify::linear_binary<W>>>;
using scripted_multi = train::online_scheduler_multi<candidate_data, scripted_trainer<classify::linear_multi<W>>>;

// Six instances identified by their weights 1 ... 6; 2 and 5 are in group 1.
template <class Data>
void numbered(Data& data)
{
    for (int i = 1; i <= 6; ++i) {
        auto& inst = data.new_instance();
        // The weight doubles as the identity. Small whole numbers are exact in a double, so the
        // recorded sequences can be compared with ==.
        inst.weight = i;
        inst.group = (i == 2 || i == 5) ? 1 : 0;
        // Candidate instances carry a truth index and need a candidate for it to point at, so they
        // get a single one, index 0. Binary instances have no such member and skip this.
        if constexpr (requires { inst.truth; }) {
            inst.new_candidate();
            inst.truth = 0;
        }
    }
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
// The orders every method must produce, computed from rand directly.
std::vector<double> expected_order(const std::string& method, int epochs, int holdout)
{
    // The ids live outside the epoch loop on purpose: each shuffle starts from the order the
    // previous epoch left, not from 1 ... 6 again.
    std::vector<double> ids = {1, 2, 3, 4, 5, 6}, out;
    auto held = [holdout](double id) { return holdout == 1 && (id == 2 || id == 5); };
    for (int k = 0; k < epochs; ++k) {
        if (method == "random") {
            for (int i = 0; i < 6; ++i) {
                // Each draw uses up one rand value even when it lands on a held-out instance, and
                // such a draw is dropped, not repeated. With a holdout group an epoch may
                // therefore feed fewer than six instances, and a redraw would shift all later
                // ones.
                const double id = ids[static_cast<std::size_t>(std::rand()) % 6];
                if (!held(id))
                    out.push_back(id);
            }
            continue;
        }
        // The shuffle covers all six ids, and the held-out ones are skipped afterwards. Shuffling
        // just the four others would take different random values and give another order.
        if (method == "shuffle")
            std::random_shuffle(ids.begin(), ids.end());
        for (double id : ids)
            if (!held(id))
                out.push_back(id);
    }
    return out;
}
#pragma GCC diagnostic pop

template <class Scheduler, class Data>
void check_orders()
{
    Data data;
    numbered(data);
    for (const char* method : {"cycle", "random", "shuffle"}) {
        for (int holdout : {-1, 1}) {
            SCOPED_TRACE(std::string(method) + " " + std::to_string(holdout));
            // An empty script makes every loss 0. The stopping rule still cannot cut the run
            // short, because three epochs lie within the default period of 20.
            script = {};
            std::srand(1);
            const std::vector<double> expected = expected_order(method, 3, holdout);
            // The expected order has just used up random values, so the seed is set again to let
            // the scheduler draw the same sequence. Any other use of rand between this line and
            // the run would break the comparison.
            std::srand(1);
            Scheduler s;
            run(s, data, {std::string("sample=") + method, "max_iterations=3"}, holdout, true);
            EXPECT_EQ(s.trainer().fed, expected);
            EXPECT_EQ(s.trainer().n, 6);  // every instance, the held-out ones included
            // Finish belongs to the end of the run, not of an epoch, so it is called once although
            // three epochs ran.
            EXPECT_EQ(s.trainer().finished, 1);
            // One finalize per evaluation, only with a holdout group.
            EXPECT_EQ(s.trainer().finalized, holdout >= 0 ? 3 : 0);
        }
    }
}

TEST(OnlineScheduler, SamplingOrdersAndHoldout)
{
    check_orders<scripted_binary, binary_data>();
    check_orders<scripted_multi, candidate_data>();
}

TEST(OnlineScheduler, RandomDrawsWithReplacement)
{
    binary_data data;
    numbered(data);
    std::srand(1);
    scripted_binary s;
    run(s, data, {"sample=random", "max_iterations=1"});
    std::vector<double> fed = s.trainer().fed;
    // Without a holdout group no draw is dropped, so six draws feed exactly six instances.
    ASSERT_EQ(fed.size(), 6u);
    // std::unique just removes equal neighbours, hence the sort. The check leans on the fixed
    // seed: six draws from six come out all different in 720 of 46656 cases, about 1.5 percent.
    std::sort(fed.begin(), fed.end());
    // Some instance drawn twice in this sequence, so some other one never.
    EXPECT_NE(std::unique(fed.begin(), fed.end()), fed.end());
}

// The loss variance over the last `period` epochs, divided by |L| only when
// |L| > 1; no stop and no variance line within the first `period` epochs.
TEST(OnlineScheduler, LossVarianceRule)
{
    binary_data data;
    numbered(data);
    {
        // With period 2 the third epoch looks at 10000 and 10001: mean 10000.5, variance 0.25,
        // divided by the latest loss 10001 gives 2.49975e-05. That is below the epsilon of 0.0001,
        // so training stops and the 3 is never reached. The 7 has left the window by then;
        // counting it would make the variance far too large to stop.
        script = {7, 1e4, 1e4 + 1, 3};
        scripted_binary s;
        const std::string out = mask_times(run(s, data, {"sample=cycle", "period=2"}));
        EXPECT_EQ(out.substr(out.find("***** Iteration #1")),
                  "***** Iteration #1 *****\nLoss: 7\nSeconds required for this iteration: <time>\n\n"
                  "***** Iteration #2 *****\nLoss: 10000\nSeconds required for this iteration: <time>\n\n"
                  "***** Iteration #3 *****\nLoss: 10001\nLoss variance: 2.49975e-05\n"
                  "Seconds required for this iteration: <time>\n\n"
                  "Terminated with the stopping criterion\n\n");
        // Stopping early still has to go through finish, just as running out of iterations does.
        EXPECT_EQ(s.trainer().finished, 1);
    }
    {
        // The same losses do not stop the multi-class scheduler (epsilon 1e-6).
        script = {7, 1e4, 1e4 + 1};
        candidate_data cdata;
        numbered(cdata);
        scripted_multi s;
        const std::string out = run(s, cdata, {"sample=cycle", "period=2", "max_iterations=3"}, -1, true);
        EXPECT_NE(out.find("Loss variance: 2.49975e-05\n"), std::string::npos);
        // The third epoch is also the last one allowed, so the epoch count would be 3 either way.
        // The absent message is what shows that 2.49975e-05 did not count as converged.
        EXPECT_EQ(out.find("Terminated"), std::string::npos);
        EXPECT_EQ(s.trainer().epochs, 3u);
    }
    {
        // 0.5 and 0.6: variance 2.5e-3 compared undivided.
        script = {7, 0.5, 0.6};
        scripted_binary s;
        const std::string out = run(s, data, {"sample=cycle", "period=2", "max_iterations=3"});
        // The mean is 0.55 and both deviations are 0.05, so the variance is 0.0025. Dividing by
        // the loss 0.6 would print 0.00416667 instead.
        EXPECT_NE(out.find("Loss variance: 0.0025\n"), std::string::npos);
        EXPECT_EQ(out.find("Terminated"), std::string::npos);
    }
    {
        // A loss that never changes stops in epoch period + 1 with variance 0.
        script = {3};
        scripted_binary s;
        const std::string out = run(s, data, {"sample=cycle"});
        // Period keeps its default of 20, so epoch 21 is the first in which the variance is looked
        // at, and 0 is below any positive epsilon.
        EXPECT_EQ(s.trainer().epochs, 21u);
        // Both searches find the first occurrence, so this rules out a variance line before epoch
        // 21. A missing variance line would pass here as well, which is why the next check looks
        // for its text.
        EXPECT_LT(out.find("***** Iteration #21"), out.find("Loss variance"));
        EXPECT_NE(out.find("Loss variance: 0\nSeconds"), std::string::npos);
        EXPECT_NE(out.find("Terminated with the stopping criterion\n\n"), std::string::npos);
    }
}

// No epoch runs: header and listing, then nothing; the weights stay zero.
TEST(OnlineScheduler, NoEpochs)
{
    binary_data data;
    fixtures::fill(data, fixtures::binary_rows());
    for (const char* max : {"max_iterations=0", "max_iterations=-2"}) {
        SCOPED_TRACE(max);
        // The lambda is generic because the three schedulers are unrelated types that share the
        // calls used here.
        auto check = [&](auto& s, const std::string& header) {
            const std::string out = run(s, data, {max, "sample=cycle"});
            EXPECT_EQ(out.substr(0, out.find('\n') + 1), header + "\n");
            EXPECT_EQ(out.find("*****"), std::string::npos);
            // The listing closes with an empty line, so two newlines at the very end mean that
            // nothing was printed after it.
            EXPECT_EQ(out.substr(out.size() - 2), "\n\n");
            EXPECT_EQ(s.weights(), W(4, 0.0));
        };
        ap_binary ap;
        check(ap, "Averaged perceptron for linear classifier (binary)");
        peg_binary peg;
        check(peg, "Pegasos for linear classifier (binary) with logistic loss");
        tg_binary tg;
        check(tg, "Truncated Gradient for linear classifier (binary) with hinge loss");
    }
    script = {};
    scripted_binary s;
    run(s, data, {"max_iterations=0"});
    // Start and finish frame the run even when the loop between them has no turns, so a trainer
    // can rely on both being called.
    EXPECT_EQ(s.trainer().started, 1);
    EXPECT_EQ(s.trainer().epochs, 0u);
    EXPECT_EQ(s.trainer().finished, 1);
}

// Unknown sampling methods fail at the first epoch, after the listing.
TEST(OnlineScheduler, UnknownSamplingMethod)
{
    binary_data data;
    fixtures::fill(data, fixtures::binary_rows());
    // Names must match in full and in case: "Random" differs by a capital and "cycles" merely
    // begins with a valid name.
    for (const char* method : {"Random", "", "cycles"}) {
        ap_binary s;
        s.params().set("sample", method);
        // The stream is declared outside the try block so that the text written before the
        // exception can still be read after it.
        std::ostringstream os;
        try {
            s.train(data, os, -1);
            ADD_FAILURE() << "no exception for " << method;
        } catch (const invalid_parameter& e) {
            EXPECT_EQ(e.what(), "The parameter sample must be 'random', 'cycle' or 'shuffle': " + std::string(method));
        }
        EXPECT_NE(os.str().find(std::string("sample: ") + method + "\n"), std::string::npos);
        EXPECT_EQ(os.str().find("*****"), std::string::npos);
    }
}

// Values that leave the schedules undefined are rejected, after the listing,
// with the parameter's name.
TEST(OnlineScheduler, InvalidParameters)
{
    binary_data data;
    fixtures::fill(data, fixtures::binary_rows());
    candidate_data cdata;
    fixtures::fill(cdata, fixtures::candidate_rows());
    struct row {
        const char* setting;
        const char* message;
    };
    const row common[] = {
        {"period=0", "The parameter period must be at least 1"},
        {"period=-3", "The parameter period must be at least 1"},
    };
    // Zero is refused along with the negative values, because both constants are factors of a
    // divisor in the learning rate schedule.
    const row regularised[] = {
        {"c=0", "The parameter c must be greater than 0"},
        {"c=-1", "The parameter c must be greater than 0"},
        {"eta=0", "The parameter eta must be greater than 0"},
        {"eta=-0.5", "The parameter eta must be greater than 0"},
    };
    // Positive but beyond what the schedule's constants can hold.
    const row schedule[][2] = {
        {{"c=5e-324", "The parameters c and eta are out of range: 1 / (2 * c / n * eta) must be a finite number above 0"},
         {"c=5e-324", "The parameters c and eta are out of range: 1 / (c / n * eta) must be a finite number above 0"}},
        {{"eta=1e-310", "The parameters c and eta are out of range: 1 / (2 * c / n * eta) must be a finite number above 0"},
         {"eta=1e-310", "The parameters c and eta are out of range: 1 / (c / n * eta) must be a finite number above 0"}},
        {{"c=1e308", "The parameters c and eta are out of range: 1 / (2 * c / n * eta) must be a finite number above 0"},
         {"eta=5e-324", "The parameters c and eta are out of range: 1 / (c / n * eta) must be a finite number above 0"}},
    };
    const row truncation[] = {
        {"truncate_period=0", "The parameter truncate_period must be at least 1"},
        {"truncate_period=-1", "The parameter truncate_period must be at least 1"},
    };
    // Takes the scheduler by reference to a generic type and picks the train call by what
    // compiles: the multi-class form has an extra candidate flag, the binary one does not.
    auto expect_rejected = [](auto& s, const auto& d, const row& r, bool is_candidate) {
        SCOPED_TRACE(r.setting);
        std::ostringstream os;
        // With no epochs to run, the exception can only come from checks made before the first
        // epoch.
        s.params().apply(std::vector<std::string>{r.setting, "max_iterations=0"});
        try {
            if constexpr (requires { s.train(d, os, -1, is_candidate); })
                s.train(d, os, -1, is_candidate);
            else
                s.train(d, os, -1);
            ADD_FAILURE() << "accepted";
        } catch (const invalid_parameter& e) {
            EXPECT_STREQ(e.what(), r.message);
        }
        // Epsilon is the last parameter in the listing, so finding it shows that the listing was
        // written out before the exception.
        EXPECT_NE(os.str().find("epsilon: "), std::string::npos);
    };
    for (const row& r : common) {
        ap_binary a;
        expect_rejected(a, data, r, false);
        peg_multi<candidate_data> p;
        expect_rejected(p, cdata, r, true);
    }
    for (const row& r : regularised) {
        peg_binary p;
        expect_rejected(p, data, r, false);
        tg_binary t;
        expect_rejected(t, data, r, false);
        tg_multi<candidate_data> tm;
        expect_rejected(tm, cdata, r, true);
    }
    // Each entry pairs a Pegasos row with a truncated gradient row, whose formula lacks the factor
    // 2. With n = 4, c=5e-324 rounds to 0 when divided, so the reciprocal is infinite; eta=1e-310
    // gives 1 / 5e-311, which overflows. For c=1e308 the product 2 * c overflows and the
    // reciprocal becomes 0. Without the factor 2 that value gives a finite 4e-307, so the second
    // row uses a tiny eta instead.
    for (const auto& r : schedule) {
        peg_binary p;
        expect_rejected(p, data, r[0], false);
        tg_binary t;
        expect_rejected(t, data, r[1], false);
    }
    for (const row& r : truncation) {
        tg_binary t;
        expect_rejected(t, data, r, false);
    }
    // The perceptron lists "c" but ignores it.
    ap_binary a;
    EXPECT_NO_THROW(run(a, data, {"c=0", "max_iterations=1"}));
}

// The scheduler overwrites "n" with the number of instances.
TEST(OnlineScheduler, UserValueOfNHasNoEffect)
{
    binary_data data;
    fixtures::fill(data, fixtures::binary_rows());
    // The n in use sets the regularisation: for Pegasos 2 * c / n is 0.5 with the true 4 instances
    // and would be 0.4 with 5, so equal weights show that the setting was ignored.
    peg_binary plain, with_n;
    run(plain, data, {"sample=cycle", "max_iterations=2"});
    const std::string out = run(with_n, data, {"sample=cycle", "max_iterations=2", "n=5"});
    EXPECT_EQ(with_n.weights(), plain.weights());
    // The listing already shows the overwritten value, so the replacement happens before the
    // listing is printed.
    EXPECT_NE(out.find("\nn: 4\n"), std::string::npos);
    tg_binary tg_plain, tg_n;
    run(tg_plain, data, {"sample=cycle", "max_iterations=2"});
    run(tg_n, data, {"sample=cycle", "max_iterations=2", "n=5"});
    EXPECT_EQ(tg_n.weights(), tg_plain.weights());
}

// Formats through a stream to get the same six significant digits as the report; std::to_string
// would print six decimals instead.
template <class T>
std::string str(T v)
{
    std::ostringstream os;
    os << v;
    return os.str();
}

// The whole text of one epoch, for each algorithm.
TEST(OnlineScheduler, OneEpochText)
{
    binary_data data;
    fixtures::fill(data, {{true, {{"bias", 1}, {"a", 1}}},
                          {false, {{"bias", 1}, {"b", 1}}},
                          {true, {{"bias", 1}, {"a", 0.5}, {"b", 1}}, 2.0},
                          {true, {{"bias", 1}, {"a", 1}}, 1.0, 1}});
    {
        ap_binary s;
        // In the order bias, a, b the scores are 0, 1 and -0.5, each a mistake, so the loss is 3:
        // it counts mistakes, while the weight 2 doubles the step. The weights go from 0 to (1, 1,
        // 0), (0, 1, -1) and (2, 2, 1). Their average over these four states is (0.75, 1, 0), with
        // norm 1.25. It scores the held-out instance 1.75, hence the accuracy of 1/1.
        const std::string out = mask_times(run(s, data, {"sample=cycle", "max_iterations=1"}, 1));
        EXPECT_EQ(out,
                  "Averaged perceptron for linear classifier (binary)\n"
                  "sample: cycle\n"
                  "max_iterations: 1\n"
                  "c: 1\n"
                  "period: 20\n"
                  "epsilon: 0.0001\n"
                  "\n"
                  "***** Iteration #1 *****\n"
                  "Loss: 3\n"
                  "Feature L2-norm: 1.25\n"
                  "Seconds required for this iteration: <time>\n"
                  "Accuracy: 1.0000 (1/1)\n"
                  "Micro P, R, F1: 1.0000 (1/1), 1.0000 (1/1), 1.0000\n"
                  "\n");
    }
    binary_data train_only;
    fixtures::fill(train_only, fixtures::binary_rows());
    {
        peg_hinge s;
        const std::string out = mask_times(run(s, train_only, {"sample=cycle", "max_iterations=1"}));
        const auto ref = fixtures::reference_pegasos(fixtures::expand(train_only), 4, 1, 1, 0.1, true);
        // Lambda is 2 * c / n = 0.5 and t0 is 20. The expected rate is that of the fourth
        // instance, counted from 0: 1 / ((3 + 20) * 0.5) = 0.0869565.
        const double lambda = 2.0 / 4, t0 = 1 / (lambda * 0.1);
        EXPECT_EQ(out, "Pegasos for linear classifier (binary) with hinge loss\n"
                       "c: 1\n"
                       "n: 4\n"
                       "eta: 0.1\n"
                       "sample: cycle\n"
                       "max_iterations: 1\n"
                       "period: 20\n"
                       "epsilon: 0.0001\n"
                       "\n"
                       "***** Iteration #1 *****\n"
                       "Loss: " + str(ref[0].loss) + "\n"
                       "Feature L2-norm: " + str(ref[0].norm) + "\n"
                       "Learning rate (eta): " + str(1 / ((3 + t0) * lambda)) + "\n"
                       "Total number of feature updates: 4\n"
                       "Seconds required for this iteration: <time>\n"
                       "\n");
    }
    {
        tg_binary s;
        const std::string out = mask_times(run(s, train_only, {"sample=cycle", "max_iterations=1", "c=0.4"}));
        const auto ref = fixtures::reference_truncated(fixtures::expand(train_only), 4, 1, 0.4, 0.1, 1, true);
        // Here lambda is c / n = 0.1 without the factor 2, and t0 is 100. The rate is taken after
        // all four instances, not at the last one: 1 / ((4 + 100) * 0.1) = 0.0961538.
        const double lambda = 0.4 / 4, t0 = 1 / (lambda * 0.1);
        int active = 0;
        // Comparing with exactly 0 is intended: truncation sets weights to zero itself, so a
        // weight that is merely small still counts as active.
        for (double v : ref[0].w)
            active += v != 0;
        EXPECT_EQ(out, "Truncated Gradient for linear classifier (binary) with hinge loss\n"
                       "c: 0.4\n"
                       "n: 4\n"
                       "eta: 0.1\n"
                       "truncate_period: 1\n"
                       "sample: cycle\n"
                       "max_iterations: 1\n"
                       "period: 20\n"
                       "epsilon: 0.0001\n"
                       "\n"
                       "***** Iteration #1 *****\n"
                       "Loss: " + str(ref[0].loss) + "\n"
                       "Feature L1-norm: " + str(ref[0].norm1) + "\n"
                       "Feature L2-norm: " + str(ref[0].norm) + "\n"
                       "Learning rate (eta): " + str(1 / ((4 + t0) * lambda)) + "\n"
                       "Active features: " + str(active) + " / 4\n"
                       "Total number of feature updates: 3\n"
                       "Seconds required for this iteration: <time>\n"
                       "\n");
    }
}

// The multi-class header, listing and holdout lines: micro and macro for
// multi-class data, accuracy only for candidate data.
TEST(OnlineScheduler, MultiTextAndEvaluation)
{
    std::vector<fixtures::multi_row> rows = fixtures::multi_rows();
    // This extra row is in group 1, the group held out below. The expected "n: 6" counts it too.
    rows.push_back({"A", {{"x", 1}}, 1.0, 1});
    multi_sparse_data data;
    fixtures::fill(data, rows);
    peg_multi<multi_sparse_data> s;
    const std::string out = mask_times(run(s, data, {"sample=cycle", "max_iterations=1"}, 1, false));
    EXPECT_EQ(out.substr(0, out.find("***** Iteration #1")),
              "Pegasos for linear classifier (multi) with logistic loss\n"
              "c: 1\n"
              "n: 6\n"
              "eta: 0.1\n"
              "sample: cycle\n"
              "max_iterations: 1\n"
              "period: 20\n"
              "epsilon: 1e-06\n"
              "\n");
    const std::string tail = out.substr(out.find("Seconds required"));
    std::istringstream lines(tail);
    std::string line;
    for (const char* prefix :
         {"Seconds required for this iteration: ", "Accuracy: ", "Micro P, R, F1: ", "Macro P, R, F1: ", ""}) {
        // Asserts instead of expecting, because after a failed read the checks on the line would
        // mean nothing.
        ASSERT_TRUE(std::getline(lines, line));
        EXPECT_EQ(line.substr(0, std::string(prefix).size()), prefix);
    }
    // The variable still holds the fifth line read, which must be the blank one that ends the
    // epoch. The prefix comparison in the loop cannot show that a line has no further text.
    EXPECT_TRUE(line.empty());

    candidate_data cdata;
    std::vector<fixtures::candidate_row> crows = fixtures::candidate_rows();
    crows.push_back({{{{"p", 1}}, {{"q", 1}}}, 1, 1.0, 1});
    fixtures::fill(cdata, crows);
    ap_multi<candidate_data> a;
    const std::string cout_ = mask_times(run(a, cdata, {"sample=cycle", "max_iterations=1"}, 1, true));
    EXPECT_EQ(cout_.substr(0, cout_.find('\n')), "Averaged perceptron for linear classifier (multi)");
    const std::string ctail = cout_.substr(cout_.find("Seconds required"));
    // Skips past the newline of the timing line, so the accuracy has to be on the line right after
    // it.
    EXPECT_EQ(ctail.substr(ctail.find('\n') + 1, 9), "Accuracy:");
    EXPECT_EQ(ctail.find("Micro"), std::string::npos);
}

}  // namespace
