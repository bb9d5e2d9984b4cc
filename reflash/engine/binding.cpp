/*
 * Fills the table of engine function pointers by looking each name up in the loaded library, and
 * gathers the absent names so that one message reports them all.
 */
#include "reflash/engine/binding.h"

namespace reflash {

bool BindEngineFunctions(const platform::LoadedLibrary& library, EngineFunctions* functions, std::string* error) {
    if (library.handle == nullptr) {
        *error = library.error.text;
        return false;
    }
    std::string missing;
// For the entry Create this looks up "Rovindel_Create" and casts the address to the type of the
// Create field.
#define REFLASH_BIND(name)                                                                      \
    functions->name = reinterpret_cast<decltype(functions->name)>(platform::FindSymbol(library.handle, "Rovindel_" #name));     \
    if (functions->name == nullptr) missing += (missing.empty() ? "" : ", ") + std::string("Rovindel_" #name);
    REFLASH_ENGINE_FUNCTIONS(REFLASH_BIND)
#undef REFLASH_BIND
    if (missing.empty()) return true;
    *error = library.path + " lacks " + missing;
    return false;
}

}  // namespace reflash
