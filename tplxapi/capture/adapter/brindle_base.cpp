/*
 * Turns the caller's operations into work on one port and one protocol object: connecting,
 * options, raw and packet reads, profiles, register access and monitored registers. Connect opens
 * the port, queries the firmware version and starts a due capture; a failure on the way leaves
 * nothing connected. Calls that talk to the adapter first pass RequirePort, then typically run a
 * raw operation of the derived class, whose capture status Finish turns into an EError. The error
 * text sits in the protocol object, so Connect copies it before disconnecting and sets it again
 * afterwards.
 */
#include "tplxapi/capture/adapter/brindle_base.h"

#include <algorithm>

#include "tplxapi/capture/frames/profile.h"
#include "tplxapi/capture/log/event_logger.h"
#include "tplxapi/capture/protocol/command_packet.h"
#include "tplxapi/capture/usb/port.h"
#include "tplxapi/capture/usb/ring_buffer.h"
#include "tplxapi/capture/usb/trace_bits.h"

const char* BrindleBase::GetErrorMessage() {
    return Protocol().ErrorText().c_str();
}

void BrindleBase::SetErrorText(const std::string& text) {
    // The fixed "%s" keeps percent signs in the text from being read as format directives.
    Protocol().SetErrorText("%s", text.c_str());
}

// On failure sets both the text and *result, so callers can return result as it stands; with a
// port, *result is left untouched.
bool BrindleBase::RequirePort(EError* result) {
    if (port_) return true;
    SetErrorText("No connection to the capture adapter");
    *result = EErrorNoUsb;
    return false;
}

// Static, so that it can serve as a plain callback with the adapter passed as self; Connect
// registers it on a USB_Port to send the wake-up bytes after a reset.
void BrindleBase::WriteWakeUp(void* self) {
    auto* adapter = static_cast<BrindleBase*>(self);
    const auto bytes = adapter->WakeUp();
    if (adapter->port_) adapter->port_->writeBytes(bytes.data(), bytes.size());
}

// Works without a connection too, which lets Connect call it first. The capture name and the
// capturing flag are kept, so the next Connect starts the capture again.
EError BrindleBase::Disconnect() {
    capture_.Stop();
    if (port_) {
        port_->close();
        // The protocol must let go of its raw pointer before reset() destroys the port.
        Protocol().SetPort(nullptr);
        port_.reset();
    }
    return ESuccess;
}

EError BrindleBase::Connect() {
    Disconnect();
    std::unique_ptr<CBrindleStreamInterface> port = portMaker_ ? portMaker_() : std::make_unique<USB_Port>();
    if (!port) {
        SetErrorText("No capture port");
        return EErrorNoUsb;
    }
    // The size is set before the port opens and starts. The port is still a local here, so a
    // failure leaves port_ empty.
    if (!port->setBufferSize(ringSize_)) {
        // An empty port text is replaced by a general one. The string is a copy because the port
        // is destroyed on return.
        const std::string text = *port->getErrorText() ? port->getErrorText() : "The FTDI library cannot be loaded";
        SetErrorText(text);
        return EErrorNoUsb;
    }
    port_ = std::move(port);
    Protocol().SetPort(port_.get());
    // A port from portMaker_ need not be a USB_Port, and then no reset callback is set.
    if (auto* usb = dynamic_cast<USB_Port*>(port_.get())) usb->setResetCallback(&BrindleBase::WriteWakeUp, this);
    bool opened = false;
    // The first-device option wins over an index, and an index wins over the search by
    // description.
    if (firstDevice_) {
        opened = port_->openByIndex(0);
    } else if (deviceIndex_ >= 0) {
        opened = port_->openByIndex(static_cast<int>(deviceIndex_));
    } else {
        for (const char* description : Descriptions()) {
            // The assignment inside the condition is intended: it keeps the outcome for the check
            // after the loop and stops at the first description that opens.
            if ((opened = port_->openByDescription(description))) break;
        }
    }
    if (!opened || !port_->start()) {
        // Must be copied before Disconnect, which destroys the port that supplies the text.
        const std::string text = port_->getErrorText();
        Disconnect();
        SetErrorText(text);
        return EErrorNoUsb;
    }
    // The result is not looked at; whether the adapter answers is decided by the version query
    // below.
    Protocol().readSubPacket(true);
    uint16_t version = 0;
    // Starting with a status other than success makes the loop run at least once.
    int status = kCaptureMissing;
    for (int attempt = 0; attempt < kVersionAttempts && status != kCaptureSuccess; ++attempt) {
        status = QueryVersionRaw(&version);
    }
    if (status != kCaptureSuccess) {
        const std::string text = Protocol().ErrorText();
        Disconnect();
        SetErrorText(text);
        return Finish(status);
    }
    version_ = DescribeFirmwareVersion(version);
    // Monitoring does not outlive a connection: registers must be added again, and the monitor
    // base is queried afresh.
    monitored_ = MonitoredRegisters{};
    OnVersionKnown();
    // A capture asked for and not made fails the connect: nothing stays connected.
    const EError captured = StartCaptureIfDue();
    if (captured != ESuccess) {
        const std::string text = Protocol().ErrorText();
        Disconnect();
        SetErrorText(text);
    }
    return captured;
}

