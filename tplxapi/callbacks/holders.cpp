/*
 * Turns dispatcher operations into calls of the function a caller registered, adapting the bytes
 * to the shape that function takes. MEP data goes through CopyMepPacket into a packet on the stack
 * and quad data through ForEachQuadFrame into a temporary frame, so a receiver must copy what it
 * keeps. A holder without a function drops the event.
 */
#include "tplxapi/callbacks/holders.h"

#include <cstring>

#include "tplxapi/reply/response.h"

namespace {
constexpr const char* kMepTooLongText =
    "Not the correct response: Data returned bigger than size of a mep packet";
}  // namespace

// Zeroes the packet first, so 3 bytes give those 3 and five zeros; of 10 bytes the first 8 are
// copied and the result is false.
bool CopyMepPacket(const uint8_t* data, size_t count, TMepPacket& packet) {
    packet = TMepPacket{};
    size_t copied = count < sizeof(packet.bytes) ? count : sizeof(packet.bytes);
    if (copied > 0 && data) std::memcpy(packet.bytes, data, copied);
    return count <= sizeof(packet.bytes);
}

void I2CReg_RegisterSt::OnInterrupt() {
    if (fn_) fn_(context_);
}

void CDeclI2CReg_RegisterSt::OnPacket(uint32_t, const uint8_t*, EError, const char*) {
    if (fn_) fn_(context_);
}

void LagacyMepRx_RegisterSt::OnPacket(uint32_t count, const uint8_t* data, EError code, const char* text) {
    // A failing code wins over any data that came with it. Null text becomes empty, since a
    // std::string cannot be built from null.
    if (code != ESuccess) {
        OnError(code, text ? text : "");
        return;
    }
    if (count > sizeof(TMepPacket::bytes)) {
        OnError(EErrorResponsePacket, kMepTooLongText);
        return;
    }
    TMepPacket packet;
    CopyMepPacket(data, count, packet);
    if (fn_) fn_(context_, &packet);
}

void LagacyMepRx_RegisterSt::OnData(EError code, const std::string& text, const std::vector<uint8_t>& data) {
    OnPacket(static_cast<uint32_t>(data.size()), data.data(), code, text.c_str());
}

void LagacyMepRx_RegisterSt::OnError(EError code, const std::string& text) {
    if (errorFn_) errorFn_(context_, code, text);
}

void MepRx_RegisterSt::OnPacket(uint32_t count, const uint8_t* data, EError code, const char* text) {
    // Always a full 8-byte packet: a shorter reply must not let the receiver
    // read past the bytes that came.
    TMepPacket packet;
    CopyMepPacket(data, count, packet);
    OnMepPacket(&packet, code, text);
}

void MepRx_RegisterSt::OnData(EError code, const std::string& text, const std::vector<uint8_t>& data) {
    TMepPacket packet;
    // Too many bytes replace even an earlier error code, while the text passes unchanged and the
    // first 8 bytes are still delivered.
    if (!CopyMepPacket(data.data(), data.size(), packet)) code = EErrorResponsePacket;
    OnMepPacket(&packet, code, text.c_str());
}

void MepRx_RegisterSt::OnMepPacket(TMepPacket* packet, EError code, const char* text) {
    if (fn_) fn_(context_, packet, code, text);
}

void CDeclMep_RegisterSt::OnError(EError code, const std::string& text) {
    if (fn_) fn_(context_, nullptr, code, text.c_str());
}

void QuadRx_RegisterSt::OnData(EError, const std::string&, const std::vector<uint8_t>& data) {
    // 100 bytes arrive as two calls, with counts 64 and 36; empty data makes no call, and the code
    // is not looked at.
    ForEachQuadFrame(data.data(), data.size(), [this](TQuadData& frame) { OnQuadFrame(&frame); });
}

void QuadRx_RegisterSt::OnQuadFrame(TQuadData* frame) {
    if (fn_) fn_(context_, frame);
}

void PacketRx_RegisterSt::OnPacket(uint32_t count, const uint8_t* data, EError code, const char* text) {
    if (fn_) fn_(context_, count, data, code, text);
}

void CTplxCallbackAutoResponseDispatcher::OnAutoResponse(std::unique_ptr<MResponseTamarind> reply) {
    if (fn_) fn_(context_, std::move(reply));
}

void Line_RegisterSt::OnLine(const char* line, bool level) {
    if (fn_) fn_(context_, line, level, ESuccess, nullptr);
}

void Line_RegisterSt::OnError(EError code, const std::string& text) {
    if (fn_) fn_(context_, nullptr, false, code, text.c_str());
}
