// Enumeration of the maker's HID devices: the configured filters, the records and
// the descriptor lists and arrays made of them, over an in-process backend and
// over the bench's HID devices.

#include "kelvo/enumeration/devices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/kelvo/capture_log.h"
#include "tests/kelvo/fake_hid_module.h"
#include "kelvo/config.h"
#include "kelvo/enumeration/descriptor.h"
#include "kelvo/enumeration/registry.h"
#include "kelvo/hid/backend.h"
#include "kelvo/hid/filters.h"
#include "kelvo/rmi/target_type.h"
#include "support/test_files.h"
#include "support/vbench_process.h"

namespace devices_test {

using namespace kelvo;
using kelvotest::FakeHidBackend;
using kelvotest::FakeHidModule;
using kelvotest::FakeModuleOptions;
using kelvotest::ScopedCaptureLog;
using orvane::test::VbenchHid;
using orvane::test::VbenchProcess;
using orvane::test::VbenchScenario;

const std::string kHeader = kConfigHeader;

// ---- filters -------------------------------------------------------------------

struct FilterCase {
    const char* name;
    std::string config;  // the file's text
    HidFilterSubject device;
    bool dropped;
    // When it is not empty, the log must hold exactly one line and that line must contain this
    // text.
    const char* logged;  // a text the log must contain ("" for no line at all)
};

// The defaults describe a device without the extended feature report. Type and protocol filters
// are ignored for such a device, so cases that exercise them pass extended as true along with both
// values.
HidFilterSubject Device(const char* product, uint32_t productId, bool extended = false, uint32_t type = 0,
                        uint32_t protocol = 0) {
    HidFilterSubject subject;
    subject.product = product;
    subject.productId = productId;
    subject.extendedFeature = extended;
    subject.productType = type;
    subject.physicalProtocol = protocol;
    return subject;
}

TEST(HidFiltersTest, DropExactlyWhatTheConfigurationSays) {
    // The ID cases mix notations on purpose: 6700 is 0x1A2C (4096 + 2560 + 32 + 12), so the
    // decimal exclude drops 0x1A2C and keeps 0x1A2B. A filter value that is not an integer is
    // logged and then has no effect, so the device is kept. The first case has no header line, so
    // its configuration is not loaded and its exclude filter does not apply.
    const FilterCase cases[] = {
        {"not loaded", "FilterProductNameExclude=\n", Device("Touch", 1), false, ""},
        {"no filter keys", kHeader + "\nLogEnable=1\n", Device("Touch", 1), false, ""},
        {"empty exclude drops all", kHeader + "\nFilterProductNameExclude=\n", Device("Touch", 1), true,
         "[CHIDDeviceInfoList::isFilterOut] This Kivra device with ProductName=\"Touch\" is filtered out by "
         "'FilterProductNameExclude='"},
        {"empty include keeps all", kHeader + "\nFilterProductNameInclude=\n", Device("Touch", 1), false, ""},
        {"name include missing", kHeader + "\nFilterProductNameInclude=Pad\n", Device("Touch Screen", 1),
         true, "filtered out by 'FilterProductNameInclude=Pad'"},
        {"name include present", kHeader + "\nFilterProductNameInclude=Scr\n", Device("Touch Screen", 1),
         false, ""},
        {"name exclude is case sensitive", kHeader + "\nFilterProductNameExclude=touch\n",
         Device("Touch Screen", 1), false, ""},
        {"id include equal", kHeader + "\nFilterProductIDInclude=0x1A2B\n", Device("T", 0x1A2B), false, ""},
        {"id include other", kHeader + "\nFilterProductIDInclude=0x1A2B\n", Device("T", 0x1A2C), true,
         "[CHIDDeviceInfoList::isFilterOut] This Kivra device with ProductID=0x1A2C is filtered out by "
         "'FilterProductIDInclude=0x1A2B'"},
        {"id include not an integer", kHeader + "\nFilterProductIDInclude=abc\n", Device("T", 0x1A2C), false,
         "[CHIDDeviceInfoList::isFilterOut] The property value of 'FilterProductIDInclude=abc' is not a "
         "valid "
         "integer"},
        {"id exclude decimal", kHeader + "\nFilterProductIDExclude=6700\n", Device("T", 0x1A2C), true,
         "filtered out by 'FilterProductIDExclude=6700'"},
        {"id exclude other", kHeader + "\nFilterProductIDExclude=6700\n", Device("T", 0x1A2B), false, ""},
        {"type without extended feature", kHeader + "\nFilterProductTypeInclude=2\n", Device("T", 1), false,
         "[CHIDDeviceInfoList::isFilterOut] This Kivra device doesn't support extended feature report, "
         "'FilterProductTypeInclude=2' is ignored"},
        {"type touch screen dropped", kHeader + "\nFilterProductTypeInclude=2\n", Device("T", 1, true, 1, 2),
         true,
         "[CHIDDeviceInfoList::isFilterOut] This Kivra device of ProductType=TouchScreen is filtered out by "
         "'FilterProductTypeInclude=2'"},
        {"type touch pad kept", kHeader + "\nFilterProductTypeInclude=2\n", Device("T", 1, true, 2, 2), false,
         ""},
        {"type not an integer", kHeader + "\nFilterProductTypeInclude=pad\n", Device("T", 1, true, 1, 2),
         false, "'FilterProductTypeInclude=pad' is not a valid integer"},
        {"protocol usb dropped", kHeader + "\nFilterPhysicalProtocolInclude=1\n", Device("T", 1, true, 1, 2),
         true,
         "This Kivra device of ProductType=HID/USB is filtered out by 'FilterPhysicalProtocolInclude=1'"},
        {"protocol i2c kept", kHeader + "\nFilterPhysicalProtocolInclude=1\n", Device("T", 1, true, 1, 1),
         false, ""},
        {"protocol without extended feature", kHeader + "\nFilterPhysicalProtocolInclude=1\n", Device("T", 1),
         false, "'FilterPhysicalProtocolInclude=1' is ignored"},
        {"crlf line ends", kHeader + "\r\nFilterProductIDInclude=0x1A2B\r\n", Device("T", 0x1A2C), true,
         "'FilterProductIDInclude=0x1A2B'"},
        {"first drop ends the test", kHeader + "\nFilterProductNameInclude=X\nFilterProductIDInclude=abc\n",
         Device("T", 1), true, "FilterProductNameInclude=X"},
    };
    for (const FilterCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Created anew for each case, so the line count below covers this case alone.
        ScopedCaptureLog log;
        const CConfiguration configuration = CConfiguration::FromText(c.config);
        EXPECT_EQ(IsFilteredOut(configuration, c.device), c.dropped);
        const auto lines = log.Lines();
        if (std::string(c.logged).empty()) {
            // The streamed lines.front() is evaluated only when the check fails, which is when
            // there is a first line to show.
            EXPECT_TRUE(lines.empty()) << lines.front();
        } else {
            // Exactly one line also proves the early exit in the last case: had the ID filter run
            // after the name filter dropped the device, its "abc" would have logged a second line.
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_NE(lines[0].find(c.logged), std::string::npos) << lines[0];
        }
    }
}

// ---- records, ordering, descriptor values ---------------------------------------

TEST(EnumerationValuesTest, RecordValuesByIdentifier) {
    // The six capability counts are set to their own identifiers, 10 to 15, so two of them swapped
    // in the lookup would show up at once.
    CHIDDeviceRecord r;
    r.vendorId = 0x1209;
    r.productId = 0x1A2B;
    r.versionNumber = 0x0105;
    r.inputReportLength = 64;
    r.outputReportLength = 65;
    r.featureReportLength = 5;
    r.usage = 1;
    r.usagePage = 0xFF00;
    r.targetType = 2;
    r.inputValueCaps = 10;
    r.inputButtonCaps = 11;
    r.outputValueCaps = 12;
    r.outputButtonCaps = 13;
    r.featureValueCaps = 14;
    r.featureButtonCaps = 15;
    r.productType = 2;
    r.physicalProtocol = 1;
    r.firmwareState = 1;
    const std::pair<uint32_t, uint32_t> known[] = {
        {0, 0x1209}, {1, 0x1A2B}, {2, 0x0105}, {3, 64},  {4, 65},  {5, 5},   {6, 1},  {7, 0xFF00}, {8, 2},
        {10, 10},    {11, 11},    {12, 12},    {13, 13}, {14, 14}, {15, 15}, {19, 2}, {20, 1},     {21, 1}};
    for (const auto& [id, expected] : known) {
        // Preset to a value that no field holds, so a call that reports success without writing
        // the output is caught.
        uint32_t value = 0xDEADBEEF;
        EXPECT_EQ(GetDeviceRecordValue(r, id, &value), EHidStatus::kSuccess) << id;
        EXPECT_EQ(value, expected) << id;
    }
    // Identifiers in the gaps of the known range and beyond its end are refused, and the output
    // must keep its earlier value.
    for (uint32_t id : {9u, 16u, 18u, 22u, 0xFF00u}) {
        uint32_t value = 7;
        EXPECT_EQ(GetDeviceRecordValue(r, id, &value), EHidStatus::kInvalidArgument) << id;
        EXPECT_EQ(value, 7u);
    }
    // Identifier 0 is known, so it is the null output alone that causes the refusal.
    EXPECT_EQ(GetDeviceRecordValue(r, 0, nullptr), EHidStatus::kInvalidArgument);
}

TEST(EnumerationValuesTest, NaturalPathOrder) {
    // Runs of digits compare as numbers, so "hid-2" comes before "hid-10" although '1' sorts
    // before '2'. When the numbers are equal, the one with the leading zero comes later: "hid-10"
    // before "hid-010". Without such a tie rule the two would count as equivalent and their order
    // would be left open.
    const std::vector<std::string> sorted = {
        "", "hid-1&col01", "hid-1&col02", "hid-2&col01", "hid-10&col01", "hid-010&col01", "hid-a", "hidx"};
    for (size_t i = 0; i < sorted.size(); ++i) {
        for (size_t j = 0; j < sorted.size(); ++j) {
            // Checks every pair in both directions and each path against itself. A sort needs
            // this: an element is never less than itself, and of two different paths exactly one
            // is less.
            EXPECT_EQ(NaturalPathLess(sorted[i], sorted[j]), i < j) << sorted[i] << " / " << sorted[j];
        }
    }
}

TEST(EnumerationValuesTest, SerialNumberBasePerTargetType) {
    // The serial reads as the vendor ID in decimal followed by four digits, which are a base
    // chosen by target type plus the index. 0x1209 is 4617, so index 1 of type 2 (base 300) gives
    // 4617 and 0301. Type 0 has base 100, type 1 has 200 and type 255 has 400; the other types
    // tried here, 3 and 241, have base 0.
    const struct {
        uint32_t index;
        uint32_t type;
        const char* serial;
    } cases[] = {{0, 0, "46170100"},   {1, 1, "46170201"}, {0, 2, "46170300"},  {1, 2, "46170301"},
                 {5, 255, "46170405"}, {2, 3, "46170002"}, {0, 241, "46170000"}};
    for (const auto& c : cases) {
        EXPECT_EQ(DescriptorSerialNumber(c.index, c.type, 0x1209), c.serial) << c.type;
    }
    // The largest vendor ID still fits 32 bits.
    EXPECT_EQ(DescriptorSerialNumber(0, 255, 0xFFFF), "655350400");
}

TEST(EnumerationValuesTest, DescriptorValues) {
    CHIDDeviceRecord record;
    record.devicePath = "hid:hid-3&col01";
    record.vendorId = MakerVendorId();
    record.productId = 0x1A2B;
    record.versionNumber = 0x0105;
    record.targetType = kTargetI2cSpb;
    record.targetTypeName = TargetTypeName(kTargetI2cSpb);
    CHIDTplxDeviceDescriptor descriptor(1, &record, nullptr, nullptr);
    // Computed by the same function the test above pins down, so this test checks that the
    // descriptor passes on its index, type and vendor ID, not the format itself.
    const std::string serial = DescriptorSerialNumber(1, kTargetI2cSpb, MakerVendorId());

    // The flat form (slot 4): keys 0-8.
    const struct {
        int32_t key;
        // Compared only when text is null; for the text keys the returned integer is really a
        // pointer to characters.
        uintptr_t number;
        const char* text;
    } values[] = {{0, 1, nullptr},           {1, 1, nullptr}, {2, 0, "HID/I2C (SPB)"},
                  {3, 0, serial.c_str()},    {4, 2, nullptr}, {5, 0, nullptr},
                  {6, 0, "hid:hid-3&col01"}, {7, 0, nullptr}, {8, 0, nullptr}};
    for (const auto& v : values) {
        // Preset to a value none of the keys returns, so that the keys expected to give 0 prove
        // that they write it.
        uintptr_t out = 12345;
        ASSERT_EQ(descriptor.GetValue(v.key, &out), ESuccess) << v.key;
        if (v.text != nullptr) {
            EXPECT_STREQ(reinterpret_cast<const char*>(out), v.text) << v.key;
        } else {
            EXPECT_EQ(out, v.number) << v.key;
        }
    }
    uintptr_t wide = 0;
    // The flat form refuses the identity keys 0xFF00 to 0xFF02 just like unknown ones;
    // GetIntegerValue below is the way to reach them.
    for (int32_t key : {-1, 9, 0xFF00, 0xFF01, 0xFF02}) EXPECT_EQ(descriptor.GetValue(key, &wide), 45) << key;
    // The cast selects the flat overload; a bare nullptr would fit several GetValue overloads and
    // not compile.
    EXPECT_EQ(descriptor.GetValue(0, static_cast<uintptr_t*>(nullptr)), 45);

    // The library's own getters, with the hidden identity keys.
    uint32_t number = 0;
    EXPECT_EQ(descriptor.GetIntegerValue(0xFF00, &number), ESuccess);
    EXPECT_EQ(number, 0x1A2Bu);
    EXPECT_EQ(descriptor.GetIntegerValue(0xFF01, &number), ESuccess);
    EXPECT_EQ(number, MakerVendorId());
    EXPECT_EQ(descriptor.GetIntegerValue(0xFF02, &number), ESuccess);
    EXPECT_EQ(number, 0x0105u);
    // GetIntegerValue is not a second route to everything the flat form offers: key 1 succeeds
    // there and is refused here.
    EXPECT_EQ(descriptor.GetIntegerValue(1, &number), 45);
    EXPECT_EQ(descriptor.GetIntegerValue(2, &number), 45);
    EXPECT_EQ(descriptor.GetConnectionType(0, &number), 45);
    const char* text = nullptr;
    EXPECT_EQ(descriptor.GetStringValue(0, &text), 45);
    EXPECT_EQ(descriptor.GetStringValue(6, nullptr), 45);

    // The typed interface slots keep the bridge library's meaning.
    EXPECT_EQ(descriptor.GetValue(2, &number), 47);
    EXPECT_EQ(descriptor.GetValue(4, &number), ESuccess);
    EXPECT_EQ(number, 2u);
    int32_t signedNumber = 0;
    EXPECT_EQ(descriptor.GetValue(1, &signedNumber), ESuccess);
    EXPECT_EQ(signedNumber, 1);
    EXPECT_EQ(descriptor.GetValue(0, &text), 47);
    EXPECT_EQ(descriptor.GetValue(99, &text), 45);
    ASSERT_EQ(descriptor.GetValue(3, &text), ESuccess);
    EXPECT_EQ(text, serial);
}

// ---- in-process backend ---------------------------------------------------------

class EnumerationFakeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SetConfigurationFolderForTesting(folder_.path());  // no file: not loaded
        SetHidBackendForTesting(backend_);
    }
    // Lists that a test left registered are released first, while the backend and folder they were
    // made with are still in force. The backend and folder settings are then reset, since they
    // would otherwise carry over into the next test.
    void TearDown() override {
        ReleaseRegisteredDescriptorLists();
        SetHidBackendForTesting(nullptr);
        SetConfigurationFolderForTesting({});
    }

    // The "&col01" suffix gives the fake path the form of a collection path. The returned module
    // lets a test change the device's behaviour after it has been added, as the open-failure test
    // does.
    std::shared_ptr<FakeHidModule> Add(const std::string& name, FakeModuleOptions options) {
        return backend_->AddModule("fake:" + name + "&col01", std::move(options));
    }

    testsupport::TempFolder folder_{"kelvo-enum"};
    // GoogleTest builds a new fixture object for each test, so each one starts with a backend that
    // has no modules and no counted opens.
    std::shared_ptr<FakeHidBackend> backend_ = std::make_shared<FakeHidBackend>();
};

