/*
 * Keeps a table from each name to a typed pointer at a variable that lives elsewhere. A variable
 * is declared first through init, which stores the starting value in it; the set calls then find
 * the record by name and write through its pointer. No second copy of a value is held, so show and
 * help read the variables themselves and also print changes made to them directly. The variables
 * must therefore stay at their addresses for as long as this object is used.
 */
#pragma once
// Named algorithm parameters bound to a trainer's member variables: -p sets
// them by name, -H lists them, every run shows the values in force.

#include <map>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/number.h"

namespace tavorine {

class unknown_parameter : public std::invalid_argument {
public:
    explicit unknown_parameter(const std::string& name) : std::invalid_argument(name) {}
};

class invalid_parameter : public std::invalid_argument {
public:
    explicit invalid_parameter(const std::string& message) : std::invalid_argument(message) {}
};

class parameter_exchange {
public:
    virtual ~parameter_exchange() = default;

    void init(const std::string& name, int& var, int value, const std::string& help)
    {
        var = value;
        declare(name, record{type_int, &var, nullptr, nullptr, help});
    }
    void init(const std::string& name, double& var, double value, const std::string& help)
    {
        var = value;
        declare(name, record{type_double, nullptr, &var, nullptr, help});
    }
    void init(const std::string& name, std::string& var, const std::string& value, const std::string& help)
    {
        var = value;
        declare(name, record{type_string, nullptr, nullptr, &var, help});
    }

    // The -p assignment. A number must be one, whole for an int and finite
    // for a double: text read as 0 would turn a setting off unnoticed.
    void set(const std::string& name, const std::string& value)
    {
        auto it = table_.find(name);
        if (it == table_.end())
            throw unknown_parameter(name);
        record& r = it->second;
        switch (r.type) {
        case type_int:
            if (!parse_whole_number(value, *r.i))
                throw invalid_parameter("The parameter " + name + " must be a whole number: " + value);
            break;
        case type_double:
            if (!parse_finite_number(value, *r.d))
                throw invalid_parameter("The parameter " + name + " must be a finite number: " + value);
            break;
        default: *r.s = value; break;
        }
    }

    // Values a trainer computes itself; an undeclared name is ignored.
    void set(const std::string& name, double value)
    {
        auto it = table_.find(name);
        if (it == table_.end())
            return;
        record& r = it->second;
        switch (r.type) {
        // The conversion drops the fraction, so 2.9 becomes 2 and -2.9 becomes -2; the whole part
        // must fit an int.
        case type_int: *r.i = static_cast<int>(value); break;
        case type_double: *r.d = value; break;
        default: {
            // The stream's default precision of six significant digits applies: 0.1234567 is
            // stored as "0.123457".
            std::ostringstream ss;
            ss << value;
            *r.s = ss.str();
            break;
        }
        }
    }

    // Applies "NAME=VALUE" strings in order; a string without "=" sets the empty value.
    template <class Strings>
    void apply(const Strings& assignments)
    {
        // A later assignment to the same name wins. An exception ends the loop with the earlier
        // assignments already in force.
        for (const std::string& a : assignments) {
            // Only the first "=" splits, so a value may contain more: "a=b=c" sets a to "b=c".
            std::size_t eq = a.find('=');
            if (eq == std::string::npos)
                set(a, std::string());
            else
                set(a.substr(0, eq), a.substr(eq + 1));
        }
    }

    // Whether `name` is declared with a real (double) value.
    bool is_real(const std::string& name) const
    {
        // A lookup by find adds no record, so an undeclared name just gives false.
        auto it = table_.find(name);
        return it != table_.end() && it->second.type == type_double;
    }

    void show(std::ostream& os) const
    {
        for (const std::string& name : order_) {
            os << name << ": ";
            write_value(os, table_.at(name), false);
            os << '\n';
        }
    }

    // Strings are quoted here, unlike in show, so that an empty one is visible as ''.
    void help(std::ostream& os) const
    {
        for (const std::string& name : order_) {
            const record& r = table_.at(name);
            os << r.help << '\n';
            os << "   " << type_word(r.type) << name << " = ";
            write_value(os, r, true);
            os << '\n' << '\n';
        }
    }

private:
    enum { type_int = 0, type_double = 1, type_string = 2 };
    // The type says which one of the three pointers is set; the other two are null and must not be
    // followed.
    struct record {
        int type;
        int* i;
        double* d;
        std::string* s;
        std::string help;
    };

    // The first declaration of a name stays: emplace leaves an existing record alone, and the name
    // enters order_ once, so at() in show and help finds every name listed there.
    void declare(const std::string& name, record r)
    {
        if (table_.emplace(name, std::move(r)).second)
            order_.push_back(name);
    }

    static const char* type_word(int type)
    {
        switch (type) {
        case type_int: return "int    ";
        case type_double: return "double ";
        default: return "string ";
        }
    }

    static void write_value(std::ostream& os, const record& r, bool quote)
    {
        switch (r.type) {
        case type_int: os << *r.i; break;
        case type_double: os << *r.d; break;
        default:
            if (quote)
                os << '\'' << *r.s << '\'';
            else
                os << *r.s;
            break;
        }
    }

    std::map<std::string, record> table_;
    // Names in order of declaration, which the map, sorted by name, does not keep.
    std::vector<std::string> order_;
};

}  // namespace tavorine
