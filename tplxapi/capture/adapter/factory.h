#pragma once

#include <memory>

#include "tplxapi/capture/adapter/interface.h"

// A new adapter of `type` (not connected); type 0 looks for an attached adapter,
// Q7740 first, then second and first generation. Null for none or another type.
std::unique_ptr<CTplxBrindleInterface> CreateBrindleAdapter(int type);
