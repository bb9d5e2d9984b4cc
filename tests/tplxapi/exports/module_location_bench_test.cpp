// Where a handle reaches its module, as every process names it: a TCP bridge
// by the address and port it answers at as connected, however it was named.
#include <gtest/gtest.h>

#include <string>

#include "support/flat_library.h"
#include "support/vbench_process.h"
#include "tplx/tplx_api.h"

namespace module_location_bench_test {

constexpr int kOptionAddress = 13;  // the socket stream's "host:port"

TEST(ModuleLocationTest, ATcpBridgeIsReachedAtItsAddressAsConnected) {
    orvane::test::FlatLibrary lib("libTplxApi.so");
    ASSERT_TRUE(lib.loaded());
    auto create = lib.Get<decltype(::Tplx_CreateByTplxType)>("Tplx_CreateByTplxType");
    auto destroy = lib.Get<decltype(::Tplx_Destroy)>("Tplx_Destroy");
    auto option = lib.Get<decltype(::Tplx_SetStreamOption)>("Tplx_SetStreamOption");
    auto connect = lib.Get<decltype(::Tplx_Connect)>("Tplx_Connect");
    auto location = lib.Get<decltype(::Tplx_GetModuleLocation)>("Tplx_GetModuleLocation");
    ASSERT_TRUE(create && destroy && option && connect && location);
    orvane::test::VbenchProcess bench;
    ASSERT_TRUE(bench.Start(orvane::test::VbenchScenario{})) << bench.error();
    const std::string expected = "tcp 127.0.0.1:" + std::to_string(bench.port());

    for (const std::string host : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(host);
        TplxHandle h = nullptr;
        ASSERT_EQ(create(eTplxConnectionSocket, &h), ESuccess);
        char text[64] = "untouched";
        // Not connected yet: the library cannot tell.
        EXPECT_EQ(location(h, text, sizeof text), EErrorNotImplemented);
        ASSERT_EQ(option(h, kOptionAddress, (host + ":" + std::to_string(bench.port())).c_str()), ESuccess);
        ASSERT_EQ(connect(h), ESuccess);
        EXPECT_EQ(location(h, text, sizeof text), ESuccess);
        EXPECT_EQ(std::string(text), expected);
        // A text that does not fit is refused, never cut.
        char small[8] = "";
        EXPECT_EQ(location(h, small, sizeof small), EErrorApplicationBufferOverflow);
        EXPECT_EQ(location(h, nullptr, 64), EErrorInvalidParameter);
        destroy(h);
    }
}

}  // namespace module_location_bench_test
