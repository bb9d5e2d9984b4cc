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
#include "image_reading.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    // An exact-size copy: one byte past it is outside the allocation.
    std::vector<uint8_t> bytes(input, input + size);

    if (auto reader = rovindel::CreateImageReader(bytes.data(), bytes.size())) fuzzimage::ReadEverything(*reader);

    // The checksum keeps most inputs out; read them with a matching one as well,
    // and without the gate at all.
    if (bytes.size() >= 4) {
        const uint32_t checksum = rovindel::ImageChecksum(bytes.data(), bytes.size());
        for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(checksum >> (8 * i));
        if (auto reader = rovindel::CreateImageReader(bytes.data(), bytes.size())) fuzzimage::ReadEverything(*reader);
    }
    rovindel::OrvaneImageFileCrevel direct(bytes.data(), bytes.size());
    fuzzimage::ReadEverything(direct);

    rovindel::ErrorContext errors;
    rovindel::CommunicationDetails details;
    rovindel::InitCommunicationDetails(&details);
    rovindel::ParseProtocolDescriptor(bytes.data(), static_cast<uint32_t>(bytes.size()), &details, &errors);
    return 0;
}