// Returns ESuccess without doing anything until capturing is on, a name is set and a port exists,
// or when a file is already open. Connect and both capture options call it, so these can come in
// any order.
EError BrindleBase::StartCaptureIfDue() {
    if (!capturing_ || captureName_.empty() || !port_ || capture_.IsOpen()) return ESuccess;
    std::string text;
    const EError result = capture_.Start(captureName_, &text);
    if (result != ESuccess) SetErrorText(text);
    return result;
}

EError BrindleBase::SetOption(int option, intptr_t value, intptr_t extra) {
    switch (option) {
        case kBrindleOptionTrace:
            SetCaptureTraceBits(static_cast<unsigned>(value));
            OnTraceOption(extra);
            return ESuccess;
        case kBrindleOptionPortTrace: SetPortTraceBits(static_cast<uint32_t>(value)); return ESuccess;
        case kBrindleOptionForceFrameBlock:
            return SetForceFrameBlock(value != 0) ? ESuccess : EErrorNotImplemented;
        case kBrindleOptionFirstDevice: firstDevice_ = value != 0; return ESuccess;
        // A value of 2 opens the third device. A 32-bit -1 that arrives as 4294967295 is stored as
        // -1, and Connect takes a negative index as "search by description".
        case kBrindleOptionDeviceIndex:
            // All ones, as 32 or as pointer-sized bits, means by description.
            deviceIndex_ = (value == -1 || static_cast<uint32_t>(value) == 0xFFFFFFFFu || value > INT32_MAX) ? -1 : value;
            return ESuccess;
        case kBrindleOptionBufferSize:
            // Taken at the next connect: the ring under a running receive thread
            // cannot be swapped.
            if (value < 2 || static_cast<uint64_t>(value) > ReceiveRingBuffer::kMaxSize) {
                SetErrorText("Receive buffer size out of range");
                return EErrorInvalidParameter;
            }
            ringSize_ = static_cast<size_t>(value);
            return ESuccess;
        // The value carries a pointer to the file name; null counts as empty. A different name
        // closes the running capture before the new one starts, while the same name leaves it
        // running.
        case kBrindleOptionCaptureFile: {
            const char* name = reinterpret_cast<const char*>(value);
            std::string wanted = name ? name : "";
            if (wanted != captureName_) capture_.Stop();
            captureName_ = std::move(wanted);
            return StartCaptureIfDue();
        }
        case kBrindleOptionCapture:
            capturing_ = value != 0;
            if (!capturing_) {
                capture_.Stop();
                return ESuccess;
            }
            return StartCaptureIfDue();
        case kBrindleOptionComment: {
            const char* text = reinterpret_cast<const char*>(value);
            // Without an open capture the comment is dropped and the call still succeeds.
            if (capture_.IsOpen()) capture_.WriteComment(text ? text : "");
            return ESuccess;
        }
        default: return EErrorNotImplemented;
    }
}

