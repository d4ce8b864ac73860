/*
 * Turns command-line options, one per call of handle_option, into plain fields that the tagging
 * code reads later. The parser inherits the record, so an option writes straight into the object's
 * own fields, and the parser itself can be passed wherever an option is expected. Output choices
 * end up as a bit set and a mode, which output_choice decodes once per run. The usage text is kept
 * by hand, apart from the handler, so a new option has to be added in both places.
 */
#pragma once
// The tagger's settings record, its command-line handler and its usage text.

#include <cstddef>
#include <iostream>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "common/optparse.h"
#include "common/separator.h"
#include "common/thread_count.h"

namespace tavorine::tagger {

// Each value is a separate bit, so choices add up in output_flags: -r with -w gives 0x01 | 0x02 |
// 0x10 = 0x13.
enum output_flag {
    flag_label = 0x01,  // the predicted label, always written
    flag_reference = 0x02,
    flag_comment = 0x04,
    flag_all = 0x08,
    flag_score = 0x10,
    flag_probability = 0x20,
};

// Unlike the flags, these exclude one another: output_mode holds one of them, and the later of -f
// and -q decides.
enum output_mode_value { output_quiet = 0, output_all = 1, output_false = 2 };

// The streams are held by reference, so they must outlive the record, and a record cannot be
// assigned to another.
struct option {
    option(std::istream& is_ = std::cin, std::ostream& os_ = std::cout, std::ostream& es_ = std::cerr)
        : is(is_), os(os_), es(es_)
    {
    }

    std::istream& is;
    std::ostream& os;
    std::ostream& es;
    int mode = 0;  // 0 tag, 1 version, 2 help
    std::string model;
    // Besides asking for the evaluation, this makes binary tagging strict: a label other than +1,
    // 1 or -1 is then an error instead of counting as -1.
    bool test = false;
    int output_mode = output_all;
    int output_flags = flag_label;
    double bias = 1.0;  // set by the model's "@bias" line
    char token_separator = ' ';
    // A binary line's label is cut at the last of these, so "+1:2" is read as "+1"; the same
    // character precedes a written score or probability.
    char value_separator = ':';
    std::set<std::string> negative_labels;
    int threads = 0;  // 0: every available CPU
    // Lines per block when tagging on several threads; 0: a block_limit's
    // bytes of text. Set small (TAVORINE_TAG_BLOCK_LINES) so tests cut tiny inputs.
    std::size_t block_lines = 0;
    // Bytes per block otherwise; 0: the default. Set small
    // (TAVORINE_TAG_BLOCK_BYTES) so tests cut tiny inputs by their bytes.
    std::size_t block_bytes = 0;
    std::vector<std::string> files;  // data files in command-line order; none: standard input
    bool confusion = false;          // per-label figures and the confusion matrix; implies test
};

// The handler returns 1 when it has used arg, 0 for a switch without a value and -1 when no name
// matches; a bad value throws invalid_value.
class optionparser : public optparse, public option {
public:
    optionparser(std::istream& is_ = std::cin, std::ostream& os_ = std::cout, std::ostream& es_ = std::cerr)
        : option(is_, os_, es_)
    {
    }

