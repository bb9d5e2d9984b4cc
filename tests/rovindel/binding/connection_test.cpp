// Choosing the library, creating or adopting the controller handle, the
// identity lines, and letting everything go again.
#include <dlfcn.h>

#include <string>
#include <vector>

#include "binding/standin_fixture.h"

namespace rovindel::test {
namespace binding_connection_test {

struct ChoiceCase {
    int protocol;
    bool inSystem;
    bool remote;
    const char* library;
};

TEST_F(StandinTest, TheProtocolAndFlagsChooseTheLibrary) {
    // The remote flag outranks both the protocol and the in-system flag: protocol 11 alone picks
    // WendrelTplxApi, but with both flags set it picks the Lume client. The in-system flag moves
    // protocol 1 from TplxApi to Orvane.Kelvo, the library protocol 9 gets without it.
    const ChoiceCase cases[] = {
        {1, false, false, "TplxApi"},       {2, false, false, "TplxApi"},
        {8, false, false, "TplxApi"},       {9, false, false, "Orvane.Kelvo"},
        {1, true, false, "Orvane.Kelvo"},   {11, false, false, "WendrelTplxApi"},
        {9, false, true, "Orvane.Faxon.Comm.LumeClient"}, {11, true, true, "Orvane.Faxon.Comm.LumeClient"},
    };
    for (const ChoiceCase& c : cases) {
        UseVariant("full");
        ASSERT_EQ(engine_->SetOptionAsInt(PHYSICAL_PROTOCOL, c.protocol), 0u);
        ASSERT_EQ(engine_->SetOptionAsBool(ROVINDEL_OPTIONS_INSYSTEM, c.inSystem), 0u);
        ASSERT_EQ(engine_->SetOptionAsBool(ROVINDEL_OPTIONS_LUME_CONNECTION, c.remote), 0u);
        EXPECT_EQ(engine_->Initialize(), 0u) << c.protocol << " " << engine_->GetErrorMessage(0);
        EXPECT_EQ(BoundLibrary(), c.library) << c.protocol;
        EXPECT_EQ(engine_->Uninitialize(), 0u);
        // Each case must end with nothing bound, or the next one could be judged on the library
        // left from this one.
        EXPECT_EQ(engine_->flash().library(), nullptr);
    }
}

TEST_F(StandinTest, DefaultCreationOverAUsbStreamPrintsTheIdentityAndReleasesOnUninitialize) {
    EXPECT_EQ(engine_->Initialize(), 0u) << engine_->GetErrorMessage(0);
    EXPECT_TRUE(engine_->flash().initialized());
    // The whole list is compared, so order and absence count too. A stream is asked for first; no
    // Tplx_CreateFromStream follows, and the handle is made by type instead. The line callback is
    // installed before the connection check.
    EXPECT_EQ(Calls(), (std::vector<std::string>{"TplxStream_CreateByTplxType 1", "Tplx_CreateByTplxType 1",
                                                 "Tplx_Connect", "Tplx_SetLineCallback set",
                                                 "Tplx_IsConnected ours"}));
    const std::string dashes(54, '-');
    EXPECT_EQ(messages(), (std::vector<std::string>{dashes, "  TplxApi Version   : 2.0.77",
                                                    "  Tplx Version      : 1.16",
                                                    "  Hbx03 (0x11)      : 1.25 (fake bridge)",
                                                    "  SerialNumber      : 4321", dashes}));
    // The same 0x11 that the Hbx03 line prints in hex.
    EXPECT_EQ(engine_->flash().identity.bridgeId, 17);
    // A second initialisation does nothing.
    EXPECT_EQ(engine_->Initialize(), 0u);
    // Still the five calls of the first Initialize, so the repeat reached the library not once.
    EXPECT_EQ(Calls().size(), 5u);

    EXPECT_EQ(engine_->Uninitialize(), 0u);
    std::vector<std::string> calls = Calls();
    // Drops the five set-up calls so that just the teardown is compared.
    calls.erase(calls.begin(), calls.begin() + 5);
    // Power goes off while the handle is still connected, and the callback is removed before the
    // disconnect. Destroying the handle comes last, since the other three calls need it.
    EXPECT_EQ(calls, (std::vector<std::string>{"Tplx_PowerOff 0", "Tplx_SetLineCallback none", "Tplx_Disconnect",
                                               "Tplx_Destroy ours"}));
    EXPECT_EQ(engine_->flash().library(), nullptr);
    EXPECT_EQ(engine_->Uninitialize(), 0u);  // not initialised: nothing to do
}

TEST_F(StandinTest, PowerOffOnExitCanBeTurnedOff) {
    ASSERT_EQ(engine_->SetOptionAsBool(POWEROFF_ONEXIT, false), 0u);
    ASSERT_EQ(engine_->Initialize(), 0u);
    ASSERT_EQ(engine_->Uninitialize(), 0u);
    EXPECT_FALSE(Called("Tplx_PowerOff 0"));
    // The option governs the power alone; the engine's own handle is still destroyed.
    EXPECT_TRUE(Called("Tplx_Destroy ours"));
}

// With a stream available the handle is built on it, so the creation by type must not happen as
// well. The handle depends on the stream, which is why the stream's destruction has to be the very
// last call.
TEST_F(StandinTest, AStreamFromTheLibraryMakesTheHandleAndIsDestroyedAfterIt) {
    setenv("FAKE_TPLX_STREAM", "1", 1);
    ASSERT_EQ(engine_->Initialize(), 0u);
    EXPECT_TRUE(Called("Tplx_CreateFromStream"));
    EXPECT_FALSE(Called("Tplx_CreateByTplxType 1"));
    ASSERT_EQ(engine_->Uninitialize(), 0u);
    EXPECT_EQ(Calls().back(), "TplxStream_Destroy stream");
}

TEST_F(StandinTest, WithoutStreamsTheHandleComesFromInitializeWithoutConnect) {
    UseVariant("no_stream");
    ASSERT_EQ(engine_->Initialize(), 0u);
    EXPECT_TRUE(Called("Tplx_Initialize"));
    EXPECT_FALSE(Called("Tplx_Connect"));
}

// Both failures give the same code and text, and both must leave neither a library nor a handle
// behind.
TEST_F(StandinTest, AFailedCreationOrAnUnconnectedControllerIs37AndLetsGo) {
    for (const char* flag : {"FAKE_TPLX_CREATE_FAILS", "FAKE_TPLX_NOT_CONNECTED"}) {
        UseVariant("full");
        setenv(flag, "1", 1);
        EXPECT_EQ(engine_->Initialize(), 37u) << flag;
        EXPECT_STREQ(engine_->GetErrorMessage(37), "Unable to initialize the Tplx Controller (i.e Hbx03).\n");
        EXPECT_EQ(engine_->flash().library(), nullptr);
        EXPECT_EQ(engine_->flash().handle, nullptr);
        // Cleared so that the second turn fails for its own reason: if creation still failed,
        // there would be no handle whose connection could be checked.
        unsetenv(flag);
    }
    // The unconnected handle was made by us, so it was destroyed.
    EXPECT_TRUE(Called("Tplx_Destroy ours"));
}

// The option is an int, but the library receives text: 40213 arrives as "40213". A serial number
// also bypasses the stream attempt of the default path.
TEST_F(StandinTest, ASerialNumberCreatesTheControllerByItsDecimalText) {
    ASSERT_EQ(engine_->SetOptionAsInt(SERIAL_NUMBER, 40213), 0u);
    ASSERT_EQ(engine_->Initialize(), 0u);
    EXPECT_TRUE(Called("Tplx_CreateBySerialNumber 40213"));
    EXPECT_FALSE(Called("TplxStream_CreateByTplxType 1"));
}

TEST_F(StandinTest, ANetworkAddressAndPortMakeASocketController) {
    ASSERT_EQ(engine_->SetOption(NETWORK_ADDRESS, const_cast<char*>("10.0.0.7")), 0u);
    ASSERT_EQ(engine_->SetOption(PORT, const_cast<char*>("5005")), 0u);
    ASSERT_EQ(engine_->Initialize(), 0u);
    const std::vector<std::string> calls = Calls();
    // Stops the test here if the log is short, since begin() + 4 below would run past the end of
    // the vector.
    ASSERT_GE(calls.size(), 4u);
    // Option 9 carries the address and option 11 the port, and both must be set before
    // Tplx_Connect, which has no arguments of its own to name the peer.
    EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 4),
              (std::vector<std::string>{"Tplx_CreateByTplxType 3", "Tplx_SetStreamOption 9 10.0.0.7",
                                        "Tplx_SetStreamOption 11 5005", "Tplx_Connect"}));
}

