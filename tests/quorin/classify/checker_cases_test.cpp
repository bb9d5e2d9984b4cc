// The conditions a configuration can write, each against the property values
// that sort a device in or out.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "quorin/classify/classifier.h"
#include "tests/support/test_files.h"

namespace checker_cases_test {

using quorin::Comparison;
using quorin::PropertyChecker;

// Read is overridden to report success without touching a device, so value and retrieved stay
// exactly as the fixture set them.
template <class Kind>
class Held : public Kind {
  public:
    using Kind::Kind;
    Result Read(commonlib::Device*, const RmiFunctionMap*) override { return commonlib::results::kSuccess; }
};

// Each helper builds a property, sets its state by hand and passes it to Keep. The checkers get a
// bare pointer, so the fixture has to own the property for as long as a checker may look at it.
class CheckerCases : public ::testing::Test {
  protected:
    // Passing false for retrieved leaves a value in place that must not be compared; the row with
    // 1 against 2 uses this to expect 0, although 1 differs from 2.
    quorin::Property* Int(int32_t value, bool retrieved = true) {
        auto property = std::make_unique<Held<quorin::IntProperty>>("MoraineID", quorin::Ui, 4);
        property->value = value;
        property->retrieved = retrieved;
        return Keep(std::move(property));
    }
    quorin::Property* Bool(bool value) {
        auto property = std::make_unique<Held<quorin::BoolProperty>>("Lockdown", quorin::Bootloader, 1);
        property->value = value;
        property->retrieved = true;
        return Keep(std::move(property));
    }
    quorin::Property* Text(const std::string& value) {
        auto property = std::make_unique<Held<quorin::StringProperty>>("FirmwareID", quorin::Ui, 16);
        property->value = value;
        property->retrieved = true;
        return Keep(std::move(property));
    }
    // The vectors passed in hold four bytes, matching the 4 given to the constructor. The folder
    // is pointed at the temporary one, so a file name in a condition is looked up there and not
    // beside the program.
    quorin::Property* Bytes(std::vector<uint8_t> value) {
        auto property = std::make_unique<Held<quorin::ByteArrayProperty>>("ConfigID", quorin::Ui, 4);
        property->bytes = std::move(value);
        property->folder = folder.path() + "/";
        property->retrieved = true;
        return Keep(std::move(property));
    }

    // No test here writes into this folder, which is what makes absent.bin a missing file.
    testsupport::TempFolder folder{"quorin-checker-cases"};

