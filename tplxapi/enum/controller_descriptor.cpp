/*
 * Keeps the plain C descriptor record consistent through its life: initialise, copy, assign, set
 * texts, release. DescriptorInit or DescriptorCopyConstruct has to run first, because the setters
 * free whatever pointer a field holds. Setters funnel into ReplaceText, which stores a private
 * copy, so a record shares no text with its source. The two path parsers cut a serial number out
 * of an id string and pass it to DescriptorSetSerialNumber, while DescriptorGetValue reads fields
 * back by key without copying texts.
 */
#include "tplxapi/enum/controller_descriptor.h"
#include "platform/text/hex_digits.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// The copy gets one byte more than the view for the NUL, since a view need not be terminated. An
// empty view may carry a null data pointer, so memcpy is skipped for it and the result is ""
// rather than null.
char* CopyText(std::string_view text) {
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (!copy) throw std::bad_alloc();
    if (!text.empty()) std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    return copy;
}

// The copy is made before the old text is freed. That order lets the view point into the field
// being replaced, and when the allocation throws the field still holds its old text.
void ReplaceText(char** field, std::string_view text) {
    char* copy = CopyText(text);
    std::free(*field);
    *field = copy;
}

// calloc zeroes the whole buffer, so it reads as an empty text at once. The capacity holds only
// until ReplaceText swaps in a block of exactly text size plus one.
char* EmptyPath() {
    char* path = static_cast<char*>(std::calloc(kDescriptorPathCapacity, 1));
    if (!path) throw std::bad_alloc();
    return path;
}

}  // namespace

void DescriptorInit(TplxControllerDescriptor* record) {
    *record = TplxControllerDescriptor{};
    // Set here and never taken from a source record, so a copy states the layout this code fills
    // in.
    record->Version = TPLX_DESCRIPTOR_VERSION;
    record->DevicePath = EmptyPath();
}

void DescriptorCopyConstruct(TplxControllerDescriptor* record, const TplxControllerDescriptor& source) {
    DescriptorInit(record);
    record->Index = source.Index;
    record->ConnectionType = source.ConnectionType;
    record->LocationId = source.LocationId;
    record->Port = source.Port;
    record->UsbProductIdNumber = source.UsbProductIdNumber;
    // A constructor that throws gets no destructor call, so the texts copied so far are released
    // here before the exception goes on. DescriptorInit stays outside: when it throws, no text has
    // been allocated yet.
    try {
        if (source.TypeName) record->TypeName = CopyText(source.TypeName);
        if (source.SerialNumber) record->SerialNumber = CopyText(source.SerialNumber);
        if (source.DevicePath) ReplaceText(&record->DevicePath, source.DevicePath);
    } catch (...) {
        DescriptorFree(record);
        throw;
    }
}

void DescriptorAssign(TplxControllerDescriptor* record, const TplxControllerDescriptor& source) {
    // Self-assignment has nothing to do. Otherwise an allocation failure part way leaves the
    // numbers and perhaps some texts already taken over, yet each text field still holds a valid
    // pointer.
    if (record == &source) return;
    record->Index = source.Index;
    record->ConnectionType = source.ConnectionType;
    record->LocationId = source.LocationId;
    record->Port = source.Port;
    record->UsbProductIdNumber = source.UsbProductIdNumber;
    if (source.TypeName) ReplaceText(&record->TypeName, source.TypeName);
    if (source.SerialNumber) ReplaceText(&record->SerialNumber, source.SerialNumber);
    if (source.DevicePath) ReplaceText(&record->DevicePath, source.DevicePath);
}

void DescriptorFree(TplxControllerDescriptor* record) {
    // Has to come before DevicePath is freed, because it writes a NUL into that buffer. The
    // pointers are nulled afterwards, so a second call frees nothing twice.
    DescriptorClearStrings(record);
    std::free(record->TypeName);
    std::free(record->DevicePath);
    record->TypeName = nullptr;
    record->DevicePath = nullptr;
}

void DescriptorClearStrings(TplxControllerDescriptor* record) {
    std::free(record->SerialNumber);
    record->SerialNumber = nullptr;
    if (record->DevicePath) record->DevicePath[0] = '\0';
}

