#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "rovindel/engine/communication_details.h"
#include "rovindel/engine/routines.h"
#include "rovindel/errors/error_context.h"
#include "rovindel/image/checksum.h"
#include "rovindel/image/flat_reader.h"
#include "rovindel/image/protocol_descriptor.h"
#include "rovindel/image/reader.h"

namespace {

volatile uint32_t sink;

// Reads every byte an area hands out, so a pointer past the buffer is caught.
void Touch(const uint8_t* data, uint32_t size) {
    uint32_t sum = 0;
    for (uint32_t i = 0; data && i < size; ++i) sum += data[i];
    sink = sink + sum;
}

void ReadEverything(const rovindel::OrvaneImageFileBase& reader) {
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    // An exact-size copy: one byte past it is outside the allocation.
    std::vector<uint8_t> bytes(input, input + size);

    if (auto reader = rovindel::CreateImageReader(bytes.data(), bytes.size())) ReadEverything(*reader);

    // The checksum keeps most inputs out; read them with a matching one as well,
    // and without the gate at all.
    if (bytes.size() >= 4) {
        const uint32_t checksum = rovindel::ImageChecksum(bytes.data(), bytes.size());
        for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(checksum >> (8 * i));
        if (auto reader = rovindel::CreateImageReader(bytes.data(), bytes.size())) ReadEverything(*reader);
    }
    rovindel::OrvaneImageFileCrevel direct(bytes.data(), bytes.size());
    ReadEverything(direct);

    rovindel::ErrorContext errors;
    rovindel::CommunicationDetails details;
    rovindel::InitCommunicationDetails(&details);
    rovindel::ParseProtocolDescriptor(bytes.data(), static_cast<uint32_t>(bytes.size()), &details, &errors);
    return 0;
}
