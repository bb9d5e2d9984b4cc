// A device library that exports every name the test program binds and does
// nothing. Variants hide some names through their link's version script.
#include "tavrel/device/tplx_bindings.h"

#define TAVREL_STAND_IN(name) \
    extern "C" __attribute__((visibility("default"))) void name() {}
TAVREL_TPLX_BINDINGS(TAVREL_STAND_IN, TAVREL_STAND_IN, TAVREL_STAND_IN)
