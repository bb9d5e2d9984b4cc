#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace rovindel {

// One entry of a listing's symbol table. Hexadecimal symbols hold a value;
// decimal ones are kept without one (they read as 0); quoted register lists
// hold their text.
struct SymbolObject {
    enum class Kind { kValueless, kInteger, kString };
    Kind kind = Kind::kValueless;
    int32_t value = 0;
    std::string text;
};

// The configuration symbols of a listing, by name in byte order; the first
// definition of a name wins.
class SymbolTable {
  public:
    // False (and nothing changes) when the name is already present.
    bool Insert(const std::string& name, SymbolObject symbol);

    bool Has(const std::string& name) const { return symbols_.count(name) != 0; }
    bool Empty() const { return symbols_.empty(); }
    size_t Size() const { return symbols_.size(); }

    // An absent name reads as -1; a symbol without a value as 0.
    int32_t Value(const std::string& name) const;
    // The value's least significant byte: 0xFF for an absent name.
    uint8_t Low(const std::string& name) const { return static_cast<uint8_t>(Value(name)); }
    // The text of a quoted symbol; empty for any other or an absent one.
    std::string Text(const std::string& name) const;

  private:
    std::map<std::string, SymbolObject> symbols_;
};

}  // namespace rovindel
