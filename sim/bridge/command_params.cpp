/*
 * Holds a line's name=value parameters and marks each one as a handler takes it, and supplies the
 * value parsers and refusals that handlers share. The expected order is Parse, then a Take for
 * each known name, then Leftover, which refuses the first name nobody took.
 */
#include "bridge/command_params.h"

#include "byte_text.h"

namespace vbench {

std::optional<XmlElement> Params::Parse(const std::vector<std::string>& tokens, size_t first, Params* out) {
    *out = Params{};
    for (size_t i = first; i < tokens.size(); ++i) {
        const std::string& token = tokens[i];
        // Splits at the first '=', so a value may itself contain one.
        size_t equals = token.find('=');
        if (equals == std::string::npos || equals == 0) {
            return ErrorReply(kUnknownParameter, "unknown parameter " + token);
        }
        std::string name = token.substr(0, equals);
        if (equals + 1 == token.size()) {
            return ErrorReply(kMissingParameterValue, "missing value for " + name);
        }
        // Refusing repeats here means Take never has to choose between two values.
        if (out->Has(name)) return ErrorReply(kTooManyParameters, "parameter " + name + " given twice");
        out->entries_.push_back({name, token.substr(equals + 1), false});
    }
    return std::nullopt;
}

bool Params::Has(std::string_view name) const {
    for (const auto& entry : entries_) {
        if (entry.name == name) return true;
    }
    return false;
}

// Returns a copy and leaves the entry in place, so taking the same name again gives the same
// value.
std::optional<std::string> Params::Take(std::string_view name) {
    for (auto& entry : entries_) {
        if (entry.name == name) {
            entry.used = true;
            return entry.value;
        }
    }
    return std::nullopt;
}

std::optional<XmlElement> Params::Leftover() const {
    for (const auto& entry : entries_) {
        if (!entry.used) return ErrorReply(kUnknownParameter, "unknown parameter " + entry.name);
    }
    return std::nullopt;
}

XmlElement MissingParameter(std::string_view name) {
    return ErrorReply(kMissingParameter, "missing parameter " + std::string(name));
}

XmlElement IllegalValue(std::string_view name) {
    return ErrorReply(kIllegalValue, "illegal value for " + std::string(name));
}

XmlElement TargetNotConfigured() {
    return ErrorReply(kTargetNotConfigured, "target not configured");
}

std::optional<bool> YesNo(std::string_view text) {
    if (text == "yes") return true;
    if (text == "no") return false;
    return std::nullopt;
}

// Ten characters are enough for 4294967295. Longer text is refused outright, even when it is a
// small number padded with zeros.
std::optional<uint32_t> Decimal(std::string_view text, uint32_t max) {
    uint64_t value = 0;
    if (text.size() > 10 || !ParseDecimal(text, max, &value)) return std::nullopt;
    return static_cast<uint32_t>(value);
}

// With `digits` 2, "0a" gives 10 while "a" is refused for its length. Eight digits at most keep
// the value within 32 bits.
std::optional<uint32_t> HexDigits(std::string_view text, size_t digits) {
    uint64_t value = 0;
    if (digits != 0 && text.size() != digits) return std::nullopt;
    if (text.size() > 8 || !ParseHexNumber(text, 0xFFFFFFFFu, &value)) return std::nullopt;
    return static_cast<uint32_t>(value);
}

}  // namespace vbench
