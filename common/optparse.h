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
    // An option that takes a value was the last argument. An invalid_value,
    // so the programs report it as every other bad value.
    class missing_value : public invalid_value {
    public:
        explicit missing_value(const std::string& option) : invalid_value("option requires a value: " + option) {}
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

    // Returns the index of the first operand. An option that takes a value
    // but is the last argument throws missing_value: an empty value would
    // pass for one the user gave.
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
                const bool last = !eq && i + 1 >= argc;
                int ret = call_handler(0, longname, value, last, std::string("--") + longname);
                if (ret < 0)
                    throw unrecognized_option(std::string("--") + longname);
                if (!eq)
                    i += ret;
            } else {
                for (const char* p = token + 1; *p; ++p) {
                    const char* rest = p + 1;
                    const char* value = *rest ? rest : next;
                    const bool last = !*rest && i + 1 >= argc;
                    int ret = call_handler(*p, rest, value, last, std::string("-") + *p);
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

private:
    // Whether the option takes a value shows only in the handler's answer (or
    // in its complaint about the empty value it was given instead).
    int call_handler(char c, const char* longname, const char* value, bool missing, const std::string& option)
    {
        if (!missing)
            return handle_option(c, longname, value);
        int ret;
        try {
            ret = handle_option(c, longname, value);
        } catch (const invalid_value&) {
            throw missing_value(option);
        }
        if (ret > 0)
            throw missing_value(option);
        return ret;
    }

public:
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
