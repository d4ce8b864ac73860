#pragma once
// Reads the model files that the trainer writes (common/model_format.h): the
// declaratives and weight lines after the header may come in any order.
//
// The weight containers are templates: anything with
//   set(std::string_view key, double weight)            (a later line wins)
//   set_if_absent(std::string_view key, double weight)  (the first line wins)
// so the tagger can load straight into its hashed table and tests into an
// ordered map.

#include <cmath>
#include <cstddef>
#include <istream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/invalid_data.h"
#include "common/line_reader.h"
#include "common/model_format.h"
#include "common/number.h"
#include "common/quark.h"

// A model line that cannot be read. No line number: the message ends with the line itself.
class invalid_model : public invalid_data {
public:
    invalid_model(std::string_view message, std::string_view line) : invalid_data(message, line, 0) {}
    invalid_model(std::string_view message, std::string_view line, long long lineno)
        : invalid_data(message, line, lineno)
    {
    }
};

namespace tavorine {

// How the lines of a model file end. A file whose header ends in CR LF is read
// with one CR dropped from the end of every line; a file with LF ends is read
// exactly as it is, so keys that end in a CR survive.
enum class line_end { lf, crlf };

// Reads the first line and returns the model type, 0 for a line that is no
// header. The comparison is exact; only a caller that passes `ends` accepts a
// header followed by CR LF, and learns which line ends the file uses.
inline int read_model_type(std::istream& is, line_end* ends = nullptr)
{
    // No header is longer than this; a longer first line is not read to its end.
    constexpr std::size_t longest = 40;
    if (ends)
        *ends = line_end::lf;
    std::string line;
    for (int c; (c = is.get()) != std::char_traits<char>::eof() && c != '\n';) {
        if (line.size() == longest)
            return model_unknown;
        line.push_back(static_cast<char>(c));
    }
    int code = model_type_of_header(line);
    if (code == model_unknown && ends && !line.empty() && line.back() == '\r') {
        code = model_type_of_header(std::string_view(line).substr(0, line.size() - 1));
        if (code != model_unknown)
            *ends = line_end::crlf;
    }
    return code;
}

namespace detail {
// Calls `f(line, lineno)` on every remaining line of a model stream (the
// header is line 1); a last line without a line feed is a line too.
template <class F>
void for_each_model_line(std::istream& is, line_end ends, F&& f)
{
    line_reader lines(is, ends == line_end::crlf ? line_reader::cr_mode::line_end : line_reader::cr_mode::kept);
    std::string_view line;
    for (long long lineno = 2;; ++lineno) {
        bool more;
        // A read error must not pass for the end of a shorter model.
        try {
            more = lines.next(line);
        } catch (const read_error&) {
            throw invalid_model("failed to read the model file", "");
        }
        if (!more)
            return;
        f(line, lineno);
    }
}

struct weight_line {
    std::string_view key;
    double weight;
};

// A weight or bias that is infinite or not a number would make every score it
// enters meaningless: the model is refused, naming its file and line.
inline void check_finite(double value, const char* what, std::string_view line, long long lineno,
                         std::string_view source)
{
    if (std::isfinite(value))
        return;
    std::string message(what);
    message += " is not a finite number";
    if (!source.empty()) {
        message += " in ";
        message += source;
    }
    throw invalid_model(message, line, lineno);
}

inline weight_line parse_weight_line(std::string_view line, long long lineno, std::string_view source)
{
    // Most lines start with a plain decimal and its TAB: one scan reads both.
    // Such a number holds no TAB and starts with no white space, so the slow
    // path below would read the same value from the same text.
    double plain;
    if (const std::size_t n = plain_decimal_prefix(line, plain); n > 0 && n + 1 < line.size() && line[n] == '\t')
        return {line.substr(n + 1), plain};
    std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos)
        throw invalid_model("feature weight is missing", line);
    if (tab + 1 == line.size())
        throw invalid_model("feature name is missing", line);
    // The weight is read leniently from the start of the line, like atof: leading
    // white space (a TAB included) is skipped. No number reaches over a TAB,
    // so a line that starts with none reads the same from the text before it.
    const double weight =
        tab > 0 && !detail::is_c_space(line[0]) ? parse_double(std::string_view(line.data(), tab)) : parse_double(line);
    check_finite(weight, "feature weight", line, lineno, source);
    return {std::string_view(line.data() + tab + 1, line.size() - tab - 1), weight};
}

inline double parse_bias(std::string_view line, long long lineno, std::string_view source)
{
    const double bias = parse_double(line.substr(bias_prefix.size()));
    check_finite(bias, "bias value", line, lineno, source);
    return bias;
}
}  // namespace detail

// Binary models: "@bias" sets the bias value; a repeated key keeps its last weight.
// `source` names the model file in the message about a non-finite number.
template <class Weights>
void read_binary_model(std::istream& is, Weights& weights, double& bias, line_end ends = line_end::lf,
                       std::string_view source = {})
{
    detail::for_each_model_line(is, ends, [&](std::string_view line, long long lineno) {
        if (line.substr(0, bias_prefix.size()) == bias_prefix) {
            bias = detail::parse_bias(line, lineno, source);
            return;
        }
        detail::weight_line w = detail::parse_weight_line(line, lineno, source);
        weights.set(w.key, w.weight);
    });
}

namespace detail {
// Whether some split "attribute TAB label" of a multi-class key names a label.
inline bool names_a_label(std::string_view key, const quark_base<std::string>& labels)
{
    for (std::size_t p = key.find('\t'); p != std::string_view::npos; p = key.find('\t', p + 1))
        if (labels.find(key.substr(p + 1)) >= 0)
            return true;
    return false;
}
}  // namespace detail

// Multi-class models: "@bias", "@label" lines in any position (a label keeps
// the identifier of its first line); a repeated key keeps its first weight.
// A model without labels predicts nothing, and a weight under a label that
// no "@label" line declares would be lost: both are refused.
template <class Weights>
void read_multi_model(std::istream& is, Weights& weights, quark_base<std::string>& labels, double& bias,
                      line_end ends = line_end::lf, std::string_view source = {})
{
    // Weight lines seen before their label's "@label" line, checked again at the end.
    std::vector<std::pair<long long, std::string>> early;
    detail::for_each_model_line(is, ends, [&](std::string_view line, long long lineno) {
        if (line.substr(0, bias_prefix.size()) == bias_prefix) {
            bias = detail::parse_bias(line, lineno, source);
            return;
        }
        if (line.substr(0, label_prefix.size()) == label_prefix) {
            labels.find_or_insert(line.substr(label_prefix.size()));
            return;
        }
        detail::weight_line w = detail::parse_weight_line(line, lineno, source);
        if (!detail::names_a_label(w.key, labels))
            early.emplace_back(lineno, line);
        weights.set_if_absent(w.key, w.weight);
    });
    if (labels.size() == 0)
        throw invalid_model("the model declares no label (no @label line)", "");
    for (const auto& [lineno, line] : early)
        if (!detail::names_a_label(detail::parse_weight_line(line, lineno, source).key, labels))
            throw invalid_model("a weight line names a label that no @label line declares", line, lineno);
}

// Candidate models have no declaratives: "@bias<TAB>x" is the weight line of key x.
template <class Weights>
void read_candidate_model(std::istream& is, Weights& weights, line_end ends = line_end::lf,
                          std::string_view source = {})
{
    detail::for_each_model_line(is, ends, [&](std::string_view line, long long lineno) {
        detail::weight_line w = detail::parse_weight_line(line, lineno, source);
        weights.set(w.key, w.weight);
    });
}

}  // namespace tavorine
