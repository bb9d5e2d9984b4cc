#pragma once

// What the demo's programs share: binding the flat functions by name and
// reading a module's Page Description Table and F01 registers through them.

#include <cstdint>
#include <cstdio>
#include <functional>

#include "platform/library/loader.h"
#include "tplx/tplx_api.h"

namespace demo {

constexpr uint32_t kTimeoutMs = 2000;
constexpr uint32_t kConnectionUsb = 1;

// The exit status for a failed call: the code itself where it fits.
int ExitStatus(EError code);

// Binds one function by name; says which one the library lacks.
template <typename Function>
bool Bind(platform::LibraryHandle library, const char* libraryName, const char* name, Function& out) {
    out = reinterpret_cast<Function>(platform::FindSymbol(library, name));
    if (!out) std::printf("%s has no function %s\n", libraryName, name);
    return out != nullptr;
}

// Prints page 0's Page Description Table of the module at busAddress, then F01's
// identity and status. Returns 0, 1 when the module has no F01, or what `fail`
// returns for a read that failed.
int PrintPdtAndF01(decltype(&Tplx_ReadRegister8Data) read, TplxHandle h, uint16_t busAddress,
                   const std::function<int(const char* what, EError code)>& fail);

}  // namespace demo
