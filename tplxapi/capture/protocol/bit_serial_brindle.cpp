/*
 * Finds packets in the adapter's byte stream and runs commands over it. RunCommand encodes a
 * command, sendCommand writes it and calls readSubPacket until a sub-packet is the response, and
 * readSubPacket pairs findPacketIndicator with the derived class's readSubPacketOnce. The flag
 * first separates the start of reading, where stray bytes are searched through, from continuous
 * reading, where they are reported. The error text is shared by these steps, so a later one
 * replaces an earlier one.
 */
#include "tplxapi/capture/protocol/bit_serial_brindle.h"

#include <cstdio>

#include "tplxapi/capture/log/event_logger.h"
#include "tplxapi/capture/protocol/status.h"

bool BitSerialBrindle::SetErrorText(const char* format, ...) {
    char buffer[kErrorTextSize];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    errorText_ = buffer;
    return false;
}

bool BitSerialBrindle::SkipToLaterIndicator(int& skipped, size_t bytes) {
    skipped += static_cast<int>(bytes);
    // The count runs over the whole sub-packet read: 58 skipped and 2 more make 60, which passes,
    // and one further byte fails.
    if (skipped > kMaxResyncBytes) return SetErrorText("Too many packet indicator retries = %d", skipped);
    if (CaptureTraceOn(kCaptureTraceProblems)) CaptureLogger().Log("Switching to another packet indicator");
    return true;
}

int BitSerialBrindle::findPacketIndicator(bool first) {
    if (!port_) {
        SetErrorText("Missing data stream");
        return kCaptureMissing;
    }
    bool searching = false;
    for (int reads = 0; reads < kIndicatorSearchReads; ++reads) {
        uint8_t byte = 0;
        const int result = port_->read(&byte);
        if (result == kPortSuccess) {
            if (IsIndicator(byte)) return kCaptureSuccess;
            // The detector sees a byte before it can be skipped as fill, so a run of fill bytes
            // can end the search with the detector's own status.
            if (const int fill = FeedFillDetector(byte)) return fill;
            // Fill is no stray byte, so it does not disrupt continuous reading, but it still uses
            // up one of the 61 reads.
            if (IsFillByte(byte)) continue;
            if (!searching && CaptureTraceOn(kCaptureTraceProblems)) CaptureLogger().Log("Searching for packet indicator...");
            searching = true;
            if (!first) {
                if (CaptureTraceOn(kCaptureTraceProblems)) {
                    CaptureLogger().Log("Data stream disrupted while looking for packet indicator");
                }
                return kCaptureDisrupted;
            }
            continue;
        }
        if (!first) {
            if (result == kPortReadTimeout) return kCaptureTimeout;
            if (result == kPortReadStreamDisrupted) return kCaptureDisrupted;
            SetErrorText("Missing data stream");
            return kCaptureMissing;
        }
        // On a first search, any other port failure costs one read and the search goes on.
        if (result == kPortReadTimeout) {
            SetErrorText("Missing data stream");
            return kCaptureMissing;
        }
    }
    SetErrorText("Packet indicator is missing");
    return kCaptureMissing;
}

int BitSerialBrindle::readSubPacket(bool first) {
    int status = kCaptureMissing;
    for (int attempt = 0; attempt < kSubPacketAttempts; ++attempt) {
        status = findPacketIndicator(first);
        // The statuses named here end the read in both modes; what is left is retried, and only on
        // a first read.
        if (status == kCaptureMissing || status == kCaptureOverflow || status == kCaptureUnexpectedByte ||
            (!first && status != kCaptureSuccess)) {
            return Finish(status);
        }
        if (status != kCaptureSuccess) continue;
        status = readSubPacketOnce();
        switch (status) {
            case kCaptureSuccess:
            case kCaptureMissing:
            case kCaptureOverflow:
            case kCaptureUnexpectedByte: return Finish(status);
            // Resynchronising counts as success for a first read, while a continuous reader is
            // told the stream was disrupted.
            case kCaptureResynchronised: return Finish(first ? kCaptureSuccess : kCaptureDisrupted);
            default:
                if (!first) return Finish(status);
        }
    }
    // The count written is one less than the attempts made, as adapters' users know it.
    SetErrorText("Encountered problems in %d consecutive packets", kSubPacketAttempts - 1);
    return Finish(status);
}

