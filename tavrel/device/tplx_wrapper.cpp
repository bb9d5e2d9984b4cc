/*
 * Fills the function pointers from a device library by expanding the binding list with three local
 * macros.
 */
#include "tavrel/device/tplx_wrapper.h"

namespace Tplx {

void TplxApiLibWrapper::Load(platform::LibraryHandle module) {
    module_ = module;
    boundCount_ = 0;
    // Remembers only the latest OPTIONAL outcome, so Tplx_GpioWrite must directly follow
    // Tplx_GpioConfigure in the list.
    bool optionalFound = false;
#define TAVREL_BIND_REQUIRED(name) \
    Bind(name, #name);             \
    ++boundCount_;
#define TAVREL_BIND_OPTIONAL(name)                  \
    optionalFound = BindOptional(name, #name);      \
    if (optionalFound) ++boundCount_;
#define TAVREL_BIND_WITH_OPTIONAL(name) \
    if (optionalFound) {                \
        Bind(name, #name);              \
        ++boundCount_;                  \
    }
    TAVREL_TPLX_BINDINGS(TAVREL_BIND_REQUIRED, TAVREL_BIND_OPTIONAL, TAVREL_BIND_WITH_OPTIONAL)
#undef TAVREL_BIND_REQUIRED
#undef TAVREL_BIND_OPTIONAL
#undef TAVREL_BIND_WITH_OPTIONAL
}

}  // namespace Tplx
