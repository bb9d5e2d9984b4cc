#pragma once

#include <cstdint>

#include "rovindel/engine/communication_details.h"
#include "rovindel/errors/error_context.h"

namespace rovindel {

// A protocol descriptor is 16 bytes of an image: which bus the device speaks in
// one mode and how its attention line and pull-ups are wired.
inline constexpr uint32_t kProtocolDescriptorSize = 16;

// Every field 0 except the attention pin, 255 (unset).
void InitCommunicationDetails(CommunicationDetails* details);

// Copies the engine fields, protocol, attention and pull-ups, then what the
// protocol uses of the address and slave-select fields. The attention pin stays.
void CopyCommunicationDetails(CommunicationDetails* destination, const CommunicationDetails* source);

// Decodes one descriptor into `details` (fields the tag does not use are left
// as they are). 0 on success; 28 for an unknown tag or a short descriptor and
// 29 for an SPI mode above 3, both recorded in `context`.
uint32_t ParseProtocolDescriptor(const uint8_t* descriptor, uint32_t size, CommunicationDetails* details,
                                 ErrorContext* context);

// The two 16-bit ids of a HID-over-USB record, as the image's descriptor holds
// them in bytes 6-7 and 8-9 (each high byte first): the device's HID product id
// and its HID revision (version) id. The first lies in bits 15-0 of the address
// field, the second in bits 31-16.
uint16_t HidProductId(const CommunicationDetails& details);
uint16_t HidRevisionId(const CommunicationDetails& details);
int32_t PackHidIds(uint16_t productId, uint16_t revisionId);

}  // namespace rovindel
