#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "rovindel/engine/communication_details.h"
#include "rovindel/errors/error_context.h"

// What the flash engine uses of a firmware image: naming and loading it, its
// areas, writing a configuration file and the base-image conversion. The real
// one is the image object of rovindel/image/; tests put a double in its place.
namespace rovindel {

struct ImageAreaView {
    const uint8_t* data = nullptr;
    uint32_t size = 0;
};

// What a loaded image says about itself and its links.
struct ImageDetails {
    uint8_t imageVersion = 0;
    uint8_t bootloaderVersion = 0;
    uint8_t packageId[4] = {};
    uint32_t firmwareId = 0;
    std::string vantreeFirmware;  // the tool firmware id text, empty when absent
    // The UI and bootloader link records (protocol 0 when the image gives none).
    std::optional<CommunicationDetails> uiRecord;
    std::optional<CommunicationDetails> bootloaderRecord;
};

class EngineImage {
  public:
    virtual ~EngineImage() = default;
    // Where the image records its own failures.
    virtual void SetErrorContext(ErrorContext* context) = 0;
    // 0 a file on disk, 1 a download by build number.
    virtual void SetSourceType(int32_t type) = 0;
    virtual void SetFileName(const std::string& name) = 0;
    // The language code the image's texts are read with (0 system, 1 English,
    // 2 simplified Chinese, 3 traditional Chinese).
    virtual void SetLocale(int32_t locale) = 0;
    // 0 or 89 (loaded, no protocol descriptors) or the recorded failure.
    virtual uint32_t LoadImage() = 0;
    // Areas 0-4: UI firmware, UI configuration, lockdown, guest code, display configuration.
    virtual ImageAreaView GetArea(int index) = 0;
    virtual bool WriteToFile(const uint8_t* bytes, uint32_t count) = 0;
    // After a successful load; nothing known by default.
    virtual ImageDetails Details() { return {}; }
    // What the last load has to say besides its result (a download not authenticated); empty by default.
    virtual std::string LoadNotice() { return {}; }
    virtual uint32_t ConvertHexFileToBaseImage(const char* hexPath, const char* guestCodePath,
                                               const char* outputPath) = 0;
};

// The image object built into the engine; an image that loads nothing (65)
// when the engine is built without the image files.
std::unique_ptr<EngineImage> MakeEngineImage();

}  // namespace rovindel
