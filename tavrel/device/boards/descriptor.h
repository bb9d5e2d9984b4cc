#pragma once

#include <cstdint>

// What names a bridge board: its connection type, serial number and, for a
// network board, host and port.
class IHbxDescriptor {
  public:
    virtual ~IHbxDescriptor() = default;
    virtual int32_t GetConnectionType() const = 0;
    virtual const char* GetSerialNumber() const = 0;
    // For a network board (type 4) first builds "host:port" into the display name.
    virtual const char* GetDisplayName() = 0;
    virtual uint32_t GetHash() const = 0;
    // Same type, serial number and display name (absent text counts as empty).
    virtual bool Equals(const IHbxDescriptor* other) const = 0;
    // Copies every field into another descriptor of this kind; others are left alone.
    virtual void CopyTo(IHbxDescriptor* other) const = 0;
};

namespace Shared {

class HbxDescriptor : public IHbxDescriptor {
  public:
    static constexpr int32_t kConnectionNone = 0;
    static constexpr int32_t kConnectionUsb = 1;
    static constexpr int32_t kConnectionNetwork = 4;
    static constexpr int32_t kSerialNumberSize = 100;
    static constexpr int32_t kHostNameSize = 1024;
    static constexpr int32_t kDisplayNameSize = 1034;

    // Type 0, empty texts, port 0.
    HbxDescriptor();
    // A copy of another HbxDescriptor; empty for any other kind (or null).
    explicit HbxDescriptor(const IHbxDescriptor* other);
    HbxDescriptor(const HbxDescriptor& other);
    HbxDescriptor& operator=(const HbxDescriptor& other);

    int32_t GetConnectionType() const override { return connectionType_; }
    const char* GetSerialNumber() const override { return serialNumber_; }
    const char* GetDisplayName() override;
    uint32_t GetHash() const override;
    bool Equals(const IHbxDescriptor* other) const override;
    void CopyTo(IHbxDescriptor* other) const override;

    void SetConnectionType(int32_t type) { connectionType_ = type; }
    // Texts longer than their buffer are cut to fit (the terminator kept).
    void SetSerialNumber(const char* text);
    void SetHostName(const char* text);
    void SetDisplayName(const char* text);
    void SetPort(int32_t port) { port_ = port; }
    const char* GetHostName() const { return hostName_; }
    int32_t GetPort() const { return port_; }

  private:
    int32_t connectionType_ = kConnectionNone;
    char serialNumber_[kSerialNumberSize] = {};
    char hostName_[kHostNameSize] = {};
    int32_t port_ = 0;
    int32_t displayNameCapacity_ = kDisplayNameSize;
    char displayName_[kDisplayNameSize] = {};
};

// The 64-bit FNV-1a hash of a text's characters, folded to 32 bits by XOR of
// its halves; null hashes as the empty text.
uint32_t FoldedTextHash(const char* text);

}  // namespace Shared
