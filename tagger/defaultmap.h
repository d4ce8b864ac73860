#pragma once
// The plain form of a tagger model: an ordered map from feature key to weight
// whose read-only subscript yields 0 for an absent key and never inserts. The
// tagging loops run on the hashed tables of weight_table.h; this form is the
// reference they are checked against.

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace tavorine::tagger {

template <class Key, class Value>
class defaultmap : public std::map<Key, Value, std::less<>> {
public:
    using base = std::map<Key, Value, std::less<>>;
    using base::base;
    using base::operator[];

    Value operator[](std::string_view key) const
    {
        auto it = this->find(key);
        return it == this->end() ? Value() : it->second;
    }

    // The two ways the model readers store a weight line.
    void set(std::string_view key, const Value& value) { this->insert_or_assign(Key(key), value); }
    void set_if_absent(std::string_view key, const Value& value) { this->emplace(Key(key), value); }
};

}  // namespace tavorine::tagger
