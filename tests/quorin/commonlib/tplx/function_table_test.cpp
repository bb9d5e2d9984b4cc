/*
 * Binds the function table to library files and checks which entries get set, what bindResult()
 * reports and whether calls through the entries reach the library. A test builds a table from a
 * file name, calls bind(), then inspects the entries through Entries() or missingFunctions(). A
 * successful bind may still leave some entries null, so calls that may meet one go through
 * callChecked(), and resultOfCall() turns the number it returns into a code and message. The last
 * test loads nothing: it checks which file name each connection type maps to.
 */
#include "quorin/commonlib/tplx/function_table.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "quorin/commonlib/protocol.h"
#include "quorin/commonlib/tplx/library_files.h"

namespace commonlib::tplx {
namespace function_table_test {

// The names bound, whether each entry is set.
std::vector<std::pair<std::string, bool>> Entries(TplxFunctionTable& table) {
    // The pairs keep the order in which forEachEntry() visits the table, and the position checks
    // below depend on it. The lambda takes the entry as auto because the function pointers differ
    // in signature.
    std::vector<std::pair<std::string, bool>> entries;
    table.forEachEntry([&](const char* name, auto& entry, bool) { entries.emplace_back(name, entry != nullptr); });
    return entries;
}

TEST(TplxFunctionTableTest, BindsTheBridgeLibraryWithoutItsHidFunctions) {
    TplxFunctionTable table(kBridgeLibraryFile);
    ASSERT_TRUE(table.bind()) << table.loader().loadError();
    EXPECT_EQ(table.bindResult().code, 0);
    EXPECT_EQ(table.target, 0);
    const auto entries = Entries(table);
    // The documented 33, then the module location and the option that says what the module is, the
    // reader's locks of the module are named after.
    ASSERT_EQ(entries.size(), 35u);
    // Indices 0 to 32 are the 33 documented functions, so 32 is the last of them, and 33 and 34
    // are the two additions.
    EXPECT_EQ(entries.front().first, "Tplx_Destroy");
    EXPECT_EQ(entries[32].first, "TplxControllerDescriptor_GetValueAsUint");
    EXPECT_EQ(entries[33].first, "Tplx_GetModuleLocation");
    EXPECT_EQ(entries.back().first, "Tplx_GetTargetOptionAsString");
    for (const auto& [name, set] : entries) {
        // These two are optional for a bind: it succeeds without them and they stay listed with a
        // null entry. Code that calls them must therefore expect null.
        const bool hidOnly = name == "Tplx_ConfigHidOverUsb" || name == "Tplx_GetControllerInfoHid";
        EXPECT_EQ(set, !hidOnly) << name;
    }
    // The device's call of the missing function fails instead of crashing.
    const int32_t missing = callChecked(table.configHidOverUsb, nullptr, EAttention{}, 1000u);
    // callChecked() answers a null entry with a fixed result number instead of jumping through the
    // pointer. resultOfCall() then gives it code 8, the same code that a refused call in the
    // library gets.
    EXPECT_EQ(missing, kMissingEntryResult);
    const Result result = resultOfCall(missing);
    EXPECT_EQ(result.code, 8);
    EXPECT_STREQ(result.message, "Tplx error");
}

TEST(TplxFunctionTableTest, BindsTheHidLibraryWithEveryFunctionTheDevicesCall) {
    TplxFunctionTable table(kHidLibraryFile);
    ASSERT_TRUE(table.bind()) << table.loader().loadError();
    EXPECT_TRUE(table.missingFunctions().empty());
    EXPECT_NE(table.configHidOverUsb, nullptr);
    EXPECT_NE(table.getControllerInfoHid, nullptr);
    EXPECT_EQ(table.loader().moduleInfo().fileName, "libOrvane.Kelvo.so");
}

TEST(TplxFunctionTableTest, CallsReachTheLoadedLibrary) {
    for (const char* file : {kBridgeLibraryFile, kHidLibraryFile}) {
        TplxFunctionTable table(file);
        ASSERT_TRUE(table.bind()) << file;
        ASSERT_NE(table.getDllVersion, nullptr) << file;
        // 99 is a marker: a changed major shows that the library wrote through the pointer it was
        // given.
        uint32_t major = 99, minor = 99, build = 99;
        table.getDllVersion(&major, &minor, &build);
        EXPECT_NE(major, 99u) << file;
        // An unknown handle is refused as an error, not a crash.
        EXPECT_NE(callChecked(table.connect, nullptr), 0) << file;
        EXPECT_EQ(resultOfCall(callChecked(table.connect, nullptr)).code, 8) << file;
    }
}

TEST(TplxFunctionTableTest, AMissingLibraryIsReportedAsLibraryNotFound) {
    for (const char* file : {"QuorinAbsent.dll", "QuorinBrokenTplx.dll", ""}) {
        TplxFunctionTable table(file);
        EXPECT_FALSE(table.bind()) << file;
        const Result result = table.bindResult();
        EXPECT_EQ(result.code, 9) << file;
        EXPECT_STREQ(result.message, "library is not found") << file;
        // A failed bind must leave no entry set, otherwise a pointer could be called with no
        // library behind it.
        for (const auto& [name, set] : Entries(table)) EXPECT_FALSE(set) << file << " " << name;
    }
}

TEST(TplxFunctionTableTest, ALibraryLackingANeededFunctionIsRefused) {
    // One lacking function that is needed refuses the whole library, with the same code and
    // message as an absent file. missingFunctions() is what tells which names were not found.
    TplxFunctionTable table("QuorinPartialTplx.dll");
    EXPECT_FALSE(table.bind());
    EXPECT_EQ(table.bindResult().code, 9);
    EXPECT_STREQ(table.bindResult().message, "library is not found");
    const std::vector<std::string> expected = {
        "Tplx_CreateByTplxType", "Tplx_Disconnect", "Tplx_ReadRegister8Data", "Tplx_WriteRegister8Data",
        "Tplx_Deconfig",         "Tplx_ConfigI2CRegEx2", "Tplx_ConfigHidOverI2C", "Tplx_PowerOnEx",
        "Tplx_PowerOff",         "Tplx_SetTargetOptionAsUInteger32"};
    EXPECT_EQ(table.missingFunctions(), expected);
}

TEST(TplxFunctionTableTest, ReleaseFreesTheLibraryAndClearsTheEntries) {
    TplxFunctionTable table(kBridgeLibraryFile);
    ASSERT_TRUE(table.bind());
    // The second bind comes without a release() in between and has to succeed all the same.
    ASSERT_TRUE(table.bind());  // bound again at every open
    table.release();
    EXPECT_FALSE(table.loader().isLoaded());
    // After release() the table reports what it reports after a failed bind, so the earlier
    // success does not linger.
    EXPECT_EQ(table.bindResult().code, 9);
    for (const auto& [name, set] : Entries(table)) EXPECT_FALSE(set) << name;
}

TEST(LibraryFilesTest, EachConnectionBindsItsLibrary) {
    // Each case owns its protocol. A null file means that the connection type binds no library.
    struct Case {
        std::unique_ptr<Protocol> protocol;
        const char* file;
    };
    Case cases[6];
    // HID over I2C appears under both files: the plain protocol shares a library with RMI over
    // I2C, the in-system one shares the other with HID over USB.
    cases[0] = {std::make_unique<RmiI2cProtocol>(0x2C), "TplxApi.dll"};
    cases[1] = {std::make_unique<HidI2cProtocol>(0x2C), "TplxApi.dll"};
    cases[2] = {std::make_unique<HidUsbProtocol>(), "Orvane.Kelvo.dll"};
    cases[3] = {std::make_unique<HidI2cInsystemProtocol>(), "Orvane.Kelvo.dll"};
    cases[4] = {std::make_unique<MemoryProtocol>(false, false), nullptr};
    cases[5] = {std::make_unique<NullProtocol>(), nullptr};
    for (auto& c : cases) {
        const char* file = libraryFileFor(*c.protocol);
        if (c.file == nullptr) {
            EXPECT_EQ(file, nullptr);
        } else {
            ASSERT_NE(file, nullptr);
            EXPECT_STREQ(file, c.file);
        }
    }
}

}  // namespace
}  // namespace commonlib::tplx
