// A device library the loader refuses: it needs a name nothing provides.
#include "tplx/tplx_api.h"

extern "C" {

void QuorinNameNothingProvides();

TPLX_EXPORT void Tplx_Destroy(TplxHandle) { QuorinNameNothingProvides(); }

}  // extern "C"
