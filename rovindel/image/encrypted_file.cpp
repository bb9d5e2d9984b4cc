/*
 * Loads one firmware image, from a local path or a download by build number, and exposes its
 * versions, ids, areas and link settings. LoadImage drives it: clear the old state, fetch the
 * bytes into image_, open reader_ over them, then pull the fields out through the reader. Name,
 * source type and error context are set beforehand. The areas are raw pointers into what the
 * reader covers, so image_, reader_ and areas_ are cleared or copied together, and copies share
 * the underlying memory.
 */
#include "rovindel/image/encrypted_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>

#include "platform/files/input_file.h"
#include "platform/files/whole_file.h"
#include "rovindel/image/download.h"
#include "rovindel/image/listing/conversion.h"
#include "rovindel/image/locale_kind.h"
#include "rovindel/image/protocol_descriptor.h"
#include "rovindel/rovindel.h"

namespace rovindel {

namespace {

// In the order of ImageAreaIndex, because GetArea uses the area's index to pick the name.
const char* const kAreaNames[kImageAreaCount] = {"UI Firmware", "UI config", "Lockdown", "Guest Code", ""};

// ImageBytes returns a reference, so with nothing loaded it needs an empty vector that outlives
// the call.
const std::vector<uint8_t>& NoBytes() {
    static const std::vector<uint8_t> empty;
    return empty;
}

// The reader and the bytes it reads travel together, so no holder of the
// reader can outlive the bytes.
struct OpenedImage {
    std::shared_ptr<const std::vector<uint8_t>> bytes;
    // Declared after the bytes, so it is destroyed before them: members go in reverse order.
    std::unique_ptr<OrvaneImageFileBase> reader;
};

}  // namespace

// Both records exist from construction on, so LoadImage can pass them to the descriptor parser
// without a null check. The allocator is virtual, but during construction the call reaches this
// class's own version.
COrvaneEncryptedImageFile::COrvaneEncryptedImageFile() : localeKind(GetSystemLocaleKind()) {
    AllocCommunicationDetails(&uiCommunication);
    AllocCommunicationDetails(&bootloaderCommunication);
}

// Allocates no records of its own: CopyFrom takes over the other object's, along with its locale.
COrvaneEncryptedImageFile::COrvaneEncryptedImageFile(const COrvaneEncryptedImageFile& other) { CopyFrom(other); }

COrvaneEncryptedImageFile& COrvaneEncryptedImageFile::operator=(const COrvaneEncryptedImageFile& other) {
    if (this != &other) CopyFrom(other);
    return *this;
}

COrvaneEncryptedImageFile::~COrvaneEncryptedImageFile() = default;

// The slot keeps ownership; the returned pointer is only a view of it. A record already in the
// slot keeps its other fields, and just the three engine fields are zeroed.
CommunicationDetails* COrvaneEncryptedImageFile::AllocCommunicationDetails(std::shared_ptr<CommunicationDetails>* slot) {
    if (slot == nullptr) return nullptr;
    if (!*slot) {
        *slot = std::make_shared<CommunicationDetails>();
        InitCommunicationDetails(slot->get());
    }
    (*slot)->target = 0;
    (*slot)->reserved = 0;
    (*slot)->busSelect = 0;
    return slot->get();
}

int COrvaneEncryptedImageFile::ProcessData(int, const uint8_t*, int) { return 0; }

void COrvaneEncryptedImageFile::CopyFrom(const COrvaneEncryptedImageFile& other) {
    generalInformationHeader = other.generalInformationHeader;
    toolFirmwareId = other.toolFirmwareId;
    buildId = other.buildId;
    imageVersion = other.imageVersion;
    bootloaderMajorVersion = other.bootloaderMajorVersion;
    uiCommunication = other.uiCommunication;
    bootloaderCommunication = other.bootloaderCommunication;
    localeKind = other.localeKind;
    downloadTimeoutMs = other.downloadTimeoutMs;
    // A plain pointer, not owned: after a copy both objects report into the same context, which
    // must outlive them.
    errorContext_ = other.errorContext_;
    name_ = other.name_;
    sourceType_ = other.sourceType_;
    image_ = other.image_;
    reader_ = other.reader_;
    // These raw pointers stay good in the copy because the shared reader, copied just before,
    // keeps its bytes alive too.
    areas_ = other.areas_;
}

const std::vector<uint8_t>& COrvaneEncryptedImageFile::ImageBytes() const { return image_ ? *image_ : NoBytes(); }

// A use count above 1 means a copy still holds the record. Resetting it in place would wipe the
// settings that copy decoded, so this object moves to a new one: after one copy the count is 2,
// and a reload here leaves the copy as sole owner. An unshared record is reused.
void COrvaneEncryptedImageFile::FreshRecordsIfShared() {
    for (auto* record : {&uiCommunication, &bootloaderCommunication}) {
        if (!*record || record->use_count() > 1) {
            *record = std::make_shared<CommunicationDetails>();
        }
        InitCommunicationDetails(record->get());
    }
}

// Returns the image state to what it was before a load. The name, source type, locale and timeout
// stay, since the next load uses them.
void COrvaneEncryptedImageFile::ClearLoaded() {
    // This drops one reference only; the opened reader holds another, so the bytes last until that
    // goes too.
    image_.reset();
    reader_.reset();
    areas_ = {};
    generalInformationHeader = {};
    toolFirmwareId = {};
    buildId = 0;
    imageVersion = 255;
    bootloaderMajorVersion = 0;
    FreshRecordsIfShared();
}

uint32_t COrvaneEncryptedImageFile::LoadImage() {
    // Done before the source type is looked at, so even a load refused for an unknown type no
    // longer shows the previous image.
    ClearLoaded();
    uint32_t result = 0;
    if (sourceType_ == ROVINDEL_SOURCE_FILE) result = ReadImageFile();
    else if (sourceType_ == ROVINDEL_SOURCE_DOWNLOAD) result = DownloadByBuildId();
    else return ROVINDEL_ERR_GENERIC;
    if (result == 0) result = OpenImageReader();
    if (result != 0) {
        // Needed a second time: when the bytes were read but could not be opened as an image,
        // image_ is already set.
        ClearLoaded();
        return result;
    }

    const uint8_t* version = nullptr;
    reader_->GetImageVersion(&version);
    // A reader without a version gives 0, which stays distinct from the 255 of an object with
    // nothing loaded.
    imageVersion = version ? *version : 0;

    const uint8_t* data = nullptr;
    uint32_t size = 0;
    if (reader_->GetGeneralInformationHeader(&data, &size) == 0 && data && size != 0) {
        // Copies at most 4 bytes; a shorter header leaves the zeros from ClearLoaded behind it.
        std::memcpy(generalInformationHeader.data(), data, std::min<size_t>(size, generalInformationHeader.size()));
    }
    const uint32_t* build = nullptr;
    if (reader_->GetBuildId(&build) == 0 && build) buildId = *build;
    if (reader_->GetProductId(&data, &size) == 0 && data && size != 0) {
        // One byte less than the array, so the last stays zero and the id can be read as a C
        // string: an id of 20 bytes would be cut to its first 16.
        std::memcpy(toolFirmwareId.data(), data, std::min<size_t>(size, toolFirmwareId.size() - 1));
    }

    // No bytes are copied: the getters write pointer and size straight into the table, and a null
    // pointer is how GetArea later recognises a missing area.
    reader_->GetUIFirmware(&areas_[kImageAreaUiFirmware].data, &areas_[kImageAreaUiFirmware].size);
    reader_->GetUIConfig(&areas_[kImageAreaUiConfig].data, &areas_[kImageAreaUiConfig].size);
    // Images for bootloaders 7 and later (listings converted here among them)
    // hold the UI firmware and configuration as core code and core
    // configuration: without these the engine would find no UI areas in them.
    if (areas_[kImageAreaUiFirmware].data == nullptr) {
        reader_->GetContent18(&areas_[kImageAreaUiFirmware].data, &areas_[kImageAreaUiFirmware].size);
    }
    // The pointer decides, not the size. A flat image with a configuration of 0 bytes gives a
    // non-null pointer with size 0, so it counts as present and is not looked up again.
    if (areas_[kImageAreaUiConfig].data == nullptr) {
        reader_->GetContent19(&areas_[kImageAreaUiConfig].data, &areas_[kImageAreaUiConfig].size);
    }
    reader_->GetLockdownData(&areas_[kImageAreaLockdown].data, &areas_[kImageAreaLockdown].size);
    reader_->GetGuestCode(&areas_[kImageAreaGuestCode].data, &areas_[kImageAreaGuestCode].size);
    reader_->GetContent20(&areas_[kImageAreaDisplayConfig].data, &areas_[kImageAreaDisplayConfig].size);

    const uint8_t* bootloaderVersion = nullptr;
    if (reader_->GetBootloaderVersion(&bootloaderVersion) == 0 && bootloaderVersion) {
        bootloaderMajorVersion = bootloaderVersion[0];
    }

    const uint8_t* bootloaderDescriptor = nullptr;
    uint32_t bootloaderSize = 0;
    const uint8_t* uiDescriptor = nullptr;
    uint32_t uiSize = 0;
    // Both are fetched before either is parsed, so when one is missing neither record is filled
    // and both stay as initialised.
    reader_->GetBootloaderProtocolDescriptor(&bootloaderDescriptor, &bootloaderSize);
    reader_->GetUIProtocolDescriptor(&uiDescriptor, &uiSize);
    // An image without descriptors still loads: the engine keeps its own link settings.
    if (!bootloaderDescriptor || !uiDescriptor) return ROVINDEL_ERR_NO_PROTOCOL_DESCRIPTORS;
    // The bootloader descriptor goes first; if it does not parse, the UI one is not tried, and the
    // code returned tells which of the two failed.
    if (ParseProtocolDescriptor(bootloaderDescriptor, bootloaderSize, bootloaderCommunication.get(), errorContext_) != 0) {
        RecordError(errorContext_, ROVINDEL_ERR_V3_BL_PROTOCOL, 1, nullptr);
        return ROVINDEL_ERR_V3_BL_PROTOCOL;
    }
    if (ParseProtocolDescriptor(uiDescriptor, uiSize, uiCommunication.get(), errorContext_) != 0) {
        RecordError(errorContext_, ROVINDEL_ERR_V3_UI_PROTOCOL, 1, nullptr);
        return ROVINDEL_ERR_V3_UI_PROTOCOL;
    }
    return 0;
}

uint32_t COrvaneEncryptedImageFile::ReadImageFile() {
    // A regular file within the cap, checked before it is read: the file may
    // also be a listing of the largest image, so the listing's cap holds.
    std::string reason;
    std::optional<std::vector<uint8_t>> bytes = platform::ReadInputFileBytes(name_, LocalListingCap(), reason);
    if (!bytes) {
        // A search limited to position 0, that is, a prefix test. It relies on the wording of the
        // reason: only a size refusal is passed on to the user, and other reasons give the plain
        // message.
        if (reason.rfind("is larger than ", 0) == 0) {
            RecordError(errorContext_, ROVINDEL_ERR_OPEN_FILE, 1, "Unable to open file %s: it %s\n", name_.c_str(),
                        reason.c_str());
        } else {
            RecordError(errorContext_, ROVINDEL_ERR_OPEN_FILE, 1, "Unable to open file %s\n", name_.c_str());
        }
        return ROVINDEL_ERR_OPEN_FILE;
    }
    image_ = std::make_shared<const std::vector<uint8_t>>(std::move(*bytes));
    return 0;
}

uint32_t COrvaneEncryptedImageFile::DownloadByBuildId() {
    // Parsed before the settings are read, so a name that is no build number never starts a
    // download.
    const auto buildNumber = ParseBuildNumber(name_);
    if (!buildNumber) {
        RecordError(errorContext_, ROVINDEL_ERR_INVALID_PARAMETER, 1, "Invalid moraine ID : %s\n", name_.c_str());
        return ROVINDEL_ERR_INVALID_PARAMETER;
    }
    DownloadSettings settings = ReadDownloadSettings();
    // A timeout set on this object wins over the registry; 0 leaves the registry value.
    if (downloadTimeoutMs != 0) settings.downloadTimeoutMs = downloadTimeoutMs;
    DownloadResult download = DownloadImage(settings, *buildNumber);
    // A body that arrived whole but is no image is a file that does not parse.
    if (download.notImage) {
        RecordError(errorContext_, ROVINDEL_ERR_OPEN_FILE, 1, "Unable to parse file %s\n", name_.c_str());
        return ROVINDEL_ERR_OPEN_FILE;
    }
    // Kept before the failure test, so a notice that comes with a failed download is not lost.
    downloadNotice = download.notice;
    if (!download.failure.empty()) {
        // The text goes in as an argument, not as the format, so a percent sign in it is printed
        // as it is.
        RecordError(errorContext_, ROVINDEL_ERR_DOWNLOAD, 1, "%s", download.failure.c_str());
        return ROVINDEL_ERR_DOWNLOAD;
    }
    image_ = std::make_shared<const std::vector<uint8_t>>(std::move(download.bytes));
    return 0;
}

uint32_t COrvaneEncryptedImageFile::OpenImageReader() {
    auto open = [this]() -> bool {
        auto opened = std::make_shared<OpenedImage>();
        // A reference of its own, so replacing image_ later cannot free bytes this reader still
        // uses.
        opened->bytes = image_;
        opened->reader = CreateImageReader(image_->data(), image_->size());
        if (!opened->reader) return false;
        OrvaneImageFileBase* reader = opened->reader.get();
        // Shares ownership of the whole OpenedImage while pointing at the reader inside it. The
        // raw pointer is taken beforehand because the move empties `opened`.
        reader_ = std::shared_ptr<OrvaneImageFileBase>(std::move(opened), reader);
        return true;
    };
    // Larger than any image: not one, though it may be a listing.
    if (image_->size() <= LocalImageCap() && open()) return 0;
    // Not an image: a file on disk may be a hex listing. A download never is:
    // its name is a build number, not a file to read.
    if (sourceType_ == ROVINDEL_SOURCE_FILE) {
        // Works from the file's name, not from the bytes already in image_; an empty result means
        // no conversion.
        std::vector<uint8_t> converted = ConvertListingToImage(name_);
        if (!converted.empty()) {
            // From here ImageBytes gives the converted image, not the text of the listing.
            image_ = std::make_shared<const std::vector<uint8_t>>(std::move(converted));
            if (open()) return 0;
        }
    }
    RecordError(errorContext_, ROVINDEL_ERR_OPEN_FILE, 1, "Unable to parse file %s\n", name_.c_str());
    return ROVINDEL_ERR_OPEN_FILE;
}

ImageArea COrvaneEncryptedImageFile::GetArea(int index) {
    // Both ends are checked before the index reaches either table: -1 and 5 come back as an empty
    // area.
    if (index < 0 || index >= kImageAreaCount) {
        RecordError(errorContext_, ROVINDEL_ERR_INVALID_PARAMETER, 1, nullptr);
        return {};
    }
    if (areas_[index].data == nullptr) {
        RecordError(errorContext_, ROVINDEL_ERR_GET_VALUE, 1, "Unable to get %s block data from image file\n",
                    kAreaNames[index]);
    }
    return areas_[index];
}

bool COrvaneEncryptedImageFile::WriteToFile(const uint8_t* bytes, uint32_t count) {
    // Null is accepted when there is nothing to write, and refused with a count above 0.
    if (bytes == nullptr && count != 0) {
        RecordError(errorContext_, ROVINDEL_ERR_INVALID_PARAMETER, 1, nullptr);
        return false;
    }
    // Only into a regular file: never through a link at the name, never into a FIFO or a device.
    platform::OutputFileError error;
    switch (platform::WriteWholeOutputFile(name_, bytes, count, error)) {
        case platform::WholeFileWrite::kWritten:
            return true;
        case platform::WholeFileWrite::kNotOpened:
            // The name and the reason: what stands there, or the system's word (a read-only folder).
            RecordError(errorContext_, ROVINDEL_ERR_OPEN_FILE, 1, "Unable to open file %s: %s%s\n", name_.c_str(),
                        error.refused ? "it " : "", error.reason.c_str());
            return false;
        case platform::WholeFileWrite::kNotWritten:
            // A short write (a full disk, a file-size limit) is a failure, not a
            // file half written and reported as done.
            break;
    }
    // Reached only when the file was opened but not fully written; the other outcomes have
    // returned.
    RecordError(errorContext_, ROVINDEL_ERR_OPEN_FILE, 1, "Unable to write file %s: %s\n", name_.c_str(),
                error.reason.c_str());
    return false;
}

uint32_t COrvaneEncryptedImageFile::ConvertHexFileToBaseImage(const char* guestSource, const char* baseImagePath,
                                                              const char* outputPath) {
    // The qualifier is needed: inside the class the bare name finds this member, not the free
    // function.
    return rovindel::ConvertHexFileToBaseImage(errorContext_, guestSource, baseImagePath, outputPath);
}

}  // namespace rovindel
