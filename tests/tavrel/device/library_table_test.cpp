#include "tavrel/device/library_table.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "platform/library/loader.h"
#include "tavrel/device/result.h"

namespace library_table_test {

const std::string kStandIns = std::string(ORVANE_BIN_DIR) + "/tavrel_stand_ins/";

// The stand-in's file; the table maps the ".dll" name as it maps the real ones.
std::string StandIn(const std::string& variant) {
    return kStandIns + "TavrelStandIn" + variant + ".dll";
}

// RTLD_NOLOAD yields a handle only when the library is already in the process, so asking does not
// load it. Success still takes a reference, which dlclose gives back; without that the library
// would stay mapped and later checks would go wrong.
bool StillLoaded(const std::string& dllPath) {
    void* handle = dlopen(platform::LibraryFileName(dllPath).c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return false;
    dlclose(handle);
    return true;
}

TEST(LibraryTableTest, BindsTheHidLibraryOfTheBuildAndSharesItsModule) {
    TplxLibraryTable& table = TplxLibraryTable::Process();
    ASSERT_EQ(table.FileName(1), "Orvane.Kelvo.dll");
    // The process table outlives this test, so the counts below hold only if nobody else has index
    // 1 in use at the start.
    ASSERT_EQ(table.UseCount(1), 0);

    Tplx::TplxApiLibWrapper* wrapper = nullptr;
    ASSERT_EQ(LoadTplxLibrary(1, &wrapper), 0);
    ASSERT_NE(wrapper, nullptr);
    // Every required name, the module identity and the module location bound; the HID library has no GPIO pair.
    EXPECT_EQ(wrapper->BoundCount(), 46u);
    EXPECT_NE(wrapper->Tplx_GetTargetOptionAsString, nullptr);
    EXPECT_EQ(wrapper->Tplx_GpioConfigure, nullptr);
    EXPECT_EQ(wrapper->Tplx_GpioWrite, nullptr);
    ASSERT_NE(wrapper->Tplx_GetDllVersion, nullptr);
    uint32_t major = 0, minor = 0, build = 0;
    wrapper->Tplx_GetDllVersion(&major, &minor, &build);
    EXPECT_EQ(major, 1u);
    EXPECT_EQ(build, 118u);

    // Any other client of the process (the reflash engine) loading the library by
    // its name gets this very module, not a second copy.
    platform::LoadedLibrary other = platform::LoadLibrary("Orvane.Kelvo.dll");
    EXPECT_EQ(other.handle, wrapper->Module());
    // Gives back only the reference this client took; the wrapper keeps its own.
    platform::FreeLibrary(other.handle);

    Tplx::TplxApiLibWrapper* second = nullptr;
    ASSERT_EQ(LoadTplxLibrary(1, &second), 0);
    EXPECT_EQ(second, wrapper);
    EXPECT_EQ(table.UseCount(1), 2);
    // Two loads need two releases, 2 to 1 to 0. A third with the same pointer is answered with an
    // error instead of taking the count below zero.
    EXPECT_EQ(ReleaseTplxLibrary(second), 0);
    EXPECT_EQ(table.UseCount(1), 1);
    EXPECT_EQ(ReleaseTplxLibrary(wrapper), 0);
    EXPECT_EQ(table.UseCount(1), 0);
    EXPECT_EQ(ReleaseTplxLibrary(wrapper), kTavrelLibraryNotInTable);
}

TEST(LibraryTableTest, AnIndexOutsideTheTableIsRefusedWithoutTouchingIt) {
    TplxLibraryTable table(StandIn("All"), StandIn("All"));
    // 2 is the first index past the entries 0 and 1; the two largest values would turn negative if
    // they were handled as signed 32-bit numbers.
    for (uint32_t index : {2u, 3u, 0x80000000u, 0xFFFFFFFFu}) {
        // A non-null marker, compared but not dereferenced, tells an output left alone from one
        // set to null.
        auto* sentinel = reinterpret_cast<Tplx::TplxApiLibWrapper*>(0x1);
        Tplx::TplxApiLibWrapper* out = sentinel;
        EXPECT_EQ(table.Load(index, &out), kTavrelLibraryNotLoaded) << index;
        EXPECT_EQ(out, sentinel);
    }
    EXPECT_EQ(table.UseCount(0), 0);
    EXPECT_EQ(table.UseCount(1), 0);
    EXPECT_FALSE(StillLoaded(StandIn("All")));
    // The index is valid here; the null output pointer alone causes the refusal, and no use is
    // counted.
    EXPECT_EQ(table.Load(1, nullptr), kTavrelLibraryNotLoaded);
    EXPECT_EQ(table.UseCount(1), 0);
}

TEST(LibraryTableTest, BindsOrRefusesEachStandInAndLeavesNothingLoadedOnFailure) {
    // The fields bound and gpio are compared only when result is 0.
    struct Case {
        const char* variant;
        int32_t result;
        size_t bound;
        bool gpio;
    };
    // The GPIO pair is optional only as a whole: both names give 46 + 2 = 48, neither gives 46,
    // and one without the other is refused like a missing required name.
    const Case cases[] = {
        {"All", 0, 48, true},
        {"NoGpio", 0, 46, false},
        {"GpioConfigureOnly", kTavrelLibraryNotLoaded, 0, false},
        {"NoDestroy", kTavrelLibraryNotLoaded, 0, false},
        {"NoRmiTransactionExecute", kTavrelLibraryNotLoaded, 0, false},
        {"NoDeconfig", kTavrelLibraryNotLoaded, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variant);
        // Index 0 names a file that does not exist, so index 1 has to load without it.
        TplxLibraryTable table("missing/TplxApi.dll", StandIn(c.variant));
        Tplx::TplxApiLibWrapper* wrapper = nullptr;
        ASSERT_EQ(table.Load(1, &wrapper), c.result);
        if (c.result != 0) {
            EXPECT_EQ(wrapper, nullptr);
            EXPECT_EQ(table.UseCount(1), 0);
            EXPECT_FALSE(StillLoaded(StandIn(c.variant)));
            continue;
        }
        ASSERT_NE(wrapper, nullptr);
        EXPECT_EQ(wrapper->BoundCount(), c.bound);
        EXPECT_EQ(wrapper->Tplx_GpioConfigure != nullptr, c.gpio);
        EXPECT_EQ(wrapper->Tplx_GpioWrite != nullptr, c.gpio);
        EXPECT_NE(wrapper->Tplx_Deconfig, nullptr);
        EXPECT_TRUE(StillLoaded(StandIn(c.variant)));
        EXPECT_EQ(table.Release(wrapper), 0);
        // The single use has been released, so the table must have unloaded the library too.
        EXPECT_FALSE(StillLoaded(StandIn(c.variant)));
    }
}

TEST(LibraryTableTest, TheFirstMissingNameEndsTheBindingWithItsText) {
    struct Case {
        const char* variant;
        const char* text;
    };
    // The text says TplxApi.dll whichever file was loaded. For GpioConfigureOnly it names the
    // absent partner, Tplx_GpioWrite.
    const Case cases[] = {
        {"NoDestroy", "Can't find procedure [Tplx_Destroy] in TplxApi.dll"},
        {"NoRmiTransactionExecute", "Can't find procedure [Tplx_RmiTransactionExecute] in TplxApi.dll"},
        {"GpioConfigureOnly", "Can't find procedure [Tplx_GpioWrite] in TplxApi.dll"},
        {"NoDeconfig", "Can't find procedure [Tplx_Deconfig] in TplxApi.dll"},
    };
    for (const Case& c : cases) {
        // Binds without the table, because Load on the table answers with a code and the
        // exception's text would not be seen.
        platform::Library library(StandIn(c.variant));
        ASSERT_TRUE(library.IsLoaded()) << library.error().text;
        Tplx::TplxApiLibWrapper wrapper;
        try {
            wrapper.Load(library.handle());
            ADD_FAILURE() << c.variant << " bound";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), c.text);
        }
        // Module() holds the handle even after a binding that threw.
        EXPECT_EQ(wrapper.Module(), library.handle());
    }
}