    // Long names are tested in this order, so an abbreviation given with
    // "=VALUE" resolves to the first name it begins.
    int handle_option(char c, const char* name, const char* arg) override
    {
        // A zero c marks a long name. It is tested first, so a short option never has its name
        // compared.
        auto is_long = [&](const char* n) { return c == 0 && compare_option_name(name, n) == 0; };
        if (c == 'm' || is_long("model")) {
            model = arg;
            return 1;
        }
        if (c == 't' || is_long("test")) {
            test = true;
            return 0;
        }
        if (c == 's' || is_long("token-separator")) {
            const std::string value(arg);
            // The parsed character goes directly into the field; the string copy also serves the
            // error message.
            if (!parse_token_separator(value, token_separator))
                throw invalid_value("unknown token separator specified: " + value);
            return 1;
        }
        if (c == 'c' || is_long("value-separator")) {
            const std::string value(arg);
            if (!parse_value_separator(value, value_separator))
                throw invalid_value("unknown value separator specified: " + value);
            return 1;
        }
        if (c == 'n' || is_long("negative")) {
            // The option may be repeated to collect several labels; the set keeps a duplicate
            // once.
            negative_labels.insert(arg);
            return 1;
        }
        if (c == 'w' || is_long("score")) {
            // Both this bit and the one of -p may be set; write_value then tests probability
            // first, so the score is not written.
            output_flags |= flag_score;
            return 0;
        }
        if (c == 'p' || is_long("probability")) {
            output_flags |= flag_probability;
            return 0;
        }
        if (c == 'r' || is_long("reference")) {
            output_flags |= flag_reference;
            return 0;
        }
        if (c == 'k' || is_long("comment")) {
            output_flags |= flag_comment;
            return 0;
        }
        if (c == 'a' || is_long("all")) {
            output_flags |= flag_all;
            return 0;
        }
        if (c == 'f' || is_long("false")) {
            // The reference is switched on too, so that a mispredicted line shows the right label
            // beside the wrong one. A later -q changes the mode but leaves this bit set.
            output_flags |= flag_reference;
            output_mode = output_false;
            return 0;
        }
        if (c == 'q' || is_long("quiet")) {
            // Silences tagged instances only: finish_output still writes the evaluation under -t,
            // and echo_comment still writes comment lines under -k.
            output_mode = output_quiet;
            return 0;
        }
        if (c == 'v' || is_long("version")) {
            // Only records the request; if -h follows, its 2 replaces this 1.
            mode = 1;
            return 0;
        }
        if (c == 'h' || is_long("help")) {
            mode = 2;
            return 0;
        }
        if (c == 'j' || is_long("threads")) {
            const std::string value(arg);
            if (!parse_thread_count(value, threads))
                throw invalid_value("invalid number of threads specified: " + value);
            return 1;
        }
        if (is_long("confusion")) {
            confusion = true;
            // The matrix is tallied and written only as part of the evaluation, so it needs test.
            // Nothing here resets test, so the order of the options does not matter.
            test = true;
            return 0;
        }
        return -1;
    }
};

inline void tagger_usage(std::ostream& os, const char* argv0)
{
    os << "USAGE: " << argv0 << " [OPTIONS] [DATA1] [DATA2] ...\n";
    // Adjacent literals join into one string; it is broken off once so that separator_usage can
    // supply the lines on the separator options.
    os << "This utility tags labels for a data set read from file(s) or STDIN.\n"
          "\n"
          "  DATA    file(s) to tag, read in the given order as one data set; if no file\n"
          "          is specified, the utility reads the data set from STDIN; if a file\n"
          "          name has an extension '.gz', '.bz2', and '.xz', the utility uses\n"
          "          'gzip', 'bzip2', and 'xz' to decompress the input file\n"
          "\n"
          "OPTIONS:\n"
          "  -m, --model=FILE      load the model from FILE\n"
          "  -t, --test            evaluate the tagging performance on the labeled data\n"
          "  -n, --negative=LABEL  assume LABEL to be a negative label\n"
          "  -w, --score           output scores for the labels\n"
          "  -p, --probability     output probabilities for the labels\n"
          "  -r, --reference       output reference labels as well as predicted labels\n"
          "  -k, --comment         output comment lines in the tagging output\n"
          "  -a, --all             output all candidate labels in the tagging output\n"
          "  -f, --false           output false instances only\n"
          "  -q, --quiet           suppress tagging results from the output\n"
       << separator_usage
       << "  -v, --version         show the version and copyright information\n"
          "  -h, --help            show this help message and exit\n"
          "  -j, --threads=N       use N threads; 0 uses every available CPU (DEFAULT=0)\n"
          "      --confusion       output per-label precision, recall, F1 and support and\n"
          "                        the confusion matrix after the evaluation (implies -t)\n"
          "\n";
}

}  // namespace tavorine::tagger
