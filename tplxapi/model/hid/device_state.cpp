/*
 * Decodes the I2C HID descriptor by walking a table of field pointers in wire order and reading
 * one little-endian value for each.
 */
#include "tplxapi/model/hid/device_state.h"

namespace {

// Both bytes must lie within length: with length 25, the field at 24 needs 26 and gives 0.
uint16_t Field(const uint8_t* bytes, size_t length, size_t at) {
    if (!bytes || at + 2 > length) return 0;
    return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

}  // namespace

HidI2cDescriptor ParseHidI2cDescriptor(const uint8_t* bytes, size_t length) {
    HidI2cDescriptor d;
    uint16_t* fields[] = {&d.descLength,      &d.bcdVersion,     &d.reportDescLength, &d.reportDescRegister,
                          &d.inputRegister,   &d.maxInputLength, &d.outputRegister,   &d.maxOutputLength,
                          &d.commandRegister, &d.dataRegister,   &d.vendorId,         &d.productId,
                          &d.versionId};
    size_t at = 0;
    for (uint16_t* field : fields) {
        *field = Field(bytes, length, at);
        at += 2;
    }
    return d;
}
