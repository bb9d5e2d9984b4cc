/*
 * Fits the 50-byte packet into the inherited checked read, which calls back here for port failures
 * and hands over the bytes of a packet whose check failed.
 */
#include "tplxapi/capture/protocol/q7740.h"

#include "tplxapi/capture/log/event_logger.h"
#include "tplxapi/capture/protocol/status.h"

int Q7740BrindleVersion1::readSubPacketOnce() {
    return ReadCheckedPacket(packet_.bytes);
}

int Q7740BrindleVersion1::PortFailure(int result) {
    CaptureLogger().Log("%s: %s", PortResultName(result), port_->getErrorText());
    if (result == kPortReadTimeout && CaptureTraceOn(kCaptureTraceStatistics)) {
        CaptureLogger().Log("Q7740 read statistics: overflows=%u", fill_.overflows);
    }
    return result == kPortReadStreamDisrupted ? kCaptureDisrupted : kCaptureMissing;
}

int Q7740BrindleVersion1::FeedPacketToFillDetector(std::span<const uint8_t> bytes) {
    for (uint8_t byte : bytes) {
        // The first nonzero result ends the feed: the rest of the packet is not counted, and the
        // run starts again from 0.
        if (const int result = fill_.Feed(byte, status_ != 0)) return result;
    }
    return kCaptureSuccess;
}
