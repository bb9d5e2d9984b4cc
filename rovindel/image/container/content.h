#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace rovindel {

// The content of one container: a copy of its bytes. The classes that follow
// the container id add what that kind of content means.
class GeneralContent {
  public:
    explicit GeneralContent(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
    virtual ~GeneralContent() = default;

    // Null when empty, as the image getters hand out "none".
    const uint8_t* Data() const { return bytes_.empty() ? nullptr : bytes_.data(); }
    uint32_t Size() const { return static_cast<uint32_t>(bytes_.size()); }
    const std::vector<uint8_t>& Bytes() const { return bytes_; }

  private:
    std::vector<uint8_t> bytes_;
};

// Id 0: the descriptor offsets of the first-level containers, up to the first zero.
class TopContainerContent : public GeneralContent {
  public:
    explicit TopContainerContent(std::vector<uint8_t> bytes);
    std::vector<uint32_t> offsets;
};

// Id 3: major and minor version, two zero bytes, then the sub-container offsets.
class BootloaderContent : public GeneralContent {
  public:
    explicit BootloaderContent(std::vector<uint8_t> bytes);
    std::vector<uint32_t> offsets;
};

// Id 11: the descriptor offsets of the page-content containers.
class RmiSelfDiscoveryContent : public GeneralContent {
  public:
    explicit RmiSelfDiscoveryContent(std::vector<uint8_t> bytes);
    std::vector<uint32_t> offsets;
};

// Ids 9 and 10: a 16-byte protocol descriptor each.
class BootloaderProtocolDescriptor : public GeneralContent {
  public:
    using GeneralContent::GeneralContent;
};

class UIProtocolDescriptor : public GeneralContent {
  public:
    using GeneralContent::GeneralContent;
};

// Id 13: u16 package id, u16 package revision, u32 build id, 16-byte identifier.
// A shorter content lacks the fields that do not fit.
class GeneralInformationContent : public GeneralContent {
  public:
    using GeneralContent::GeneralContent;
    static constexpr uint32_t kHeaderSize = 4;
    static constexpr uint32_t kBuildIdOffset = 4;
    static constexpr uint32_t kProductIdOffset = 8;
    static constexpr uint32_t kProductIdSize = 16;
    bool HasHeader() const { return Size() >= kHeaderSize; }
    bool HasBuildId() const { return Size() >= kBuildIdOffset + 4; }
    bool HasProductId() const { return Size() >= kProductIdOffset + kProductIdSize; }
};

// The content object of the class that the container id calls for.
std::shared_ptr<const GeneralContent> MakeContent(uint16_t id, std::vector<uint8_t> bytes);

}  // namespace rovindel
