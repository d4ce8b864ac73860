#pragma once
// Helpers shared by the fuzz targets: the input is consumed from the front
// (option bytes) and then split at NUL bytes into texts or arguments.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "common/optparse.h"

namespace tavorine::fuzz {

class input {
public:
    input(const std::uint8_t* data, std::size_t size) : text_(reinterpret_cast<const char*>(data), size) {}

    // The next byte, 0 when the input is used up.
    std::uint8_t byte()
    {
        if (text_.empty())
            return 0;
        std::uint8_t b = static_cast<std::uint8_t>(text_[0]);
        text_.remove_prefix(1);
        return b;
    }

    // Text up to the next NUL (which is consumed), or the rest.
    std::string_view text()
    {
        std::size_t nul = text_.find('\0');
        std::string_view t = text_.substr(0, nul);
        text_.remove_prefix(nul == std::string_view::npos ? text_.size() : nul + 1);
        return t;
    }

    std::string_view rest()
    {
        std::string_view t = text_;
        text_ = {};
        return t;
    }

    bool empty() const { return text_.empty(); }

private:
    std::string_view text_;
};

// Splits at NUL bytes into at most `limit` pieces (the last one keeps its NULs).
inline std::vector<std::string> split_nul(std::string_view text, std::size_t limit)
{
    std::vector<std::string> parts;
    while (parts.size() + 1 < limit) {
        std::size_t nul = text.find('\0');
        if (nul == std::string_view::npos)
            break;
        parts.emplace_back(text.substr(0, nul));
        text.remove_prefix(nul + 1);
    }
    parts.emplace_back(text);
    return parts;
}

// A stream that accepts and drops everything.
class null_ostream : public std::ostream {
public:
    null_ostream() : std::ostream(&buf_) {}

private:
    class buf : public std::streambuf {
    protected:
        int_type overflow(int_type c) override { return traits_type::not_eof(c); }
        std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
    } buf_;
};

// The NUL-separated pieces as an argument vector after a program name.
class argument_vector {
public:
    argument_vector(const char* program, std::string_view text, std::size_t limit)
        : strings_(split_nul(text, limit))
    {
        pointers_.push_back(const_cast<char*>(program));
        for (std::string& s : strings_)
            pointers_.push_back(s.data());
        pointers_.push_back(nullptr);
    }
    char** argv() { return pointers_.data(); }
    int argc() const { return static_cast<int>(pointers_.size()) - 1; }

private:
    std::vector<std::string> strings_;
    std::vector<char*> pointers_;
};

// The -s and -c words that two bits of an option byte choose; the default
// comes twice as often.
inline const char* token_separator_word(unsigned bits)
{
    static const char* const words[] = {"space", "tab", "comma", "space"};
    return words[bits & 3];
}
inline const char* value_separator_word(unsigned bits)
{
    static const char* const words[] = {"colon", "equal", "bar", "colon"};
    return words[bits & 3];
}

// Parses the arguments with a program's option parser: the index of the
// first operand, or -1 when the parser rejects them as it would reject a
// command line. An index outside the arguments is a fault.
template <class Parser>
int parse_arguments(Parser& opt, argument_vector& args)
{
    int first;
    try {
        first = opt.parse(args.argv(), args.argc());
    } catch (const optparse::unrecognized_option&) {
        return -1;
    } catch (const optparse::invalid_value&) {
        return -1;
    }
    if (first < 1 || first > args.argc() + 1)
        std::abort();
    return first;
}

}  // namespace tavorine::fuzz
