// A read-data report saying 0 in its count byte on a module whose reports carry
// their count (the default USB module), through the flat functions: it carries
// nothing, whatever report form the handle was configured to. Only a module on
// HID over I2C may mean "the expected chunk" by it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "flat_handle.h"

namespace count_zero_test {

using kelvotest::FlatHandle;

constexpr uint16_t kBase = kelvotest::kPatternBase;

// How the handle that reads was configured.
enum class Form {
    // Tplx_ConfigHidOverI2C before its power-on.
    kHidOverI2CBeforePowerOn,
    // Tplx_ConfigHidOverI2C while powered (its device swapped under it).
    kHidOverI2CWhilePowered,
};

struct Case {
    Form form;
    // A plain handle, opened first, stays open beside it (and feeds the reports).
    bool plainBeside;
};

std::string Describe(const Case& c) {
    return std::string(c.form == Form::kHidOverI2CBeforePowerOn ? "HID over I2C before power-on"
                                                                : "HID over I2C while powered") +
           (c.plainBeside ? ", a plain handle beside it" : ", alone");
}

EError ConfigHidOverI2C(FlatHandle& o, TplxHandle handle) {
    return o.flat->Tplx_ConfigHidOverI2C(handle, 0, static_cast<ERmiAddress>(0), static_cast<EPullups>(0),
                                         static_cast<EPullups>(0), static_cast<EI2CSpeed>(0), eAttentionLow, 1000);
}

// Each split gives the read's reply in reports of these data sizes (hid-split):
// a report carrying nothing, count 0, ahead of the data, between its pieces
// and twice in a row.
const char* const kSplits[] = {"0", "3 0", "0 0 5", "4 0 2"};
constexpr uint32_t kCount = 8;

void CountZeroCarriesNothing(FlatHandle& o, const Case& c) {
    SCOPED_TRACE(Describe(c));
    TplxHandle plain = c.plainBeside ? o.OpenAnother() : nullptr;
    if (c.plainBeside) {
        ASSERT_NE(plain, nullptr);
        ASSERT_TRUE(o.ReadsPatternOn(plain, kBase, kCount, 1000));
    }
    TplxHandle configured = nullptr;
    if (c.form == Form::kHidOverI2CBeforePowerOn) {
        ASSERT_EQ(o.flat->Tplx_CreateByTplxType(eTplxConnectionUsb, &configured), ESuccess);
        ASSERT_EQ(ConfigHidOverI2C(o, configured), ESuccess);
        ASSERT_EQ(o.flat->Tplx_PowerOn(configured, 0, 1000), ESuccess);
    } else {
        configured = o.OpenAnother();
        ASSERT_NE(configured, nullptr);
        ASSERT_EQ(ConfigHidOverI2C(o, configured), ESuccess);
    }
    ASSERT_TRUE(o.ReadsPatternOn(configured, kBase + 10, kCount, 1000));
    uint16_t address = kBase + 20;
    for (const char* split : kSplits) {
        SCOPED_TRACE(split);
        ASSERT_EQ(o.bench.Control(std::string("hid-split 0 ") + split), "ok");
        // A success with zeros where the report said it carried none would fail here.
        EXPECT_TRUE(o.ReadsPatternOn(configured, address, kCount, 2000));
        EXPECT_TRUE(o.ReadsPatternOn(configured, address + 10, kCount, 2000));
        if (plain != nullptr) {
            ASSERT_EQ(o.bench.Control(std::string("hid-split 0 ") + split), "ok");
            EXPECT_TRUE(o.ReadsPatternOn(plain, address + 20, kCount, 2000));
        }
        address = static_cast<uint16_t>(address + 30);
    }
    o.flat->Tplx_Destroy(configured);
    if (plain != nullptr) o.flat->Tplx_Destroy(plain);
}

// One bench for the form (the library keeps the first it met): the handle
// alone, then with a plain handle beside it.
void CountZeroCarriesNothing(Form form) {
    FlatHandle o;
    ASSERT_TRUE(o.Open(kelvotest::PatternScenario()));
    o.flat->Tplx_Destroy(o.handle);
    for (const bool plainBeside : {false, true}) CountZeroCarriesNothing(o, {form, plainBeside});
}

KELVO_FLAT_CHILD_TEST(HidCountZero, CarriesNothingAfterHidOverI2CBeforePowerOnOnACountingModule) {
    CountZeroCarriesNothing(Form::kHidOverI2CBeforePowerOn);
}

KELVO_FLAT_CHILD_TEST(HidCountZero, CarriesNothingAfterHidOverI2CWhilePoweredOnACountingModule) {
    CountZeroCarriesNothing(Form::kHidOverI2CWhilePowered);
}

}  // namespace count_zero_test
