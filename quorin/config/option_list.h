#pragma once

#include <map>
#include <string>
#include <string_view>

// The configuration's free-form options, key to value; keys match exactly.
class OptionList {
  public:
    bool Has(std::string_view key) const;
    // Null when the key is absent.
    const std::string* Value(std::string_view key) const;
    // The reader's boolean rule on the value; false when the key is absent.
    bool Boolean(std::string_view key) const;
    // False when either is missing or the key is already there (the first value stays).
    bool Add(const char* key, const char* value);
    const std::map<std::string, std::string, std::less<>>& Entries() const { return options_; }

  private:
    std::map<std::string, std::string, std::less<>> options_;
};
