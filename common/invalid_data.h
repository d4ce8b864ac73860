#pragma once
// The exception for malformed or missing input. It lives outside the namespace
// because error lines name it as "class invalid_data". The offending line is
// shown escaped and cut (common/quoted_line.h).

#include <exception>
#include <string>
#include <string_view>

#include "common/quoted_line.h"

class invalid_data : public std::exception {
public:
    invalid_data(std::string_view message, std::string_view line, long long lineno)
        : message_(message), line_(line), lineno_(lineno)
    {
        text_.assign(message);
        message_end_ = text_.size();
        if (lineno != 0) {
            text_ += ": lines ";
            text_ += std::to_string(lineno);
        }
        if (!line.empty()) {
            text_ += ": ";
            tavorine::append_quoted_line(text_, line);
        }
    }
    const char* what() const noexcept override { return text_.c_str(); }

    // Names the file the line was read from, right after the message.
    void name_file(std::string_view name)
    {
        std::string where(": ");
        tavorine::append_quoted_line(where, name);
        text_.insert(message_end_, where);
        message_end_ += where.size();
    }

    // The parts, so that a line number counted within a share of the input
    // can be given again counted from the start of the file.
    const std::string& message() const noexcept { return message_; }
    const std::string& line() const noexcept { return line_; }
    long long lineno() const noexcept { return lineno_; }

private:
    std::string message_, line_;
    long long lineno_ = 0;
    std::string text_;
    std::size_t message_end_ = 0;
};
