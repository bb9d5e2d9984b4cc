/*
 * Keeps the options in an ordered map whose transparent comparison lets a string_view be looked up
 * without building a string first.
 */
#include "quorin/config/option_list.h"

#include "quorin/commonlib/utility/text.h"

bool OptionList::Has(std::string_view key) const { return options_.find(key) != options_.end(); }

const std::string* OptionList::Value(std::string_view key) const {
    auto found = options_.find(key);
    return found == options_.end() ? nullptr : &found->second;
}

bool OptionList::Boolean(std::string_view key) const {
    const std::string* value = Value(key);
    return value && commonlib::utility::booleanOf(*value);
}

bool OptionList::Add(const char* key, const char* value) {
    if (!key || !value) return false;
    // emplace leaves an existing entry alone and answers false for it.
    return options_.emplace(key, value).second;
}