int BitSerialBrindle::sendCommand(CommandPacket& packet, const char* name, bool mayRepeat) {
    SetCommandParity(packet);
    auto send = [&] {
        if (port_->writeBytes(packet.data(), packet.size()) != kPortSuccess) {
            SetErrorText("%s", port_->getErrorText());
            return false;
        }
        return true;
    };
    // The clear comes before the write, as clearing afterwards could throw the answer away.
    if (!port_ || !port_->clear() || !send()) {
        if (port_) SetErrorText("%s", port_->getErrorText());
        return Finish(kCaptureMissing);
    }
    int resends = 0;
    int count = 0;
    for (;;) {
        if (count >= MaxResponseSubPackets()) {
            if (CaptureTraceOn(kCaptureTraceCommands)) CaptureLogger().Log("Response to a command is missing");
            return Finish(kCaptureNoResponse);
        }
        ++count;
        const int status = readSubPacket(true);
        // With mayRepeat false, the two cases that resend below end here instead, because the
        // first copy may already have taken effect.
        if (!mayRepeat && (status == kCaptureOverflow || (status == kCaptureSuccess && !PacketIsResponse() &&
                                                          port_->dataLost()))) {
            return Finish(kCaptureNoResponse);
        }
        // Overflow and lost data share the three resends, so one call writes the packet at most
        // four times. Each resend restarts the count, giving the new copy the full wait.
        if (status == kCaptureOverflow && resends < kMaxResends) {
            ++resends;
            if (!send()) return Finish(kCaptureMissing);
            count = 0;
            continue;
        }
        if (status != kCaptureSuccess) {
            SetErrorText("command %s: Missing command response from the device", name);
            return Finish(status);
        }
        if (PacketIsResponse()) return Finish(kCaptureSuccess);
        if (port_->dataLost() && resends < kMaxResends) {
            ++resends;
            if (!send()) return Finish(kCaptureMissing);
            count = 0;
            continue;
        }
        const uint8_t code = PacketStatusCode();
        // Code 0 says nothing against the command, so the wait goes on. Codes 2 to 4 are a bad
        // response, and kCaptureNoResponse lets RunCommand try once more.
        if (code == 0) continue;
        if (code >= 2 && code <= 4) {
            if (CaptureTraceOn(kCaptureTraceCommands)) {
                CaptureLogger().Log("bad response [%s]: ", code == 3 ? "parity" : "argument");
            }
            return Finish(kCaptureNoResponse);
        }
        SetErrorText("Unexpected response from FW, status code=%d", code);
        return Finish(kCaptureMissing);
    }
}

int BitSerialBrindle::RunCommand(int command, int infoId, uint16_t address, uint16_t data, uint16_t* response) {
    const char* name = CommandName(command);
    uint16_t value = data;
    if (command == kCaptureCommandInformation) {
        const InformationId* id = FindInformationId(infoId, HasFrameBlocks());
        if (!id) {
            SetErrorText("Unknown information id %d", infoId);
            return Finish(kCaptureMissing);
        }
        name = id->name;
        // An information request carries its wire id in the value field, so the caller's data is
        // not sent.
        value = static_cast<uint16_t>(id->wireId);
    }
    int status = kCaptureNoResponse;
    // Only a missing response is tried again; with sendCommand's own resends that is up to 2 x 4 =
    // 8 writes.
    for (int attempt = 0; attempt < 2 && status == kCaptureNoResponse; ++attempt) {
        CommandPacket packet = EncodeCommandPacket(command, address, value);
        status = sendCommand(packet, name);
    }
    if (status == kCaptureNoResponse) {
        SetErrorText("Failed to send a command to device under test: command=%d, iInfoID=%d, iAddress=%.4x, iData=%d",
                     command, infoId, address, data);
        return Finish(kCaptureNoResponse);
    }
    if (status != kCaptureSuccess) return Finish(status);
    const uint16_t result = PacketValue();
    // A write or an XOR leaves the caller's response untouched.
    if (response && (command == kCaptureCommandInformation || command == kCaptureCommandRead)) *response = result;
    if (CaptureTraceOn(kCaptureTraceCommands)) {
        CaptureLogger().Log("Command=%d, iInfoID=%d, iAddress=%.4x, iData=%d. Response=0x%.4x", command, infoId, address,
                            data, result);
    }
    return Finish(kCaptureSuccess);
}
