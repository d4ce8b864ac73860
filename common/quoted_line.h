#pragma once
// How an error message shows the data or model line it complains about:
// printable text exactly as it is, control bytes and bytes that are no UTF-8
// escaped (a quoted line must not drive the terminal, and a carriage return
// would overwrite the start of the message), and at most a screenful of it.

#include <cstddef>
#include <string>
#include <string_view>

namespace tavorine {

// Bytes of the line shown before "..." stands for the rest.
inline constexpr std::size_t quoted_line_limit = 200;

namespace detail {
// The length of the UTF-8 sequence at p, or 0 when it is none (or a C1
// control, which some terminals obey).
inline std::size_t utf8_sequence(const unsigned char* p, std::size_t n)
{
    const unsigned c = p[0];
    std::size_t len;
    unsigned min;
    if (c >= 0xc2 && c <= 0xdf) {
        len = 2;
        min = 0xa0;  // U+0080 to U+009F are the C1 controls
    } else if (c >= 0xe0 && c <= 0xef) {
        len = 3;
        min = 0x800;
    } else if (c >= 0xf0 && c <= 0xf4) {
        len = 4;
        min = 0x10000;
    } else {
        return 0;
    }
    if (n < len)
        return 0;
    unsigned code = c & (0x7f >> len);
    for (std::size_t i = 1; i < len; ++i) {
        if ((p[i] & 0xc0) != 0x80)
            return 0;
        code = code << 6 | (p[i] & 0x3f);
    }
    if (len == 2)
        return code >= 0xa0 ? 2 : 0;
    if (code < min || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
        return 0;
    return len;
}
}  // namespace detail

// Appends the line as an error message shows it.
inline void append_quoted_line(std::string& out, std::string_view line)
{
    static constexpr char hex[] = "0123456789abcdef";
    const auto* p = reinterpret_cast<const unsigned char*>(line.data());
    const std::size_t n = line.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned c = p[i];
        std::size_t len = 1;
        if (c >= 0x80)
            len = detail::utf8_sequence(p + i, n - i);
        if (i + (len ? len : 1) > quoted_line_limit) {
            out += "...";
            return;
        }
        if (len > 1 || (c >= 0x20 && c < 0x7f) || c == '\t') {
            out.append(line.data() + i, len);
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        }
        i += len ? len : 1;
    }
}

}  // namespace tavorine
