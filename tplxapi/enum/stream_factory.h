#pragma once

#include "tplxapi/enum/controller_descriptor.h"

class CTplxStreamInterface;

// A new unconnected stream for the bridge the record describes, or null.
CTplxStreamInterface* TplxStream_CreateByDescriptor(const TplxControllerDescriptor* descriptor);
// Deletes a stream through its virtual destructor; null is ignored.
void TplxStream_Destroy(CTplxStreamInterface* stream);
