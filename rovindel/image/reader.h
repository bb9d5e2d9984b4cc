#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace rovindel {

// The one interface every firmware image reader implements, in its fixed slot
// order. A reader is built over the caller's bytes and hands out pointers into
// them (or into what it parsed), so those bytes must outlive it. "None" for an
// area is a null pointer and a size of 0; the area getters always fill both.
class OrvaneImageFileBase {
  public:
    // Readers are owned and released through this interface.
    virtual ~OrvaneImageFileBase() = default;

    virtual void GetUIFirmware(const uint8_t** data, uint32_t* size) const = 0;                // 0
    virtual void GetUIConfig(const uint8_t** data, uint32_t* size) const = 0;                  // 1
    virtual void GetGuestCode(const uint8_t** data, uint32_t* size) const = 0;                 // 2
    virtual void GetBootloaderProtocolDescriptor(const uint8_t** data, uint32_t* size) const = 0;  // 3
    virtual void GetUIProtocolDescriptor(const uint8_t** data, uint32_t* size) const = 0;     // 4
    virtual void GetLockdownData(const uint8_t** data, uint32_t* size) const = 0;              // 5
    virtual void GetBootloaderImage(const uint8_t** data, uint32_t* size) const = 0;           // 6
    virtual void GetBootloaderConfig(const uint8_t** data, uint32_t* size) const = 0;          // 7
    virtual void GetPermanentConfig(const uint8_t** data, uint32_t* size) const = 0;           // 8
    virtual void GetContent14(const uint8_t** data, uint32_t* size) const = 0;                 // 9
    virtual void GetContent15(const uint8_t** data, uint32_t* size) const = 0;                 // 10
    virtual void GetContent16(const uint8_t** data, uint32_t* size) const = 0;                 // 11
    virtual void GetContent17(const uint8_t** data, uint32_t* size) const = 0;                 // 12
    virtual void GetContent18(const uint8_t** data, uint32_t* size) const = 0;                 // 13
    virtual void GetContent19(const uint8_t** data, uint32_t* size) const = 0;                 // 14
    virtual void GetContent20(const uint8_t** data, uint32_t* size) const = 0;                 // 15
    virtual void GetContent21(const uint8_t** data, uint32_t* size) const = 0;                 // 16
    virtual void GetRmiSelfDiscovery(const uint8_t** data, uint32_t* size) const = 0;          // 17
    virtual void GetRmiPageContent(uint32_t page, const uint8_t** data, uint32_t* size) const = 0;  // 18
    virtual uint32_t GetRmiPageContentCount() const = 0;                                       // 19
    virtual uint32_t GetPageRegisterListCount() const = 0;                                     // 20
    // 0, or -1 past the end with every out set to 0.
    virtual int LookupPageRegister(uint32_t index, uint16_t* address, uint16_t* valueIndex,
                                   uint8_t* value) const = 0;                                  // 21
    virtual int GetImageVersion(const uint8_t** version) const = 0;                            // 22
    // -1 and a null pointer when absent (also for slots 24-26).
    virtual int GetBootloaderVersion(const uint8_t** version) const = 0;                       // 23
    virtual int GetBuildId(const uint32_t** buildId) const = 0;                                // 24
    virtual int GetGeneralInformationHeader(const uint8_t** data, uint32_t* size) const = 0;   // 25
    virtual int GetProductId(const uint8_t** data, uint32_t* size) const = 0;                  // 26
    virtual bool IsValid() const = 0;                                                          // 27
    virtual int ReplaceContent(int areaType, const uint8_t* data, uint32_t size) = 0;          // 28
    virtual int SerializeImage(const uint8_t** data, uint32_t* size) = 0;                      // 29
};

// Fills an area getter's outs (each may be null) with none.
inline void SetNoArea(const uint8_t** data, uint32_t* size) {
    if (data) *data = nullptr;
    if (size) *size = 0;
}

// Images shorter than this are never handed to a reader.
constexpr size_t kMinimumImageSize = 256;

// The reader for these bytes (flat for version bytes 0-7, container for 0x10),
// or none when the buffer is too short, the version byte is not one of those or
// the reader finds the image invalid. The bytes must outlive the reader.
std::unique_ptr<OrvaneImageFileBase> CreateImageReader(const uint8_t* bytes, size_t count);

}  // namespace rovindel
