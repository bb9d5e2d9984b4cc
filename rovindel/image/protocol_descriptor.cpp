/*
 * Translates the 16-byte protocol descriptor of an image into CommunicationDetails, and copies
 * such records field by field. Parsing picks the protocol from the leading tag and fills the
 * fields that tag uses; most tags then share one decoder for the attention pin and pull-ups. For
 * HID over USB the address field carries two packed 16-bit ids, which the small helpers at the end
 * pack and split.
 */
#include "rovindel/image/protocol_descriptor.h"

#include <cstring>

#include "rovindel/rovindel.h"

namespace rovindel {

namespace {

// Compares only the tag's own characters, so the descriptor needs no terminator. The longest tag
// here has 13, within the 16 bytes the parser requires.
bool HasTag(const uint8_t* descriptor, const char* tag) {
    return std::memcmp(descriptor, tag, std::strlen(tag)) == 0;
}

// Attention wiring and pull-ups, shared by the bus tags.
void DecodeAttention(const uint8_t* descriptor, CommunicationDetails* details) {
    details->attentionPin = descriptor[4];
    if (descriptor[4] == 0xFF) {
        details->attention = 0;
        details->pullUps = 0;
        return;
    }
    // With byte 3 nonzero, byte 4 = 5 and byte 5 = 0x06, the result is pin 5, attention 2 and
    // pull-ups 1. A zero byte 3 turns the pull-ups off whatever byte 5 says.
    details->attention = (descriptor[5] & 0x02) ? 2 : 1;
    details->pullUps = (descriptor[3] != 0 && (descriptor[5] & 0x04)) ? 1 : 0;
}

}  // namespace

void InitCommunicationDetails(CommunicationDetails* details) {
    if (details == nullptr) return;
    *details = CommunicationDetails{0, 0, 0, 0, 0, 255, 0, 0, 0};
}

void CopyCommunicationDetails(CommunicationDetails* destination, const CommunicationDetails* source) {
    if (destination == nullptr || source == nullptr) return;
    destination->target = source->target;
    destination->reserved = source->reserved;
    destination->busSelect = source->busSelect;
    destination->protocol = source->protocol;
    destination->attention = source->attention;
    destination->pullUps = source->pullUps;
    switch (source->protocol) {
        case kProtocolI2c:
        case kProtocolSmbus:
        case kProtocolHidOverI2c:
            destination->address = source->address;
            break;
        case kProtocolSpi:
        case kProtocolUsb:
            destination->address = source->address;
            destination->slaveSelect = source->slaveSelect;
            break;
        // The HID ids are link data too: a copy without them would name no device.
        case kProtocolHidOverUsb:
            destination->address = source->address;
            break;
        // For the remaining protocols, such as PS/2, the destination keeps its own address and
        // slave select.
        default:
            break;
    }
}

uint32_t ParseProtocolDescriptor(const uint8_t* descriptor, uint32_t size, CommunicationDetails* details,
                                 ErrorContext* context) {
    if (descriptor == nullptr || size < kProtocolDescriptorSize || details == nullptr) {
        RecordError(context, ROVINDEL_ERR_UNRECOGNIZED_PROTOCOL_DESCRIPTOR, 1, nullptr);
        return ROVINDEL_ERR_UNRECOGNIZED_PROTOCOL_DESCRIPTOR;
    }
    // The long tag overlaps the attention bytes; they are read as they stand.
    if (HasTag(descriptor, "Program Q7741")) {
        details->protocol = kProtocolAsic;
    } else if (HasTag(descriptor, "I2C") || HasTag(descriptor, "I2U")) {
        details->protocol = kProtocolI2c;
        details->address = descriptor[10];
    } else if (HasTag(descriptor, "SPI") || HasTag(descriptor, "SI2")) {
        // "SI2" (the second SPI interface) is what listings of such devices
        // convert to; its fields are those of SPI.
        if (descriptor[10] > 3) {
            // Checked before any field is written, so a refused mode leaves `details` unchanged.
            RecordError(context, ROVINDEL_ERR_INVALID_SPI_MODE, 1, nullptr);
            return ROVINDEL_ERR_INVALID_SPI_MODE;
        }
        details->protocol = kProtocolSpi;
        details->address = descriptor[10];
        // The bit is inverted: byte 11 with 0x02 set selects 0, clear selects 1.
        details->slaveSelect = (descriptor[11] & 0x02) ? 0 : 1;
    } else if (HasTag(descriptor, "USB")) {
        details->protocol = kProtocolUsb;
        details->attention = 1;
        // USB and HID return here without DecodeAttention, so the attention pin and pull-ups keep
        // the values the caller had in them.
        return 0;
    } else if (HasTag(descriptor, "HID")) {
        details->protocol = kProtocolHidOverUsb;
        details->attention = 1;
        // Bytes 6 to 9 of 12 34 56 78 (hex) give product 0x1234 and revision 0x5678, packed as
        // 0x56781234.
        details->address = PackHidIds(static_cast<uint16_t>(descriptor[6] << 8 | descriptor[7]),
                                      static_cast<uint16_t>(descriptor[8] << 8 | descriptor[9]));
        return 0;
    } else if (HasTag(descriptor, "PS2")) {
        details->protocol = kProtocolPs2;
    } else if (HasTag(descriptor, "SB2") || HasTag(descriptor, "SMB")) {
        // "SMB" is what SMBus listings convert to, with the address in byte 10.
        details->protocol = kProtocolSmbus;
        details->address = descriptor[10];
    } else if (HasTag(descriptor, "SPB")) {
        details->protocol = kProtocolHidOverI2c;
        details->address = descriptor[10];
    } else {
        RecordError(context, ROVINDEL_ERR_UNRECOGNIZED_PROTOCOL_DESCRIPTOR, 1, nullptr);
        return ROVINDEL_ERR_UNRECOGNIZED_PROTOCOL_DESCRIPTOR;
    }
    DecodeAttention(descriptor, details);
    return 0;
}

uint16_t HidProductId(const CommunicationDetails& details) {
    return static_cast<uint16_t>(static_cast<uint32_t>(details.address) & 0xFFFF);
}

uint16_t HidRevisionId(const CommunicationDetails& details) {
    // The cast to unsigned comes first so that the shift brings in zeros when the packed value is
    // negative.
    return static_cast<uint16_t>(static_cast<uint32_t>(details.address) >> 16);
}

int32_t PackHidIds(uint16_t productId, uint16_t revisionId) {
    // A revision of 0x8000 or more makes the result negative; the bits are kept, and both getters
    // still return the original ids.
    return static_cast<int32_t>(uint32_t{productId} | (uint32_t{revisionId} << 16));
}

}  // namespace rovindel
