/*
 * Presents enumerated HID devices as numbered descriptors with typed, key-based getters. Populate
 * on the list runs the enumeration and builds one descriptor per RMI record, joined with the
 * finger and pen collections of the same device. A descriptor copies its texts when built but
 * keeps bare pointers to the records, which the list's device info owns, so it must not outlive
 * them. The GetValue overloads sort a key by kind and then hand it to the string, connection type
 * or integer getter. Failures come back as error codes with the output left unwritten.
 */
#include "kelvo/enumeration/descriptor.h"

#include <utility>

#include "kelvo/rmi/target_type.h"

namespace kelvo {

namespace {

constexpr uint32_t kDescriptorVersion = 2;
constexpr uint32_t kHidConnectionType = 1;

// Must name the same keys as the switch in GetStringValue. A key added only there would stay out
// of reach of the GetValue overloads; one added only here would be sent to a getter that rejects
// it.
bool IsTextKey(int32_t key) {
    return key == eTplxDescriptorTypeName || key == eTplxDescriptorSerialNumber ||
           key == eTplxDescriptorDevicePath;
}

}  // namespace

std::string DescriptorSerialNumber(uint32_t index, uint32_t targetType, uint16_t makerVendorId) {
    uint64_t suffix = 0;
    switch (targetType) {
        case kTargetRmiCompatible:
            suffix = 100;
            break;
        case kTargetUsbSpc:
            suffix = 200;
            break;
        case kTargetI2cSpb:
            suffix = 300;
            break;
        case kTargetVirtual:
            suffix = 400;
            break;
        default:
            suffix = 0;
            break;
    }
    // For example, vendor ID 4617 with an RMI-compatible target gives 46170000 + 100, so index 2
    // yields "46170102". The 64-bit sum cannot wrap for any 32-bit index.
    const uint64_t base = uint64_t{makerVendorId} * 10000 + suffix;
    return std::to_string(base + index);
}

CHIDTplxDeviceDescriptor::CHIDTplxDeviceDescriptor(uint32_t index, const CHIDDeviceRecord* record,
                                                   const CHIDDeviceRecord* finger,
                                                   const CHIDDeviceRecord* pen)
    : record_(record), index_(index) {
    collections_[kFingerUsage] = finger;
    collections_[kPenUsage] = pen;
    // Without a record the three texts stay empty, and the string getter still succeeds with "".
    if (record_ != nullptr) {
        devicePath_ = record_->devicePath;
        typeName_ = record_->targetTypeName;
        serialNumber_ = DescriptorSerialNumber(index, record_->targetType, MakerVendorId());
    }
}

// Null covers both a usage that is not stored and a stored one whose collection the device lacks.
const CHIDDeviceRecord* CHIDTplxDeviceDescriptor::Collection(uint16_t usage) const {
    auto it = collections_.find(usage);
    return it == collections_.end() ? nullptr : it->second;
}

EError CHIDTplxDeviceDescriptor::GetStringValue(int32_t key, const char** value) const {
    if (value == nullptr) return EErrorInvalidParameter;
    switch (key) {
        case eTplxDescriptorTypeName:
            *value = typeName_.c_str();
            return ESuccess;
        case eTplxDescriptorSerialNumber:
            *value = serialNumber_.c_str();
            return ESuccess;
        case eTplxDescriptorDevicePath:
            *value = devicePath_.c_str();
            return ESuccess;
        default:
            return EErrorInvalidParameter;
    }
}

EError CHIDTplxDeviceDescriptor::GetConnectionType(int32_t key, uint32_t* value) const {
    if (value == nullptr || key != eTplxDescriptorConnectionType) return EErrorInvalidParameter;
    *value = kHidConnectionType;
    return ESuccess;
}

EError CHIDTplxDeviceDescriptor::GetIntegerValue(int32_t key, uint32_t* value) const {
    if (value == nullptr) return EErrorInvalidParameter;
    switch (key) {
        case eTplxDescriptorIndex:
            *value = index_;
            return ESuccess;
        case eTplxDescriptorVersion:
            *value = kDescriptorVersion;
            return ESuccess;
        // These keys succeed with 0 instead of failing, so a caller cannot tell them from a real
        // zero.
        case eTplxDescriptorLocationId:
        case eTplxDescriptorPort:
        case eTplxDescriptorUsbProductIdNumber:
            *value = 0;
            return ESuccess;
        default:
            break;
    }
    // The keys above are answered without a record; those below read from it, so the null check
    // has to sit between the two switches.
    if (record_ == nullptr) return EErrorInvalidParameter;
    switch (key) {
        case kDescriptorProductIdKey:
            *value = record_->productId;
            return ESuccess;
        case kDescriptorVendorIdKey:
            *value = record_->vendorId;
            return ESuccess;
        case kDescriptorVersionKey:
            *value = record_->versionNumber;
            return ESuccess;
        default:
            return EErrorInvalidParameter;
    }
}

EError CHIDTplxDeviceDescriptor::GetValue(int32_t key, uint32_t* value) {
    if (value == nullptr) return EErrorInvalidParameter;
    if (IsTextKey(key)) return EErrorInvalidParameterType;
    if (key == eTplxDescriptorConnectionType) return GetConnectionType(key, value);
    return GetIntegerValue(key, value);
}

// Goes through a local so that the caller's value changes only on success.
EError CHIDTplxDeviceDescriptor::GetValue(int32_t key, int32_t* value) {
    if (value == nullptr) return EErrorInvalidParameter;
    uint32_t number = 0;
    const EError rc = GetValue(key, &number);
    if (rc == ESuccess) *value = static_cast<int32_t>(number);
    return rc;
}

EError CHIDTplxDeviceDescriptor::GetValue(int32_t key, const char** value) {
    if (value == nullptr) return EErrorInvalidParameter;
    if (!IsTextKey(key)) {
        // Relies on the descriptor keys being contiguous. A known number key such as
        // eTplxDescriptorIndex is the wrong type here, while 0xFF01 lies outside the range and
        // counts as unknown, although the integer form answers it.
        return key >= eTplxDescriptorIndex && key <= eTplxDescriptorUsbProductIdNumber
                   ? EErrorInvalidParameterType
                   : EErrorInvalidParameter;
    }
    return GetStringValue(key, value);
}

EError CHIDTplxDeviceDescriptor::GetValue(int32_t key, uintptr_t* value) {
    if (value == nullptr || key < eTplxDescriptorIndex || key > eTplxDescriptorUsbProductIdNumber) {
        return EErrorInvalidParameter;
    }
    if (IsTextKey(key)) {
        const char* text = nullptr;
        const EError rc = GetStringValue(key, &text);
        // The pointer refers to the descriptor's own string; the caller must not free it.
        if (rc == ESuccess) *value = reinterpret_cast<uintptr_t>(text);
        return rc;
    }
    uint32_t number = 0;
    const EError rc = key == eTplxDescriptorConnectionType ? GetConnectionType(key, &number)
                                                           : GetIntegerValue(key, &number);
    if (rc == ESuccess) *value = number;
    return rc;
}

CHIDTplxDeviceDescriptorList::CHIDTplxDeviceDescriptorList(std::shared_ptr<platform::HidBackend> backend)
    : devices_(std::move(backend)) {}

ITplxControllerDescriptor* CHIDTplxDeviceDescriptorList::GetItem(int32_t index) {
    return index < 0 ? nullptr : Item(static_cast<uint32_t>(index));
}

ITplxControllerDescriptor* CHIDTplxDeviceDescriptorList::GetItem(uint32_t index) {
    return Item(index);
}

CHIDTplxDeviceDescriptor* CHIDTplxDeviceDescriptorList::Item(uint32_t index) {
    // The list keeps ownership of the descriptor it returns.
    return index < descriptors_.size() ? descriptors_[index].get() : nullptr;
}

uint32_t CHIDTplxDeviceDescriptorList::GetCount() {
    return static_cast<uint32_t>(descriptors_.size());
}

void CHIDTplxDeviceDescriptorList::Populate() {
    // A failed search must not bring back the devices of an earlier one.
    if (devices_.Enumerate() != EHidStatus::kSuccess) devices_.Clear();
    // Descriptor pointers obtained earlier from GetItem or Item dangle from here on.
    descriptors_.clear();
    const std::vector<const CHIDDeviceRecord*> records = devices_.RmiRecords();
    for (size_t i = 0; i < records.size(); ++i) {
        // The index is the list position, and the serial number is built from it. If the record
        // ahead of a device is gone at the next Populate, that device's number drops by one.
        descriptors_.push_back(std::make_unique<CHIDTplxDeviceDescriptor>(
            static_cast<uint32_t>(i), records[i], devices_.FindCollection(*records[i], kFingerUsage),
            devices_.FindCollection(*records[i], kPenUsage)));
    }
}

}  // namespace kelvo
