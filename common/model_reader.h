#pragma once
// Reads the model files that the trainer writes. The first line names the
// model type; the other lines are declaratives ("@bias", "@label") and weight
// lines "WEIGHT<TAB>KEY", in any order.
//
// The weight containers are templates: anything with
//   set(std::string_view key, double weight)            (a later line wins)
//   set_if_absent(std::string_view key, double weight)  (the first line wins)
// so the tagger can load straight into its hashed table and tests into an
// ordered map.

#include <cstddef>
#include <cstring>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

#include "common/invalid_data.h"
#include "common/number.h"
#include "common/quark.h"

// A model line that cannot be read. No line number: the message ends with the line itself.
class invalid_model : public invalid_data {
public:
    invalid_model(std::string_view message, std::string_view line) : invalid_data(message, line, 0) {}
};

namespace tavorine {

enum model_type { model_unknown = 0, model_binary = 1, model_multi_sparse = 2, model_multi_dense = 3,
                  model_candidate = 4 };

// How the lines of a model file end. A file whose header ends in CR LF is read
// with one CR dropped from the end of every line; a file with LF ends is read
// exactly as it is, so keys that end in a CR survive.
enum class line_end { lf, crlf };

inline constexpr std::string_view header_binary = "@tavorine\tlinear\tbinary";
inline constexpr std::string_view header_multi_dense = "@tavorine\tlinear\tmulti\tdense";
inline constexpr std::string_view header_multi_sparse = "@tavorine\tlinear\tmulti\tsparse";
inline constexpr std::string_view header_candidate = "@tavorine\tlinear\tcandidate";

namespace detail {
inline int header_code(std::string_view line)
{
    if (line == header_binary)
        return model_binary;
    if (line == header_multi_dense)
        return model_multi_dense;
    if (line == header_multi_sparse)
        return model_multi_sparse;
    if (line == header_candidate)
        return model_candidate;
    return model_unknown;
}
}  // namespace detail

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
    int code = detail::header_code(line);
    if (code == model_unknown && ends && !line.empty() && line.back() == '\r') {
        code = detail::header_code(std::string_view(line).substr(0, line.size() - 1));
        if (code != model_unknown)
            *ends = line_end::crlf;
    }
    return code;
}

// The remaining lines of a model stream, read in large blocks. A last line
// without a line feed is a line too.
class model_lines {
public:
    model_lines(std::istream& is, line_end ends) : is_(is), ends_(ends), buffer_(1 << 16) {}

    bool next(std::string_view& line)
    {
        for (;;) {
            if (scan_ < end_) {
                const char* base = buffer_.data();
                const void* nl = std::memchr(base + scan_, '\n', end_ - scan_);
                if (nl) {
                    std::size_t stop = static_cast<const char*>(nl) - base;
                    line = finish(begin_, stop);
                    begin_ = scan_ = stop + 1;
                    return true;
                }
                scan_ = end_;
            }
            if (eof_) {
                if (begin_ == end_)
                    return false;
                line = finish(begin_, end_);
                begin_ = scan_ = end_;
                return true;
            }
            fill();
        }
    }

private:
    std::string_view finish(std::size_t first, std::size_t last) const
    {
        if (ends_ == line_end::crlf && last > first && buffer_[last - 1] == '\r')
            --last;
        return std::string_view(buffer_.data() + first, last - first);
    }

    void fill()
    {
        std::size_t pending = end_ - begin_;
        if (begin_ > 0) {
            std::memmove(buffer_.data(), buffer_.data() + begin_, pending);
            scan_ -= begin_;
            begin_ = 0;
            end_ = pending;
        }
        if (end_ == buffer_.size())
            buffer_.resize(buffer_.size() * 2);
        is_.read(buffer_.data() + end_, static_cast<std::streamsize>(buffer_.size() - end_));
        std::size_t got = static_cast<std::size_t>(is_.gcount());
        // A read error must not pass for the end of a shorter model.
        if (is_.bad())
            throw invalid_model("failed to read the model file", "");
        if (got == 0)
            eof_ = true;
        end_ += got;
    }

    std::istream& is_;
    line_end ends_;
    std::vector<char> buffer_;
    std::size_t begin_ = 0;
    std::size_t scan_ = 0;
    std::size_t end_ = 0;
    bool eof_ = false;
};

namespace detail {
inline constexpr std::string_view bias_prefix = "@bias\t";
inline constexpr std::string_view label_prefix = "@label\t";

struct weight_line {
    std::string_view key;
    double weight;
};

inline weight_line parse_weight_line(std::string_view line)
{
    std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos)
        throw invalid_model("feature weight is missing", line);
    if (tab + 1 == line.size())
        throw invalid_model("feature name is missing", line);
    // The weight is read leniently from the start of the line, like atof: leading
    // white space (a TAB included) is skipped.
    return {line.substr(tab + 1), parse_double(line)};
}
}  // namespace detail

// Binary models: "@bias" sets the bias value; a repeated key keeps its last weight.
template <class Weights>
void read_binary_model(std::istream& is, Weights& weights, double& bias, line_end ends = line_end::lf)
{
    model_lines lines(is, ends);
    std::string_view line;
    while (lines.next(line)) {
        if (line.substr(0, detail::bias_prefix.size()) == detail::bias_prefix) {
            bias = parse_double(line.substr(detail::bias_prefix.size()));
            continue;
        }
        detail::weight_line w = detail::parse_weight_line(line);
        weights.set(w.key, w.weight);
    }
}

// Multi-class models: "@bias", "@label" lines in any position (a label keeps
// the identifier of its first line); a repeated key keeps its first weight.
template <class Weights>
void read_multi_model(std::istream& is, Weights& weights, quark_base<std::string>& labels, double& bias,
                      line_end ends = line_end::lf)
{
    model_lines lines(is, ends);
    std::string_view line;
    while (lines.next(line)) {
        if (line.substr(0, detail::bias_prefix.size()) == detail::bias_prefix) {
            bias = parse_double(line.substr(detail::bias_prefix.size()));
            continue;
        }
        if (line.substr(0, detail::label_prefix.size()) == detail::label_prefix) {
            labels.find_or_insert(line.substr(detail::label_prefix.size()));
            continue;
        }
        detail::weight_line w = detail::parse_weight_line(line);
        weights.set_if_absent(w.key, w.weight);
    }
}

// Candidate models have no declaratives: "@bias<TAB>x" is the weight line of key x.
template <class Weights>
void read_candidate_model(std::istream& is, Weights& weights, line_end ends = line_end::lf)
{
    model_lines lines(is, ends);
    std::string_view line;
    while (lines.next(line)) {
        detail::weight_line w = detail::parse_weight_line(line);
        weights.set(w.key, w.weight);
    }
}

}  // namespace tavorine
