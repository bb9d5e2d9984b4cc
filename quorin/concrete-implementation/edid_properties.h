#pragma once

// The monitor's identifiers, read from the host without the device: both
// arguments of Read are ignored. All three describe the first monitor found.

#include "quorin/property/property.h"

class EdidMonitorList;

namespace quorin {

class EdidManufacturerID : public StringProperty {
  public:
    EdidManufacturerID() : StringProperty("EDID-ManufacturerID", System, 3) {}
    Result Read(commonlib::Device* device, const RmiFunctionMap* functionMap) override;
};

class EdidProductCode : public IntProperty {
  public:
    EdidProductCode() : IntProperty("EDID-ProductCode", System, 4) {}
    Result Read(commonlib::Device* device, const RmiFunctionMap* functionMap) override;
};

class EdidSerialNumber : public IntProperty {
  public:
    EdidSerialNumber() : IntProperty("EDID-SerialNumber", System, 4) {}
    Result Read(commonlib::Device* device, const RmiFunctionMap* functionMap) override;
};

}  // namespace quorin
