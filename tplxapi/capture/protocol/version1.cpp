/*
 * Reads the first generation's sub-packets and runs its commands over the same stream. A command
 * goes out as one block of encoded items; packets are then read until each item has its response,
 * and data packets in between are passed over. The last packet read stays in packet_, from which
 * the response code and the result words are taken. Reads, writes and the two id queries go
 * through Command, which repeats a sequence whose response is missing; the XOR has its own loop
 * that checks the register between sends.
 */
#include "tplxapi/capture/protocol/version1.h"

#include <array>
#include <string>

#include "tplxapi/capture/log/event_logger.h"
#include "tplxapi/capture/protocol/status.h"

int BitSerialBrindleVersion1::readSubPacketOnce() {
    // Data bytes never have bit 7 set: one that has is the next packet's indicator,
    // and the bytes before it a packet torn by lost bytes. Read on from it rather
    // than fold the next packet's start into this one, whose 5-bit check would pass
    // once in 32 times.
    std::array<uint8_t, ResponsePacketVersion1::kBytes> bytes{};
    // Bytes held of the current packet. The packet's own indicator must have been read already, as
    // one met here counts as the start of another packet.
    size_t have = 0;
    int skipped = 0;
    bool resynchronised = false;
    while (have < bytes.size()) {
        const int result = port_->read(&bytes[have]);
        if (result != kPortSuccess) {
            CaptureLogger().Log("USB error: %s", port_->getErrorText());
            return result == kPortReadStreamDisrupted ? kCaptureDisrupted : kCaptureMissing;
        }
        if (!IsIndicator(bytes[have])) {
            ++have;
            continue;
        }
        if (!SkipToLaterIndicator(skipped, have + 1)) return kCaptureMissing;
        // The indicator itself is not kept: the next byte read becomes byte 0 of the new packet.
        have = 0;
        resynchronised = true;
    }
    uint8_t check = 0;
    for (size_t i = 0; i < ResponsePacketVersion1::kWords; ++i) {
        const uint8_t a = bytes[2 * i];
        const uint8_t b = bytes[2 * i + 1];
        // The words are stored before the check is known, so after a bad checksum packet_ holds
        // the failed packet.
        packet_.words[i] = ResponsePacketVersion1::Word(a, b);
        check ^= ResponsePacketVersion1::CheckContribution(i, a, b);
    }
    if (check != 0) {
        if (CaptureTraceOn(kCaptureTraceProblems)) CaptureLogger().Log("Bad checksum: 0x%.4x", check);
        return kCaptureBadChecksum;
    }
    if (CaptureTraceOn(kCaptureTracePackets)) {
        std::string text;
        char word[8];
        for (size_t i = 1; i < ResponsePacketVersion1::kWords; ++i) {
            std::snprintf(word, sizeof word, "%.4x ", packet_.words[i]);
            text += word;
        }
        CaptureLogger().Log("%s", text.c_str());
    }
    // A good packet found after a skip still gives a nonzero status, which tells the caller that
    // bytes before it were lost.
    return resynchronised ? kCaptureResynchronised : kCaptureSuccess;
}

// Writes all items at once, then matches responses to them in order, one per item. Only the last
// item's response may carry words, and `result` is written on success alone.
int BitSerialBrindleVersion1::sendCommandSequence(std::span<const uint8_t> items, int words, uint32_t* result) {
    if (items.empty() || words < 0 || words > 3) {
        SetErrorText("Invalid command sequence");
        return Finish(kCaptureMissing);
    }
    if (CaptureTraceOn(kCaptureTraceSendDump)) {
        std::string text = "Send: ";
        char item[4];
        for (uint8_t i : items) {
            std::snprintf(item, sizeof item, "%X ", i & 0x0F);
            text += item;
        }
        CaptureLogger().Log("%s", text.c_str());
    }
    const std::vector<uint8_t> bytes = version1::EncodeItems(items);
    // The clear has to come before the write; after it, it could throw away the responses waited
    // for below.
    if (!port_ || !port_->clear() || port_->writeBytes(bytes.data(), bytes.size()) != kPortSuccess) {
        if (port_) SetErrorText("%s", port_->getErrorText());
        return Finish(kCaptureMissing);
    }
    // One budget for the whole sequence, data packets included: six items together get 5000
    // packets, not 5000 each.
    int budget = kMaxCommandSubPackets;
    bool first = true;
    for (size_t i = 0; i < items.size(); ++i) {
        for (;;) {
            if (budget-- <= 0) {
                if (CaptureTraceOn(kCaptureTraceCommands)) CaptureLogger().Log("Response to a command is missing");
                return Finish(kCaptureNoResponse);
            }
            const int status = readSubPacket(first);
            first = false;
            if (status != kCaptureSuccess) {
                SetErrorText("Missing command response from the device");
                return Finish(status);
            }
            if (packet_.IsResponse()) break;
        }
        const uint8_t code = packet_.ResponseCode();
        // Bit 3 marks a refusal. Code 9 returns kCaptureMissing, as sending an unknown command
        // again would not help; the other codes return kCaptureNoResponse, which Command answers
        // with another attempt.
        if (code & 0x08) {
            if (code == 9) {
                SetErrorText("Brindle FW did not recognize the command");
                return Finish(kCaptureMissing);
            }
            if (CaptureTraceOn(kCaptureTraceCommands)) {
                std::string text;
                char word[8];
                for (uint16_t w : packet_.words) {
                    // The mask keeps bit 9 and bits 0-3, which in word 0 are the response flag and
                    // the code.
                    std::snprintf(word, sizeof word, "%.4x ", w & 0x20F);
                    text += word;
                }
                CaptureLogger().Log("bad response to %s %d, got words: %s", i == 0 ? "command" : "argument", items[i],
                                    text.c_str());
            }
            return Finish(kCaptureNoResponse);
        }
        const bool last = i + 1 == items.size();
        const bool wanted = last && words > 0;
        // The last item of a command that returns words must answer with words + 3, so 5 for a
        // two-word register read. Every other item needs bits 2 and 3 clear, that is codes 0 to 3.
        if (wanted ? code != words + 3 : (code & 0x0C) != 0) {
            if (CaptureTraceOn(kCaptureTraceCommands)) {
                CaptureLogger().Log("expected response code %s%d, got %d", wanted ? "" : "with bits 2-3 clear, not ",
                                    wanted ? words + 3 : code, code);
            }
            SetErrorText("Unexpected response from FW");
            return Finish(kCaptureMissing);
        }
    }
    if (result) {
        uint32_t value = 0;
        // A single word keeps its full 10 bits, while two or three words give one byte each.
        if (words == 1) value = packet_.words[1];
        // The low byte comes first: 0x34 in words[1] and 0x12 in words[2] give 0x1234. A third
        // word fills bits 16-23.
        if (words >= 2) value = static_cast<uint32_t>(packet_.ResponseByte(1)) << 8 | packet_.ResponseByte(0);
        if (words == 3) value |= static_cast<uint32_t>(packet_.ResponseByte(2)) << 16;
        *result = value;
    }
    return Finish(kCaptureSuccess);
}

