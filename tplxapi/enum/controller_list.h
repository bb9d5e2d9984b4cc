#pragma once

#include <cstdint>

#include "tplxapi/enum/controller_descriptor.h"

// Enumerates the bridges present into a record block the caller releases with
// TplxController_ListDestroy. Nothing happens unless both out arguments are
// given; with no bridge, null and 0 are stored.
void TplxController_ListCreate(TplxControllerDescriptor** records, uint32_t* count);
void TplxController_ListDestroy(TplxControllerDescriptor* records);
