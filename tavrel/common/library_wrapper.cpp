/*
 * Looks up functions in a borrowed module: one lookup gives null for a missing name, the other
 * calls it and throws instead.
 */
#include "tavrel/common/library_wrapper.h"

#include <stdexcept>

namespace Common {

void* BaseLibraryWrapper::GetProcedure(const char* name) const {
    void* address = FindProcedure(name);
    if (address == nullptr) {
        throw std::runtime_error(std::string("Can't find procedure [") + (name ? name : "") + "] in " +
                                 libraryName_);
    }
    return address;
}

void* BaseLibraryWrapper::FindProcedure(const char* name) const {
    // While module_ is still null, no name is found.
    if (module_ == nullptr || name == nullptr) return nullptr;
    return platform::FindSymbol(module_, name);
}

}  // namespace Common