TEST_F(EnumerationFakeTest, ForeignDevicesAreNeverOpenedAndTypesGetTheirSerialBase) {
    // The modules are added in an order that is neither the expected one nor plain text order, in
    // which "dev-10" would come before "dev-2". Only the natural path order puts dev-2 first.
    FakeModuleOptions i2c;
    i2c.busType = platform::kHidBusI2c;
    i2c.dialect = RmiDialect::kSpb;
    Add("dev-10", i2c);
    Add("dev-2", i2c);
    FakeModuleOptions foreign;
    // The XOR flips two bits, so the result differs from the maker's vendor ID whatever that ID
    // is.
    foreign.vendorId = static_cast<uint16_t>(MakerVendorId() ^ 0x0101);
    Add("dev-1", foreign);

    ScopedCaptureLog log;
    CHIDTplxDeviceDescriptorList list;
    list.Populate();
    // One open for each of the two matching modules. A third would mean that the foreign device
    // had been touched, and a retry or a second pass over the devices would show here too.
    EXPECT_EQ(backend_->OpenCalls(), 2u);  // the foreign one was judged from the listing
    EXPECT_EQ(log.Count("Device is opened but not our target"), 1u);
    ASSERT_EQ(list.GetCount(), 2u);
    // Natural order: dev-2 before dev-10.
    const char* path = nullptr;
    ASSERT_EQ(list.Item(0)->GetStringValue(6, &path), ESuccess);
    EXPECT_STREQ(path, "fake:dev-2&col01");
    const std::string base = std::to_string(MakerVendorId());
    for (uint32_t i = 0; i < 2; ++i) {
        const char* serial = nullptr;
        ASSERT_EQ(list.Item(i)->GetStringValue(3, &serial), ESuccess);
        // The list position is added to the base of the SPB type, 300, so dev-2 ends in 0300 and
        // dev-10 in 0301.
        EXPECT_EQ(serial, base + (i == 0 ? "0300" : "0301"));
        EXPECT_EQ(list.Item(i)->Record()->targetType, kTargetI2cSpb);
        // No configuration file exists in this fixture's folder, so this is the default: sharing
        // is allowed unless the configuration turns it off.
        EXPECT_TRUE(list.Item(i)->Record()->allowDeviceShare);
    }
    // The list holds items 0 and 1. The index just past the end and a negative index both give
    // null and no error code, so callers have to test the pointer.
    EXPECT_EQ(list.GetItem(2u), nullptr);
    EXPECT_EQ(list.GetItem(-1), nullptr);
    EXPECT_EQ(log.Count("Kivra HID Device (1)"), 1u);
    EXPECT_EQ(log.Count("    Target Device: HID/I2C (SPB) (2)"), 2u);
}

