#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge/command_line.h"
#include "bridge/xml_reply.h"

namespace vbench {

// The name=value parameters of a command line. Each must be taken by the handler; whatever is left
// over is an unknown parameter, so a misspelt name never passes silently.
class Params {
  public:
    // Takes tokens[first..]. Fails on a bare word, an empty name or value, or a repeated name.
    static std::optional<XmlElement> Parse(const std::vector<std::string>& tokens, size_t first, Params* out);

    bool Has(std::string_view name) const;
    // The value, marking the parameter used; nullopt when absent.
    std::optional<std::string> Take(std::string_view name);
    // The refusal for the first parameter no handler took, or nullopt.
    std::optional<XmlElement> Leftover() const;

  private:
    struct Entry {
        std::string name;
        std::string value;
        bool used = false;
    };
    std::vector<Entry> entries_;
};

XmlElement MissingParameter(std::string_view name);
XmlElement IllegalValue(std::string_view name);
XmlElement TargetNotConfigured();

// Value forms of the command lines; nullopt when the text is not of that form.
std::optional<bool> YesNo(std::string_view text);
std::optional<uint32_t> Decimal(std::string_view text, uint32_t max);
// Exactly `digits` hexadecimal digits (0: any count from 1 to 8).
std::optional<uint32_t> HexDigits(std::string_view text, size_t digits);

}  // namespace vbench
