/*
 * Maps the adapters' results to the interface's error codes and holds the trace bits, one atomic
 * mask that any thread may read or set.
 */
#include "tplxapi/capture/protocol/status.h"

#include <atomic>

namespace {
std::atomic<unsigned> g_captureTraceBits{0};
}

EError CaptureStatusToError(int status) {
    switch (status) {
        case kCaptureSuccess: return ESuccess;
        case kCaptureDisrupted:
        case kCaptureResynchronised: return EErrorDataLossDetected;
        case kCaptureBadChecksum: return EErrorCheckSumError;
        case kCaptureTimeout: return EErrorReadTimeout;
        case kCaptureOverflow: return EErrorBufferFullControllerToHost;
        case kCaptureUnexpectedByte: return EErrorUnexpectedByteSequence;
        // kCaptureMissing and kCaptureNoResponse end here too, so the caller cannot tell them
        // apart by the EError code.
        default: return EErrorUsbReadFailed;
    }
}

unsigned CaptureTraceBits() {
    return g_captureTraceBits.load(std::memory_order_relaxed);
}

void SetCaptureTraceBits(unsigned bits) {
    g_captureTraceBits.store(bits, std::memory_order_relaxed);
}