// Address and port count only as a pair: with the port unset the address is ignored without an
// error, and creation uses type 1 rather than the socket's type 3.
TEST_F(StandinTest, AnAddressWithoutAPortTakesTheNormalPath) {
    ASSERT_EQ(engine_->SetOption(NETWORK_ADDRESS, const_cast<char*>("10.0.0.7")), 0u);
    ASSERT_EQ(engine_->Initialize(), 0u);
    EXPECT_FALSE(Called("Tplx_CreateByTplxType 3"));
    EXPECT_TRUE(Called("Tplx_CreateByTplxType 1"));
}

TEST_F(StandinTest, ASocketCreationThatFailsSetsNoOptions) {
    setenv("FAKE_TPLX_CREATE_FAILS", "1", 1);
    ASSERT_EQ(engine_->SetOption(NETWORK_ADDRESS, const_cast<char*>("10.0.0.7")), 0u);
    ASSERT_EQ(engine_->SetOption(PORT, const_cast<char*>("5005")), 0u);
    EXPECT_EQ(engine_->Initialize(), 37u);
    // rfind with position 0 can match only at the start of the text, so npos means the call does
    // not begin with that name.
    for (const std::string& call : Calls()) EXPECT_EQ(call.rfind("Tplx_SetStreamOption", 0), std::string::npos);
}

