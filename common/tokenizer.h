#pragma once
// Cuts a data line into tokens at one separator character. Every separator
// ends a token, so doubled separators give empty tokens; a single trailing
// separator gives none. Tokens are views into the caller's line, which must
// outlive the tokenizer: reading a line allocates nothing per token.

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "common/number.h"

namespace tavorine {

template <class Char>
class basic_tokenizer {
public:
    using view = std::basic_string_view<Char>;

    class iterator {
    public:
        iterator() = default;
        iterator(view line, Char separator, std::size_t cursor) : line_(line), sep_(separator), cursor_(cursor)
        {
            read();
        }
        virtual ~iterator() = default;

        view operator*() const { return token_; }
        // The text after this token and its separator.
        view rest() const { return line_.substr(cursor_); }
        const view* operator->() const { return &token_; }
        iterator& operator++()
        {
            read();
            return *this;
        }
        bool operator==(const iterator& other) const { return start_ == other.start_; }
        bool operator!=(const iterator& other) const { return start_ != other.start_; }

    private:
        void read()
        {
            start_ = cursor_;
            if (cursor_ >= line_.size()) {
                start_ = line_.size();
                token_ = view();
                return;
            }
            std::size_t end = line_.find(sep_, cursor_);
            if (end == view::npos) {
                token_ = line_.substr(cursor_);
                cursor_ = line_.size();
            } else {
                token_ = line_.substr(cursor_, end - cursor_);
                cursor_ = end + 1;
            }
        }

        view line_;
        Char sep_ = Char();
        std::size_t cursor_ = 0;
        std::size_t start_ = 0;
        view token_;
    };

    basic_tokenizer(view line, Char separator)
        : line_(line), sep_(separator), end_(line, separator, line.size())
    {
    }
    virtual ~basic_tokenizer() = default;

    iterator begin() const { return iterator(line_, sep_, 0); }
    const iterator& end() const { return end_; }

private:
    view line_;
    Char sep_;
    iterator end_;
};

using tokenizer = basic_tokenizer<char>;

// The NAME of NAME<sep>VALUE, without reading the value.
inline std::string_view split_name_value_name(char separator, std::string_view token)
{
    return token.substr(0, std::min(token.rfind(separator), token.size()));
}

// Splits NAME<sep>VALUE at the last separator; without one the value is 1.
inline std::pair<std::string_view, double> split_name_value(char separator, std::string_view token)
{
    std::size_t pos = token.rfind(separator);
    if (pos == std::string_view::npos)
        return {token, 1.0};
    return {token.substr(0, pos), parse_double(token.substr(pos + 1))};
}

}  // namespace tavorine
