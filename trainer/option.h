/*
 * Turns the command line into the settings that the rest of the trainer reads. The parser is
 * itself an option record: each recognised option is checked and stored straight into the
 * inherited fields, and the finished object is then passed on as a plain const option. Checks that
 * need only one argument are made during parsing, while those that depend on several options or on
 * the operands wait until parsing is over, since options may come in any order. Bad values are
 * reported by throwing invalid_value, whose text the program's main prints after "ERROR: ".
 */
#pragma once
// The trainer's settings record and its command-line handler.

#include <iostream>
#include <ostream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "common/model_format.h"
#include "common/number.h"
#include "common/optparse.h"
#include "common/separator.h"
#include "common/thread_count.h"
#include "data/attribute_filter.h"
#include "trainer/algorithm_table.h"

namespace tavorine::trainer {

// A task type is the type of the model the run writes (model_binary ...).
inline const char* task_type_name(int type)
{
    // The names are the long spellings that -t accepts, so a name printed from here can be typed
    // back. A type outside the four gives an empty string, not a null pointer.
    switch (type) {
    case model_binary: return "binary";
    case model_multi_sparse: return "multi-sparse";
    case model_multi_dense: return "multi-dense";
    case model_candidate: return "candidate";
    default: return "";
    }
}

// Defaults stand in the member initialisers, so a field keeps its value unless an option or main
// changes it. The stream references make the record impossible to assign, and the streams must
// outlive it.
struct option {
    option(std::istream& is_ = std::cin, std::ostream& os_ = std::cout, std::ostream& es_ = std::cerr)
        : is(is_), os(os_), es(es_)
    {
    }

    std::istream& is;
    std::ostream& os;
    std::ostream& es;
    // Filled by main from the operands after parsing, not by handle_option; the group checks take
    // the count of these.
    std::vector<std::string> files;
    int mode = 0;  // 0 train, 1 usage, 2 algorithm parameters, 3 version
    int type = model_multi_dense;
    // Must be spelled exactly as in the algorithm table: chosen_algorithm refuses a name that
    // differs from its entry's.
    std::string algorithm = "lbfgs.logistic";
    // The NAME=VALUE texts of -p in the order given; a name given twice stays in the list twice.
    std::vector<std::string> params;
    std::string model;
    bool shuffle = false;
    double bias = 1.0;
    // Zero or less means that -g sets no groups, and the number of data files counts instead.
    int split = 0;
    // Groups count from 1; zero or less passes the group checks as no holdout.
    int holdout = -1;
    // The compiled pattern and, below, its source text; -F sets them together.
    std::regex filter;
    std::string filter_string;
    bool cross_validation = false;
    std::set<std::string> negative_labels;
    char token_separator = ' ';
    char value_separator = ':';
    int threads = 0;  // 0: every available CPU
    bool quiet = false;
    std::string curve;  // the learning-curve file; empty for none
    std::string search_name;                 // the parameter of --search; empty for none
    std::vector<std::string> search_values;  // empty for the default grid
    int progress = 1;                        // 0 never, 1 auto, 2 always
};

// Both bases are public, so that one object can parse the arguments and then be handed to dispatch
// as its settings.
class optionparser : public optparse, public option {
public:
    optionparser(std::istream& is_ = std::cin, std::ostream& os_ = std::cout, std::ostream& es_ = std::cerr)
        : option(is_, os_, es_)
    {
    }

