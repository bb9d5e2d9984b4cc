#include "tplxapi/enum/stream_factory.h"

#include "tplxapi/stream_interface.h"

CTplxStreamInterface* TplxStream_CreateByDescriptor(const TplxControllerDescriptor* descriptor) {
    // The USB and FTDI streams are not available yet; sockets are never made
    // from a descriptor here.
    (void)descriptor;
    return nullptr;
}

void TplxStream_Destroy(CTplxStreamInterface* stream) {
    delete stream;
}
