#pragma once

#include "kelvo/rmi/device.h"

// An RMI4 module behind HID over I2C: the SPB form of the reports.
namespace kelvo {

class CSpbDevice : public CRMIDevice {
  protected:
    RmiDialect Dialect() const override { return RmiDialect::kSpb; }
};

}  // namespace kelvo
