#pragma once

#include <string>

#include "kelvo/hid/device_record.h"

// Which module a record stands for. A handle stays bound to the module it was
// opened on: after a reset the module may come back under another path, and
// another module of the same product may be present, so a reopen looks for
// this identity and nothing else.
namespace kelvo {

// The physical device of a collection path; the whole path when it has no
// collection suffix.
std::string PhysicalPath(const std::string& path);

// True when the device gave a serial number string of its own.
bool HasSerialString(const CHIDDeviceRecord& record);

// Same vendor, product and top-level collection, and the same serial number
// string when the bound device has one, else the same physical location.
bool SameModule(const CHIDDeviceRecord& bound, const CHIDDeviceRecord& candidate);

// "vid=1209 pid=0001 serial=ABC" or "vid=1209 pid=0001 location=<path>": what
// SameModule compares, as text.
std::string IdentityText(const CHIDDeviceRecord& record);

}  // namespace kelvo