// Address and port would otherwise make a socket controller; with the remote flag they go to
// LumeClientConnect instead.
TEST_F(StandinTest, TheRemoteClientConnectsWithTheHidFlagAndPort) {
    ASSERT_EQ(engine_->SetOptionAsInt(PHYSICAL_PROTOCOL, 9), 0u);
    ASSERT_EQ(engine_->SetOptionAsBool(ROVINDEL_OPTIONS_LUME_CONNECTION, true), 0u);
    ASSERT_EQ(engine_->SetOption(NETWORK_ADDRESS, const_cast<char*>("lume.example")), 0u);
    ASSERT_EQ(engine_->SetOption(PORT, const_cast<char*>("7000")), 0u);
    ASSERT_EQ(engine_->Initialize(), 0u) << engine_->GetErrorMessage(0);
    EXPECT_TRUE(Called("LumeClientInit"));
    EXPECT_TRUE(Called("LumeClientConnect 1 lume.example 7000 0 1"));
    // The remote back-end is never given queued transactions.
    EXPECT_EQ(engine_->flash().tplx().RmiTransactionNew, nullptr);
}

TEST_F(StandinTest, ACallersHandleIsUsedAndLeftAlive) {
    int callersController = 0;
    ASSERT_EQ(engine_->SetOption(TPLX_HANDLE, &callersController), 0u);
    ASSERT_EQ(engine_->Initialize(), 0u);
    // A lent handle is neither created nor connected here; the engine just installs its callback
    // and checks the connection.
    EXPECT_EQ(Calls(), (std::vector<std::string>{"Tplx_SetLineCallback set", "Tplx_IsConnected other"}));
    ASSERT_EQ(engine_->Uninitialize(), 0u);
    EXPECT_EQ(Calls().back(), "Tplx_SetLineCallback none");
    EXPECT_FALSE(Called("Tplx_Destroy other"));
    EXPECT_FALSE(Called("Tplx_PowerOff 0"));
}

