#pragma once

#include "tplx/tplx_error.h"

// The capture adapters' own results; the interface reports them as EError codes.
enum CaptureStatus : int {
    kCaptureSuccess = 0,
    kCaptureMissing = 1,        // stream or indicator missing, refused or unexpected response, port failure
    kCaptureDisrupted = 2,      // data lost: stream disrupted, bad checksum of the later generations
    kCaptureBadChecksum = 3,    // first generation
    kCaptureResynchronised = 4, // the packet came from a later indicator
    kCaptureNoResponse = 5,     // command response missing or refused
    kCaptureTimeout = 9,        // the port timed out inside a packet sequence
    kCaptureOverflow = 10,      // the adapter reported an overflow
    kCaptureUnexpectedByte = 11 // fill pattern followed by an unexpected byte
};

EError CaptureStatusToError(int status);

// Adapter trace bits, process-wide (adapter option 10000).
enum CaptureTraceBits : unsigned {
    kCaptureTracePackets = 0x1,
    kCaptureTraceProblems = 0x2,
    kCaptureTraceCommands = 0x4,
    kCaptureTraceRegisterTiming = 0x8,
    kCaptureTraceSendDump = 0x10,
    kCaptureTraceStatistics = 0x20,
};
unsigned CaptureTraceBits();
void SetCaptureTraceBits(unsigned bits);
inline bool CaptureTraceOn(unsigned bits) {
    return (CaptureTraceBits() & bits) != 0;
}
