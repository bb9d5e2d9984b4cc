#pragma once

#include <cstddef>

#include "tavrel/common/library_wrapper.h"
#include "tavrel/device/tplx_bindings.h"
#include "tplx/tplx_api.h"

namespace Tplx {

// The functions the program calls in a device library, each typed after the
// library's public header and named after its export. Set once by Load; the
// GPIO pair may stay null (the HID library has neither).
class TplxApiLibWrapper : public Common::BaseLibraryWrapper {
  public:
    // The name appears only in the text of a binding failure, whichever library is bound.
    TplxApiLibWrapper() : BaseLibraryWrapper("TplxApi.dll") {}

    // Keeps the module, then binds in the order of TAVREL_TPLX_BINDINGS; the
    // first missing required name throws std::runtime_error.
    void Load(platform::LibraryHandle module) override;

    // How many of the pointers Load has set.
    size_t BoundCount() const { return boundCount_; }

#define TAVREL_DECLARE_POINTER(name) decltype(&::name) name = nullptr;
    TAVREL_TPLX_BINDINGS(TAVREL_DECLARE_POINTER, TAVREL_DECLARE_POINTER, TAVREL_DECLARE_POINTER)
#undef TAVREL_DECLARE_POINTER

  private:
    size_t boundCount_ = 0;
};

}  // namespace Tplx
