/*
 * Checks the registry that turns a name into a property object, and the rules for values, texts
 * and buffers that the properties share. Names go in as text, a factory builds the object, and the
 * tests compare its type, mode, kind and length with a table of expected rows. One test uses the
 * process-wide registry; those that cover unknown names and replaced factories fill a registry of
 * their own. The last two tests build properties directly and set their fields without any device
 * read.
 */
#include <gtest/gtest.h>

#include <string>
#include <typeinfo>

#include "quorin/concrete-implementation/edid_properties.h"
#include "quorin/property/device/properties.h"
#include "quorin/property/registration.h"
#include "quorin/property/registry.h"
#include "quorin/results.h"
#include "tests/support/test_files.h"

namespace property_registry_test {

using quorin::Property;

// One expected registration. The registry name and the property's own name are kept apart because
// they can differ, and the type reference stays valid because type_info objects last for the whole
// program.
struct Row {
    const char* registryName;
    const std::type_info& type;
    const char* ownName;
    quorin::PropertyMode mode;
    quorin::PropertyType kind;
    int32_t length;
};

// Thqa is the row where the two names differ: it is asked for as "Thqa" but calls itself "THQA".
// The length is counted in bytes, so integers have 4 and booleans 1. A property missing from this
// table is not checked by the loop below, so a new registration needs a row here.
const Row kRows[] = {
    {"FlashEnabled", typeid(quorin::FlashEnabled), "FlashEnabled", quorin::UiAndBootloader, quorin::Bool, 1},
    {"MoraineID", typeid(quorin::MoraineID), "MoraineID", quorin::Ui, quorin::Int, 4},
    {"BLMoraineID", typeid(quorin::BLMoraineID), "BLMoraineID", quorin::Bootloader, quorin::Int, 4},
    {"ProductID", typeid(quorin::ProductID), "ProductID", quorin::Ui, quorin::String, 10},
    {"PackageID", typeid(quorin::PackageID), "PackageID", quorin::Ui, quorin::Int, 4},
    {"HIDVendorID", typeid(quorin::HIDVendorID), "HIDVendorID", quorin::UiAndBootloader, quorin::Int, 4},
    {"HIDProductID", typeid(quorin::HIDProductID), "HIDProductID", quorin::UiAndBootloader, quorin::Int, 4},
    {"HIDRevisionID", typeid(quorin::HIDRevisionID), "HIDRevisionID", quorin::UiAndBootloader, quorin::Int, 4},
    {"AsicType", typeid(quorin::AsicType), "AsicType", quorin::Ui, quorin::String, 16},
    {"ToolID", typeid(quorin::ToolID), "ToolID", quorin::Ui, quorin::String, 16},
    {"FirmwareID", typeid(quorin::FirmwareID), "FirmwareID", quorin::Ui, quorin::String, 16},
    {"Lockdown", typeid(quorin::Lockdown), "Lockdown", quorin::Bootloader, quorin::Bool, 1},
    {"ConfigID", typeid(quorin::ConfigID), "ConfigID", quorin::Ui, quorin::ByteArray, 4},
    {"BootloaderID", typeid(quorin::BootloaderID), "BootloaderID", quorin::UiAndBootloader, quorin::ByteArray, 4},
    {"SensorID", typeid(quorin::SensorID), "SensorID", quorin::Bootloader, quorin::Int, 4},
    {"Thqa", typeid(quorin::Thqa), "THQA", quorin::Ui, quorin::ByteArray, 256},
    {"EDID-ManufacturerID", typeid(quorin::EdidManufacturerID), "EDID-ManufacturerID", quorin::System, quorin::String,
     3},
    {"EDID-ProductCode", typeid(quorin::EdidProductCode), "EDID-ProductCode", quorin::System, quorin::Int, 4},
    {"EDID-SerialNumber", typeid(quorin::EdidSerialNumber), "EDID-SerialNumber", quorin::System, quorin::Int, 4},
};

TEST(PropertyRegistry, TheProcessRegistryServesEveryRowInAnyCase) {
    PropertyRegistry& registry = PropertyRegistry::Instance();
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.registryName);
        std::string upper = row.registryName;
        // The cast to unsigned char is needed because toupper is undefined for negative values,
        // which a plain char may hold.
        for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        // Each name is asked for as registered and in capitals. Both must give the same type, and
        // the object's own name must keep its registered letters, not those of the request.
        for (const std::string& asked : {std::string(row.registryName), upper}) {
            Property* property = registry.Create(asked);
            // typeid on the dereferenced pointer gives the dynamic type, so this proves which
            // class the factory built, not merely that it is a Property.
            EXPECT_EQ(typeid(*property), row.type);
            EXPECT_EQ(property->name, row.ownName);
            EXPECT_EQ(property->mode, row.mode);
            EXPECT_EQ(property->valueType, row.kind);
            EXPECT_EQ(property->length, row.length);
            EXPECT_TRUE(property->IsDefined());
            EXPECT_FALSE(property->IsRetrieved());
            EXPECT_EQ(property->GetText(), "property value is not retrieved");
        }
    }
}

