/*
 * Maps property names to factories, so a registry can build concrete properties while knowing only
 * their base class. No property object is constructed here; each factory makes a fresh one when
 * the registry calls it.
 */
#include "quorin/property/registration.h"

#include <memory>

#include "quorin/concrete-implementation/edid_properties.h"
#include "quorin/property/device/properties.h"
#include "quorin/property/registry.h"

namespace {

template <class Concrete>
PropertyFactory FactoryOf() {
    // The conversion to a base pointer happens inside the lambda, so Concrete must derive from
    // Property and have a default constructor. Deleting through the base pointer works because
    // ~Property is virtual.
    return [] { return std::unique_ptr<quorin::Property>(std::make_unique<Concrete>()); };
}

}  // namespace

void RegisterAllProperties(PropertyRegistry& registry) {
    registry.Register("FlashEnabled", FactoryOf<quorin::FlashEnabled>());
    registry.Register("MoraineID", FactoryOf<quorin::MoraineID>());
    registry.Register("BLMoraineID", FactoryOf<quorin::BLMoraineID>());
    registry.Register("ProductID", FactoryOf<quorin::ProductID>());
    registry.Register("PackageID", FactoryOf<quorin::PackageID>());
    registry.Register("HIDVendorID", FactoryOf<quorin::HIDVendorID>());
    registry.Register("HIDProductID", FactoryOf<quorin::HIDProductID>());
    registry.Register("HIDRevisionID", FactoryOf<quorin::HIDRevisionID>());
    registry.Register("AsicType", FactoryOf<quorin::AsicType>());
    registry.Register("ToolID", FactoryOf<quorin::ToolID>());
    registry.Register("FirmwareID", FactoryOf<quorin::FirmwareID>());
    registry.Register("Lockdown", FactoryOf<quorin::Lockdown>());
    registry.Register("ConfigID", FactoryOf<quorin::ConfigID>());
    registry.Register("BootloaderID", FactoryOf<quorin::BootloaderID>());
    registry.Register("SensorID", FactoryOf<quorin::SensorID>());
    registry.Register("Thqa", FactoryOf<quorin::Thqa>());
    // The string is the lookup key and need not equal the class name: these keys carry a hyphen,
    // which a C++ identifier cannot.
    registry.Register("EDID-ManufacturerID", FactoryOf<quorin::EdidManufacturerID>());
    registry.Register("EDID-ProductCode", FactoryOf<quorin::EdidProductCode>());
    registry.Register("EDID-SerialNumber", FactoryOf<quorin::EdidSerialNumber>());
}
