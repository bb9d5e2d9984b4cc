// The libftdi1 backend on a machine without an FTDI converter: what can run
// without hardware.
#include <gtest/gtest.h>

#include <vector>

#include "platform/ftdi/device.h"

namespace platform {
namespace libftdi_test {

TEST(FtdiLibftdi, EnumerationRunsAndEveryPathHasTheDocumentedForm) {
    auto backend = MakeLibftdiBackend();
    std::vector<FtdiDeviceInfo> devices(1);  // cleared by the call
    const FtdiResult r = backend->Enumerate(devices);
    if (r.status == FtdiStatus::kNoLibrary) GTEST_SKIP() << "libftdi1 cannot be initialised here";
    ASSERT_TRUE(r.Ok()) << FtdiStatusName(r.status) << " " << r.systemError;
    EXPECT_EQ(r.length, devices.size());
    for (const FtdiDeviceInfo& info : devices) EXPECT_EQ(info.path.rfind("ftdi:", 0), 0u) << info.path;
}

TEST(FtdiLibftdi, OpeningAPathThatNamesNoConverterGivesNotFound) {
    auto backend = MakeLibftdiBackend();
    for (const char* path : {"ftdi:250-9.9.9", "ftdi:", "vhw-ftdi:ftdi-0", ""}) {
        std::unique_ptr<FtdiDevice> device;
        const FtdiResult r = backend->Open(path, device);
        if (r.status == FtdiStatus::kNoLibrary) GTEST_SKIP() << "libftdi1 cannot be initialised here";
        EXPECT_EQ(r.status, FtdiStatus::kNotFound) << path;
        EXPECT_EQ(device, nullptr);
    }
}

TEST(FtdiLocationId, BusAndPortChainMakeOneNumber) {
    const uint8_t ports[] = {2, 3};
    EXPECT_EQ(FtdiLocationId(1, ports), 0x12300000u);
    EXPECT_EQ(FtdiLocationId(3, {}), 0x30000000u);
    const uint8_t deep[] = {1, 2, 3, 4, 5, 6, 7};
    EXPECT_EQ(FtdiLocationId(1, deep), 0x11234567u);
    // What does not fit gives 0 rather than a number another place could have.
    const uint8_t tooDeep[] = {1, 1, 1, 1, 1, 1, 1, 1};
    EXPECT_EQ(FtdiLocationId(1, tooDeep), 0u);
    const uint8_t bigPort[] = {16};
    EXPECT_EQ(FtdiLocationId(1, bigPort), 0u);
    EXPECT_EQ(FtdiLocationId(16, ports), 0u);
}

}  // namespace
}  // namespace platform
