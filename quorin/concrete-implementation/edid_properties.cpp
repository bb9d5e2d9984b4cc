/*
 * Answers three monitor identifiers from one process-wide monitor list. Each Read gets its block
 * through FirstBlock, then sets value, valueText and retrieved from it. Without a block only
 * valueText changes, so value and retrieved keep what they held before.
 */
#include "quorin/concrete-implementation/edid_properties.h"

#include "quorin/concrete-implementation/edidreader.h"
#include "quorin/property/value_text.h"
#include "quorin/results.h"

namespace quorin {

namespace {

// The first monitor's block, reading the monitors again while none was found.
// Null when there is none; valueText then says why.
const EdidBlock* FirstBlock(Property& property) {
    EdidMonitorList& monitors = EdidMonitorList::Instance();
    // ReadAll appends to the list, so it must not run again once a block is held, or the same
    // monitors would be stored twice.
    if (!monitors.found) monitors.found = monitors.ReadAll();
    if (monitors.blocks.empty()) {
        // After several failures this is the last one's message; it is empty when no monitor was
        // connected and nothing failed.
        property.valueText = monitors.lastError.empty() ? "EDID is not available" : monitors.lastError;
        return nullptr;
    }
    return &monitors.blocks.front();
}

}  // namespace

Result EdidManufacturerID::Read(commonlib::Device*, const RmiFunctionMap*) {
    const EdidBlock* block = FirstBlock(*this);
    if (!block) return results::kPropertyNotRetrieved;
    value = EdidBlock::ManufacturerCode(*block);
    valueText = EdidBlock::ManufacturerText(*block);
    retrieved = true;
    return commonlib::results::kSuccess;
}

Result EdidProductCode::Read(commonlib::Device*, const RmiFunctionMap*) {
    const EdidBlock* block = FirstBlock(*this);
    if (!block) return results::kPropertyNotRetrieved;
    value = EdidBlock::ProductCode(*block);
    valueText = std::to_string(value);
    retrieved = true;
    return commonlib::results::kSuccess;
}

Result EdidSerialNumber::Read(commonlib::Device*, const RmiFunctionMap*) {
    const EdidBlock* block = FirstBlock(*this);
    if (!block) return results::kPropertyNotRetrieved;
    value = EdidBlock::SerialNumber(*block);
    valueText = DecimalAndHex(value, 8);
    retrieved = true;
    return commonlib::results::kSuccess;
}

}  // namespace quorin
