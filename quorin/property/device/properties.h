#pragma once

// The properties read from the touch controller. Each class only supplies its
// Read and the constructor values of its registry row.

#include <cstdint>
#include <string>

#include "quorin/property/property.h"

namespace quorin {

// The model name of a 16-bit ASIC type code.
const char* AsicTypeText(uint16_t code);

// "thqa-YYYYMMDD_hhmmss.bin" of the local time now.
std::string MakeThqaFileName();

class FlashEnabled : public BoolProperty {
  public:
    FlashEnabled() : BoolProperty("FlashEnabled", UiAndBootloader, 1) {}
    Result Read(commonlib::Device* device, const RmiFunctionMap* functionMap) override;
};

class Lockdown : public BoolProperty {
  public:
    Lockdown() : BoolProperty("Lockdown", Bootloader, 1) {}
    Result Read(commonlib::Device* device, const RmiFunctionMap* functionMap) override;
};

class MoraineID : public IntProperty {
  public:
    MoraineID() : MoraineID("MoraineID", Ui) {}
    Result Read(commonlib::Device* device, const RmiFunctionMap* functionMap) override;

  protected:
    MoraineID(const char* ownName, PropertyMode readMode) : IntProperty(ownName, readMode, 4) {}
};

// Read in bootloader mode, exactly as MoraineID.
class BLMoraineID : public MoraineID {
  public:
    BLMoraineID() : MoraineID("BLMoraineID", Bootloader) {}
};

class PackageID : public IntProperty {
  public:
    PackageID() : IntProperty("PackageID", Ui, 4) {}
    Result Read(commonlib::Device* device, const RmiFunctionMap* functionMap) override;
};

// Which of the three HID attributes a HID property shows.
enum class HidAttribute { Vendor, Product, Revision };

// The HID attributes come from the HID transport; a device that cannot tell
// them falls back to F01's vendor registers.
class HidIdProperty : public IntProperty {
  public:
    Result Read(commonlib::Device* device, const RmiFunctionMap* functionMap) override;

  protected:
    HidIdProperty(const char* ownName, HidAttribute attribute) : IntProperty(ownName, UiAndBootloader, 4), attribute_(attribute) {}

  private:
    HidAttribute attribute_;
};

class HIDVendorID : public HidIdProperty {
  public:
    HIDVendorID() : HidIdProperty("HIDVendorID", HidAttribute::Vendor) {}
};

class HIDProductID : public HidIdProperty {
  public:
    HIDProductID() : HidIdProperty("HIDProductID", HidAttribute::Product) {}
};

class HIDRevisionID : public HidIdProperty {
  public:
    HIDRevisionID() : HidIdProperty("HIDRevisionID", HidAttribute::Revision) {}
};

class ProductID : public StringProperty {
  public:
    ProductID() : StringProperty("ProductID", Ui, 10) {}
    Result Read(commonlib::Device* device, const RmiFunctionMap* functionMap) override;
};

class AsicType : public StringProperty {
  public:
    AsicType() : StringProperty("AsicType", Ui, 16) {}
    Result Read(commonlib::Device* device, const RmiFunctionMap* functionMap) override;
};

class ToolID : public StringProperty {
  public:
    ToolID() : StringProperty("ToolID", Ui, 16) {}
    Result Read(commonlib::Device* device, const RmiFunctionMap* functionMap) override;
};

class FirmwareID : public StringProperty {
  public:
    FirmwareID() : StringProperty("FirmwareID", Ui, 16) {}
    Result Read(commonlib::Device* device, const RmiFunctionMap* functionMap) override;
};

class ConfigID : public ByteArrayProperty {
  public:
    ConfigID() : ByteArrayProperty("ConfigID", Ui, 4) {}
    Result Read(commonlib::Device* device, const RmiFunctionMap* functionMap) override;
};

// Always reads into bytes 0 to 3, whatever length the configuration fixes.
class BootloaderID : public ByteArrayProperty {
  public:
    BootloaderID() : ByteArrayProperty("BootloaderID", UiAndBootloader, 4, 4) {}
    Result Read(commonlib::Device* device, const RmiFunctionMap* functionMap) override;
};

// Its text always shows bytes 0 to 3 and 252 to 255.
class Thqa : public ByteArrayProperty {
  public:
    Thqa() : ByteArrayProperty("THQA", Ui, 256, 256) {}
    Result Read(commonlib::Device* device, const RmiFunctionMap* functionMap) override;
};

}  // namespace quorin
