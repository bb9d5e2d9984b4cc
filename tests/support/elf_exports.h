#pragma once

// Reads the names a shared library exports from its ELF64 dynamic symbol table,
// for tests that pin a library's interface, and compares name sets.

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace orvane::test {

enum class ExportKind { kAny, kFunctions };

// The whole file, or empty when it cannot be read.
std::vector<uint8_t> ReadFileBytes(const std::string& path);

// The defined, default-visible global and weak names of an ELF64 image's .dynsym
// (only functions with kFunctions); nullopt when the image is no ELF64 file or
// any size, offset or name in it lies outside the image.
std::optional<std::set<std::string>> DynamicExports(std::span<const uint8_t> image,
                                                    ExportKind kind = ExportKind::kAny);
std::optional<std::set<std::string>> DynamicExportsOfFile(const std::string& path,
                                                          ExportKind kind = ExportKind::kAny);

// The names in a that are not in b.
std::set<std::string> Difference(const std::set<std::string>& a, const std::set<std::string>& b);

// The names in order, each followed by a space, for failure messages.
std::string Join(const std::set<std::string>& names);

}  // namespace orvane::test