void DescriptorSetTypeName(TplxControllerDescriptor* record, std::string_view text) {
    ReplaceText(&record->TypeName, text);
}

void DescriptorSetSerialNumber(TplxControllerDescriptor* record, std::string_view text) {
    ReplaceText(&record->SerialNumber, text);
}

void DescriptorSetDevicePath(TplxControllerDescriptor* record, std::string_view text) {
    ReplaceText(&record->DevicePath, text);
}

void DescriptorSetSerialNumberFromPathTail(TplxControllerDescriptor* record, std::string_view text) {
    const size_t slash = text.rfind('\\');
    if (slash == std::string_view::npos) return;
    // An id that ends in a backslash gives an empty view, so SerialNumber becomes "" and not null.
    DescriptorSetSerialNumber(record, text.substr(slash + 1));
}

void DescriptorSetSerialNumberFromDevicePath(TplxControllerDescriptor* record, std::string_view text) {
    size_t marks[3];
    size_t from = 0;
    for (size_t& mark : marks) {
        mark = text.find('#', from);
        if (mark == std::string_view::npos) return;
        from = mark + 1;
    }
    // For "a#b#SN7#x" the marks are 1, 3 and 7, so the view starts at 4 with length 7 - 3 - 1 = 3,
    // which is "SN7".
    DescriptorSetSerialNumber(record, text.substr(marks[1] + 1, marks[2] - marks[1] - 1));
}

bool DescriptorParseProductId(TplxControllerDescriptor* record, std::string_view text) {
    size_t match = text.find("pid");
    if (match == std::string_view::npos) match = text.find("PID");
    if (match == std::string_view::npos) return false;
    // The digits start past the three letters and their separator; a path that
    // ends there carries no product id.
    size_t at = match + 4;
    uint32_t value = 0;
    size_t digits = 0;
    // Eight hex digits fill 32 bits, so the cap keeps the shift from losing leading digits.
    // "pid_1a2b&" gives 0x1, 0x1a, 0x1a2, 0x1a2b and stops at '&'.
    for (; at < text.size() && digits < 8; ++at, ++digits) {
        const int digit = platform::HexDigitValue(text[at]);
        if (digit < 0) break;
        value = (value << 4) | static_cast<uint32_t>(digit);
    }
    if (digits == 0) return false;
    record->UsbProductIdNumber = value;
    return true;
}

bool DescriptorKeyIsText(int32_t key) {
    return key == eTplxDescriptorTypeName || key == eTplxDescriptorSerialNumber ||
           key == eTplxDescriptorDevicePath;
}

EError DescriptorGetValue(const TplxControllerDescriptor& record, int32_t key, uintptr_t* value) {
    if (!value) return EErrorInvalidParameter;
    switch (key) {
        // Going through uint32_t keeps a negative number from being sign-extended on a 64-bit
        // platform: -1 is handed out as 0xFFFFFFFF, which the int32_t overload of the interface
        // turns back into -1.
        case eTplxDescriptorIndex: *value = static_cast<uint32_t>(record.Index); break;
        case eTplxDescriptorConnectionType: *value = static_cast<uint32_t>(record.ConnectionType); break;
        // A text that was never set comes back as 0 with ESuccess, so callers test the pointer as
        // well as the code.
        case eTplxDescriptorTypeName: *value = reinterpret_cast<uintptr_t>(record.TypeName); break;
        case eTplxDescriptorSerialNumber: *value = reinterpret_cast<uintptr_t>(record.SerialNumber); break;
        case eTplxDescriptorVersion: *value = record.Version; break;
        case eTplxDescriptorLocationId: *value = record.LocationId; break;
        case eTplxDescriptorDevicePath: *value = reinterpret_cast<uintptr_t>(record.DevicePath); break;
        case eTplxDescriptorPort: *value = record.Port; break;
        case eTplxDescriptorUsbProductIdNumber: *value = record.UsbProductIdNumber; break;
        default: return EErrorInvalidParameter;
    }
    return ESuccess;
}