TEST(LibraryTableTest, AMissingLibraryLeavesTheTableUnchanged) {
    TplxLibraryTable table("NoSuchTplx.dll", kStandIns + "NoSuchKelvo.dll");
    Tplx::TplxApiLibWrapper* wrapper = nullptr;
    EXPECT_EQ(table.Load(0, &wrapper), kTavrelLibraryNotLoaded);
    EXPECT_EQ(table.Load(1, &wrapper), kTavrelLibraryNotLoaded);
    EXPECT_EQ(wrapper, nullptr);
    EXPECT_EQ(table.UseCount(0), 0);
    EXPECT_EQ(table.UseCount(1), 0);
}

TEST(LibraryTableTest, ReleaseRefusesWrappersItDoesNotHold) {
    TplxLibraryTable table("missing/TplxApi.dll", StandIn("NoGpio"));
    Tplx::TplxApiLibWrapper* wrapper = nullptr;
    ASSERT_EQ(table.Load(1, &wrapper), 0);
    // Never loaded through the table, so its address matches no entry. Neither refusal may cost
    // the real wrapper its use.
    Tplx::TplxApiLibWrapper stranger;
    EXPECT_EQ(table.Release(nullptr), kTavrelLibraryNotInTable);
    EXPECT_EQ(table.Release(&stranger), kTavrelLibraryNotInTable);
    EXPECT_EQ(table.UseCount(1), 1);
    EXPECT_TRUE(StillLoaded(StandIn("NoGpio")));
    EXPECT_EQ(table.Release(wrapper), 0);
    EXPECT_FALSE(StillLoaded(StandIn("NoGpio")));
}

}  // namespace
