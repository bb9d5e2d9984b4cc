#pragma once

#include <cstdint>
#include <string_view>

#include "tplx/tplx_descriptor.h"
#include "tplx/tplx_error.h"

// Record operations. The record is a plain C layout shared with callers, so its
// operations are functions; OwnedDescriptor below gives it a C++ lifetime.
// Texts are malloc'd so a block handed to a C caller releases them the same way.

// The size DevicePath starts with, so a fresh record always has a usable path.
inline constexpr uint32_t kDescriptorPathCapacity = 260;

// All fields 0, null texts, Version 2, DevicePath a fresh empty text.
void DescriptorInit(TplxControllerDescriptor* record);
// Copy construction into an uninitialised record: numbers copied, Version 2,
// texts duplicated (DevicePath empty when the source has none).
void DescriptorCopyConstruct(TplxControllerDescriptor* record, const TplxControllerDescriptor& source);
// Assignment: the same fields, but Version keeps its value and a null source
// text leaves the destination's text as it was.
void DescriptorAssign(TplxControllerDescriptor* record, const TplxControllerDescriptor& source);
// Releases every text (the record is then uninitialised).
void DescriptorFree(TplxControllerDescriptor* record);
// SerialNumber released, DevicePath emptied (its buffer kept).
void DescriptorClearStrings(TplxControllerDescriptor* record);

// Each replaces the text by a copy of exactly the view plus a NUL. The view is
// the length: a caller cannot make the copy read past its text.
void DescriptorSetTypeName(TplxControllerDescriptor* record, std::string_view text);
void DescriptorSetSerialNumber(TplxControllerDescriptor* record, std::string_view text);
void DescriptorSetDevicePath(TplxControllerDescriptor* record, std::string_view text);

// SerialNumber from the text after the last backslash of an instance id
// (USB\VID_xxxx&PID_yyyy\SERIAL); nothing changes without a backslash.
void DescriptorSetSerialNumberFromPathTail(TplxControllerDescriptor* record, std::string_view text);
// SerialNumber from the text between the second and third '#' of a device path
// (usb#vid_xxxx&pid_yyyy#SERIAL#{guid}); nothing changes with fewer than three.
void DescriptorSetSerialNumberFromDevicePath(TplxControllerDescriptor* record, std::string_view text);
// Finds "pid" (else "PID") and reads the hexadecimal digits that start four
// characters after it (past the separator) into UsbProductIdNumber. False, with
// nothing changed, when there is no match or no hex digit inside the text.
bool DescriptorParseProductId(TplxControllerDescriptor* record, std::string_view text);

// True for the keys whose field is a text pointer (2, 3, 6).
bool DescriptorKeyIsText(int32_t key);
// Keys 0-8: the field as a pointer-sized value (texts by pointer, owned by the
// record). 45 for a null out or another key; out untouched then.
EError DescriptorGetValue(const TplxControllerDescriptor& record, int32_t key, uintptr_t* value);

// A record with a C++ lifetime: initialised, copied and released by the
// operations above.
class OwnedDescriptor {
  public:
    OwnedDescriptor() { DescriptorInit(&record_); }
    OwnedDescriptor(const OwnedDescriptor& other) { DescriptorCopyConstruct(&record_, other.record_); }
    explicit OwnedDescriptor(const TplxControllerDescriptor& source) { DescriptorCopyConstruct(&record_, source); }
    OwnedDescriptor& operator=(const OwnedDescriptor& other) {
        if (this != &other) DescriptorAssign(&record_, other.record_);
        return *this;
    }
    ~OwnedDescriptor() { DescriptorFree(&record_); }

    TplxControllerDescriptor* get() { return &record_; }
    const TplxControllerDescriptor* get() const { return &record_; }
    TplxControllerDescriptor* operator->() { return &record_; }
    const TplxControllerDescriptor* operator->() const { return &record_; }

  private:
    TplxControllerDescriptor record_;
};
