/*
 * Checks conditions from the bottom up: first the plain comparison of two values, then checkers
 * that tie a comparison to a property, and last classifiers that join several checkers. The
 * properties are filled in by hand and stay shared with the checkers through pointers, so a test
 * changes a property and asks the same checker again. Byte conditions may take their predefined
 * value from a file, which the tests create in temporary folders. When such a file can't be read,
 * the condition is left unevaluated and the checker's problem text tells why.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "quorin/classify/classifier.h"
#include "quorin/commonlib/utility/module_info.h"
#include "tests/support/test_files.h"

namespace checker_test {

using quorin::Comparison;

// Read succeeds without changing anything, so each test alone decides value, bytes and retrieved.
// A new property starts as not retrieved, which the tests below rely on.
template <class Kind>
class ReadProperty : public Kind {
  public:
    using Kind::Kind;
    Result Read(commonlib::Device*, const RmiFunctionMap*) override { return commonlib::results::kSuccess; }
};

// One overload of Compare is used per kind of value: numbers, bools, strings, and byte arrays with
// a length.
TEST(Comparisons, PerKind) {
    struct Case {
        Comparison comparison;
        int32_t property, predefined;
        bool expected;
    } ints[] = {
        {Comparison::GreaterThan, 101, 100, true}, {Comparison::GreaterThan, 100, 100, false},
        {Comparison::GreaterThan, -1, 100, false}, {Comparison::LessThan, -1, 100, true},
        {Comparison::EqualTo, 7, 7, true},         {Comparison::NotEqualTo, 7, 7, false},
        {Comparison::AlwaysFalse, 7, 7, false},
    };
    // The -1 rows fail if the numbers are compared as unsigned, since -1 would then be far above
    // 100. AlwaysFalse is given 7 and 7, so equality does not rescue it.
    for (const Case& c : ints) EXPECT_EQ(quorin::Compare(c.comparison, c.property, c.predefined), c.expected);

    // Bools know only equal and not equal. Greater than is false even for true against false,
    // where comparing 1 with 0 would give true.
    EXPECT_TRUE(quorin::Compare(Comparison::EqualTo, true, true));
    EXPECT_TRUE(quorin::Compare(Comparison::NotEqualTo, true, false));
    EXPECT_FALSE(quorin::Compare(Comparison::GreaterThan, true, false));
    EXPECT_FALSE(quorin::Compare(Comparison::LessThan, false, true));

    // Text is ordered character by character and not as numbers: '1' is below '2', so "B10" comes
    // before "B2". A string that is the beginning of another comes first.
    EXPECT_TRUE(quorin::Compare(Comparison::LessThan, std::string("B10"), std::string("B2")));
    EXPECT_TRUE(quorin::Compare(Comparison::LessThan, std::string("B"), std::string("B2")));
    EXPECT_FALSE(quorin::Compare(Comparison::LessThan, std::string("B2"), std::string("B2")));
    // As an unsigned byte E9 is 233, above 'z' at 122; as a signed char it would be -23 and the
    // result would flip.
    EXPECT_TRUE(quorin::Compare(Comparison::GreaterThan, std::string("\xE9"), std::string("z")));  // unsigned bytes

    const uint8_t predefined[] = {0x01, 0x02, 0x03, 0x04};
    // The third byte decides, 4 against 3, and the smaller last byte no longer counts. In the next
    // array the first byte decides, whatever the FF bytes after it.
    const uint8_t larger[] = {0x01, 0x02, 0x04, 0x00};
    const uint8_t smaller[] = {0x00, 0xFF, 0xFF, 0xFF};
    EXPECT_TRUE(quorin::Compare(Comparison::GreaterThan, larger, predefined, 4));
    EXPECT_FALSE(quorin::Compare(Comparison::GreaterThan, predefined, predefined, 4));
    EXPECT_FALSE(quorin::Compare(Comparison::GreaterThan, smaller, predefined, 4));
    // With length 0 no byte is looked at, so two arrays that differ count as equal.
    EXPECT_TRUE(quorin::Compare(Comparison::EqualTo, larger, predefined, 0));
    EXPECT_FALSE(quorin::Compare(Comparison::NotEqualTo, larger, predefined, 0));
}

// The same checker is asked three times while the property changes, which shows that Check looks
// at the property anew on each call and keeps no earlier answer.
TEST(Checkers, OnlyARetrievedPropertyWithASetConditionIsCompared) {
    ReadProperty<quorin::IntProperty> moraine("MoraineID", quorin::Ui, 4);
    // 3 differs from 5, so the condition would match if the value alone counted; it stays
    // unevaluated until retrieved is set.
    moraine.value = 3;
    auto checker = quorin::MakeIntPropertyChecker(&moraine, 5, Comparison::NotEqualTo);
    EXPECT_EQ(checker->Check(), quorin::PropertyChecker::NotEvaluated);
    moraine.retrieved = true;
    EXPECT_EQ(checker->Check(), quorin::PropertyChecker::Matched);
    moraine.value = 5;
    EXPECT_EQ(checker->Check(), quorin::PropertyChecker::NotMatched);

    ReadProperty<quorin::StringProperty> product("ProductID", quorin::Ui, 10);
    product.retrieved = true;
    // The property is retrieved here, so the null predefined value alone keeps the condition from
    // being evaluated.
    EXPECT_EQ(quorin::MakeStringPropertyChecker(&product, nullptr, Comparison::EqualTo)->Check(),
              quorin::PropertyChecker::NotEvaluated);

    EXPECT_EQ(quorin::MakeUnsetPropertyChecker()->Check(), quorin::PropertyChecker::NotEvaluated);
}

TEST(Checkers, ByteFileComparesItsBytesThenWhatWasThere) {
    testsupport::TempFolder folder("quorin-checker");
    ReadProperty<quorin::ByteArrayProperty> config("ConfigID", quorin::Ui, 4);
    EXPECT_EQ(config.folder, commonlib::utility::programModuleInfo().directory);  // predefined files live there
    EXPECT_EQ(config.folder.back(), '/');
    config.folder = folder.path() + "/";
    config.bytes = {0xAA, 0xBB, 0x00, 0x00};
    config.retrieved = true;
    // The checker is made before the file exists, and a later Check finds it, so the file is read
    // on Check and not on creation.
    auto checker = quorin::MakeByteArrayFilePropertyChecker(&config, "golden.bin", Comparison::EqualTo);
    EXPECT_EQ(checker->Check(), quorin::PropertyChecker::NotEvaluated);  // no file yet

    // Two file bytes, then the zeros the predefined bytes started with.
    testsupport::WriteWholeFile(folder / "golden.bin", "\xAA\xBB");
    EXPECT_EQ(checker->Check(), quorin::PropertyChecker::Matched);
    // The file gives AA BB and the rest counts as 00 00, so a last byte of 01 no longer equals it.
    config.bytes[3] = 0x01;
    EXPECT_EQ(checker->Check(), quorin::PropertyChecker::NotMatched);

    // A read that grew the property compares the new length.
    config.bytes = {0xAA, 0xBB, 0x00, 0x00, 0x00, 0x00};
    // The file still has two bytes, so now four zeros follow them to make up six. The length must
    // change together with the bytes, as it sets how many are compared.
    config.length = 6;
    EXPECT_EQ(checker->Check(), quorin::PropertyChecker::Matched);
}

// Only a regular file is read as predefined bytes: a FIFO or a device named
// there never blocks the reader, and every file that cannot be read is named
// with the reason. A file longer than the property gives its first bytes.
TEST(Checkers, APredefinedFileIsReadOnlyWhenARegularFileAndOtherwiseNamed) {
    testsupport::TempFolder folder("quorin-checker");
    ReadProperty<quorin::ByteArrayProperty> config("ConfigID", quorin::Ui, 4);
    config.folder = folder.path() + "/";
    config.bytes = {0x01, 0x02, 0x03, 0x04};
    config.retrieved = true;
    // Opening a FIFO for reading normally waits for a writer, and none ever comes here, so a
    // reader that simply opened it would hang the test.
    ASSERT_EQ(mkfifo((folder / "fifo").c_str(), 0600), 0);
    // The link is followed, so what counts is the device it leads to, which would deliver zeros
    // without end.
    ASSERT_EQ(symlink("/dev/zero", (folder / "zero").c_str()), 0);
    ASSERT_EQ(mkdir((folder / "folder").c_str(), 0700), 0);
    // The first four of these six bytes equal config.bytes, so the row expects a match and the two
    // extra bytes are ignored.
    testsupport::WriteWholeFile(folder / "longer.bin", std::string("\x01\x02\x03\x04\x05\x06", 6));
    struct Case {
        const char* file;
        int32_t outcome;
        std::string reason;  // empty: compared
    } cases[] = {
        {"fifo", quorin::PropertyChecker::NotEvaluated, "is not a regular file"},
        {"zero", quorin::PropertyChecker::NotEvaluated, "is not a regular file"},
        {"folder", quorin::PropertyChecker::NotEvaluated, "is a folder"},
        {"missing", quorin::PropertyChecker::NotEvaluated, "No such file or directory"},
        {"longer.bin", quorin::PropertyChecker::Matched, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        auto checker = quorin::MakeByteArrayFilePropertyChecker(&config, c.file, Comparison::EqualTo);
        EXPECT_EQ(checker->Check(), c.outcome);
        // The problem text stays empty when the comparison took place, and otherwise holds the
        // full path followed by the reason.
        EXPECT_EQ(checker->problem, c.reason.empty() ? std::string()
                                                     : "Predefined value file \"" + (folder / c.file) +
                                                           "\" can't be read: " + c.reason);
    }
}

// A name from the root is used as it stands, not taken from the program's folder.
TEST(Checkers, AnAbsolutePredefinedFileIsUsedAsItStands) {
    testsupport::TempFolder programFolder("quorin-checker-program");
    testsupport::TempFolder elsewhere("quorin-checker-elsewhere");
    ReadProperty<quorin::ByteArrayProperty> config("ConfigID", quorin::Ui, 4);
    config.folder = programFolder.path() + "/";
    config.bytes = {0x01, 0x02, 0x03, 0x04};
    config.retrieved = true;
    testsupport::WriteWholeFile(elsewhere / "golden.bin", std::string("\x01\x02\x03\x04", 4));
    // The same relative name in the program's folder holds other bytes.
    std::filesystem::create_directories(programFolder.path() + elsewhere.path());
    // This is the decoy: a checker that put the program's folder in front of the absolute name
    // would read four zeros here and report no match.
    testsupport::WriteWholeFile(programFolder.path() + (elsewhere / "golden.bin"), std::string(4, '\0'));
    auto golden = quorin::MakeByteArrayFilePropertyChecker(&config, (elsewhere / "golden.bin").c_str(),
                                                           Comparison::EqualTo);
    EXPECT_EQ(golden->Check(), quorin::PropertyChecker::Matched);
    EXPECT_EQ(golden->problem, "");

    auto missing = quorin::MakeByteArrayFilePropertyChecker(&config, (elsewhere / "missing.bin").c_str(),
                                                            Comparison::EqualTo);
    EXPECT_EQ(missing->Check(), quorin::PropertyChecker::NotEvaluated);
    // The path in the message is the one given, without the program's folder in front.
    EXPECT_EQ(missing->problem,
              "Predefined value file \"" + (elsewhere / "missing.bin") + "\" can't be read: No such file or directory");
}

}  // namespace

namespace checker_test {

// The order of AddChecker is the order of evaluation, so the failing number condition goes in
// first and the bool condition behind it shows whether it was reached.
TEST(Classifiers, MatchWhenEveryConditionDoesAndStopAtTheFirstThatDoesNot) {
    ReadProperty<quorin::BoolProperty> flash("FlashEnabled", quorin::UiAndBootloader, 1);
    ReadProperty<quorin::IntProperty> moraine("MoraineID", quorin::Ui, 4);
    flash.retrieved = moraine.retrieved = true;
    flash.value = true;
    moraine.value = 1;

    // Without conditions nothing can fail, so such a classifier accepts every device.
    quorin::Classifier empty("any", quorin::ActionSuccess, 0, 0);
    EXPECT_TRUE(empty.AllMatched());

    quorin::Classifier classifier("both", quorin::ActionReflash, 3, 0);
    classifier.AddChecker(quorin::MakeIntPropertyChecker(&moraine, 2, Comparison::EqualTo));
    // Kept in a variable because the outcome is read from the checker itself after the classifier
    // has run.
    auto second = quorin::MakeBoolPropertyChecker(&flash, true, Comparison::EqualTo);
    classifier.AddChecker(second);
    EXPECT_FALSE(classifier.AllMatched());
    EXPECT_EQ(second->outcome, quorin::PropertyChecker::NotEvaluated);  // never reached
    // Now 2 equals 2, so the same classifier goes on to the second condition; AllMatched evaluates
    // afresh on each call.
    moraine.value = 2;
    EXPECT_TRUE(classifier.AllMatched());
    EXPECT_EQ(second->outcome, quorin::PropertyChecker::Matched);
}

}  // namespace
