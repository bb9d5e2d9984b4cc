#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "rovindel/image/flat_layout.h"
#include "rovindel/image/page_register_list.h"
#include "rovindel/image/reader.h"

namespace rovindel {

// Reader of flat image files: a 256-byte header with the protocol descriptors,
// lockdown data and identification fields, the UI firmware and configuration
// areas, and for versions 5 and 6 the RMI page defaults. It borrows the bytes.
class OrvaneImageFileCrevel final : public OrvaneImageFileBase {
  public:
    OrvaneImageFileCrevel(const uint8_t* bytes, size_t count);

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
    int ReplaceContent(int areaType, const uint8_t* data, uint32_t size) override;
    int SerializeImage(const uint8_t** data, uint32_t* size) override;

  private:
    // Hands out `size` bytes at `offset`, or none without a valid layout.
    void Area(size_t offset, uint32_t size, const uint8_t** data, uint32_t* outSize) const;
    bool HasDescriptors() const;

    const uint8_t* bytes_;
    size_t count_;
    // Empty when the header or an area does not fit the bytes: then every
    // getter answers none and the reader is not valid.
    std::optional<FlatLayout> layout_;
    bool checksumGood_ = false;
    std::array<uint8_t, kFlatPageSize> presence_{};  // normalised to 0 and 1
    uint32_t buildId_ = 0;
    std::array<uint8_t, kFlatPageSize> presentPageNumbers_{};  // the present pages, in order
    size_t presentPageCount_ = 0;
    uint32_t pageRegisterCount_ = 0;  // 256 per present page in version 6, else 0
};

}  // namespace rovindel
