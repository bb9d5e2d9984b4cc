// The base-image writer: a base image with another source's guest code.
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <vector>

#include "platform/files/whole_file.h"
#include "rovindel/image/checksum.h"
#include "rovindel/image/container/layout.h"
#include "rovindel/image/listing/conversion.h"
#include "rovindel/image/listing/hex_listing.h"
#include "rovindel/image/listing/img10.h"
#include "rovindel/rovindel.h"

namespace rovindel {

namespace {

// A base image needs at least this many top-level entries.
constexpr uint32_t kBaseTopLevelEntries = 5;

uint32_t Fail(ErrorContext* context, const char* format, ...) __attribute__((format(printf, 2, 3)));
uint32_t Fail(ErrorContext* context, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    RecordErrorV(context, ROVINDEL_ERR_OPEN_FILE, 1, format, arguments);
    va_end(arguments);
    return ROVINDEL_ERR_OPEN_FILE;
}

bool IsContainerImage(const std::vector<uint8_t>& bytes) {
    return bytes.size() >= kContainerHeaderSize && bytes[7] == kContainerImageVersion &&
           ImageChecksumMatches(bytes.data(), bytes.size());
}

const char* ReadFailure(int result) {
    switch (result) {
        case 5:
            return "in old image file format. Please use image file v10+ as an input image file";
        case 4:
            return "unknown image file format";
        default:
            return "unknown erorr when reading image file";
    }
}

}  // namespace

uint32_t ConvertHexFileToBaseImage(ErrorContext* context, const char* guestSource, const char* baseImagePath,
                                   const char* outputPath) {
    if (guestSource == nullptr || baseImagePath == nullptr || outputPath == nullptr) {
        RecordError(context, ROVINDEL_ERR_INVALID_PARAMETER, 1, nullptr);
        return ROVINDEL_ERR_INVALID_PARAMETER;
    }

    // The guest source: a hex listing, or a container image. A valid container
    // image is taken as one at once: its binary bytes could otherwise pass for
    // a listing with no guest code, depending on its checksum bytes.
    KivraHex listing;
    KivraImg10 guestImage;
    bool fromImage = false;
    if (listing.Open(guestSource) != 0) return Fail(context, "Unable to open file %s\n", guestSource);
    if (listing.Read() != 0) return Fail(context, "Unable to read guest file %s\n", guestSource);
    listing.Close();
    if (guestImage.Open(guestSource) != 0) return Fail(context, "Unable to open file %s\n", guestSource);
    if (IsContainerImage(guestImage.Bytes())) {
        fromImage = true;
    } else if (listing.Parse() != 0) {
        if (guestImage.Read() != 0) return Fail(context, "Unable to read guest file %s\n", guestSource);
        fromImage = true;
    }

    KivraImg10 base;
    if (base.Open(baseImagePath) != 0) return Fail(context, "Unable to open file %s\n", baseImagePath);
    if (const int result = base.Read(); result != 0) {
        return Fail(context, " %s is %s.\n", baseImagePath, ReadFailure(result));
    }

    const int replaced =
        fromImage ? base.ReplaceGuestCode([&guestImage](uint32_t capacity, std::vector<uint8_t>* field) {
            return guestImage.GetField(19, field, capacity);
        })
                  : listing.ReplaceGuestCode(&base);
    if (replaced != 0) {
        RecordError(context, ROVINDEL_ERR_OPEN_FILE, 1, "Cannot convert guest code in %s to %s.\n%s",
                    guestSource, baseImagePath,
                    replaced == 7 ? "Size of guest content does not match!\n" : "");
        return ROVINDEL_ERR_OPEN_FILE;
    }

    if (base.TopLevelEntryCount() < kBaseTopLevelEntries || !base.HasGuestCode() ||
        base.GuestContentLength() == 0) {
        return Fail(context, "%s is not a valid base image file\n", baseImagePath);
    }
    // Only into a regular file: never through a link at the name, never into a FIFO or a device.
    platform::OutputFileError error;
    const std::vector<uint8_t>& bytes = base.Bytes();
    switch (platform::WriteWholeOutputFile(outputPath, bytes.data(), bytes.size(), error)) {
        case platform::WholeFileWrite::kWritten:
            break;
        case platform::WholeFileWrite::kNotOpened:
            if (error.refused) return Fail(context, "Unable to create file %s: it %s\n", outputPath, error.reason.c_str());
            return Fail(context, "Unable to create file %s\n", outputPath);
        case platform::WholeFileWrite::kNotWritten:
            // A file cut short by a full disk is no image: none reaches the name.
            return Fail(context, "Unable to write file %s\n", outputPath);
    }
    return 0;
}

}  // namespace rovindel
