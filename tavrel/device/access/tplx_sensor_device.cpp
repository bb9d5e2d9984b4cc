/*
 * Turns register reads and writes into single library transfers, with a page select ahead of them
 * on the kinds that have a page tracker. An access runs through Select, the raw method and then
 * Transfer, which fetches the board's handle, refuses a lost module and reopens a HID device whose
 * target option is not set. The cached page, targetOptionSet_ and lostModule_ are shared by these
 * steps. ResetTargetOption clears the first two after a reset, so that the next transfer,
 * FollowAfterReset or ConfirmFollowed reopens the device. Once lostModule_ is set, no method here
 * clears it.
 */
#include "tavrel/device/access/tplx_sensor_device.h"

#include <algorithm>
#include <cmath>
#include <iostream>

#include "tavrel/common/timeout.h"
#include "tavrel/device/boards/tplx_hbx.h"
#include "tavrel/device/result.h"

namespace Tplx {

uint32_t SecondsToMilliseconds(double seconds) {
    // Written as a negated test so that NaN also gives 0 and never reaches the cast. 1.5 s gives
    // 1500 and 0.0004 s rounds to 0; values beyond 32 bits are clamped, since casting them would
    // be undefined.
    if (!(seconds > 0)) return 0;
    const double ms = std::round(seconds * 1000.0);
    return ms >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(ms);
}

TplxSensorDevice::TplxSensorDevice(TplxHbx* board, bool paged, bool hidTargetOption)
    : board_(board), wrapper_(board->Wrapper()), hidTargetOption_(hidTargetOption) {
    if (paged) {
        pageTracker_ = std::make_unique<PageTracker>(
            [this](uint16_t address, const uint8_t* data, uint32_t length, uint32_t timeoutMs) {
                // Page writes enter at the raw level: going through WriteRegister would call
                // Select again from inside Select. The captured pointer stays valid because the
                // class cannot be copied and owns the tracker.
                return WriteRegisterRaw(address, data, length, timeoutMs);
            });
    }
}

void TplxSensorDevice::ForgetPage() {
    if (pageTracker_) pageTracker_->Forget();
}

void TplxSensorDevice::ResetTargetOption() {
    if (hidTargetOption_) targetOptionSet_ = false;
    // The reset also brought the page register back to 0.
    ForgetPage();
}

void TplxSensorDevice::FollowAfterReset() {
    // Not during the test: reopening the device there could lose the attention
    // report it waits for. One not back yet is looked for by the next transfer.
    if (hidTargetOption_ && !targetOptionSet_ && lostModule_ == kTavrelSuccess) Reopen(kReopenAfterResetMs, false);
}

// Has three outcomes: the option is set and the module accepted, a failure that may be tried
// again, or a permanent loss kept in lostModule_. Failing to get the handle returns early and
// never counts as a loss.
int32_t TplxSensorDevice::Reopen(uint32_t timeoutMs, bool lastChance) {
    TplxHandle handle = nullptr;
    int32_t result = board_->GetHandle(&handle);
    if (result != kTavrelSuccess) return result;
    result = MapTplxResult(wrapper_->Tplx_SetTargetOptionAsUInteger32(handle, board_->TargetIndex(),
                                                                     TplxHbx::kTargetOptionReopen, 1, timeoutMs));
    // Kept apart from result because CheckModule overwrites it. A device that opened but failed
    // the check is lost at once, even without lastChance; only one that could not be opened gets
    // another try.
    const bool reached = result == kTavrelSuccess;
    if (reached) result = board_->CheckModule(handle);
    if (result == kTavrelSuccess) {
        targetOptionSet_ = true;
        // The device was opened again; its page is not known.
        ForgetPage();
        return result;
    }
    if (!reached && !lastChance) return result;
    // The module is gone or another one answers: nothing more reaches it,
    // and no later transfer waits for it again. A module changed or refused
    // at its new path was told about already.
    if (result != kTavrelModuleChanged && result != kTavrelModuleInUse && result != kTavrelModuleLockUnusable) {
        std::cout << "\n Device " << board_->GetDescriptor()->GetSerialNumber()
                  << ": the module was not found after its reset (it did not come back where it was, or came back "
                     "at another path where nothing tells it from another module), Error Code "
                  << result << "\n";
        std::cout.flush();
    }
    lostModule_ = result;
    return result;
}

int32_t TplxSensorDevice::ConfirmFollowed() {
    // A run whose last test reset the module sends it nothing more: without
    // this it would never learn that the module did not come back.
    if (hidTargetOption_ && !targetOptionSet_ && lostModule_ == kTavrelSuccess) Reopen(kReopenAfterResetMs, true);
    // Returns the recorded loss instead of Reopen's result, so a loss found by an earlier transfer
    // is reported here too.
    return lostModule_;
}

int32_t TplxSensorDevice::Transfer(bool write, uint16_t address, uint8_t* data, uint32_t length,
                                   uint32_t timeoutMs) {
    TplxHandle handle = nullptr;
    int32_t result = board_->GetHandle(&handle);
    if (result != kTavrelSuccess) return result;
    const uint16_t target = board_->TargetIndex();
    if (lostModule_ != kTavrelSuccess) return lostModule_;
    // The reopen uses the caller's time-out and is the last chance, so a failure here is
    // permanent. With no page cached, it happens inside Select's page write; Select then stores
    // the page after Reopen has forgotten it, and the access that follows can rely on it.
    if (hidTargetOption_ && !targetOptionSet_) {
        result = Reopen(timeoutMs, true);
        if (result != kTavrelSuccess) return result;
    }
    uint32_t count = 0;
    const EError error =
        write ? wrapper_->Tplx_WriteRegister8Data(handle, target, SlaveAddress(), WriteAddress(address), data, length,
                                                  &count, timeoutMs)
              : wrapper_->Tplx_ReadRegister8Data(handle, target, SlaveAddress(), ReadAddress(address), data, length,
                                                 &count, timeoutMs);
    result = MapTplxResult(static_cast<int32_t>(error));
    // A call that succeeds but moves fewer bytes, such as 3 of 4, counts as a failure, so callers
    // never take a partly filled buffer as complete.
    if (result == kTavrelSuccess && count != length) result = kTavrelShortTransfer;
    return result;
}

int32_t TplxSensorDevice::WriteRegisterRaw(uint16_t address, const uint8_t* data, uint32_t length,
                                           uint32_t timeoutMs) {
    // The library takes the bytes through a non-const pointer and only reads them.
    return Transfer(true, address, const_cast<uint8_t*>(data), length, timeoutMs);
}

int32_t TplxSensorDevice::ReadRegisterRaw(uint16_t address, uint8_t* buffer, uint32_t length, uint32_t timeoutMs) {
    return Transfer(false, address, buffer, length, timeoutMs);
}

int32_t TplxSensorDevice::WriteRegister(uint16_t address, const uint8_t* data, uint32_t length,
                                        uint32_t timeoutMs) {
    if (pageTracker_) {
        const int32_t selected = pageTracker_->Select(address, true, data, length, timeoutMs);
        // Going on after a failed select could reach the register with the same low byte on
        // another page.
        if (selected != kTavrelSuccess) return selected;
    }
    const int32_t result = WriteRegisterRaw(address, data, length, timeoutMs);
    // A failed transfer may have met a device that was reset or replaced.
    if (result != kTavrelSuccess) ForgetPage();
    return result;
}

int32_t TplxSensorDevice::ReadRegister(uint16_t address, uint8_t* buffer, uint32_t length, uint32_t timeoutMs) {
    if (pageTracker_) {
        const int32_t selected = pageTracker_->Select(address, false, nullptr, length, timeoutMs);
        if (selected != kTavrelSuccess) return selected;
    }
    const int32_t result = ReadRegisterRaw(address, buffer, length, timeoutMs);
    if (result != kTavrelSuccess) ForgetPage();
    return result;
}

int32_t TplxSensorDevice::WriteCommandAndWait(uint16_t address, uint8_t command, double timeLimit,
                                              double pollPeriod) {
    // The command doubles as the mask: after 0x01 only bit 0 has to clear, and command 0 is done
    // at the first successful read. The write and the wait each get the full limit, so together
    // they can take longer than timeLimit.
    const int32_t result = WriteRegister(address, &command, 1, SecondsToMilliseconds(timeLimit));
    if (result != kTavrelSuccess) return result;
    return WaitForBitsClear(address, command, timeLimit, pollPeriod);
}

int32_t TplxSensorDevice::WaitForBitsClear(uint16_t address, uint8_t mask, double timeLimit, double pollPeriod) {
    double remaining = timeLimit;
    if (!(remaining > 0)) return kTavrelWaitTimeout;
    const uint32_t readTimeoutMs = SecondsToMilliseconds(timeLimit);
    // Each pass waits before it reads, giving the device time to act, and the read's own duration
    // is charged to the limit as well. With a limit of 0.05 and a period of 0.02, instant reads
    // fall at about 0.02, 0.04 and 0.05; the last wait is shortened to what remains. A failed read
    // ends the polling at once.
    do {
        Common::WinTimeout pass;
        Common::Wait(std::min(pollPeriod, remaining));
        uint8_t value = 0;
        const int32_t result = ReadRegister(address, &value, 1, readTimeoutMs);
        if (result != kTavrelSuccess) return result;
        if ((value & mask) == 0) return kTavrelSuccess;
        remaining -= pass.Elapsed();
    } while (remaining > 0);
    return kTavrelWaitTimeout;
}

uint16_t TplxI2CSensorDevice::SlaveAddress() const {
    // Looked up for each transfer, so it follows the board's current protocol. The cast gives null
    // for a missing protocol or another kind, and the address is then 0.
    const auto* i2c = dynamic_cast<const Shared::I2CProtocol*>(board_->GetProtocol());
    return i2c != nullptr ? i2c->address : 0;
}

std::unique_ptr<TplxSensorDevice> MakeSensorDevice(TplxHbx* board, const IProtocol* protocol) {
    if (IsI2CProtocol(protocol)) return std::make_unique<TplxI2CSensorDevice>(board);
    if (IsSPIProtocol(protocol)) return std::make_unique<TplxSPISensorDevice>(board);
    if (IsHIDUSBProtocol(protocol)) return std::make_unique<TplxHIDUSBSensorDevice>(board);
    if (IsHIDI2CProtocol(protocol)) return std::make_unique<TplxHIDI2CSensorDevice>(board);
    return std::make_unique<TplxNativeSensorDevice>(board);
}

}  // namespace Tplx
