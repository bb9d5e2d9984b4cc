#include "tplxapi/capture/protocol/version2.h"

#include <algorithm>
#include <array>
#include <string>

#include "tplxapi/capture/log/event_logger.h"
#include "tplxapi/capture/protocol/answer_window.h"
#include "tplxapi/capture/protocol/status.h"

namespace {

constexpr uint8_t kIndicator = 0xA5;
constexpr const char* kLookalikeText = "Sub-packet that data packets can also be is no answer";

void DumpPacket(std::span<const uint8_t> bytes) {
    std::string text;
    char hex[4];
    for (uint8_t b : bytes) {
        std::snprintf(hex, sizeof hex, "%02X ", b);
        text += hex;
    }
    CaptureLogger().Log("%s", text.c_str());
}

}  // namespace

int BitSerialBrindleVersion2::readSubPacketOnce() {
    return ReadCheckedPacket(packet_.bytes);
}

int BitSerialBrindleVersion2::PortFailure(int result) {
    CaptureLogger().Log("USB_Port error %d: %s", result, port_->getErrorText());
    return result == kPortReadStreamDisrupted ? kCaptureDisrupted : kCaptureMissing;
}

int BitSerialBrindleVersion2::ReadCheckedPacket(std::span<uint8_t> bytes) {
    const size_t size = bytes.size();
    size_t have = 0;
    uint8_t check = 0;
    size_t indicatorAt = size;  // none
    int skipped = 0;
    bool resynchronised = false;
    for (;;) {
        while (have < size) {
            uint8_t byte = 0;
            const int result = port_->read(&byte);
            if (result != kPortSuccess) return PortFailure(result);
            bytes[have] = byte;
            check ^= byte;
            if (byte == kIndicator && indicatorAt == size) indicatorAt = have;
            ++have;
        }
        const bool lookalike = check == 0 && ClaimsAnswer() && !AnswerStandsUp(bytes);
        if (check == 0 && !lookalike) {
            OnPacketAccepted();
            if (CaptureTraceOn(kCaptureTracePackets)) DumpPacket(bytes);
            return resynchronised ? kCaptureResynchronised : kCaptureSuccess;
        }
        if (lookalike) {
            // A stream entered inside a packet (after a clear, or past lost bytes) can
            // show a window that checks across the end of one data packet and the
            // start of the next: taken as a response it would hand the caller a wrong
            // value or a false error. The reader goes on from the next indicator.
            if (CaptureTraceOn(kCaptureTraceProblems)) CaptureLogger().Log("%s", kLookalikeText);
            if (indicatorAt == size) {
                SetErrorText("%s", kLookalikeText);
                return kCaptureDisrupted;
            }
        } else if (const int fill = FeedPacketToFillDetector(bytes)) {
            return fill;
        }
        if (indicatorAt == size) {
            if (CaptureTraceOn(kCaptureTraceProblems)) CaptureLogger().Log("Bad checksum: 0x%.4x", check);
            SetErrorText("Bad checksum: 0x%.4x", check);
            return kCaptureDisrupted;
        }
        if (!SkipToLaterIndicator(skipped, indicatorAt + 1)) return kCaptureMissing;
        // The bytes after the inner indicator start the packet again.
        std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(indicatorAt) + 1, bytes.end(), bytes.begin());
        have = size - indicatorAt - 1;
        check = 0;
        indicatorAt = size;
        for (size_t i = 0; i < have; ++i) {
            check ^= bytes[i];
            if (bytes[i] == kIndicator && indicatorAt == size) indicatorAt = i;
        }
        resynchronised = true;
    }
}

bool BitSerialBrindleVersion2::ClaimsAnswer() const {
    return PacketIsResponse() || PacketStatusCode() != 0;
}

bool BitSerialBrindleVersion2::AnswerStandsUp(std::span<const uint8_t> window) {
    // A port that cannot look ahead, or a stream that stopped: the bytes not had
    // tell nothing against the answer.
    std::array<uint8_t, kMaxLookAhead> after{};
    const size_t wanted = std::min(window.size() + 1, after.size());
    size_t had = 0;
    while (had < wanted && port_->peekAt(had, &after[had]) == kPortSuccess) ++had;
    AnswerFraming framing;
    framing.hasFill = IsFillByte(framing.fill);  // the Q7740 only
    return TakenAsAnswer(window, std::span<const uint8_t>(after.data(), had), framing);
}

int BitSerialBrindleVersion2::ReadRegister(uint16_t address, uint16_t* value) {
    return RunCommand(kCaptureCommandRead, 0, address, 0, value);
}

int BitSerialBrindleVersion2::WriteRegister(uint16_t address, uint16_t value) {
    return RunCommand(kCaptureCommandWrite, 0, address, value, nullptr);
}

int BitSerialBrindleVersion2::GetInformation(int publicId, uint16_t* value) {
    return RunCommand(kCaptureCommandInformation, publicId, 0, 0, value);
}

int BitSerialBrindleVersion2::XorRegister(uint16_t address, uint16_t mask) {
    uint16_t before = 0;
    const int read = ReadRegister(address, &before);
    if (read != kCaptureSuccess) return read;
    for (int attempt = 0; attempt < 2; ++attempt) {
        CommandPacket packet = EncodeCommandPacket(kCaptureCommandXor, address, mask);
        const int status = sendCommand(packet, CommandName(kCaptureCommandXor), false);
        if (status != kCaptureNoResponse) return Finish(status);
        uint16_t now = 0;
        if (ReadRegister(address, &now) != kCaptureSuccess) break;
        if (now == static_cast<uint16_t>(before ^ mask)) return Finish(kCaptureSuccess);
        if (now != before) break;  // changed otherwise: sending again would be a guess
    }
    SetErrorText("Failed to send a command to device under test: command=%d, iInfoID=%d, iAddress=%.4x, iData=%d",
                 kCaptureCommandXor, 0, address, mask);
    return Finish(kCaptureNoResponse);
}
