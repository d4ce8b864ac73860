#pragma once
// Command-line scanning shared by both programs. The framework knows the
// option syntax (grouped short options, attached values, --long=VALUE); each
// program's handler knows which options exist.

#include <cstring>
#include <stdexcept>
#include <string>

namespace tavorine {

class optparse {
public:
    class unrecognized_option : public std::invalid_argument {
    public:
        explicit unrecognized_option(const std::string& option) : std::invalid_argument(option) {}
    };
    class invalid_value : public std::invalid_argument {
    public:
        explicit invalid_value(const std::string& message) : std::invalid_argument(message) {}
    };

    virtual ~optparse() = default;

    // Returns a negative number for an unknown option, 0 for a recognised
    // option without a value, a positive number when the value was used.
    virtual int handle_option(char c, const char* longname, const char* arg)
    {
        (void)c;
        (void)longname;
        (void)arg;
        return 0;
    }

    // Returns the index of the first operand; it may be argc + 1 when an
    // option that takes a value was the last argument.
    int parse(char* const argv[], int argc)
    {
        int i = 1;
        while (i < argc) {
            const char* token = argv[i];
            if (token[0] != '-' || std::strcmp(token, "-") == 0)
                break;
            const char* next = (i + 1 < argc) ? argv[i + 1] : "";

            if (token[1] == '-') {
                const char* longname = token + 2;
                const char* eq = std::strchr(longname, '=');
                const char* value = eq ? eq + 1 : next;
                int ret = handle_option(0, longname, value);
                if (ret < 0)
                    throw unrecognized_option(std::string("--") + longname);
                if (!eq)
                    i += ret;
            } else {
                for (const char* p = token + 1; *p; ++p) {
                    const char* rest = p + 1;
                    const char* value = *rest ? rest : next;
                    int ret = handle_option(*p, rest, value);
                    if (ret < 0)
                        throw unrecognized_option(std::string("-") + *p);
                    if (ret > 0) {
                        if (!*rest)
                            ++i;
                        break;
                    }
                }
            }
            ++i;
        }
        return i;
    }

    // 0 when the long text names the option; with "=VALUE" any prefix of the
    // name matches, the empty one included.
    static int compare_option_name(const char* longname, const char* name)
    {
        const char* eq = std::strchr(longname, '=');
        if (!eq)
            return std::strcmp(longname, name);
        std::size_t n = static_cast<std::size_t>(eq - longname);
        if (std::strlen(name) < n)
            return 1;
        return std::strncmp(longname, name, n);
    }
};

}  // namespace tavorine
