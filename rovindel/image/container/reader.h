#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "rovindel/image/container/parse.h"
#include "rovindel/image/container/serialize.h"
#include "rovindel/image/reader.h"

namespace rovindel {

// Reader of container images (version byte 0x10): parses the whole container
// tree once at construction and hands out its own copies of the contents, so
// areas stay valid for the reader's life. It can also write a modified copy of
// the image: ReplaceContent queues new content for a container, SerializeImage
// writes the image anew with the queued replacements and empties the queue.
class OrvaneImageFileContainer final : public OrvaneImageFileBase {
  public:
    OrvaneImageFileContainer(const uint8_t* bytes, size_t count);

    void GetUIFirmware(const uint8_t** data, uint32_t* size) const override;
    void GetUIConfig(const uint8_t** data, uint32_t* size) const override;
    void GetGuestCode(const uint8_t** data, uint32_t* size) const override;
    void GetBootloaderProtocolDescriptor(const uint8_t** data, uint32_t* size) const override;
    void GetUIProtocolDescriptor(const uint8_t** data, uint32_t* size) const override;
    void GetLockdownData(const uint8_t** data, uint32_t* size) const override;
    void GetBootloaderImage(const uint8_t** data, uint32_t* size) const override;
    void GetBootloaderConfig(const uint8_t** data, uint32_t* size) const override;
    void GetPermanentConfig(const uint8_t** data, uint32_t* size) const override;
    void GetContent14(const uint8_t** data, uint32_t* size) const override;
    void GetContent15(const uint8_t** data, uint32_t* size) const override;
    void GetContent16(const uint8_t** data, uint32_t* size) const override;
    void GetContent17(const uint8_t** data, uint32_t* size) const override;
    void GetContent18(const uint8_t** data, uint32_t* size) const override;
    void GetContent19(const uint8_t** data, uint32_t* size) const override;
    void GetContent20(const uint8_t** data, uint32_t* size) const override;
    void GetContent21(const uint8_t** data, uint32_t* size) const override;
    void GetRmiSelfDiscovery(const uint8_t** data, uint32_t* size) const override;
    // The page-content container whose byte 0 is the page (see FindPageContent).
    void GetRmiPageContent(uint32_t page, const uint8_t** data, uint32_t* size) const override;
    uint32_t GetRmiPageContentCount() const override;
    uint32_t GetPageRegisterListCount() const override;
    int LookupPageRegister(uint32_t index, uint16_t* address, uint16_t* valueIndex,
                           uint8_t* value) const override;
    int GetImageVersion(const uint8_t** version) const override;
    int GetBootloaderVersion(const uint8_t** version) const override;
    int GetBuildId(const uint32_t** buildId) const override;
    int GetGeneralInformationHeader(const uint8_t** data, uint32_t* size) const override;
    int GetProductId(const uint8_t** data, uint32_t* size) const override;
    bool IsValid() const override;
    // Area types 0-16 (ContainerIdForAreaType); 0 when queued, -1 with a line
    // to the text sink for an unknown type or a container list (type 2).
    int ReplaceContent(int areaType, const uint8_t* data, uint32_t size) override;
    // The image written anew; 0, or -1 with outs none. The buffer belongs to
    // the reader and stays valid until the next SerializeImage or the reader's
    // end: a caller that keeps the bytes longer copies them, or uses Serialize.
    int SerializeImage(const uint8_t** data, uint32_t* size) override;

    // The same as SerializeImage, the bytes owned by the caller; none on failure
    // (the queue is then kept).
    std::optional<std::vector<uint8_t>> Serialize();

    // Where progress and refusal lines go; standard output by default.
    void SetTextSink(ContainerTextSink sink) { sink_ = std::move(sink); }

    // Why the bytes did not parse (kNone when valid), and what did parse.
    ContainerParseError ParseError() const { return error_; }
    const ContainerImage& Image() const { return image_; }
    const ContainerList& QueuedReplacements() const { return replacements_; }

  private:
    void Content(uint16_t id, const uint8_t** data, uint32_t* size) const;
    void Print(const std::string& text) const;

    ContainerParseError error_;
    ContainerImage image_;
    uint8_t version_ = 0;
    uint32_t buildId_ = 0;
    ContainerList replacements_;
    std::vector<uint8_t> serialized_;
    ContainerTextSink sink_;
};

// Reader of container images; none when the bytes do not parse.
std::unique_ptr<OrvaneImageFileBase> CreateContainerReader(const uint8_t* bytes, size_t count);

}  // namespace rovindel