TEST_F(EnumerationFakeTest, DeviceThatCannotBeOpenedIsSkipped) {
    Add("a", {});
    auto leaving = Add("b", {});
    // The count is far above the number of attempts an enumeration could make, so retrying cannot
    // bring the device back during the test.
    leaving->SetOpenFailures(1000000, platform::HidStatus::kNotFound);
    Add("c", {});
    ScopedCaptureLog log;
    CHIDDeviceInfoList devices;
    // One device that fails to open does not fail the enumeration. The loss shows only in the log
    // and in the missing record, and the device listed after it is still processed.
    EXPECT_EQ(devices.Enumerate(), EHidStatus::kSuccess);
    const auto records = devices.RmiRecords();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]->devicePath, "fake:a&col01");
    EXPECT_EQ(records[1]->devicePath, "fake:c&col01");
    EXPECT_EQ(log.Count("[CHIDDeviceInfoList::Enumerate] Failed to open device"), 1u);
}

TEST_F(EnumerationFakeTest, AllowDeviceShareFollowsTheConfiguration) {
    Add("a", {});
    // Only a value that reads as the integer 0 turns sharing off. Any other number, a value that
    // is no number such as "no", and an absent key all leave it on.
    const struct {
        const char* text;
        bool allowed;
    } cases[] = {{"AllowDeviceShare=0", false},
                 {"AllowDeviceShare=2", true},
                 {"AllowDeviceShare=no", true},
                 {"LogEnable=0", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        testsupport::WriteWholeFile(folder_ / kConfigFileName, kHeader + "\n" + c.text + "\n");
        // The configuration is read once and kept, so rewriting the file is not enough: without
        // this call each later case would still see the first case's text.
        SetConfigurationFolderForTesting(folder_.path());  // read again
        CHIDDeviceInfoList devices;
        ASSERT_EQ(devices.Enumerate(), EHidStatus::kSuccess);
        ASSERT_EQ(devices.RmiRecords().size(), 1u);
        EXPECT_EQ(devices.RmiRecords()[0]->allowDeviceShare, c.allowed);
    }
}

TEST_F(EnumerationFakeTest, ArraysOwnTheirTexts) {
    // Nothing without both outputs, null and 0 without a device.
    TplxControllerDescriptor* records = reinterpret_cast<TplxControllerDescriptor*>(1);
    uint32_t count = 99;
    // With either output missing the call does nothing at all, so the count that was passed keeps
    // its 99.
    CreateDescriptorArray(nullptr, &count);
    EXPECT_EQ(count, 99u);
    CreateDescriptorArray(&records, nullptr);
    CreateDescriptorArray(&records, &count);
    EXPECT_EQ(records, nullptr);
    EXPECT_EQ(count, 0u);
    DestroyDescriptorArray(nullptr);

    Add("a", {});
    FakeModuleOptions lite;
    lite.bridgeLite = true;
    Add("b", lite);
    TplxControllerDescriptor* first = nullptr;
    TplxControllerDescriptor* second = nullptr;
    uint32_t firstCount = 0;
    uint32_t secondCount = 0;
    // Both arrays describe the same two devices, so texts shared between them would be freed along
    // with the first array and read again through the second.
    CreateDescriptorArray(&first, &firstCount);
    CreateDescriptorArray(&second, &secondCount);
    ASSERT_EQ(firstCount, 2u);
    ASSERT_EQ(secondCount, 2u);
    // Releasing one array leaves the other's texts alone (the sanitizer sees any use after free).
    DestroyDescriptorArray(first);
    // The pointer already dangles here, so the library has to recognise it by its address alone
    // and must not read through it.
    DestroyDescriptorArray(first);  // a second release is ignored
    const std::string base = std::to_string(MakerVendorId());
    EXPECT_EQ(second[0].Index, 0);
    EXPECT_EQ(second[0].ConnectionType, 1);
    EXPECT_STREQ(second[0].TypeName, "HID Device (RMI compatible)");
    EXPECT_EQ(second[0].SerialNumber, base + "0100");
    EXPECT_EQ(second[0].Version, 2u);
    EXPECT_EQ(second[0].LocationId, 0u);
    EXPECT_STREQ(second[0].DevicePath, "fake:a&col01");
    EXPECT_EQ(second[0].Port, 0u);
    EXPECT_EQ(second[0].UsbProductIdNumber, 0u);
    // The second device differs in index and type, and both show in its serial: base 200 for
    // bridge-lite plus index 1 gives 0201.
    EXPECT_EQ(second[1].Index, 1);
    EXPECT_STREQ(second[1].TypeName, "HID/USB (SPC)");
    EXPECT_EQ(second[1].SerialNumber, base + "0201");
    EXPECT_STREQ(second[1].DevicePath, "fake:b&col01");
    DestroyDescriptorArray(second);
}

TEST_F(EnumerationFakeTest, RegistryOwnsTheLists) {
    Add("a", {});
    EXPECT_EQ(CreateRegisteredDescriptorList(nullptr), EErrorInvalidParameter);
    ITplxControllerDescriptorList* list = nullptr;
    ASSERT_EQ(CreateRegisteredDescriptorList(&list), ESuccess);
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(IsRegisteredDescriptorList(list));
    EXPECT_EQ(list->GetCount(), 1u);  // populated on creation
    // Lives on the stack, so the destroy call below must recognise that it does not own this list;
    // deleting it would corrupt memory.
    CHIDTplxDeviceDescriptorList stranger;
    EXPECT_FALSE(IsRegisteredDescriptorList(&stranger));
    EXPECT_EQ(DestroyRegisteredDescriptorList(&stranger), ESuccess);  // ignored
    EXPECT_EQ(DestroyRegisteredDescriptorList(list), ESuccess);
    EXPECT_FALSE(IsRegisteredDescriptorList(list));
    EXPECT_EQ(DestroyRegisteredDescriptorList(list), ESuccess);  // no longer known: ignored
    EXPECT_EQ(DestroyRegisteredDescriptorList(nullptr), ESuccess);
    ITplxControllerDescriptorList* leftOver = nullptr;
    ASSERT_EQ(CreateRegisteredDescriptorList(&leftOver), ESuccess);
    ReleaseRegisteredDescriptorLists();
    // The list has been released, so the pointer may be used only as an address to look up, as it
    // is here.
    EXPECT_FALSE(IsRegisteredDescriptorList(leftOver));
}

TEST_F(EnumerationFakeTest, ListingFailureGivesSystemCallFailed) {
    // Only the listing is overridden. Its status and system error take separate ways out: the
    // status is mapped to the library's own code, and the 5 appears in the log text.
    class FailingBackend : public FakeHidBackend {
      public:
        platform::HidResult Enumerate(std::vector<platform::HidDeviceInfo>&) override {
            platform::HidResult result;
            result.status = platform::HidStatus::kIoError;
            result.systemError = 5;
            return result;
        }
    };
    ScopedCaptureLog log;
    // A backend given to the constructor is used in place of the one that the fixture installed
    // for the process.
    CHIDDeviceInfoList devices(std::make_shared<FailingBackend>());
    EXPECT_EQ(devices.Enumerate(), EHidStatus::kSystemCallFailed);
    EXPECT_EQ(log.Count("[CHIDDeviceInfoList::Enumerate] Can't get device information handle, error=5"), 1u);
    EXPECT_TRUE(devices.AllRecords().empty());
}

// ---- the bench ------------------------------------------------------------------

// Alpha: USB RMI module with finger and pen; Beta: I2C SPB touch pad with the
// extended identity; Gamma: bridge-lite; Delta: USB touch screen with the
// extended identity; Foreign: another vendor's device.
VbenchScenario BenchScenario() {
    // The order of the devices and their numbers matter to the tests below. The maker's four have
    // consecutive product IDs starting at 0x1A2B, expected lists follow this order, and
    // "hid-unplug 0" refers to the first one.
    VbenchScenario scenario;
    scenario.bridges.clear();
    VbenchHid alpha;
    alpha.product = "Alpha USB";
    alpha.product_id = 0x1A2B;
    VbenchHid beta;
    beta.product = "Beta I2C";
    beta.product_id = 0x1A2C;
    beta.bus = "i2c";
    beta.extended_feature = true;
    beta.extra = "product_type = touch-pad\n";
    VbenchHid gamma;
    gamma.product = "Gamma Lite";
    gamma.product_id = 0x1A2D;
    gamma.kind = "bridge-lite";
    // Without finger and pen, this device has no digitizer collections, which the collection test
    // relies on for item 2.
    gamma.finger = false;
    gamma.pen = false;
    VbenchHid delta;
    delta.product = "Delta USB";
    delta.product_id = 0x1A2E;
    delta.extended_feature = true;
    VbenchHid foreign;
    foreign.product = "Foreign Pad";
    foreign.vendor_id = 0x045E;
    // The same product ID as Alpha, so only the vendor ID keeps this device out of the results,
    // even when a filter includes 0x1A2B.
    foreign.product_id = 0x1A2B;
    scenario.hid_devices = {alpha, beta, gamma, delta, foreign};
    return scenario;
}

class EnumerationBenchTest : public ::testing::Test {
  protected:
    // One bench process serves the whole suite, so a test that changes its devices must restore
    // them. A failed start is stored as text here and reported by SetUp in each test.
    static void SetUpTestSuite() {
        bench_ = new VbenchProcess;
        if (!bench_->Start(BenchScenario())) startError_ = bench_->error();
    }
    static void TearDownTestSuite() {
        delete bench_;
        bench_ = nullptr;
    }
    void SetUp() override {
        // A failed assertion here skips the test body, though TearDown still runs, so nothing
        // tries to use a bench that did not start.
        ASSERT_TRUE(startError_.empty()) << startError_;
        SetConfigurationFolderForTesting(folder_.path());
        SetHidBackendForTesting(platform::MakeVirtualHidBackend(bench_->virtual_hw_path()));
    }
    void TearDown() override {
        SetHidBackendForTesting(nullptr);
        SetConfigurationFolderForTesting({});
    }

    // The file is written first, and setting the folder again then makes the library drop the
    // configuration it has already read. Both steps are needed whenever the text changes within
    // one test.
    void WriteConfig(const std::string& text) {
        testsupport::WriteWholeFile(folder_ / kConfigFileName, text);
        SetConfigurationFolderForTesting(folder_.path());
    }

    static std::vector<std::string> Products(CHIDTplxDeviceDescriptorList& list) {
        std::vector<std::string> out;
        for (uint32_t i = 0; i < list.GetCount(); ++i) out.push_back(list.Item(i)->Record()->product);
        return out;
    }

    static VbenchProcess* bench_;
    static std::string startError_;
    testsupport::TempFolder folder_{"kelvo-enum-bench"};
};

VbenchProcess* EnumerationBenchTest::bench_ = nullptr;
std::string EnumerationBenchTest::startError_;

TEST_F(EnumerationBenchTest, DescribesEachKindAndItsCollections) {
    CHIDTplxDeviceDescriptorList list;
    list.Populate();
    ASSERT_EQ(Products(list), (std::vector<std::string>{"Alpha USB", "Beta I2C", "Gamma Lite", "Delta USB"}));
    const uint32_t types[] = {kTargetRmiCompatible, kTargetI2cSpb, kTargetUsbSpc, kTargetUsb};
    // Each suffix is the base of the item's type plus its position: 100 + 0, 300 + 1, 200 + 2 and,
    // for plain USB with base 0, 0 + 3.
    const char* suffixes[] = {"0100", "0301", "0202", "0003"};
    for (uint32_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        CHIDTplxDeviceDescriptor* item = list.Item(i);
        const CHIDDeviceRecord& record = *item->Record();
        EXPECT_EQ(record.targetType, types[i]);
        EXPECT_EQ(record.targetTypeName, TargetTypeName(types[i]));
        EXPECT_EQ(record.vendorId, MakerVendorId());
        EXPECT_EQ(record.usagePage, 0xFF00);
        EXPECT_EQ(record.inputReportLength, 64);
        EXPECT_EQ(record.featureReportLength, 5);
        uintptr_t serial = 0;
        ASSERT_EQ(item->GetValue(3, &serial), ESuccess);
        // The flat form returns the text's address as an integer. Comparing the converted pointer
        // with a std::string compares the characters, not the addresses.
        EXPECT_EQ(reinterpret_cast<const char*>(serial), std::to_string(MakerVendorId()) + suffixes[i]);
        uint32_t productId = 0;
        ASSERT_EQ(item->GetIntegerValue(kDescriptorProductIdKey, &productId), ESuccess);
        // Works because the scenario gives its devices consecutive product IDs in list order.
        EXPECT_EQ(productId, 0x1A2Bu + i);
    }
    const CHIDDeviceRecord& beta = *list.Item(1)->Record();
    // These values come from the extended identity. They are the same numbers the filters compare
    // with: type 2 is a touch pad and protocol 1 is I2C.
    EXPECT_TRUE(beta.extendedFeatureSupported);
    EXPECT_EQ(beta.productType, 2u);
    EXPECT_EQ(beta.physicalProtocol, 1u);

    // Finger and pen: digitizer collections of the same device, never another one's.
    for (uint32_t i : {0u, 1u, 3u}) {
        SCOPED_TRACE(i);
        CHIDTplxDeviceDescriptor* item = list.Item(i);
        std::string physical;
        uint16_t number = 0;
        ASSERT_TRUE(platform::SplitHidCollectionPath(item->Record()->devicePath, physical, number));
        for (uint16_t usage : {kFingerUsage, kPenUsage}) {
            const CHIDDeviceRecord* collection = item->Collection(usage);
            ASSERT_NE(collection, nullptr) << usage;
            EXPECT_EQ(collection->usagePage, kDigitizerUsagePage);
            EXPECT_EQ(collection->usage, usage);
            EXPECT_EQ(collection->targetType, usage == kFingerUsage ? kTargetFinger : kTargetPen);
            // A prefix test: rfind with start position 0 can match only at the beginning.
            // Including "&col" in the prefix matters, because "hid-1" alone would also match a
            // collection of "hid-10".
            EXPECT_EQ(collection->devicePath.rfind(physical + "&col", 0), 0u) << collection->devicePath;
        }
    }
    EXPECT_EQ(list.Item(2)->Collection(kFingerUsage), nullptr);
    EXPECT_EQ(list.Item(2)->Collection(kPenUsage), nullptr);
}

TEST_F(EnumerationBenchTest, FiltersSelectTheRightDevices) {
    // Type and protocol filters act only on Beta and Delta, the two with the extended feature, so
    // Alpha and Gamma stay in each of those results. The decimal 6700 is 0x1A2C and therefore
    // drops Beta. The first case writes an empty file, which lacks the header and so filters
    // nothing.
    const struct {
        std::string config;
        std::vector<std::string> products;
    } cases[] = {
        {"", {"Alpha USB", "Beta I2C", "Gamma Lite", "Delta USB"}},
        {kHeader + "\nFilterProductNameExclude=\n", {}},
        {kHeader + "\nFilterProductNameInclude=USB\n", {"Alpha USB", "Delta USB"}},
        {kHeader + "\nFilterProductNameExclude=Lite\n", {"Alpha USB", "Beta I2C", "Delta USB"}},
        {kHeader + "\r\nFilterProductIDInclude=0x1A2B\r\n", {"Alpha USB"}},
        {kHeader + "\nFilterProductIDInclude=abc\n", {"Alpha USB", "Beta I2C", "Gamma Lite", "Delta USB"}},
        {kHeader + "\nFilterProductIDExclude=6700\n", {"Alpha USB", "Gamma Lite", "Delta USB"}},
        {kHeader + "\nFilterProductTypeInclude=2\n", {"Alpha USB", "Beta I2C", "Gamma Lite"}},
        {kHeader + "\nFilterProductTypeInclude=1\n", {"Alpha USB", "Gamma Lite", "Delta USB"}},
        {kHeader + "\nFilterPhysicalProtocolInclude=2\n", {"Alpha USB", "Gamma Lite", "Delta USB"}},
        {kHeader + "\nFilterPhysicalProtocolInclude=1\n", {"Alpha USB", "Beta I2C", "Gamma Lite"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.config);
        WriteConfig(c.config);
        CHIDTplxDeviceDescriptorList list;
        list.Populate();
        EXPECT_EQ(Products(list), c.products);
    }
}

TEST_F(EnumerationBenchTest, DeviceLeavingMidEnumerationIsSkipped) {
    // Lists the devices, then pulls Alpha out before any of them is opened.
    class LeavingBackend : public platform::HidBackend {
      public:
        // Owns the wrapped backend but only borrows the bench, which belongs to the suite and
        // outlives each test.
        LeavingBackend(std::unique_ptr<platform::HidBackend> inner, VbenchProcess* bench)
            : inner_(std::move(inner)), bench_(bench) {}
        platform::HidResult Enumerate(std::vector<platform::HidDeviceInfo>& out) override {
            platform::HidResult result = inner_->Enumerate(out);
            // Unplugs after the inner listing has filled the output, so Alpha is still listed and
            // fails only when it is opened. The reply is stored for the test to check, since a
            // refused command would leave nothing to test.
            reply_ = bench_->Control("hid-unplug 0");
            return result;
        }
        platform::HidResult Open(const std::string& path, platform::HidOpenMode mode,
                                 std::unique_ptr<platform::HidNode>& out) override {
            return inner_->Open(path, mode, out);
        }
        std::unique_ptr<platform::HidHotplugWatch> WatchHotplug(platform::HidHotplugCallback callback,
                                                                platform::HidResult* result) override {
            return inner_->WatchHotplug(std::move(callback), result);
        }
        std::string reply_;

      private:
        std::unique_ptr<platform::HidBackend> inner_;
        VbenchProcess* bench_;
    };
    // Kept under its concrete type so that the test can read reply_ afterwards. The list receives
    // it directly, and the backend installed by SetUp stays as it is.
    auto backend =
        std::make_shared<LeavingBackend>(platform::MakeVirtualHidBackend(bench_->virtual_hw_path()), bench_);
    ScopedCaptureLog log;
    CHIDTplxDeviceDescriptorList list(backend);
    list.Populate();
    // Done before any check, so that a failing expectation cannot leave the shared bench without
    // Alpha for the tests that follow.
    const std::string restored = bench_->Control("restore");
    EXPECT_EQ(backend->reply_.rfind("ok", 0), 0u) << backend->reply_;
    EXPECT_EQ(restored.rfind("ok", 0), 0u) << restored;
    EXPECT_EQ(Products(list), (std::vector<std::string>{"Beta I2C", "Gamma Lite", "Delta USB"}));
    // Alpha's vendor, finger and pen collections.
    EXPECT_EQ(log.Count("[CHIDDeviceInfoList::Enumerate] Failed to open device"), 3u);
    // Serial numbers follow the positions of the devices that remain.
    EXPECT_EQ(list.Item(0)->Index(), 0u);
}

}  // namespace
