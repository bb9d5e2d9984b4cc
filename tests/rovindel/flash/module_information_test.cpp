// ReadModuleInformation and the value getters against a module with extended
// queries, functions on further pages, private pages behind their key and F81's
// build number, through the bridge (I2C, SPI) and HID libraries.
#include "flash/reflash_host.h"

namespace rovindel::test {
namespace module_information_test {

// F01's query registers leave room for the extended queries; F34 and F01's other
// bases lie above them.
orvane::test::VbenchScenario IdentityScenario(Link link, const std::string& more = {}) {
    // The tests compare against the values set here, so a changed value must be changed in them
    // too. Only the link and the lines in `more` vary between tests.
    orvane::test::VbenchModule module;
    // The second number of a row is its page: 0x34 and 0x01 sit on page 0, 0x11 and 0x12 on page
    // 1, 0x51 and 0x81 on the private pages 0x80 and 0x85. The function lists are expected in the
    // order of these rows.
    module.functions = {
        {0x34, 0, 0x40, 0, 0x4F, 0x70, 1, 0}, {0x01, 0, 0x00, 0x60, 0x61, 0x63, 1, 0},
        {0x11, 1, 0x10, 0x20, 0x30, 0x40, 0, 0}, {0x12, 1, 0x50, 0, 0x51, 0x52, 0, 0},
        {0x51, 0x80, 0x00, 0, 0x10, 0x20, 0, 0}, {0x81, 0x85, 0x20, 0, 0x30, 0x40, 0, 0},
    };
    module.address_bytes = link == Link::kI2c ? 1 : 2;
    // One setting a line; `more` is appended last, so it must consist of whole lines, each with
    // its own newline.
    module.extra = "bootloader_version = 6\nbootloader_minor = 2\nproduct_id = TM3456-001\nbuild_id = 0\n"
                   "customer_family = 0x42\nfirmware_revision = 7\npackage_id = 0x1234\npackage_revision = 2\n"
                   "mask_revision = 5\ntool_id = VT4-TOOL-77\nfirmware_id = FW-ID-0042\nprivate_build = 3212345\n" +
                   std::string(link == Link::kHidUsb ? "short_addresses = selected-page\n" : "") + more;
    return ScenarioWith(link, module);
}

// Runs against one link per instance. The helpers collect a value index by index through the
// public getters, and a failed read there is recorded without ending the test.
class ModuleInformationTest : public ReflashHost, public ::testing::WithParamInterface<Link> {
  protected:
    // Reads the ten characters at indexes 0 to 9 and leaves zero bytes out, so a shorter id gives
    // a shorter string. The terminator at index 10 is not read here; the test checks it
    // separately.
    std::string ProductId(unsigned id) {
        std::string text;
        for (unsigned i = 0; i < 10; ++i) {
            unsigned char byte = 0;
            EXPECT_EQ(host_->GetValueAsUcharOfArray(id, 0, i, &byte), 0u);
            if (byte != 0) text.push_back(static_cast<char>(byte));
        }
        return text;
    }
    // The count has to be read first, because an index equal to it is refused with error 3. With a
    // count of zero no element is read and the list comes back empty.
    std::vector<uint8_t> Functions(unsigned id, unsigned countId) {
        unsigned count = 0;
        EXPECT_EQ(host_->GetValueAsUint(countId, 0, &count), 0u);
        std::vector<uint8_t> list(count);
        for (unsigned i = 0; i < count; ++i) EXPECT_EQ(host_->GetValueAsUcharOfArray(id, 0, i, &list[i]), 0u);
        return list;
    }
    // All 17 indexes, 0 to 16, must be readable whatever the text's length. VT4-TOOL-77 has 11
    // characters, so the other six bytes must come back as zero and are dropped.
    std::string Identifier(unsigned id) {
        std::string text;
        for (unsigned i = 0; i <= 16; ++i) {
            unsigned char byte = 0;
            EXPECT_EQ(host_->GetValueAsUcharOfArray(id, 0, i, &byte), 0u);
            if (byte != 0) text.push_back(static_cast<char>(byte));
        }
        return text;
    }
};

TEST_P(ModuleInformationTest, TheValuesAreTheModulesIdentity) {
    const Link link = GetParam();
    OpenHost(link, IdentityScenario(link), 1);
    // A failed ASSERT in OpenHost returns from OpenHost alone, possibly before host_ exists, so
    // the test has to stop here itself.
    if (HasFatalFailure()) return;
    ASSERT_EQ(host_->ReadModuleInformation(), 0u) << HostError(0);

    EXPECT_EQ(ProductId(ROVINDEL_VALUE_PRODUCT_ID), "TM3456-001");
    EXPECT_EQ(ProductId(ROVINDEL_VALUE_BOOTLOADER_PRODUCT_ID), "TM3456-001");
    // Starts as something other than zero, so that the zero expected at index 10 shows that the
    // getter really wrote it.
    unsigned char byte = 0xEE;
    EXPECT_EQ(host_->GetValueAsUcharOfArray(ROVINDEL_VALUE_PRODUCT_ID, 0, 10, &byte), 0u);
    EXPECT_EQ(byte, 0);  // the terminating zero
    // Ten characters and the terminator make 0 to 10 the valid indexes; 11 is the first one
    // refused.
    EXPECT_EQ(host_->GetValueAsUcharOfArray(ROVINDEL_VALUE_PRODUCT_ID, 0, 11, &byte), 3u);
    EXPECT_EQ(HostError(3), "Index 11 to get product ID over than 10\n");
    EXPECT_EQ(host_->GetValueAsUchar(ROVINDEL_VALUE_FAMILY, 0, &byte), 0u);
    EXPECT_EQ(byte, 0x42);
    EXPECT_EQ(host_->GetValueAsUchar(ROVINDEL_VALUE_BOOTLOADER_FIRMWARE_REVISION, 0, &byte), 0u);
    EXPECT_EQ(byte, 7);

    // Boot id, its zero, then the first build byte (here the product id's eighth character).
    const unsigned char bootId[4] = {0x01, '6', 0, '0'};
    for (unsigned i = 0; i < 4; ++i) {
        EXPECT_EQ(host_->GetValueAsUcharOfArray(ROVINDEL_VALUE_BOOTLOADER_ID, 0, i, &byte), 0u);
        EXPECT_EQ(byte, bootId[i]) << i;
    }
    EXPECT_EQ(host_->GetValueAsUcharOfArray(ROVINDEL_VALUE_BOOTLOADER_ID, 0, 4, &byte), 3u);
    EXPECT_EQ(host_->GetValueAsUcharOfArray(ROVINDEL_VALUE_BOOTLOADER_VERSION, 0, 1, &byte), 0u);
    EXPECT_EQ(byte, 2);  // minor
    EXPECT_EQ(host_->GetValueAsUcharOfArray(ROVINDEL_VALUE_BOOTLOADER_VERSION, 0, 2, &byte), 3u);
    unsigned value = 0;
    // Read as a number, the same id gives the major version, 6; the minor version, 2, is reached
    // only as index 1 of the array form above.
    EXPECT_EQ(host_->GetValueAsUint(ROVINDEL_VALUE_BOOTLOADER_VERSION, 0, &value), 0u);
    EXPECT_EQ(value, 6u);
    // A locked bootloader whose build bytes are the product id's has no build id.
    EXPECT_EQ(host_->GetValueAsUint(ROVINDEL_VALUE_BOOTLOADER_BUILD, 0, &value), 0u);
    EXPECT_EQ(value, 0xFFFFFFFFu);

    EXPECT_EQ(host_->GetValueAsUint(ROVINDEL_VALUE_BUILD_NUMBER, 0, &value), 0u);
    // The number needs more than 16 bits: cut to its low two bytes it would read 1081.
    EXPECT_EQ(value, 3212345u);
    // Pages 0 and 1 together make up the public list, while the functions on pages 0x80 and 0x85
    // appear in the private one.
    EXPECT_EQ(Functions(ROVINDEL_VALUE_PUBLIC_FUNCTIONS, ROVINDEL_VALUE_PUBLIC_FUNCTION_COUNT),
              (std::vector<uint8_t>{0x34, 0x01, 0x11, 0x12}));
    EXPECT_EQ(Functions(ROVINDEL_VALUE_PRIVATE_FUNCTIONS, ROVINDEL_VALUE_PRIVATE_FUNCTION_COUNT),
              (std::vector<uint8_t>{0x51, 0x81}));
    // The list has two entries, so index 2, equal to the count, is the first one past its end.
    EXPECT_EQ(host_->GetValueAsUcharOfArray(ROVINDEL_VALUE_PRIVATE_FUNCTIONS, 0, 2, &byte), 3u);
    EXPECT_EQ(HostError(3), "Index 2 to get Private functions over than 2\n");

    bool flag = false;
    EXPECT_EQ(host_->GetValueAsBool(ROVINDEL_VALUE_HAS_PACKAGE_ID, 0, &flag), 0u);
    EXPECT_TRUE(flag);
    EXPECT_EQ(host_->GetValueAsUint(ROVINDEL_VALUE_PACKAGE_ID, 0, &value), 0u);
    EXPECT_EQ(value, 0x1234u);
    EXPECT_EQ(host_->GetValueAsUint(ROVINDEL_VALUE_PACKAGE_REVISION, 0, &value), 0u);
    EXPECT_EQ(value, 2u);
    EXPECT_EQ(host_->GetValueAsUint(ROVINDEL_VALUE_MASK_REVISION, 0, &value), 0u);
    EXPECT_EQ(value, 5u);
    EXPECT_EQ(Identifier(ROVINDEL_VALUE_TOOL_ID), "VT4-TOOL-77");
    EXPECT_EQ(Identifier(ROVINDEL_VALUE_FIRMWARE_ID), "FW-ID-0042");
    EXPECT_EQ(host_->GetValueAsUcharOfArray(ROVINDEL_VALUE_FIRMWARE_ID, 0, 17, &byte), 3u);

    EXPECT_EQ(host_->GetValueAsBool(ROVINDEL_VALUE_IN_BOOTLOADER, 0, &flag), 0u);
    EXPECT_FALSE(flag);
    EXPECT_EQ(host_->GetValueAsUint(ROVINDEL_VALUE_UI_FIRMWARE_BLOCKS, 0, &value), 0u);
    EXPECT_EQ(value, 16u);
    EXPECT_EQ(host_->GetValueAsUint(ROVINDEL_VALUE_PROTOCOL, 0, &value), 0u);
    EXPECT_EQ(value, static_cast<unsigned>(ProtocolOf(link)));
    EXPECT_EQ(host_->GetValueAsUint(ROVINDEL_VALUE_END_DEVICE, 0, &value), 0u);
    EXPECT_EQ(value, 1u);
    // No configuration id on this module; one MCU only.
    EXPECT_EQ(host_->GetValueAsUcharOfArray(ROVINDEL_VALUE_CONFIG_ID, 0, 0, &byte), 83u);
    // The second argument selects the MCU, counted from zero, so 1 asks for a second one and is
    // refused.
    EXPECT_EQ(host_->GetValueAsUchar(ROVINDEL_VALUE_FAMILY, 1, &byte), 3u);
    // The id and MCU are those that succeeded above through GetValueAsUchar; only the getter's
    // type differs, and that alone gives error 3.
    EXPECT_EQ(host_->GetValueAsUint(ROVINDEL_VALUE_FAMILY, 0, &value), 3u);
    // Settings of a bus the module is not on are refused with error 71, and the message names the
    // missing bus. This part is checked for I2C only.
    if (link == Link::kI2c) {
        EXPECT_EQ(host_->GetValueAsUchar(ROVINDEL_VALUE_I2C_UI_ADDRESS, 0, &byte), 0u);
        EXPECT_EQ(byte, 0x2C);
        EXPECT_EQ(host_->GetValueAsUchar(ROVINDEL_VALUE_SPI_UI_MODE, 0, &byte), 71u);
        EXPECT_EQ(HostError(71), "Not SPI device\n");
        EXPECT_EQ(host_->GetValueAsUint(ROVINDEL_VALUE_HID_PRODUCT_ID, 0, &value), 71u);
        EXPECT_EQ(HostError(71), "Not HID device\n");
    }
}

// In the bootloader there is no build number, no private page and no page past the first.
TEST_P(ModuleInformationTest, AModuleInItsBootloaderShowsPageZeroAlone) {
    const Link link = GetParam();
    // Marking the firmware invalid keeps the module in its bootloader, although the scenario still
    // describes all six functions and the build number.
    OpenHost(link, IdentityScenario(link, "firmware_valid = off\n"), 1);
    if (HasFatalFailure()) return;
    ASSERT_EQ(host_->ReadModuleInformation(), 0u) << HostError(0);
    bool flag = false;
    EXPECT_EQ(host_->GetValueAsBool(ROVINDEL_VALUE_IN_BOOTLOADER, 0, &flag), 0u);
    EXPECT_TRUE(flag);
    // 99 is a value the module never reports, so the zero below must have been written by the
    // getter.
    unsigned value = 99;
    EXPECT_EQ(host_->GetValueAsUint(ROVINDEL_VALUE_BUILD_NUMBER, 0, &value), 0u);
    EXPECT_EQ(value, 0u);
    // 0x11 and 0x12 on page 1 drop out, leaving the two functions of page 0.
    EXPECT_EQ(Functions(ROVINDEL_VALUE_PUBLIC_FUNCTIONS, ROVINDEL_VALUE_PUBLIC_FUNCTION_COUNT),
              (std::vector<uint8_t>{0x34, 0x01}));
    EXPECT_TRUE(Functions(ROVINDEL_VALUE_PRIVATE_FUNCTIONS, ROVINDEL_VALUE_PRIVATE_FUNCTION_COUNT).empty());
}

// Each TEST_P above runs once per link. GoogleTest needs the generated names to be unique and made
// of letters, digits or underscores, which LinkName has to respect.
INSTANTIATE_TEST_SUITE_P(Links, ModuleInformationTest, ::testing::Values(Link::kI2c, Link::kSpi, Link::kHidUsb),
                         [](const auto& info) { return std::string(LinkName(info.param)); });

// A fixture without a parameter, so its TEST_F runs once, on I2C, outside the per-link suite.
class PrivatePageKeyTest : public ReflashHost {};

// A module whose pages open with another key shows no private page and no build number.
TEST_F(PrivatePageKeyTest, AnotherKeyLeavesThePrivatePagesClosed) {
    OpenHost(Link::kI2c, IdentityScenario(Link::kI2c, "private_page_key = 1234\n"), 1);
    // Private pages that stay closed are not an error: the call still succeeds and only the values
    // behind them are missing.
    ASSERT_EQ(host_->ReadModuleInformation(), 0u) << HostError(0);
    unsigned value = 99;
    // The build number comes from function 0x81 on private page 0x85, so it reads as zero here
    // although the scenario sets 3212345.
    EXPECT_EQ(host_->GetValueAsUint(ROVINDEL_VALUE_BUILD_NUMBER, 0, &value), 0u);
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(host_->GetValueAsUint(ROVINDEL_VALUE_PRIVATE_FUNCTION_COUNT, 0, &value), 0u);
    EXPECT_EQ(value, 0u);
}

}  // namespace module_information_test
}  // namespace rovindel::test
