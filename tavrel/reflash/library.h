#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>

#include "platform/library/loader.h"
#include "rovindel/rovindel.h"

// The reflash library bound for one reflash run: the module, its two entry
// points, the engine object made through them, and the printers the run
// reports to. Made, used and released on the main thread.
class ReflashLibrary {
  public:
    using ProgressPrinter = void (*)(void* context, unsigned current, unsigned total);
    using CompletionPrinter = void (*)(void* context, bool success);

    // The engine beside the running program, by absolute path, so it binds the
    // device library the program loaded and no other copy.
    static std::string DefaultPath();

    // Keeps the board's device-library handle (null when none). The printers
    // write to `out`.
    ReflashLibrary(void* deviceHandle, std::ostream& out);
    ~ReflashLibrary();
    ReflashLibrary(const ReflashLibrary&) = delete;
    ReflashLibrary& operator=(const ReflashLibrary&) = delete;

    // Frees a module loaded before, loads the library at `path` and binds its
    // entry points; when both are there, creates the engine (version 1). False
    // when the library or an entry point is missing (the error text says so).
    bool Load(const std::string& path);
    // Uninitialises and destroys the engine, frees the module, and clears the
    // printers and the error text.
    void Release();

    bool loaded() const { return loaded_; }
    uint32_t systemError() const { return systemError_; }
    // Null when no engine was made.
    RovindelInterface* engine() const { return engine_; }
    void* deviceHandle() const { return deviceHandle_; }
    std::ostream& out() const { return out_; }

    int32_t lastResult = 0;
    std::string errorText;
    std::map<void*, ProgressPrinter> progressPrinters;
    std::map<void*, CompletionPrinter> completionPrinters;

  private:
    using CreateFunction = uint32_t (*)(RovindelInterface** out, int version);
    using DestroyFunction = uint32_t (*)(RovindelInterface* object);

    void FreeModule();

    bool loaded_ = false;
    uint32_t systemError_ = 0;
    platform::LibraryHandle module_ = nullptr;
    CreateFunction create_ = nullptr;
    DestroyFunction destroy_ = nullptr;
    RovindelInterface* engine_ = nullptr;
    void* deviceHandle_ = nullptr;
    std::ostream& out_;
};
