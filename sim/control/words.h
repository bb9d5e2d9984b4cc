#pragma once

#include <optional>
#include <string_view>

namespace vbench {

// A control line "COMMAND REST": the first word and what follows its blank.
struct ControlLine {
    std::string_view command;
    std::string_view rest;
};

// The line split when its command is `family` itself or "family-..."; nullopt otherwise.
inline std::optional<ControlLine> SplitFamilyCommand(std::string_view line, std::string_view family) {
    const size_t blank = line.find(' ');
    ControlLine out;
    out.command = line.substr(0, blank);
    out.rest = blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1);
    const bool ofFamily =
        out.command == family || (out.command.size() > family.size() && out.command.starts_with(family) &&
                                  out.command[family.size()] == '-');
    if (!ofFamily) return std::nullopt;
    return out;
}

}  // namespace vbench
