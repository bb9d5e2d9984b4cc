// The PS/2 link: RMI4 register reads and writes carried as PS/2 command bytes,
// the backdoor that opens RMI mode, and the acknowledgement rules.
#include <cstring>

#include "platform/threads/clock.h"
#include "rovindel/transport/rmi_funcs.h"

namespace rovindel {

namespace {

// PS2AddressMark sends this byte to open a register access; the register address and any data
// follow in later packets.
constexpr uint8_t kAddressMark = 0xE7;
constexpr uint8_t kSetResolution = 0xE8;
constexpr uint8_t kStatusRequest = 0xE9;
constexpr uint8_t kSetSampleRate = 0xF3;
constexpr uint8_t kTurboBackdoor = 0x82;
// The layout is one lone byte and then five command and argument pairs, 11 bytes in all.
// PS2EnterRMIBackdoor passes matching counts, 1 + 5 * 2 = 11 acknowledgements, so a change here
// needs a change there.
constexpr uint8_t kBackdoor[] = {0xF5, 0xE8, 0x01, 0xE8, 0x03, 0xE8, 0x03, 0xE8, 0x03, 0xF3, 0x14};
// The first limit runs while no byte has come, the next one after each arrival. Two
// acknowledgements coming singly may therefore take up to 100 + 120 = 220 ms.
constexpr uint32_t kAckFirstMs = 100;
constexpr uint32_t kAckNextMs = 120;
constexpr uint32_t kResetFirstMs = 1000;
constexpr uint32_t kStartSettleMs = 125;
constexpr uint32_t kPs2RegisterTries = 10;

// Bytes the ring could not hold make everything after them meaningless: the
// ring is emptied and the exchange fails.
EError CheckLoss(RMIFuncs& t) {
    // Taking the count also clears it, so one loss fails one exchange and a retry can start
    // afresh.
    const uint32_t lost = t.ps2Receive.TakeOverflow();
    if (lost == 0) return ESuccess;
    const uint16_t dropped = t.ps2Receive.Flush();
    OutputMessage(t.callbacks, "Warning: PS/2 receive buffer overflow, %u bytes lost, %u bytes flushed!\n", lost,
                  static_cast<unsigned>(dropped));
    return EErrorResponsePacket;
}

// Every send starts from an empty ring: what waits belongs to an earlier exchange.
EError Send(RMIFuncs& t, const uint8_t* bytes, uint32_t count, const char* where) {
    // A loss left from an earlier exchange ends this one before anything is sent.
    if (EError lost = CheckLoss(t)) return lost;
    if (uint16_t waiting = t.ps2Receive.Waiting()) {
        OutputMessage(t.callbacks, "Warning: flushing unprocessed data (%d bytes) in PS/2 receive buffer!\n",
                      static_cast<int>(waiting));
        t.ps2Receive.Flush();
    }
    const TplxFunctions& f = t.tplx();
    const uint16_t target = static_cast<uint16_t>(t.settings.active.target);
    // A library without the PacketTx entry takes the same error path as a failed send.
    EError result = f.PacketTx != nullptr
                        ? f.PacketTx(t.handle, target, const_cast<uint8_t*>(bytes), count, t.settings.callTimeoutMs)
                        : EErrorNotImplemented;
    // The header promises that a failed send is thrown, so the register retry loops repeat late or
    // wrong answers, not failed sends. The message reads bytes[0], so count must be at least 1.
    RecordTplxError(t.errors, result, "Function : %s\nPacketTx fail \n\ttarget:%d \n\tdata:0x%X \n\tcount:%d \n\ttimeout:%d\n",
                    where, target, bytes[0], static_cast<int>(count), static_cast<int>(t.settings.callTimeoutMs));
    return ESuccess;
}

// `count` bytes, each an acknowledgement.
EError ExpectAcks(RMIFuncs& t, uint16_t count) {
    const bool arrived = WaitPs2Bytes(t.ps2Receive, count, kAckFirstMs, kAckNextMs);
    // WaitPs2Bytes returns false for a loss as well as for a time-out. Asking for the loss first
    // keeps it from being reported as a late answer.
    if (EError lost = CheckLoss(t)) return lost;
    if (!arrived) return EErrorReadTimeout;
    for (uint16_t i = 0; i < count; ++i) {
        // A match consumes its byte, so each turn tests the next one. A mismatch stays in the ring
        // until the next Send flushes it.
        if (!CheckPs2Ack(t.ps2Receive, false)) return EErrorResponsePacket;
    }
    return ESuccess;
}

// Sends the whole command in one packet, then collects the acknowledgements in groups: the leading
// ones first, then two per pair. Each group gets fresh time limits, and the first failing group
// ends the exchange. The counts must add up to the bytes sent, since a missing group would leave
// bytes for the next Send to flush.
EError SendExpectingPairs(RMIFuncs& t, const uint8_t* bytes, uint32_t count, uint16_t leadingAcks, int pairs,
                          const char* where) {
    if (EError result = Send(t, bytes, count, where)) return result;
    if (leadingAcks != 0) {
        if (EError result = ExpectAcks(t, leadingAcks)) return result;
    }
    for (int i = 0; i < pairs; ++i) {
        if (EError result = ExpectAcks(t, 2)) return result;
    }
    return ESuccess;
}

}  // namespace

EError RMIFuncs::PS2AddressMark() {
    const uint8_t mark = kAddressMark;
    return SendExpectingPairs(*this, &mark, 1, 1, 0, "RMIFuncs::PS2AddressMark");
}

// Carries one byte of a register access. Turbo needs 2 bytes on the wire and 2 acknowledgements,
// the plain form 8 of each.
EError RMIFuncs::PS2ProcessByte(uint8_t value) {
    if (settings.ps2Turbo) {
        const uint8_t bytes[] = {kSetSampleRate, value};
        return SendExpectingPairs(*this, bytes, sizeof bytes, 0, 1, "RMIFuncs::PS2ProcessByte");
    }
    // Four set-resolution commands, two bits each, high bits first.
    uint8_t bytes[8];
    // For 0xB4 the shifts 6, 4, 2 and 0 give 2, 3, 1 and 0, so the packet is E8 02 E8 03 E8 01 E8
    // 00.
    for (int i = 0; i < 4; ++i) {
        bytes[2 * i] = kSetResolution;
        bytes[2 * i + 1] = static_cast<uint8_t>((value >> (6 - 2 * i)) & 0x03);
    }
    return SendExpectingPairs(*this, bytes, sizeof bytes, 0, 4, "RMIFuncs::PS2ProcessByte");
}

EError RMIFuncs::PS2ReadThree(uint8_t* three) {
    const uint8_t request = kStatusRequest;
    if (EError result = Send(*this, &request, 1, "RMIFuncs::PS2ReadThree")) return result;
    // The answer is one acknowledgement followed by three data bytes.
    const bool arrived = WaitPs2Bytes(ps2Receive, 4, kAckFirstMs, kAckNextMs);
    if (EError lost = CheckLoss(*this)) return lost;
    if (!arrived) return EErrorReadTimeout;
    if (!CheckPs2Ack(ps2Receive, false)) return EErrorResponsePacket;
    // The check above consumed the acknowledgement, so places 0 to 2 are now the data. On every
    // earlier return the caller's array is untouched.
    for (uint16_t i = 0; i < 3; ++i) three[i] = ps2Receive.Peek(i);
    ps2Receive.Consume(3);
    return ESuccess;
}

EError RMIFuncs::PS2EnterRMIBackdoor() {
    if (settings.ps2Turbo) {
        const uint8_t backdoor = kTurboBackdoor;
        return SendExpectingPairs(*this, &backdoor, 1, 1, 0, "RMIFuncs::PS2EnterRMIBackdoor");
    }
    // The disable command, then five commands with an argument.
    return SendExpectingPairs(*this, kBackdoor, sizeof kBackdoor, 1, 5, "RMIFuncs::PS2EnterRMIBackdoor");
}

// Runs the settle, the clearing and the backdoor in that order. The loss count must be cleared
// along with the ring, because Send checks it first and would fail the backdoor over bytes lost
// during the settle.
void RMIFuncs::StartCommunications_PS2() {
    // An image whose links differ reaches PS/2 only after the library was bound
    // for another link: the device's bytes are asked for now.
    if (!ps2CallbackRegistered) CheckProtocolFunctions(kProtocolPs2);
    platform::Sleep(kStartSettleMs);
    // Whatever the device said while it came up is not an answer to us.
    ps2Receive.TakeOverflow();
    ps2Receive.Flush();
    RecordTplxError(errors, PS2EnterRMIBackdoor(), "Function : %s\nPS2EnterRMIBackdoor fail\n",
                    "RMIFuncs::StartCommunications_PS2");
}

// Each attempt starts again from the address mark and resends all the data, so the module may see
// the first bytes more than once. A length of 0 sends just the mark and the address. After ten
// failures the last error is returned.
EError RMIFuncs::Ps2WriteRegister(uint8_t address, const uint8_t* data, uint32_t length) {
    EError result = ESuccess;
    for (uint32_t attempt = 0; attempt < kPs2RegisterTries; ++attempt) {
        result = PS2AddressMark();
        if (result == ESuccess) result = PS2ProcessByte(address);
        for (uint32_t i = 0; i < length && result == ESuccess; ++i) result = PS2ProcessByte(data[i]);
        if (result == ESuccess) break;
    }
    return result;
}

// Sends the mark and the address, then fetches the contents three bytes at a time. A failure
// anywhere restarts the whole read from the first byte, and after a final failure the buffer may
// be partly filled.
EError RMIFuncs::Ps2ReadRegister(uint8_t address, uint8_t* buffer, uint32_t length) {
    EError result = ESuccess;
    for (uint32_t attempt = 0; attempt < kPs2RegisterTries; ++attempt) {
        result = PS2AddressMark();
        if (result == ESuccess) result = PS2ProcessByte(address);
        for (uint32_t filled = 0; filled < length && result == ESuccess;) {
            uint8_t three[3] = {};
            result = PS2ReadThree(three);
            if (result != ESuccess) break;
            // The last answer may hold more than is wanted: for a length of 4 the two requests
            // yield 3 bytes and then 1, and the two spare bytes are dropped.
            const uint32_t take = length - filled < 3 ? length - filled : 3;
            std::memcpy(buffer + filled, three, take);
            filled += take;
        }
        if (result == ESuccess) break;
    }
    return result;
}

// Sends nothing and flushes nothing beforehand, so an answer that already waits in the ring still
// counts. It has to run before the next Send, which would discard that answer.
EError RMIFuncs::Ps2ResetAcknowledgement() {
    const bool arrived = WaitPs2Bytes(ps2Receive, 2, kResetFirstMs, kAckNextMs);
    if (EError lost = CheckLoss(*this)) return lost;
    if (!arrived) return EErrorReadTimeout;
    return CheckPs2Ack(ps2Receive, true) ? ESuccess : EErrorResponsePacket;
}

}  // namespace rovindel