    // Returns 1 if the option used arg, 0 if it is a flag without a value, and -1 if it is
    // unknown. A new option must return the right one of these, as it tells the caller whether an
    // argument was consumed. When an option with a single value is repeated, the last one wins,
    // while -p and -n collect theirs.
    int handle_option(char c, const char* name, const char* arg) override
    {
        // A long option comes with c equal to 0; the name is compared only then, so a short option
        // is decided by its letter alone.
        auto is_long = [&](const char* n) { return c == 0 && compare_option_name(name, n) == 0; };
        // Built before the option is known, so arg must point to a string even for flags.
        const std::string value(arg);
        if (c == 't' || is_long("type")) {
            if (value == "b" || value == "binary")
                type = model_binary;
            else if (value == "n" || value == "multi-sparse")
                type = model_multi_sparse;
            else if (value == "m" || value == "multi-dense")
                type = model_multi_dense;
            else if (value == "c" || value == "candidate")
                type = model_candidate;
            else
                throw invalid_value("unknown data format specified: " + value);
            return 1;
        }
        if (c == 'a' || is_long("algorithm")) {
            const algorithm_entry* a = find_algorithm(value);
            if (a == nullptr)
                throw invalid_value("unknown training algorithm specified: " + value);
            // Stores the table's own spelling instead of the user's text, because chosen_algorithm
            // later compares the two exactly. Whether the task type offers the algorithm is not
            // decided here, since -t may still follow.
            algorithm = a->name;
            return 1;
        }
        if (c == 'p' || is_long("set")) {
            // Only the shape is checked: "c=1" and "c=" pass, "c" and "=1" do not. Whether the
            // algorithm has such a parameter shows later, when main reports an unknown_parameter.
            if (value.find('=') == std::string::npos || value[0] == '=')
                throw invalid_value("invalid parameter specified (NAME=VALUE expected): " + value);
            params.push_back(value);
            return 1;
        }
        if (c == 'f' || is_long("shuffle")) {
            shuffle = true;
            return 0;
        }
        if (c == 'b' || is_long("bias")) {
            if (!parse_finite_number(value, bias))
                throw invalid_value("invalid bias value specified (a finite number expected): " + value);
            return 1;
        }
        if (c == 'm' || is_long("model")) {
            model = value;
            return 1;
        }
        if (c == 'g' || is_long("split")) {
            if (!parse_whole_number(value, split))
                throw invalid_value("invalid number of groups specified (a whole number expected): " + value);
            return 1;
        }
        if (c == 'e' || is_long("holdout")) {
            // Only the number's form is checked here; check_group_settings compares it with the
            // number of groups, which -g or the operands may still change.
            if (!parse_whole_number(value, holdout))
                throw invalid_value("invalid holdout group specified (a whole number expected): " + value);
            return 1;
        }
        if (c == 'x' || is_long("cross-validate")) {
            cross_validation = true;
            return 0;
        }
        if (c == 'F' || is_long("filter")) {
            // A non-null result is the reason for refusal, and it is asked for before the pattern
            // is compiled. A pattern of more than 4096 characters is left out of the message to
            // keep the error line readable.
            if (const char* why = unsupported_filter(value))
                throw invalid_value(std::string("invalid regular expression specified (") + why + ")" +
                                    (value.size() > 4096 ? "" : ": " + value));
            try {
                // The compiler reports a malformed pattern with its own exception; it is turned
                // into invalid_value so that main prints it like any other bad option. The text is
                // stored only after this succeeds, so it always belongs to the compiled filter.
                filter = compile_filter(value);
            } catch (const std::regex_error& e) {
                throw invalid_value("invalid regular expression specified: " + value);
            }
            filter_string = value;
            return 1;
        }
        if (c == 'n' || is_long("negative")) {
            // Labels accumulate over repeated options, and a label given twice counts once.
            negative_labels.insert(value);
            return 1;
        }
        if (c == 's' || is_long("token-separator")) {
            if (!parse_token_separator(value, token_separator))
                throw invalid_value("unknown token separator specified: " + value);
            return 1;
        }
        if (c == 'c' || is_long("value-separator")) {
            if (!parse_value_separator(value, value_separator))
                throw invalid_value("unknown value separator specified: " + value);
            return 1;
        }
        if (c == 'h' || is_long("help")) {
            // Only notes the request; main acts on it once parsing has returned. Of several
            // options that set the mode, the last one handled decides.
            mode = 1;
            return 0;
        }
        if (c == 'H' || is_long("help-parameters")) {
            // Unlike help and version, this mode goes on to dispatch, because the list of
            // parameters depends on the algorithm and the task type, which may be given after -H.
            mode = 2;
            return 0;
        }
        if (c == 'j' || is_long("threads")) {
            if (!parse_thread_count(value, threads))
                throw invalid_value("invalid number of threads specified: " + value);
            return 1;
        }
        if (c == 'q' || is_long("quiet")) {
            quiet = true;
            return 0;
        }
        if (c == 'v' || is_long("version")) {
            mode = 3;
            return 0;
        }
        // This option and the two after it have no single-letter form.
        if (is_long("curve")) {
            curve = value;
            return 1;
        }
        if (is_long("search")) {
            parse_search(value);
            return 1;
        }
        if (is_long("progress")) {
            if (value == "never")
                progress = 0;
            else if (value == "auto")
                progress = 1;
            else if (value == "always")
                progress = 2;
            else
                throw invalid_value("unknown progress mode specified: " + value);
            return 1;
        }
        // No branch matched, so nothing has been stored.
        return -1;
    }

private:
    // NAME, or NAME=V1,V2,... with no empty value.
    void parse_search(const std::string& value)
    {
        // Only the first '=' separates the name, so a value may contain one itself: "a=b=c" gives
        // the name a and the value "b=c".
        const std::size_t eq = value.find('=');
        std::vector<std::string> values;
        bool bad = value.empty() || eq == 0;
        if (!bad && eq != std::string::npos) {
            std::size_t from = eq + 1;
            // For "c=1,10" the first round takes "1" up to the comma at 3, and the second takes
            // "10" from 4 to the end. A trailing comma leaves from at the end of the text, where
            // substr still yields an empty string, so "c=1," is refused, as is "c=".
            for (;;) {
                const std::size_t comma = value.find(',', from);
                std::string v = value.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
                // Has to come before the move below, which leaves v without a dependable content.
                bad = bad || v.empty();
                values.push_back(std::move(v));
                if (comma == std::string::npos)
                    break;
                from = comma + 1;
            }
        }
        if (bad)
            throw invalid_value("invalid search specified (NAME or NAME=VALUE,VALUE,...): " + value);
        // Reached only with a well-formed argument, so a refused one leaves both fields untouched.
        // Without '=' eq is npos, the whole text becomes the name and the values stay empty, which
        // selects the default grid. Values are kept as text and not checked as numbers here.
        search_name = value.substr(0, eq);
        search_values = std::move(values);
    }
};

// -e and -x against the number of groups, which -g gives or else the number
// of data files: a holdout or a cross validation that cannot train on
// anything, or names no group, is refused before any data is read.
inline void check_group_settings(const option& opt, std::size_t num_files)
{
    // With -g 3 and one file there are 3 groups; without -g, two files make 2 and standard input
    // makes 0. Main sets split to 5 for a search with fewer than two files and no -g before it
    // calls this, so such a search passes.
    const long long groups = opt.split > 0 ? opt.split : static_cast<long long>(num_files);
    const std::string count = "; the number of groups is " + std::to_string(groups);
    // Cross validation and search take each group as holdout in turn, so -e is not examined when
    // either is chosen.
    if (opt.cross_validation || !opt.search_name.empty()) {
        if (groups < 2)
            throw optparse::invalid_value(std::string(opt.cross_validation ? "cross validation (-x)" : "--search") +
                                          " needs at least two groups, given by -g N or by N data files" + count);
    } else if (opt.holdout > 0) {
        const std::string e = "-e " + std::to_string(opt.holdout);
        if (groups < 2)
            throw optparse::invalid_value("holdout evaluation (" + e +
                                          ") needs at least two groups, given by -g N or by N data files" + count);
        // With 3 groups, -e 3 passes and -e 4 is refused.
        if (opt.holdout > groups)
            throw optparse::invalid_value("holdout group " + e + " does not exist: the groups are 1 to " +
                                          std::to_string(groups));
    }
}

// Writes the help text to os without flushing; main flushes afterwards, where a failed write can
// still be reported. The defaults quoted in the text are typed in by hand, so a change to an
// initialiser in option, or to the 5 groups main gives a search, must be repeated here.
inline void usage(const char* argv0, std::ostream& os)
{
    os << "USAGE: " << argv0 << " [OPTIONS] [DATA1] [DATA2] ...\n";
    // Adjacent literals join into one string; it is broken only where separator_usage inserts the
    // help for -s and -c, which is kept with the separators' shared code.
    os << "This utility trains a model from training data set(s).\n"
          "\n"
          "  DATA    file(s) corresponding to data set(s) for training; if multiple N files\n"
          "          are specified, this utility assigns a group number (1...N) to the\n"
          "          instances in each file if no file is specified, the utility reads a\n"
          "          data set from STDIN; if a file name has an extension '.gz', '.bz2',\n"
          "          and '.xz', the utility uses 'gzip', 'bzip2', and 'xv' to decompress\n"
          "          the input file\n"
          "\n"
          "OPTIONS:\n"
          "  -t, --type=TYPE       specify a task type (DEFAULT='multi-dense'):\n"
          "      b, binary             an instance consists of a boolean class, +1 or -1,\n"
          "                            and features\n"
          "      m, multi-dense        an instance consists of a label and attributes;\n"
          "                            features are automatically generated by combining\n"
          "                            possible pairs of attributes and labels regardless\n"
          "                            of the appearances in the training set\n"
          "      n, multi-sparse       an instance consists of a label and attributes;\n"
          "                            features are automatically generated by pairing\n"
          "                            attributes and labels appearing in the training set\n"
          "      c, candidate          an instance begins with a directive line '@boi'\n"
          "                            followed by lines that correspond to multiple\n"
          "                            candidates for the instance; a candidate line\n"
          "                            consists of a class label and features; an instance\n"
          "                            ends with a directive line '@eoi'\n"
          "  -a, --algorithm=NAME  specify a training algorithm (DEFAULT='lbfgs.logistic')\n"
          "      lbfgs.logistic        L1/L2-regularized logistic regression (LR) by L-BFGS\n"
          "      averaged_perceptron   averaged perceptron\n"
          "      pegasos.logistic      L2-regularized LR by Pegasos\n"
          "      pegasos.hinge         L2-regularized linear L1-loss SVM by Pegasos\n"
          "      truncated_gradient.logistic\n"
          "                            L1-regularized LR by Truncated Gradient\n"
          "      truncated_gradient.hinge\n"
          "                            L1-regularized L1-loss SVM by Truncated Gradient\n"
          "  -p, --set=NAME=VALUE  set the algorithm-specific parameter NAME to VALUE;\n"
          "                        use '-H' or '--help-parameters' with the algorithm name\n"
          "                        specified by '-a' or '--algorithm' and the task type\n"
          "                        specified by '-t' or '--type' to see the list of the\n"
          "                        algorithm-specific parameters\n"
          "  -f, --shuffle         shuffle (reorder) instances in the data\n"
          "  -b, --bias=VALUE      insert bias features with their values VALUE\n"
          "  -m, --model=FILE      store the model to FILE (DEFAULT=''); if the value is\n"
          "                        empty, this utility does not store the model\n"
          "  -g, --split=N         split the instances into N groups; this option is\n"
          "                        useful for holdout evaluation and cross validation\n"
          "  -e, --holdout=M       use the M-th data for holdout evaluation and the rest\n"
          "                        for training\n"
          "  -x, --cross-validate  repeat holdout evaluations for #i in {1, ..., N}\n"
          "                        (N-fold cross validation)\n"
          "  -F, --filter=REGEX    filter attributes whose names are matched by REGEX\n"
          "  -n, --negative=LABEL  specify a negative label for computing precision,\n"
          "                        recall, and F1 scores\n"
       << separator_usage
       << "  -h, --help            show this help message and exit\n"
          "  -H, --help-parameters show the help message of algorithm-specific parameters;\n"
          "                        specify an algorithm with '-a' or '--algorithm' option,\n"
          "                        and specify a task type with '-t' or '--task' option\n"
          "  -j, --threads=N       use N threads; 0 uses every available CPU (DEFAULT=0)\n"
          "  -q, --quiet           leave out the report of every iteration (epoch); with\n"
          "                        a holdout group, its last evaluation is printed\n"
          "  -v, --version         show the version and copyright information\n"
          "      --curve=FILE      write the learning curve to FILE (DEFAULT=''): one\n"
          "                        TAB-separated row per iteration (epoch)\n"
          "      --search=NAME=V1,V2,...\n"
          "                        cross-validate with each value V of the parameter NAME\n"
          "                        and report the best; with '-m', train the model with\n"
          "                        it; '--search=NAME' tries 7 powers of ten chosen from\n"
          "                        the number of instances (DEFAULT=''); without '-g', 5\n"
          "                        groups unless several files are given\n"
          "      --progress=WHEN   show a progress line on STDERR: 'never', 'always', or\n"
          "                        'auto' when STDERR is a terminal and STDOUT is not\n"
          "                        (DEFAULT='auto')\n"
          "\n";
}

}  // namespace tavorine::trainer