TEST(PropertyRegistry, UnknownNamesGiveAnUndefinedPlaceholderThatKeepsTheCallersLetters) {
    PropertyRegistry registry;
    RegisterAllProperties(registry);
    // An unknown name gives a usable object, not a null pointer, so callers tell the two cases
    // apart with IsDefined. The name gets a leading "~" and keeps its capital S, although lookup
    // ignores case.
    Property* placeholder = registry.Create("Serial");
    EXPECT_EQ(typeid(*placeholder), typeid(quorin::NullProperty));
    EXPECT_EQ(placeholder->name, "~Serial");
    EXPECT_FALSE(placeholder->IsDefined());
    EXPECT_EQ(placeholder->mode, quorin::Ui);
    EXPECT_EQ(placeholder->valueType, quorin::Bool);
    EXPECT_EQ(placeholder->length, 0);
    const Result read = placeholder->Read(nullptr, nullptr);
    EXPECT_EQ(read.code, 1);
    EXPECT_STREQ(read.message, "nullPointer");
    EXPECT_FALSE(placeholder->IsRetrieved());
    EXPECT_EQ(placeholder->GetText(), "~Serial");
}

TEST(PropertyRegistry, EveryCreateIsANewPropertyAndALaterRegistrationReplacesTheFactory) {
    // A registry of its own is used because the replacement below would otherwise stay in the
    // process registry and change what other tests get.
    PropertyRegistry registry;
    RegisterAllProperties(registry);
    Property* first = registry.Create("MoraineID");
    Property* second = registry.Create("moraineid");
    EXPECT_NE(first, second);

    // The new factory is registered in capitals and then found through "MoraineID", so
    // registration ignores case just as lookup does. The later entry wins, and the name
    // "PackageID" shows which factory ran.
    registry.Register("MORAINEID", [] { return std::unique_ptr<Property>(new quorin::PackageID); });
    EXPECT_EQ(registry.Create("MoraineID")->name, "PackageID");
}

TEST(Properties, GettersOfTheOtherKindsAnswerTheirDefaultsAndAnEmptyTextPrintsTheName) {
    quorin::ProductID product;
    // The value is set directly, with no read. "12" could be parsed as a number, yet GetInt
    // answers 0: a getter of another kind does not convert. For pointers the default is null, so
    // callers must check them.
    product.value = "12";
    product.retrieved = true;
    EXPECT_EQ(product.GetInt(), 0);
    EXPECT_FALSE(product.GetBool());
    EXPECT_EQ(product.GetBytes(), nullptr);
    ASSERT_NE(product.GetString(), nullptr);
    EXPECT_EQ(*product.GetString(), "12");
    product.valueText.clear();
    EXPECT_EQ(product.GetText(), "ProductID");

    quorin::MoraineID moraine;
    moraine.value = 7;
    EXPECT_EQ(moraine.GetString(), nullptr);
    EXPECT_EQ(moraine.GetInt(), 7);
}

TEST(Properties, ByteArraysKeepTheirMinimumAndSaveExactlyTheirLength) {
    testsupport::TempFolder folder("quorin-property");
    quorin::Thqa thqa;
    EXPECT_EQ(thqa.bytes.size(), 256u);
    // The length and the buffer part ways here: 2 is the length that counts, but the buffer stays
    // at 256 because the summary reads the last four bytes, which a two-byte buffer would not
    // have.
    thqa.SetLengthFromConfiguration(2);  // the summary still shows bytes 252-255
    EXPECT_EQ(thqa.length, 2);
    EXPECT_EQ(thqa.bytes.size(), 256u);
    EXPECT_TRUE(thqa.lengthFromConfiguration);

    quorin::ConfigID config;
    config.folder = folder.path() + "/";
    // Resize moves length and buffer together. The marks in the first and last byte show that the
    // file has the whole range, in order.
    config.Resize(32);
    config.bytes[0] = 0xC0;
    config.bytes[31] = 0xDE;
    ASSERT_TRUE(config.SaveToFile("config.bin"));
    const std::string saved = testsupport::ReadWholeFile(folder / "config.bin");
    ASSERT_EQ(saved.size(), 32u);
    EXPECT_EQ(static_cast<uint8_t>(saved[0]), 0xC0);
    EXPECT_EQ(static_cast<uint8_t>(saved[31]), 0xDE);

    // A length set behind the buffer's back never writes past it.
    config.length = 64;
    ASSERT_TRUE(config.SaveToFile("config.bin"));
    EXPECT_EQ(testsupport::ReadWholeFile(folder / "config.bin").size(), 32u);

    // A subfolder that does not exist makes the save return false; this result is what lets a
    // caller such as Thqa choose another name.
    EXPECT_FALSE(config.SaveToFile("missing/config.bin"));
}

}  // namespace
