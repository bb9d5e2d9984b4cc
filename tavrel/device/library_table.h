#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tavrel/device/tplx_wrapper.h"

// The device libraries the program knows, each loaded once and shared by use
// count. Loading goes through the platform loader, which finds a library by
// the same path every client of the process uses, so the reflash engine binds
// the very module loaded here and no second copy is ever mapped.
class TplxLibraryTable {
  public:
    static constexpr uint32_t kEntryCount = 2;
    static constexpr uint32_t kBridgeLibrary = 0;  // never selected by the program
    static constexpr uint32_t kHidLibrary = 1;

    // Entry 0 "TplxApi.dll", entry 1 "Orvane.Kelvo.dll".
    TplxLibraryTable();
    // Other file names, for tests.
    TplxLibraryTable(std::string bridgeFile, std::string hidFile);
    ~TplxLibraryTable();
    TplxLibraryTable(const TplxLibraryTable&) = delete;
    TplxLibraryTable& operator=(const TplxLibraryTable&) = delete;

    // The entry's wrapper, loading and binding the library on first use.
    // 0, or 4101 for an index of 2 or more, a library that does not load or
    // does not bind (nothing then stays loaded), or a null out.
    int32_t Load(uint32_t index, Tplx::TplxApiLibWrapper** out);
    // Gives back one use; the last unloads the library and destroys the
    // wrapper. 0, or 4102 for a null wrapper or one not in the table.
    int32_t Release(Tplx::TplxApiLibWrapper* wrapper);

    // 0 for an index of 2 or more.
    int32_t UseCount(uint32_t index) const;
    const std::string& FileName(uint32_t index) const;

    // The process-wide table; used only from the main thread.
    static TplxLibraryTable& Process();

  private:
    struct Entry {
        std::string fileName;
        std::unique_ptr<Tplx::TplxApiLibWrapper> wrapper;
        int32_t useCount = 0;
    };
    Entry entries_[kEntryCount];
};

// The process-wide table's Load and Release.
int32_t LoadTplxLibrary(uint32_t index, Tplx::TplxApiLibWrapper** out);
int32_t ReleaseTplxLibrary(Tplx::TplxApiLibWrapper* wrapper);