EError BrindleBase::GetOption(int option, intptr_t* value, intptr_t) {
    // Tested before the option, so a null pointer gives ESuccess even for an unknown option.
    if (!value) return ESuccess;
    EError result = ESuccess;
    switch (option) {
        case kBrindleOptionRxQueue:
            if (!RequirePort(&result)) return result;
            *value = port_->getRxQueue();
            return ESuccess;
        case kBrindleOptionResetCount:
            if (!RequirePort(&result)) return result;
            *value = port_->getResetCount();
            return ESuccess;
        case kBrindleOptionChannels: *value = 4; return ESuccess;
        // Reports the size set for the next connect, which can differ from the one the open port
        // was given.
        case kBrindleOptionBufferSize: *value = static_cast<intptr_t>(ringSize_); return ESuccess;
        case kBrindleOptionBuffered:
            if (!RequirePort(&result)) return result;
            *value = static_cast<intptr_t>(port_->available());
            return ESuccess;
        default: return EErrorNotImplemented;
    }
}

// Reads byte by byte until length is reached or the port fails, so the caller must look at *count.
// If 10 bytes are asked for and the port fails after 4, *count is 4 and the result is ESuccess, or
// EErrorDataLossDetected if the stream was disrupted.
EError BrindleBase::Read(uint8_t* buffer, uint32_t length, uint32_t* count) {
    if (count) *count = 0;
    if (length == 0) return EErrorUsbReadFailed;
    if (!buffer) return EErrorInvalidParameter;
    EError result = ESuccess;
    if (!RequirePort(&result)) return result;
    uint32_t got = 0;
    int failure = kPortSuccess;
    while (got < length) {
        failure = port_->read(&buffer[got]);
        if (failure != kPortSuccess) {
            SetErrorText(port_->getErrorText());
            break;
        }
        ++got;
    }
    if (count) *count = got;
    if (got == 0) return failure == kPortReadStreamDisrupted ? EErrorDataLossDetected : EErrorUsbReadFailed;
    return failure == kPortReadStreamDisrupted ? EErrorDataLossDetected : ESuccess;
}

// Tries up to five times to find and read one packet. With a null buffer the packet is still
// consumed and its fields taken, but *count stays 0.
EError BrindleBase::ReadPacket(uint8_t* buffer, uint32_t length, uint32_t* count) {
    if (count) *count = 0;
    EError result = ESuccess;
    if (!RequirePort(&result)) return result;
    int status = kCaptureMissing;
    for (int attempt = 0; attempt < kPacketAttempts; ++attempt) {
        status = Protocol().findPacketIndicator(attempt == 0);
        if (status == kCaptureSuccess) status = Protocol().readSubPacketOnce();
        if (status == kCaptureSuccess || status == kCaptureResynchronised) {
            TakePacket();
            const size_t copied = buffer ? CopyPacket(buffer, length) : 0;
            if (count) *count = static_cast<uint32_t>(copied);
            // The condition groups as (success or first attempt). A clean packet gives ESuccess on
            // every attempt; a resynchronised one does so only on the first, and later reports
            // data loss.
            return status == kCaptureSuccess || attempt == 0 ? ESuccess : EErrorDataLossDetected;
        }
        // These statuses end the call at once; the others lead to another attempt.
        if (status == kCaptureMissing || status == kCaptureDisrupted || status == kCaptureTimeout ||
            status == kCaptureOverflow || status == kCaptureUnexpectedByte) {
            return Finish(status);
        }
    }
    Protocol().SetErrorText("Encountered problems in %d consecutive packets", kPacketAttempts - 1);
    return Finish(status);
}

// Collects one packet per channel, strictly in the order 0, 1, 2 and so on; a wrong packet
// restarts the profile. If the reads yield channels 2, 3, 0, 1, 2, 3, the first two attempts stop
// after one packet each and the third completes. A failed read is returned at once, without a new
// attempt.
int BrindleBase::ReadProfile(std::array<uint16_t, kProfilePositions>& profile) {
    for (int attempt = 0; attempt < kProfileAttempts; ++attempt) {
        ClearErrorText();
        // Removes samples left by an abandoned attempt.
        profile.fill(0);
        bool first = true;
        size_t channel = 0;
        while (channel < Channels()) {
            const int status = Protocol().readSubPacket(first);
            first = false;
            if (status != kCaptureSuccess) return status;
            if (!PacketIsData()) {
                if (CaptureTraceOn(kCaptureTraceProblems)) CaptureLogger().Log("Non-ADC packet detected - try again");
                break;
            }
            // Must come before the channel check, which relies on the fields taken here. Monitored
            // values in an out-of-order data packet are therefore still picked up.
            TakePacket();
            if (PacketChannel() != channel) {
                if (CaptureTraceOn(kCaptureTraceProblems)) {
                    CaptureLogger().Log("CHN=%u is out of order, expecting %zu - try again", PacketChannel(), channel);
                }
                break;
            }
            PlaceProfileSamples(profile, static_cast<unsigned>(channel), PacketSamples());
            ++channel;
        }
        // The inner loop also ends through break, so only the channel count shows that the profile
        // is complete.
        if (channel == Channels()) {
            ClearErrorText();
            return kCaptureSuccess;
        }
    }
    SetErrorText("Failed to read a full ADC profile");
    return kCaptureMissing;
}

