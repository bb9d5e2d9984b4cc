#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "rovindel/engine/communication_details.h"
#include "rovindel/errors/error_context.h"
#include "rovindel/image/reader.h"

namespace rovindel {

// One flashable area of a loaded image: a pointer into the image (or into what
// its reader parsed) and a size. Null and 0 when the image has none.
struct ImageArea {
    const uint8_t* data = nullptr;
    uint32_t size = 0;
};

enum ImageAreaIndex : int {
    kImageAreaUiFirmware = 0,
    kImageAreaUiConfig = 1,
    kImageAreaLockdown = 2,
    kImageAreaGuestCode = 3,
    kImageAreaDisplayConfig = 4,  // no name in messages
    kImageAreaCount = 5,
};

// The engine's view of one firmware image: it names the image (a path, or a
// build number to download), loads it, then reads the versions, ids, areas and
// the two link-settings records decoded from the image's protocol descriptors.
//
// The image bytes, the reader and both link-settings records are shared, never
// borrowed: a copy (CopyFrom, or the copy constructor) keeps what it was given
// alive however the source is reloaded or destroyed. A load that finds the
// records shared with a copy gives this object fresh ones.
class COrvaneEncryptedImageFile {
  public:
    COrvaneEncryptedImageFile();
    COrvaneEncryptedImageFile(const COrvaneEncryptedImageFile& other);
    COrvaneEncryptedImageFile& operator=(const COrvaneEncryptedImageFile& other);
    virtual ~COrvaneEncryptedImageFile();

    // Slot 0: a record in `slot` (allocated and initialised when empty), its
    // three leading engine fields zeroed.
    virtual CommunicationDetails* AllocCommunicationDetails(std::shared_ptr<CommunicationDetails>* slot);
    // Slot 1: does nothing; 0.
    virtual int ProcessData(int kind, const uint8_t* bytes, int count);

    void SetErrorContext(ErrorContext* context) { errorContext_ = context; }
    // 0 a file on disk, 1 a download by build number; kept for later loads.
    void SetSourceType(int32_t type) { sourceType_ = type; }
    // The path, or the build number as decimal text.
    void SetFileName(const std::string& name) { name_ = name; }
    const std::string& FileName() const { return name_; }
    int32_t SourceType() const { return sourceType_; }

    // Acquires, checks and opens the image and copies out what the engine
    // reads. 0; 89 when the image has no protocol descriptors (loaded all the
    // same); or the failure's code, recorded in the error context (65, for an
    // unknown source type, is returned only). A failed load leaves nothing loaded.
    uint32_t LoadImage();

    // Areas 0-4; a missing area records 71 and comes back empty.
    ImageArea GetArea(int index);

    // Writes the bytes to the file named by SetFileName, replacing it whole or
    // not at all (a failed write leaves the name as it was); false after
    // recording 30.
    bool WriteToFile(const uint8_t* bytes, uint32_t count);

    // A base image with the guest code of a listing or image; 0 or 30.
    uint32_t ConvertHexFileToBaseImage(const char* guestSource, const char* baseImagePath, const char* outputPath);

    // Copies every field; the loaded image and the records are shared with `other`.
    void CopyFrom(const COrvaneEncryptedImageFile& other);

    // The loaded bytes (empty before a load) and the reader over them.
    const std::vector<uint8_t>& ImageBytes() const;
    const OrvaneImageFileBase* Reader() const { return reader_.get(); }

    // Read by the engine after a load.
    std::array<uint8_t, 4> generalInformationHeader{};  // package id and revision; zeros when absent
    std::array<uint8_t, 17> toolFirmwareId{};            // 16 identifier bytes and a zero; zeros when absent
    uint32_t buildId = 0;
    uint8_t imageVersion = 255;  // 255 until an image is loaded
    uint8_t bootloaderMajorVersion = 0;
    std::shared_ptr<CommunicationDetails> uiCommunication;          // protocol 0 when the image gives none
    std::shared_ptr<CommunicationDetails> bootloaderCommunication;  // protocol 0 when the image gives none
    int32_t localeKind = 0;  // the user's language (GetSystemLocaleKind) until the engine's locale option
    // Total time a download may take; 0 takes the registry setting.
    uint32_t downloadTimeoutMs = 0;
    // What the last download has to say besides its result (an image not authenticated).
    std::string downloadNotice;

  private:
    void ClearLoaded();
    uint32_t ReadImageFile();
    uint32_t DownloadByBuildId();
    uint32_t OpenImageReader();
    void FreshRecordsIfShared();

    ErrorContext* errorContext_ = nullptr;
    std::string name_;
    int32_t sourceType_ = 0;
    std::shared_ptr<const std::vector<uint8_t>> image_;
    std::shared_ptr<OrvaneImageFileBase> reader_;
    std::array<ImageArea, kImageAreaCount> areas_{};
};

}  // namespace rovindel
