#pragma once

#include <string>
#include <vector>

#include "kelvo/hid/device_record.h"

// Which module a record stands for. A handle stays bound to the module it was
// opened on: after a reset the module may come back under another path, and
// another module of the same product may be present, so a reopen looks for
// this identity and nothing else.
namespace kelvo {

// The physical device of a collection path; the whole path when it has no
// collection suffix.
std::string PhysicalPath(const std::string& path);

// True when the device gave a serial number string of its own (told by the
// record's flag: the placeholder text stored without one is no string).
bool HasSerialString(const CHIDDeviceRecord& record);

// Whether the bound device's serial number string tells it from every other
// device present (the records of one enumeration, the bound one among them or
// not): it has one and no other device of the same vendor, product and
// top-level collection at another location carries it. Low-cost modules often
// share one string; it then names none of them.
bool SerialIdentifies(const CHIDDeviceRecord& bound, const std::vector<const CHIDDeviceRecord*>& present);

// Same vendor, product and top-level collection, and the same serial number
// string when it identifies the bound device (bySerial), else the same physical
// location.
bool SameModule(const CHIDDeviceRecord& bound, const CHIDDeviceRecord& candidate, bool bySerial);

// "vid=1209 pid=0001 serial=ABC" or "vid=1209 pid=0001 location=<path>": what
// SameModule compares, as text.
std::string IdentityText(const CHIDDeviceRecord& record, bool bySerial);

// "vid=1209 pid=0001 serial=ABC" when the module's serial number string tells
// it apart (bySerial, as SerialIdentifies decided when the handle was bound):
// what the module says it is, which programs lock it by. "" otherwise: a
// string another module carries names neither, so two modules that share one
// are used side by side and each is followed by its location.
std::string NameText(const CHIDDeviceRecord& record, bool bySerial);

}  // namespace kelvo
