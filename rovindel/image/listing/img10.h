#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "rovindel/image/container/layout.h"
#include "rovindel/image/container/serialize.h"

namespace rovindel {

// A container image being built from listing fields, or a container image
// file whose guest code is being replaced.
//
// Built images are sized to what they hold, so no content can run past the
// end of the buffer, and every offset read from a file is checked against
// the file's size before it is used.
class KivraImg10 {
  public:
    explicit KivraImg10(ContainerTextSink sink = WriteToStandardOutput);

    // Building. The major version chooses container ids (pre-7 ids below 7;
    // a listing without a bootloader version builds with 0).
    void Clear();
    void SetBootloaderMajorVersion(uint8_t version) { version_ = version; }
    // One container from a listing field: 0, or -1 for a type with no container.
    int assembleImage(int type, const uint8_t* bytes, uint32_t length);
    void CreateTopLevel(uint32_t entries);
    // Lays the containers out behind a 16-byte header and the top-level
    // container: the image size, or 0 when it would not fit 32-bit offsets.
    uint32_t BuildImage();

    // Reading a file: 0 or -1 (cannot be opened); then 0, 2 (nothing
    // opened), 4 (checksum) or 5 (not a container image).
    int Open(const std::string& path);
    int Read();
    void Load(std::vector<uint8_t> bytes);
    // Finds the first guest code container of the top level.
    void FindGuestCode();
    // 19: the content of the guest code container (empty without one); any
    // other type -1.
    int GetField(int type, std::vector<uint8_t>* field, uint32_t capacity = 0);

    // The guest code `source` gives for the base's guest length (its field 19)
    // written over this image's guest code: 0, 7 when the lengths differ, or
    // the source's non-zero result.
    using GuestSource = std::function<int(uint32_t capacity, std::vector<uint8_t>* field)>;
    int ReplaceGuestCode(const GuestSource& source);

    bool HasGuestCode() const { return guestFound_; }
    uint32_t GuestContentLength() const { return guestLength_; }
    uint32_t TopLevelEntryCount() const { return topLevelCount_; }
    // The built image, or the file as read (and edited).
    const std::vector<uint8_t>& Bytes() const { return bytes_; }

  private:
    struct Built {
        ContainerDescriptor descriptor;
        std::vector<uint8_t> content;
    };

    void PlaceContainer(Built& container, uint32_t* offset);
    void TakeTopLevelSlot(uint32_t at);

    ContainerTextSink sink_;
    uint8_t version_ = 0;
    std::vector<Built> containers_;
    Built top_;
    bool hasTop_ = false;
    uint32_t topSlot_ = 0;
    uint32_t bootloaderImageAt_ = 0;
    uint32_t bootloaderConfigAt_ = 0;
    uint32_t lockdownAt_ = 0;
    std::vector<uint32_t> pageOffsets_;

    std::string path_;
    bool opened_ = false;
    std::vector<uint8_t> bytes_;
    bool guestFound_ = false;
    uint32_t guestDescriptorAt_ = 0;
    uint32_t guestContentAt_ = 0;
    uint32_t guestLength_ = 0;
    uint32_t topLevelCount_ = 0;
};

}  // namespace rovindel
