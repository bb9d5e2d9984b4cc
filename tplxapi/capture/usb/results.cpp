/*
 * Maps a port result code to a constant string; an unlisted code yields "Unknown error" instead of
 * null, so callers can print the result unchecked.
 */
#include "tplxapi/capture/usb/stream_interface.h"

const char* PortResultName(int result) {
    switch (result) {
        case kPortSuccess: return "Success";
        case kPortReadStreamDisrupted: return "ReadStreamDisrupted";
        case kPortReadStreamMissing: return "ReadStreamMissing";
        case kPortReadError: return "ReadError";
        case kPortBufferFull: return "BufferFull";
        case kPortNoDataRead: return "NoDataRead";
        case kPortReadTimeout: return "ReadTimeout";
        default: return "Unknown error";
    }
}
