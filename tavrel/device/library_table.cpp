/*
 * Keeps the device libraries loaded under a use count per entry. The first Load of an entry maps
 * its file and binds a wrapper to it; later ones hand out the same wrapper, and Release finds the
 * entry by the wrapper's address. Every successful Load needs its own Release. The counts are
 * plain integers without a lock, so the calls must stay on one thread.
 */
#include "tavrel/device/library_table.h"

#include "platform/library/loader.h"
#include "tavrel/device/result.h"

TplxLibraryTable::TplxLibraryTable() : TplxLibraryTable("TplxApi.dll", "Orvane.Kelvo.dll") {}

TplxLibraryTable::TplxLibraryTable(std::string bridgeFile, std::string hidFile) {
    entries_[kBridgeLibrary].fileName = std::move(bridgeFile);
    entries_[kHidLibrary].fileName = std::move(hidFile);
}

// A library still loaded stays mapped for the rest of the process: its own
// threads may still run at exit.
TplxLibraryTable::~TplxLibraryTable() = default;

int32_t TplxLibraryTable::Load(uint32_t index, Tplx::TplxApiLibWrapper** out) {
    if (index >= kEntryCount || out == nullptr) return kTavrelLibraryNotLoaded;
    *out = nullptr;
    Entry& entry = entries_[index];
    if (entry.useCount++ == 0) {
        platform::LoadedLibrary loaded = platform::LoadLibrary(entry.fileName);
        if (loaded.handle == nullptr) {
            // Takes back the increment made in the condition (0 to 1 to 0), so the next Load tries
            // the file again.
            --entry.useCount;
            return kTavrelLibraryNotLoaded;
        }
        entry.wrapper = std::make_unique<Tplx::TplxApiLibWrapper>();
        try {
            entry.wrapper->Load(loaded.handle);
        } catch (...) {
            // The count is 1 here, so this Release brings it to 0 and destroys the half-bound
            // wrapper.
            Release(entry.wrapper.get());
            return kTavrelLibraryNotLoaded;
        }
    }
    *out = entry.wrapper.get();
    return kTavrelSuccess;
}

int32_t TplxLibraryTable::Release(Tplx::TplxApiLibWrapper* wrapper) {
    if (wrapper == nullptr) return kTavrelLibraryNotInTable;
    for (Entry& entry : entries_) {
        if (entry.wrapper.get() != wrapper) continue;
        if (--entry.useCount <= 0) {
            entry.useCount = 0;
            // The wrapper supplies the module handle, so it is destroyed only after the unload.
            platform::FreeLibrary(entry.wrapper->Module());
            entry.wrapper.reset();
        }
        return kTavrelSuccess;
    }
    return kTavrelLibraryNotInTable;
}

int32_t TplxLibraryTable::UseCount(uint32_t index) const {
    return index < kEntryCount ? entries_[index].useCount : 0;
}

const std::string& TplxLibraryTable::FileName(uint32_t index) const {
    // Static, so the returned reference stays valid after the call.
    static const std::string kNone;
    return index < kEntryCount ? entries_[index].fileName : kNone;
}

TplxLibraryTable& TplxLibraryTable::Process() {
    static TplxLibraryTable table;
    return table;
}

int32_t LoadTplxLibrary(uint32_t index, Tplx::TplxApiLibWrapper** out) {
    return TplxLibraryTable::Process().Load(index, out);
}

int32_t ReleaseTplxLibrary(Tplx::TplxApiLibWrapper* wrapper) {
    return TplxLibraryTable::Process().Release(wrapper);
}