  private:
    // Growing held_ moves the unique_ptrs but not the properties they point to, so pointers handed
    // out earlier stay valid while the table below creates one property after another.
    quorin::Property* Keep(std::unique_ptr<quorin::Property> property) {
        held_.push_back(std::move(property));
        return held_.back().get();
    }
    std::vector<std::unique_ptr<quorin::Property>> held_;
};

// All rows are built before the first one is checked. Ordering is by the first difference: "B10"
// is below "B2" because '1' is below '2', and 00ffffff is not above 01020304 because 0 is below 1
// in the first byte.
TEST_F(CheckerCases, SortThePropertyValues) {
    // The array is passed without a length, so it must hold at least as many bytes as the
    // property, here four.
    const uint8_t predefined[] = {0x01, 0x02, 0x03, 0x04};
    struct Case {
        const char* what;
        std::shared_ptr<PropertyChecker> checker;
        // 0 is not evaluated, 1 is not matched and 2 is matched.
        int32_t outcome;
    } cases[] = {
        {"int > 100, 101", quorin::MakeIntPropertyChecker(Int(101), 100, Comparison::GreaterThan), 2},
        {"int > 100, 100", quorin::MakeIntPropertyChecker(Int(100), 100, Comparison::GreaterThan), 1},
        {"int > 100, -1 (signed)", quorin::MakeIntPropertyChecker(Int(-1), 100, Comparison::GreaterThan), 1},
        {"int < 100, -1", quorin::MakeIntPropertyChecker(Int(-1), 100, Comparison::LessThan), 2},
        {"int always false", quorin::MakeIntPropertyChecker(Int(5), 5, Comparison::AlwaysFalse), 1},
        {"int not retrieved, not equal", quorin::MakeIntPropertyChecker(Int(1, false), 2, Comparison::NotEqualTo), 0},
        // A bool "greaterthan" is configured as always false: it never matches.
        {"bool always false", quorin::MakeBoolPropertyChecker(Bool(true), false, Comparison::AlwaysFalse), 1},
        {"bool > never", quorin::MakeBoolPropertyChecker(Bool(true), false, Comparison::GreaterThan), 1},
        {"bool equal", quorin::MakeBoolPropertyChecker(Bool(true), true, Comparison::EqualTo), 2},
        {"bool not equal", quorin::MakeBoolPropertyChecker(Bool(true), true, Comparison::NotEqualTo), 1},
        {"text B10 < B2", quorin::MakeStringPropertyChecker(Text("B10"), "B2", Comparison::LessThan), 2},
        {"text B < B2", quorin::MakeStringPropertyChecker(Text("B"), "B2", Comparison::LessThan), 2},
        {"text B2 < B2", quorin::MakeStringPropertyChecker(Text("B2"), "B2", Comparison::LessThan), 1},
        {"text equal", quorin::MakeStringPropertyChecker(Text("fw-1"), "fw-1", Comparison::EqualTo), 2},
        {"text without a value", quorin::MakeStringPropertyChecker(Text("B"), nullptr, Comparison::EqualTo), 0},
        {"bytes 01020400 > 01020304",
         quorin::MakeByteArrayPropertyChecker(Bytes({1, 2, 4, 0}), predefined, Comparison::GreaterThan), 2},
        {"bytes 01020304 > 01020304",
         quorin::MakeByteArrayPropertyChecker(Bytes({1, 2, 3, 4}), predefined, Comparison::GreaterThan), 1},
        {"bytes 00ffffff > 01020304",
         quorin::MakeByteArrayPropertyChecker(Bytes({0, 0xFF, 0xFF, 0xFF}), predefined, Comparison::GreaterThan), 1},
        {"bytes equal", quorin::MakeByteArrayPropertyChecker(Bytes({1, 2, 3, 4}), predefined, Comparison::EqualTo), 2},
        {"bytes without a value",
         quorin::MakeByteArrayPropertyChecker(Bytes({1, 2, 3, 4}), nullptr, Comparison::EqualTo), 0},
        {"bytes from a missing file",
         quorin::MakeByteArrayFilePropertyChecker(Bytes({0, 0, 0, 0}), "absent.bin", Comparison::EqualTo), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.checker->Check(), c.outcome);
        // A classifier with this single condition must agree with the checker. Outcomes 0 and 1
        // both make AllMatched false, so a condition that could not be evaluated does not let a
        // device through.
        quorin::Classifier classifier(c.what, quorin::ActionSuccess, 0, 0);
        classifier.AddChecker(c.checker);
        EXPECT_EQ(classifier.AllMatched(), c.outcome == PropertyChecker::Matched);
    }
}

// A checker answers for its own kind of value; asked for another kind it gives 0, false or null,
// and does not convert. The -5 also shows that the sign is kept.
TEST_F(CheckerCases, PredefinedValuesAreKeptByKind) {
    const uint8_t predefined[] = {9, 8, 7, 6};
    auto ints = quorin::MakeIntPropertyChecker(Int(1), -5, Comparison::EqualTo);
    auto bools = quorin::MakeBoolPropertyChecker(Bool(true), true, Comparison::EqualTo);
    auto texts = quorin::MakeStringPropertyChecker(Text("x"), "fw", Comparison::EqualTo);
    auto bytes = quorin::MakeByteArrayPropertyChecker(Bytes({0, 0, 0, 0}), predefined, Comparison::EqualTo);
    EXPECT_EQ(ints->PredefinedInt(), -5);
    EXPECT_FALSE(ints->PredefinedBool());
    EXPECT_EQ(ints->PredefinedString(), nullptr);
    EXPECT_TRUE(bools->PredefinedBool());
    EXPECT_EQ(bools->PredefinedInt(), 0);
    // The assertion ends the test on null, before the next line dereferences the pointer.
    ASSERT_NE(texts->PredefinedString(), nullptr);
    EXPECT_EQ(*texts->PredefinedString(), "fw");
    EXPECT_EQ(texts->PredefinedBytes(), nullptr);
    ASSERT_NE(bytes->PredefinedBytes(), nullptr);
    // Index 3 is the last of the four bytes, so this shows the value reaches the property's full
    // length.
    EXPECT_EQ(bytes->PredefinedBytes()[3], 6);
}

}  // namespace
