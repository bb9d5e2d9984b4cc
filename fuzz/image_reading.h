#pragma once

// Reads everything an image reader hands out, as the image object and the
// engine would: every area byte, every page, every register entry, and the
// protocol descriptors decoded.

#include <cstddef>
#include <cstdint>

#include "rovindel/engine/communication_details.h"
#include "rovindel/image/protocol_descriptor.h"
#include "rovindel/image/reader.h"

namespace fuzzimage {

inline volatile uint32_t sink;

// Reads every byte an area hands out, so a pointer past the buffer is caught.
inline void Touch(const uint8_t* data, uint32_t size) {
    uint32_t sum = 0;
    for (uint32_t i = 0; data && i < size; ++i) sum += data[i];
    sink = sink + sum;
}

inline void ReadEverything(const rovindel::OrvaneImageFileBase& reader) {
    using Base = rovindel::OrvaneImageFileBase;
    for (auto getter : {&Base::GetUIFirmware, &Base::GetUIConfig, &Base::GetGuestCode,
                        &Base::GetBootloaderProtocolDescriptor, &Base::GetUIProtocolDescriptor, &Base::GetLockdownData,
                        &Base::GetBootloaderImage, &Base::GetBootloaderConfig, &Base::GetPermanentConfig,
                        &Base::GetContent14, &Base::GetContent15, &Base::GetContent16, &Base::GetContent17,
                        &Base::GetContent18, &Base::GetContent19, &Base::GetContent20, &Base::GetContent21,
                        &Base::GetRmiSelfDiscovery}) {
        const uint8_t* data = nullptr;
        uint32_t size = 0;
        (reader.*getter)(&data, &size);
        Touch(data, size);
    }
    for (uint32_t page = 0; page <= 256; ++page) {
        const uint8_t* data = nullptr;
        uint32_t size = 0;
        reader.GetRmiPageContent(page, &data, &size);
        Touch(data, size);
    }
    const uint32_t count = reader.GetPageRegisterListCount();
    uint16_t address = 0, valueIndex = 0;
    uint8_t value = 0;
    for (uint32_t i = 0; i <= count && i < 70000; ++i) reader.LookupPageRegister(i, &address, &valueIndex, &value);
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    reader.GetGeneralInformationHeader(&data, &size);
    Touch(data, size);
    reader.GetProductId(&data, &size);
    Touch(data, size);
    const uint32_t* build = nullptr;
    if (reader.GetBuildId(&build) == 0 && build) sink = sink + *build;
    const uint8_t* version = nullptr;
    reader.GetImageVersion(&version);
    Touch(version, 1);
    reader.GetBootloaderVersion(&version);
    Touch(version, 1);

    // Decode the descriptors the way a load does.
    rovindel::CommunicationDetails details;
    for (auto getter : {&Base::GetBootloaderProtocolDescriptor, &Base::GetUIProtocolDescriptor}) {
        (reader.*getter)(&data, &size);
        rovindel::InitCommunicationDetails(&details);
        if (data) rovindel::ParseProtocolDescriptor(data, size, &details, nullptr);
    }
}

}  // namespace fuzzimage
