// All-ones object pointers (transactions, descriptors, lists, controllers,
// streams) are refused like all-ones handles by the bridge library.
#include <gtest/gtest.h>

#include "support/all_ones_checks.h"
#include "tplx/tplx_object_model.h"

namespace all_ones_test {

using orvane::test::AllOnes;

// Loads the bridge library, runs the shared all-ones checks on it, then binds six more functions
// by name and hands each a bad object pointer. The creating calls must answer null or
// EErrorInvalidHandle. The two destroy calls have no result to compare, so the test covers them by
// simply getting past each call.
TEST(BridgeAllOnes, ObjectPointersAreRefusedLikeHandles) {
    orvane::test::FlatLibrary lib("libTplxApi.so");
    ASSERT_TRUE(lib.loaded()) << dlerror();
    orvane::test::ExpectAllOnesObjectsRefused(lib);

    ORVANE_BIND(lib, TplxStream_CreateByDescriptor);
    ORVANE_BIND(lib, TplxStream_CreateByDescriptorInterface);
    ORVANE_BIND(lib, TplxStream_Destroy);
    ORVANE_BIND(lib, TplxController_CreateByDescriptor);
    ORVANE_BIND(lib, TplxController_Destroy);
    ORVANE_BIND(lib, Tplx_CreateFromStream);
    auto* descriptor = AllOnes<ITplxControllerDescriptor>();
    EXPECT_EQ(TplxStream_CreateByDescriptor(AllOnes<TplxControllerDescriptor>()), nullptr);
    EXPECT_EQ(TplxStream_CreateByDescriptorInterface(descriptor), nullptr);
    TplxStream_Destroy(AllOnes<CTplxStreamInterface>());
    // Starts as null, so the check after the call shows that no object was handed out, not that
    // the output was cleared.
    ITplxController* controller = nullptr;
    EXPECT_EQ(TplxController_CreateByDescriptor(descriptor, &controller), EErrorInvalidHandle);
    EXPECT_EQ(controller, nullptr);
    TplxController_Destroy(AllOnes<ITplxController>());
    EXPECT_EQ(Tplx_CreateFromStream(AllOnes<CTplxStreamInterface>()), nullptr);
}

}  // namespace
