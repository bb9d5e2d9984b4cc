/*
 * Binding clears the old entries, loads the library and then resolves each name, so an entry is
 * usable only between a successful bind and the release.
 */
#include "quorin/commonlib/tplx/function_table.h"

#include <glog/logging.h>

#include <type_traits>

namespace commonlib::tplx {

TplxFunctionTable::TplxFunctionTable(const char* libraryFileName) : loader_(libraryFileName) {}

TplxFunctionTable::~TplxFunctionTable() { release(); }

bool TplxFunctionTable::bind() {
    missing_.clear();
    bound_ = false;
    // Entries into a library about to be freed must not outlive it.
    forEachEntry([](const char*, auto& entry, bool) { entry = nullptr; });
    if (!loader_.load()) return false;
    forEachEntry([this](const char* name, auto& entry, bool needed) {
        entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(loader_.symbol(name));
        // A missing optional entry just stays null and does not fail the bind.
        if (entry == nullptr && needed) missing_.emplace_back(name);
    });
    bound_ = missing_.empty();
    if (bound_) return true;
    // On this path the library is not unloaded and the entries found stay set, yet bindResult()
    // reports code 9.
    for (const auto& name : missing_) LOG(ERROR) << loader_.fileName() << " lacks " << name;
    return false;
}

void TplxFunctionTable::release() {
    bound_ = false;
    forEachEntry([](const char*, auto& entry, bool) { entry = nullptr; });
    loader_.unload();
}

}  // namespace commonlib::tplx