// The same unconnected state gives 37 on a handle the engine made, but 65 on a caller's.
TEST_F(StandinTest, ACallersHandleThatIsNotConnectedIs65) {
    int callersController = 0;
    setenv("FAKE_TPLX_NOT_CONNECTED", "1", 1);
    ASSERT_EQ(engine_->SetOption(TPLX_HANDLE, &callersController), 0u);
    EXPECT_EQ(engine_->Initialize(), 65u);
    EXPECT_STREQ(engine_->GetErrorMessage(65), "Device is not connected.\n");
    EXPECT_FALSE(Called("Tplx_Destroy other"));
    // The callback was installed before the check failed, so it has to be taken off again; the
    // caller keeps using this handle.
    EXPECT_EQ(Calls().back(), "Tplx_SetLineCallback none");
    EXPECT_EQ(engine_->flash().library(), nullptr);
}

TEST_F(StandinTest, ALibraryTheHostLoadedIsSharedNotLoadedAgain) {
    std::string path = StandinFolder("full") + "/libTplxApi.so";
    void* hosts = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(hosts, nullptr) << dlerror();
    // The engine would look in a folder without the library: only the host's instance can serve.
    engine_->flash().libraryFolder = StandinFolder("no_such_variant");
    ASSERT_EQ(engine_->Initialize(), 0u) << engine_->GetErrorMessage(0);
    ASSERT_NE(engine_->flash().library(), nullptr);
    EXPECT_TRUE(engine_->flash().library()->shared());
    // dlopen returns the same handle for a library that is already loaded, so equality proves
    // there is one instance.
    EXPECT_EQ(engine_->flash().library()->handle(), hosts);
    ASSERT_EQ(engine_->Uninitialize(), 0u);
    // Our load was given back, the host's is still there.
    EXPECT_NE(dlsym(hosts, "FakeLibraryName"), nullptr);
    dlclose(hosts);
}

TEST_F(StandinTest, TheProtocolChecksSetTheirTransportFields) {
    ASSERT_EQ(engine_->SetOptionAsInt(PHYSICAL_PROTOCOL, 8), 0u);
    ASSERT_EQ(engine_->SetOptionAsUint(RESET_ATTN_TIMEOUT, 1500), 0u);
    ASSERT_EQ(engine_->Initialize(), 0u);
    // The 1500 set above does not survive: after Initialize with protocol 8 the timeout reads
    // 6000.
    EXPECT_EQ(engine_->flash().settings.resetAttentionTimeoutMs, 6000u);
    EXPECT_EQ(engine_->flash().settings.addressSize, 2);
    ASSERT_EQ(engine_->Uninitialize(), 0u);

    UseVariant("full");
    ASSERT_EQ(engine_->SetOptionAsInt(PHYSICAL_PROTOCOL, 3), 0u);
    ASSERT_EQ(engine_->Initialize(), 0u);
    EXPECT_TRUE(Called("Tplx_Packet_SetRxCallbackCdecl set"));
}

// A line report that carries an error (a malformed notification) says nothing
// about the line: the attention state stays as it was.
TEST_F(StandinTest, ALineReportCarryingAnErrorChangesNoLineState) {
    ASSERT_EQ(engine_->Initialize(), 0u);
    auto report = reinterpret_cast<void (*)(bool, EError)>(
        dlsym(engine_->flash().library()->handle(), "FakeReportLine"));
    ASSERT_NE(report, nullptr);
    AttentionState& attention = engine_->flash().attention;
    attention.SetMode(1);
    // Gives a known starting point, not asserted, against which an unwanted change would show.
    attention.Clear();
    report(false, EErrorResponseCorruption);
    EXPECT_FALSE(attention.IsAsserted());
    // A wait of 0 does not block; 206 is the answer when the state asked for is not there.
    EXPECT_EQ(attention.WaitAsserted(0), 206u);
    // The level false means asserted in this mode. It is the same level as in the first report, so
    // the error alone made the difference.
    report(false, ESuccess);
    EXPECT_TRUE(attention.IsAsserted());
    // The opposite level with an error must not end the asserted state either.
    report(true, EErrorPacket);
    EXPECT_TRUE(attention.IsAsserted());
    EXPECT_EQ(attention.WaitDeasserted(0), 206u);
}

}  // namespace
}  // namespace rovindel::test
