/*
 * Counts 0xFF bytes across calls and judges the byte that ends a full run.
 */
#include "tplxapi/capture/protocol/fill_detector.h"

#include "tplxapi/capture/protocol/status.h"

int FillDetector::Feed(uint8_t byte, bool adapterHasStatus) {
    if (count < kFillRun) {
        count = byte == 0xFF ? count + 1 : 0;
        return kCaptureSuccess;
    }
    if (byte == 0xA5) {
        ++overflows;
        count = 0;
        return kCaptureOverflow;
    }
    // A longer run stays full: the count stops at 16.
    if (byte == 0xFF) return kCaptureSuccess;
    count = 0;
    return adapterHasStatus ? kCaptureSuccess : kCaptureUnexpectedByte;
}
