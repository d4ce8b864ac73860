#pragma once
// The model file format, written by the trainer and read by the tagger. The
// first line names the model type; the other lines are declaratives ("@bias",
// "@label") and weight lines "WEIGHT<TAB>KEY", where the key of a multi-class
// weight is "ATTRIBUTE<TAB>LABEL".
//
// The line writers take any sink with write(std::string_view), write(char)
// and write(double); the sink decides how a number is spelled.

#include <string_view>

namespace tavorine {

// One model type per task type: the trainer's task type names the model it
// writes, and the tagger dispatches on the type the header names.
enum model_type { model_unknown = 0, model_binary = 1, model_multi_sparse = 2, model_multi_dense = 3,
                  model_candidate = 4 };

inline constexpr std::string_view header_binary = "@tavorine\tlinear\tbinary";
inline constexpr std::string_view header_multi_dense = "@tavorine\tlinear\tmulti\tdense";
inline constexpr std::string_view header_multi_sparse = "@tavorine\tlinear\tmulti\tsparse";
inline constexpr std::string_view header_candidate = "@tavorine\tlinear\tcandidate";

// Declaratives: "@bias<TAB>VALUE" and "@label<TAB>NAME" (multi-class models;
// a candidate model has none, so there "@bias" is a key like any other).
inline constexpr std::string_view bias_prefix = "@bias\t";
inline constexpr std::string_view label_prefix = "@label\t";

// The header line of a model type, without its line feed; empty for no type.
constexpr std::string_view model_header(int type)
{
    switch (type) {
    case model_binary: return header_binary;
    case model_multi_sparse: return header_multi_sparse;
    case model_multi_dense: return header_multi_dense;
    case model_candidate: return header_candidate;
    default: return {};
    }
}

// The model type a header line names, compared exactly; model_unknown for any other line.
constexpr int model_type_of_header(std::string_view line)
{
    for (int type : {model_binary, model_multi_sparse, model_multi_dense, model_candidate})
        if (line == model_header(type))
            return type;
    return model_unknown;
}

template <class Out>
void write_header_line(Out& out, int type)
{
    out.write(model_header(type));
    out.write('\n');
}

template <class Out>
void write_bias_line(Out& out, double bias)
{
    out.write(bias_prefix);
    out.write(bias);
    out.write('\n');
}

template <class Out>
void write_label_line(Out& out, std::string_view label)
{
    out.write(label_prefix);
    out.write(label);
    out.write('\n');
}

template <class Out>
void write_weight_line(Out& out, double weight, std::string_view key)
{
    out.write(weight);
    out.write('\t');
    out.write(key);
    out.write('\n');
}

template <class Out>
void write_weight_line(Out& out, double weight, std::string_view attribute, std::string_view label)
{
    out.write(weight);
    out.write('\t');
    out.write(attribute);
    out.write('\t');
    out.write(label);
    out.write('\n');
}

}  // namespace tavorine
