// Runs after library_load_test.cpp (file order): that test needs the first load of the library.
// All-ones object pointers are refused like all-ones handles by the HID library.
#include <gtest/gtest.h>

#include "support/all_ones_checks.h"

namespace pointer_refusal_test {

TEST(KelvoAllOnes, ObjectPointersAreRefusedLikeHandles) {
    orvane::test::FlatLibrary lib("libOrvane.Kelvo.so");
    ASSERT_TRUE(lib.loaded()) << dlerror();
    orvane::test::ExpectAllOnesObjectsRefused(lib);
}

}  // namespace
