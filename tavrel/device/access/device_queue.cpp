/*
 * Collects register reads and writes into one transaction and runs them together. CreatePacket
 * opens the transaction, AddWrite and AddRead append steps, Execute runs them and DeletePacket
 * releases everything. To add a step, a visitor is passed to the board's protocol; the Visit
 * method called back picks the wrapper call, fits the address to that protocol and leaves the
 * mapped outcome for Result.
 */
#include "tavrel/device/access/device_queue.h"

#include "tavrel/device/boards/tplx_hbx.h"
#include "tavrel/device/result.h"

namespace Tplx {

namespace {

constexpr uint16_t kNoBus = 0xFFFF;

int32_t Mapped(EError error) {
    return MapTplxResult(static_cast<int32_t>(error));
}

}  // namespace

// The caller owns the packet and must give it to DeletePacket, which also releases the
// transaction. Null means the wrapper gave no transaction, and nothing is allocated then.
DevicePacket* TplxDeviceQueue::CreatePacket() {
    ITplxRmiTransaction* transaction =
        wrapper_->Tplx_RmiTransactionNewEx(handle_, kTransactionFlags, 0, 0xFFFF, 0xFFFF, kTransactionTimeoutMs);
    if (transaction == nullptr) return nullptr;
    auto* packet = new DevicePacket;
    packet->transaction = transaction;
    return packet;
}

int32_t TplxDeviceQueue::DeletePacket(DevicePacket* packet) {
    if (packet == nullptr) return kTavrelSuccess;
    // The transaction goes first, since the packet holds the pointer to it.
    wrapper_->Tplx_RmiTransactionDelete(handle_, packet->transaction);
    delete packet;
    return kTavrelSuccess;
}

int32_t TplxDeviceQueue::AddWrite(DevicePacket* packet, uint16_t address, const uint8_t* data, uint32_t length) {
    const IProtocol* protocol = board_->GetProtocol();
    if (packet == nullptr || protocol == nullptr) return kTavrelGeneralFailure;
    // The packet's address and fresh mark change before the step is queued, so they change even if
    // the wrapper refuses it.
    packet->lastAddress = address;
    packet->fresh = false;
    TplxTransactionWrite visitor(wrapper_, packet->transaction, address, data, length);
    protocol->Accept(visitor);
    return visitor.Result();
}

int32_t TplxDeviceQueue::AddRead(DevicePacket* packet, uint16_t address, uint8_t* buffer, uint32_t length) {
    const IProtocol* protocol = board_->GetProtocol();
    if (packet == nullptr || protocol == nullptr) return kTavrelGeneralFailure;
    packet->lastAddress = address;
    packet->fresh = false;
    TplxTransactionRead visitor(wrapper_, packet->transaction, address, buffer, length);
    protocol->Accept(visitor);
    return visitor.Result();
}

int32_t TplxDeviceQueue::Execute(DevicePacket* packet) {
    if (packet == nullptr) return kTavrelGeneralFailure;
    // A module lost to another process takes nothing more from this run.
    if (board_ != nullptr && board_->ModuleRefused() != kTavrelSuccess) return board_->ModuleRefused();
    // The result is held back until the page tracker has been cleared, so a failed transaction
    // clears it too: some of its steps may already have run.
    const int32_t result = Mapped(wrapper_->Tplx_RmiTransactionExecute(packet->transaction));
    // The queued steps may have moved the device to any page (or none known):
    // the next paged access selects its page again.
    if (pageTracker_ != nullptr) pageTracker_->Forget();
    return result;
}

// Bit 15 tells writes from reads on SPI: it is cleared here and set in the read visitor. Address
// 0x0123 goes out as 0x0123 for a write and as 0x8123 for a read.
void TplxTransactionWrite::VisitSPI(const IProtocol&, const ISPIProtocol&) {
    result_ = Mapped(wrapper_->Tplx_RmiTransactionWrite2(transaction_, data_, length_,
                                                        address_ & 0x7FFF, kNoBus));
}

// Only the low byte of the address goes with the step: 0x0123 is sent as 0x23, so the page has to
// be selected separately.
void TplxTransactionWrite::VisitI2C(const Shared::I2CProtocol&) {
    result_ = Mapped(wrapper_->Tplx_RmiTransactionWrite(transaction_, data_, length_,
                                                       address_ & 0xFF, kNoBus));
}

// HID takes the whole 16-bit address unchanged, with no direction bit and no page cut off.
void TplxTransactionWrite::VisitHID(const IProtocol&) {
    result_ = Mapped(
        wrapper_->Tplx_RmiTransactionWrite2(transaction_, data_, length_, address_, kNoBus));
}

void TplxTransactionRead::VisitSPI(const IProtocol&, const ISPIProtocol&) {
    result_ = Mapped(wrapper_->Tplx_RmiTransactionRead2(transaction_, data_, length_, address_ | 0x8000, kNoBus));
}

void TplxTransactionRead::VisitI2C(const Shared::I2CProtocol&) {
    result_ = Mapped(wrapper_->Tplx_RmiTransactionRead(transaction_, data_, length_, address_ & 0xFF, kNoBus));
}

void TplxTransactionRead::VisitHID(const IProtocol&) {
    result_ = Mapped(wrapper_->Tplx_RmiTransactionRead2(transaction_, data_, length_, address_, kNoBus));
}

}  // namespace Tplx
