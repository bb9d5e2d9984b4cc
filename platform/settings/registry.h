#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The current user's registry, kept in an INI file: $ORVANE_REGISTRY, else
// $XDG_CONFIG_HOME/orvane/registry.ini, else ~/.config/orvane/registry.ini.
// Sections are key paths such as [Software\Orvane\Tplx] (a trailing
// backslash is ignored); values are "name=dword:0x0000000A" or "name=text".
// The file is re-read when it changes.
namespace platform {

// The path of the file in use.
std::string RegistryPath();

bool RegistryKeyExists(std::string_view key);
// Empty when the key or the value is missing, or the value is not a DWORD.
std::optional<uint32_t> RegistryReadDword(std::string_view key, std::string_view name);
// Empty when the key or the value is missing; a DWORD value is not text.
std::optional<std::string> RegistryReadText(std::string_view key, std::string_view name);

// Writes (creating the file, section and value as needed). False on an I/O error.
bool RegistryWriteDword(std::string_view key, std::string_view name, uint32_t value);
bool RegistryWriteText(std::string_view key, std::string_view name, std::string_view value);

}  // namespace platform