// Fits only commands that may run twice with the same outcome, such as a read or the write of a
// fixed value, since a lost response does not show whether the first send took effect.
int BitSerialBrindleVersion1::Command(std::span<const uint8_t> items, int words, uint32_t* result) {
    int status = kCaptureNoResponse;
    for (int attempt = 0; attempt < kCommandAttempts && status == kCaptureNoResponse; ++attempt) {
        status = sendCommandSequence(items, words, result);
    }
    return status;
}

int BitSerialBrindleVersion1::ReadRegister(uint8_t reg, uint16_t* value) {
    uint32_t result = 0;
    const auto items = version1::CommandItems(version1::kRead, true, reg, false, 0);
    const int status = Command(items, 2, &result);
    if (status == kCaptureSuccess && value) *value = static_cast<uint16_t>(result);
    return status;
}

int BitSerialBrindleVersion1::WriteRegister(uint8_t reg, uint16_t value) {
    // Refused before anything is sent, so the adapter never sees the write.
    if (reg < 12 && !lowRegistersWritable_) {
        SetErrorText("FW version below 3 can not write to registers 0-11 without causing a sanity check reset");
        return Finish(kCaptureNoResponse);
    }
    return Command(version1::CommandItems(version1::kWrite, true, reg, true, value), 0, nullptr);
}

int BitSerialBrindleVersion1::XorRegister(uint8_t reg, uint16_t mask) {
    if (reg < 12 && !lowRegistersWritable_) {
        SetErrorText("FW version below 3 can not write to registers 0-11 without causing a sanity check reset");
        return Finish(kCaptureNoResponse);
    }
    uint16_t before = 0;
    const int read = ReadRegister(reg, &before);
    if (read != kCaptureSuccess) return read;
    const auto items = version1::CommandItems(version1::kXor, true, reg, true, mask);
    // After a lost response the register tells what happened. With 0x00F0 before and mask 0x000F,
    // reading 0x00FF means the XOR was applied, 0x00F0 means it was not and can be sent again, and
    // any other value ends the loop unconfirmed.
    for (int attempt = 0; attempt < kCommandAttempts; ++attempt) {
        const int status = sendCommandSequence(items, 0, nullptr);
        if (status != kCaptureNoResponse) return status;
        uint16_t now = 0;
        if (ReadRegister(reg, &now) != kCaptureSuccess) break;
        if (now == static_cast<uint16_t>(before ^ mask)) return Finish(kCaptureSuccess);
        if (now != before) break;
    }
    SetErrorText("XOR of register %d not confirmed", reg);
    return Finish(kCaptureNoResponse);
}

int BitSerialBrindleVersion1::GetFirmwareVersion(uint16_t* version) {
    uint32_t result = 0;
    const uint8_t items[] = {version1::kVersion};
    const int status = Command(items, 2, &result);
    if (status == kCaptureSuccess && version) *version = static_cast<uint16_t>(result);
    return status;
}

// `id` is handed straight down: it gets 24 bits from three response bytes and is left untouched on
// failure.
int BitSerialBrindleVersion1::GetMoraineId(uint32_t* id) {
    const uint8_t items[] = {version1::kMoraineId};
    return Command(items, 3, id);
}
