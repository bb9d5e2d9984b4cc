/*
 * Runs one check over thirteen register-based properties: what a read does when it has no device,
 * and when it has a device but no function map. Each property is built by its own factory and goes
 * through both failing reads in a row, so the final look at text and flag covers the two together.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "quorin/commonlib/device/memory.h"
#include "quorin/property/device/properties.h"

namespace register_reads_test {

// Every register property starts with the device, then its function: either
// missing ends the read at once and leaves the property as it was.
TEST(RegisterProperties, AMissingDeviceOrFunctionEndsTheReadAndChangesNothing) {
    // Factories keep the table uniform, and each pass gets a fresh object whose text and flag are
    // still the initial ones.
    const std::function<std::unique_ptr<quorin::Property>()> makers[] = {
        [] { return std::make_unique<quorin::FlashEnabled>(); }, [] { return std::make_unique<quorin::MoraineID>(); },
        [] { return std::make_unique<quorin::BLMoraineID>(); },  [] { return std::make_unique<quorin::ProductID>(); },
        [] { return std::make_unique<quorin::PackageID>(); },    [] { return std::make_unique<quorin::AsicType>(); },
        [] { return std::make_unique<quorin::ToolID>(); },       [] { return std::make_unique<quorin::FirmwareID>(); },
        [] { return std::make_unique<quorin::Lockdown>(); },     [] { return std::make_unique<quorin::ConfigID>(); },
        [] { return std::make_unique<quorin::BootloaderID>(); }, [] { return std::make_unique<quorin::SensorID>(); },
        [] { return std::make_unique<quorin::Thqa>(); },
    };
    commonlib::MemoryDevice device(commonlib::MemoryProtocol(false, false));
    ASSERT_TRUE(device.open().ok());
    for (const auto& make : makers) {
        auto property = make();
        SCOPED_TRACE(property->name);
        // Both arguments are null, yet the answer is code 1, so the device is checked before the
        // function.
        const Result noDevice = property->Read(nullptr, nullptr);
        EXPECT_EQ(noDevice.code, 1);
        EXPECT_STREQ(noDevice.message, "nullPointer");
        // The device is open by now, so code 7 can come from the null map alone.
        const Result noFunction = property->Read(&device, nullptr);
        EXPECT_EQ(noFunction.code, 7);
        EXPECT_STREQ(noFunction.message, "specific RMI function is not found");
        EXPECT_EQ(property->GetText(), "property value is not retrieved");
        EXPECT_FALSE(property->IsRetrieved());
    }
}

}  // namespace
