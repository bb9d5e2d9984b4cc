/*
 * Implements the parts of the reply objects that need more than an accessor: class matching, child
 * ownership, and turning identify and debug attribute texts into numbers. The constructors do
 * their conversion once, so the getters later return stored values. Absent attributes and unlisted
 * names leave zeros instead of raising an error.
 */
#include "tplxapi/reply/response.h"

#include <cstring>

#include "tplxapi/reply/values.h"

bool MResponseTamarind::IsClass(const char* name) const {
    return name != nullptr && std::strcmp(name, ClassName()) == 0;
}

void CResponseContainerElement::AddChild(std::unique_ptr<MResponseTamarind> child) {
    // A null child is dropped, so a nullptr from GetChild can only mean an index past the end.
    if (!child) return;
    // A register reply holds a few steps: one allocation for them, not one per doubling.
    if (children_.empty()) children_.reserve(4);
    children_.push_back(std::move(child));
}

MResponseTamarind* CResponseContainerElement::GetChild(uint32_t index) const {
    return index < children_.size() ? children_[index].get() : nullptr;
}

CRespIdentify::CRespIdentify(const TIdentifyAttributes& attributes) : MResponseTamarind(kTamarindIdentify) {
    // The bridge sends one 32-bit id over the type word and the reserved word;
    // the record keeps it in the little-endian layout of the bridge driver.
    uint32_t id = 0;
    if (ParseReplyHex(attributes.id, id)) {
        // Shifting fixes the byte order whatever the host: id 0x12345678 is stored as 78 56 34 12,
        // so the first 16-bit word gets the low half, 0x5678.
        const uint8_t bytes[4] = {static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8),
                                  static_cast<uint8_t>(id >> 16), static_cast<uint8_t>(id >> 24)};
        std::memcpy(&identify_, bytes, sizeof(bytes));
    }
    if (attributes.version != nullptr) {
        version_ = attributes.version;
        uint32_t* const parts[] = {&identify_.firmwareMajor, &identify_.firmwareMinor,
                                   &identify_.firmwareBuild};
        ParseReplyDotted(attributes.version, parts, 3);
    }
    if (attributes.tplx != nullptr) {
        uint32_t* const parts[] = {&identify_.protocolMajor, &identify_.protocolMinor};
        ParseReplyDotted(attributes.tplx, parts, 2);
    }
    if (attributes.info != nullptr)
        CopyReplyFixedText(attributes.info, identify_.info, sizeof(identify_.info));
    ParseReplyDecimal(attributes.boardRevision, identify_.boardRevision);
    ParseReplyDecimal(attributes.serialNumber, identify_.serialNumber);
}

uint32_t DebugHaltReasonValue(const char* haltReason) {
    if (haltReason == nullptr) return 0;
    // "breakInstructon" is the bridge's spelling on the wire.
    static constexpr const char* kReasons[] = {"debugStop",      "stepMode",         "breakInstructon",
                                               "breakOnReset",   "combinedBreakTwo", "combinedBreakOne",
                                               "combinedBreakPC"};
    for (uint32_t i = 0; i < sizeof(kReasons) / sizeof(kReasons[0]); ++i) {
        // The value is the table position plus one, keeping 0 for "not listed": "breakInstructon"
        // at index 2 gives 3. Reordering the table changes the reported values.
        if (std::strcmp(haltReason, kReasons[i]) == 0) return i + 1;
    }
    return 0;
}

namespace {

uint32_t DebugStateValue(const std::string& event) {
    if (event == "running") return kDebugStateRunning;
    if (event == "halted") return kDebugStateHalted;
    if (event == "disconnected") return kDebugStateDisconnected;
    return kDebugStateOther;
}

}  // namespace

// The state is computed from event_, not from the moved-from parameter. This relies on event_
// being declared before state_ in the class.
CRespDebugEvent::CRespDebugEvent(std::string event, const char* haltReason)
    : MResponseTamarind(kTamarindDebug), event_(std::move(event)), state_(DebugStateValue(event_)) {
    // In other states a supplied reason is ignored and haltReason_ stays 0.
    if (state_ == kDebugStateHalted) haltReason_ = DebugHaltReasonValue(haltReason);
}
