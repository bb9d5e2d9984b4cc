/*
 * Decides at build time which EngineImage the flash engine works with, and creates it in
 * MakeEngineImage. With ROVINDEL_HAS_IMAGE defined and the image header present, calls pass
 * through EncryptedImage to the image object it owns; otherwise NoImage takes its place, and
 * loading or converting fails. Callers hold only the interface, so they build the same way in both
 * cases. Source, name and locale are to be set before LoadImage, and areas and details read after
 * it succeeds.
 */
#include "rovindel/flash/engine_image.h"

#if defined(ROVINDEL_HAS_IMAGE) && __has_include("rovindel/image/encrypted_file.h")
#include "rovindel/image/encrypted_file.h"
#define ROVINDEL_IMAGE_OBJECT 1
#endif

namespace rovindel {

namespace {

#ifdef ROVINDEL_IMAGE_OBJECT
class EncryptedImage final : public EngineImage {
  public:
    void SetErrorContext(ErrorContext* context) override { image_.SetErrorContext(context); }
    void SetSourceType(int32_t type) override { image_.SetSourceType(type); }
    void SetFileName(const std::string& name) override { image_.SetFileName(name); }
    void SetLocale(int32_t locale) override { image_.localeKind = locale; }
    uint32_t LoadImage() override {
        // Cleared first, so that the notice of an earlier download is not reported for this load.
        image_.downloadNotice.clear();
        return image_.LoadImage();
    }
    std::string LoadNotice() override { return image_.downloadNotice; }
    ImageAreaView GetArea(int index) override {
        ImageArea area = image_.GetArea(index);
        // The view owns nothing: it must not be used after the image drops or replaces the bytes.
        return ImageAreaView{area.data, area.size};
    }
    bool WriteToFile(const uint8_t* bytes, uint32_t count) override { return image_.WriteToFile(bytes, count); }
    ImageDetails Details() override {
        ImageDetails details;
        details.imageVersion = image_.imageVersion;
        details.bootloaderVersion = image_.bootloaderMajorVersion;
        for (size_t i = 0; i < 4; ++i) details.packageId[i] = image_.generalInformationHeader[i];
        details.firmwareId = image_.buildId;
        // Read as a C string, so the array must contain a zero byte; the text ends at the first
        // one.
        details.vantreeFirmware = reinterpret_cast<const char*>(image_.toolFirmwareId.data());
        if (image_.uiCommunication) details.uiRecord = *image_.uiCommunication;
        if (image_.bootloaderCommunication) details.bootloaderRecord = *image_.bootloaderCommunication;
        return details;
    }
    uint32_t ConvertHexFileToBaseImage(const char* hexPath, const char* guestCodePath,
                                       const char* outputPath) override {
        return image_.ConvertHexFileToBaseImage(hexPath, guestCodePath, outputPath);
    }

  private:
    COrvaneEncryptedImageFile image_;
};
#else
// Accepts and ignores every setting; the error from LoadImage makes LoadImageForMcu return before
// it uses any details.
class NoImage final : public EngineImage {
  public:
    void SetErrorContext(ErrorContext*) override {}
    void SetSourceType(int32_t) override {}
    void SetFileName(const std::string&) override {}
    void SetLocale(int32_t) override {}
    uint32_t LoadImage() override { return ROVINDEL_ERR_GENERIC; }
    ImageAreaView GetArea(int) override { return {}; }
    bool WriteToFile(const uint8_t*, uint32_t) override { return false; }
    uint32_t ConvertHexFileToBaseImage(const char*, const char*, const char*) override { return ROVINDEL_ERR_GENERIC; }
};
#endif

}  // namespace

std::unique_ptr<EngineImage> MakeEngineImage() {
#ifdef ROVINDEL_IMAGE_OBJECT
    return std::make_unique<EncryptedImage>();
#else
    return std::make_unique<NoImage>();
#endif
}

}  // namespace rovindel
