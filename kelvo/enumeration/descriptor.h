#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kelvo/enumeration/devices.h"
#include "tplx/tplx_descriptor.h"

// The maker's RMI-capable HID devices in the descriptor form the bridge
// library hands out, so a client reads either library's devices the same way.
namespace kelvo {

// Values the integer getter answers beyond the descriptor keys 0-8.
inline constexpr int32_t kDescriptorProductIdKey = 0xFF00;
inline constexpr int32_t kDescriptorVendorIdKey = 0xFF01;
inline constexpr int32_t kDescriptorVersionKey = 0xFF02;

// The serial number text of a list position: the decimal text of index + base,
// the base being the maker's vendor ID in decimal followed by 0100 (type 0),
// 0200 (1), 0300 (2), 0400 (255) or 0000 (any other type).
std::string DescriptorSerialNumber(uint32_t index, uint32_t targetType, uint16_t makerVendorId);

class CHIDTplxDeviceDescriptor : public ITplxControllerDescriptor {
  public:
    // The record (and the collections) belong to the list's device info list.
    CHIDTplxDeviceDescriptor(uint32_t index, const CHIDDeviceRecord* record, const CHIDDeviceRecord* finger,
                             const CHIDDeviceRecord* pen);

    // The HID library's own getters. Text keys 2, 3, 6 (else 45); the
    // connection type key 1 (else 45); the number keys 0, 4, 5, 7, 8 and
    // 0xFF00-0xFF02 (else 45). A null out gives 45.
    EError GetStringValue(int32_t key, const char** value) const;
    EError GetConnectionType(int32_t key, uint32_t* value) const;
    EError GetIntegerValue(int32_t key, uint32_t* value) const;

    // The interface's typed getters, with the bridge library's meaning: the
    // number forms answer 47 for a text key, the text form 47 for a number
    // key, 45 for a null out or a key nobody knows.
    EError GetValue(int32_t key, uint32_t* value) override;
    EError GetValue(int32_t key, int32_t* value) override;
    EError GetValue(int32_t key, const char** value) override;
    // Keys 0-8 only (45 otherwise); texts as their pointer value, valid while
    // the list lives and until its next Populate.
    EError GetValue(int32_t key, uintptr_t* value) override;

    uint32_t Index() const { return index_; }
    const CHIDDeviceRecord* Record() const { return record_; }
    // The finger (4) or pen (2) collection of the same device, or null.
    const CHIDDeviceRecord* Collection(uint16_t usage) const;

  private:
    const CHIDDeviceRecord* record_;
    std::map<uint16_t, const CHIDDeviceRecord*> collections_;
    uint32_t index_;
    std::string devicePath_;
    std::string serialNumber_;
    std::string typeName_;
};

class CHIDTplxDeviceDescriptorList : public ITplxControllerDescriptorList {
  public:
    // Null: the library's backend.
    explicit CHIDTplxDeviceDescriptorList(std::shared_ptr<platform::HidBackend> backend = nullptr);

    ITplxControllerDescriptor* GetItem(int32_t index) override;
    ITplxControllerDescriptor* GetItem(uint32_t index) override;
    uint32_t GetCount() override;
    // Enumerates again and replaces every descriptor.
    void Populate() override;

    CHIDTplxDeviceDescriptor* Item(uint32_t index);

  private:
    CHIDDeviceInfoList devices_;
    std::vector<std::unique_ptr<CHIDTplxDeviceDescriptor>> descriptors_;
};

}  // namespace kelvo