EError BrindleBase::ReadAdcConversion(uint16_t* buffer, uint32_t length, uint32_t* count) {
    if (count) *count = 0;
    EError result = ESuccess;
    if (!RequirePort(&result)) return result;
    std::array<uint16_t, kProfilePositions> profile{};
    const int status = ReadProfile(profile);
    if (status != kCaptureSuccess) return Finish(status);
    const size_t size = ProfileSize();
    // A full profile is read whatever the buffer holds. With a size of 36 and a length of 20, 20
    // values are copied, *count is 20 and the result is EErrorApplicationBufferOverflow; a null
    // buffer counts as length 0.
    const size_t n = buffer ? std::min<size_t>(length, size) : 0;
    std::copy_n(profile.begin(), n, buffer);
    if (count) *count = static_cast<uint32_t>(n);
    return n < size ? EErrorApplicationBufferOverflow : ESuccess;
}

EError BrindleBase::Query(int id, uint16_t* value) {
    // Refused before the port check, so an unsupported id gives the same error with or without a
    // connection.
    if (!HasInformationQuery() || !FindInformationId(id, IsFrameCapable())) return EErrorApiNotImplemented;
    EError result = ESuccess;
    if (!RequirePort(&result)) return result;
    uint16_t v = 0;
    const int status = QueryInformation(id, &v);
    if (value) *value = v;
    return Finish(status);
}

EError BrindleBase::QueryMoraine(uint32_t* value) {
    EError result = ESuccess;
    if (!RequirePort(&result)) return result;
    uint32_t id = 0;
    // Firmware without this id is not asked; the caller gets 0 and ESuccess.
    const int status = version_.moraineId ? QueryMoraineRaw(&id) : kCaptureSuccess;
    if (value) *value = id;
    return Finish(status);
}

// Asks the adapter again and leaves the version_ record from Connect as it is.
EError BrindleBase::QueryAsicFirmwareVersion(uint16_t* value) {
    EError result = ESuccess;
    if (!RequirePort(&result)) return result;
    uint16_t version = 0;
    const int status = QueryVersionRaw(&version);
    if (value) *value = version;
    return Finish(status);
}

EError BrindleBase::QueryMaskRev(uint16_t* value) {
    EError result = ESuccess;
    if (!RequirePort(&result)) return result;
    uint16_t rev = 0;
    const int status = QueryMaskRevRaw(&rev);
    if (value) *value = rev;
    return Finish(status);
}

EError BrindleBase::RegisterRead(uint16_t reg, uint16_t* value) {
    EError result = ESuccess;
    if (!RequirePort(&result)) return result;
    uint16_t v = 0;
    const int status = ReadRegisterRaw(reg, &v);
    if (value) *value = v;
    return Finish(status);
}

// The value is relative to the mask's lowest bit. With mask 0x00F0, value 3 and a register at
// 0x1255, lowest is 0x0010, the shifted value 0x0030 and change 0x0060; the XOR gives 0x1235. Bits
// outside the mask are not touched, and value bits beyond it are cut off.
EError BrindleBase::RegisterWrite(uint16_t reg, uint16_t value, uint16_t mask) {
    EError result = ESuccess;
    if (!RequirePort(&result)) return result;
    // A full mask replaces the whole register, so no read is needed.
    if (mask == 0xFFFF) return Finish(WriteRegisterRaw(reg, value));
    uint16_t current = 0;
    const int status = ReadRegisterRaw(reg, &current);
    if (status != kCaptureSuccess) return Finish(status);
    const uint16_t lowest = static_cast<uint16_t>(mask & (~mask + 1u));
    const uint16_t change = static_cast<uint16_t>(mask & (current ^ static_cast<uint16_t>(value * lowest)));
    // Nothing is sent when the field already holds the value; a mask of 0 ends here too.
    if (change == 0) return ESuccess;
    return Finish(XorRegisterRaw(reg, change));
}

