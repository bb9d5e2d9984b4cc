// A device library that exports only a few of the flat functions.
#include "tplx/tplx_api.h"

extern "C" {

TPLX_EXPORT void Tplx_Destroy(TplxHandle) {}

TPLX_EXPORT EError Tplx_Connect(TplxHandle) { return EErrorNoUsb; }

}  // extern "C"
