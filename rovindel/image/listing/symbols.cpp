/*
 * Keeps listing symbols in a map and answers lookups without failing. Insert keeps the first
 * definition, while Value and Text fall back to fixed results, so only Has can tell an absent name
 * from a stored -1.
 */
#include "rovindel/image/listing/symbols.h"

namespace rovindel {

bool SymbolTable::Insert(const std::string& name, SymbolObject symbol) {
    return symbols_.emplace(name, std::move(symbol)).second;
}

int32_t SymbolTable::Value(const std::string& name) const {
    const auto found = symbols_.find(name);
    if (found == symbols_.end()) return -1;
    return found->second.kind == SymbolObject::Kind::kInteger ? found->second.value : 0;
}

std::string SymbolTable::Text(const std::string& name) const {
    const auto found = symbols_.find(name);
    if (found == symbols_.end() || found->second.kind != SymbolObject::Kind::kString) return {};
    return found->second.text;
}

}  // namespace rovindel