EError BrindleBase::RegisterWriteXor(uint16_t reg, const uint16_t* value) {
    if (!value) return EErrorInvalidParameter;
    EError result = ESuccess;
    if (!RequirePort(&result)) return result;
    return Finish(XorRegisterRaw(reg, *value));
}

EError BrindleBase::MonitoredRegisterAdd(uint16_t reg) {
    EError result = ESuccess;
    if (!RequirePort(&result)) return result;
    if (!version_.dataMonitoring) {
        SetErrorText("The adapter's firmware does not monitor registers");
        return EErrorGeneralError;
    }
    // Queried once per connection and then kept; Connect clears it.
    if (!monitored_.base) {
        uint16_t base = 0;
        const int status = MonitorBaseRaw(&base);
        if (status != kCaptureSuccess) return Finish(status);
        monitored_.base = base;
    }
    const int entry = monitored_.FirstFree();
    if (entry < 0) {
        SetErrorText("All four monitored registers are in use");
        return EErrorGeneralError;
    }
    // Entry 2 is set up by writing the register's number to base + 2. The entry is recorded only
    // after this write succeeds.
    int status = WriteRegisterRaw(static_cast<uint16_t>(*monitored_.base + entry), reg);
    if (status != kCaptureSuccess) return Finish(status);
    monitored_.entries[entry] = MonitoredRegisters::Entry{0, reg, 0};
    // Set before monitoring is enabled, because TakeMonitoredValue ignores values while this is
    // false.
    monitored_.active = true;
    status = EnableMonitoring(true);
    return Finish(status);
}

EError BrindleBase::MonitoredRegisterRemove(uint16_t reg) {
    const int entry = monitored_.Find(reg);
    if (entry < 0) {
        SetErrorText("The register is not monitored");
        return EErrorGeneralError;
    }
    monitored_.entries[entry] = MonitoredRegisters::Entry{};
    // Monitoring stays on for the remaining entries and is switched off with the last one.
    if (monitored_.AnyUsed()) return ESuccess;
    monitored_.active = false;
    EError result = ESuccess;
    if (!RequirePort(&result)) return result;
    return Finish(EnableMonitoring(false));
}

// The polling counterpart to the callbacks: EErrorNoDataRead means no change is waiting,
// EErrorInvalidHandle that monitoring is off.
EError BrindleBase::MonitoredRegisterRead(uint16_t* reg, uint16_t* value) {
    if (!monitored_.active) return EErrorInvalidHandle;
    return monitored_.NextChange(reg, value) ? ESuccess : EErrorNoDataRead;
}

// The two callback kinds exclude each other and share one context, so setting either replaces the
// other.
EError BrindleBase::MonitoredRegisterSetStdCallback(TplxBrindleMonitorCallback callback, void* context) {
    stdCallback_ = callback;
    callback_ = nullptr;
    callbackContext_ = context;
    return ESuccess;
}

EError BrindleBase::MonitoredRegisterSetCallback(TplxBrindleMonitorCallback callback, void* context) {
    callback_ = callback;
    stdCallback_ = nullptr;
    callbackContext_ = context;
    return ESuccess;
}

void BrindleBase::TakeMonitoredValue(int index, uint16_t value, bool notify) {
    if (!monitored_.active) return;
    // Update must run first: the value has to be stored for MonitoredRegisterRead even when notify
    // is false.
    if (!monitored_.Update(index, value) || !notify) return;
    const int32_t reg = monitored_.entries[index].reg;
    if (callback_) {
        callback_(callbackContext_, reg, value);
    } else if (stdCallback_) {
        stdCallback_(callbackContext_, reg, value);
    }
}

EError BrindleBase::Purge() {
    EError result = ESuccess;
    if (!RequirePort(&result)) return result;
    if (!port_->clear()) {
        SetErrorText(port_->getErrorText());
        return EErrorUsbReadFailed;
    }
    return ESuccess;
}
