/*
 * Tests CTplxOverSocket, the TCP stream to a bridge, from its options up to requests sent through
 * CAPI. The option and error-mapping tests need no peer. The SocketBench tests start a
 * VbenchProcess and aim the stream at its port; a fault given in the scenario hits Connect itself,
 * while one set through SetFault after connecting hits a later request. The SocketPeer tests
 * answer the identification by hand from a LoopbackListener, so the test body holds both ends of
 * one connection and decides when bytes are sent, withheld or drained.
 */
#include "tplxapi/streams/socket/stream.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/timing.h"
#include "support/vbench_process.h"
#include "tplxapi/engine/capi.h"
#include "tplxapi/streams/socket/errors.h"

namespace stream_test {

using orvane::test::VbenchBridge;
using orvane::test::VbenchProcess;
using orvane::test::VbenchScenario;
using Clock = std::chrono::steady_clock;

using orvane::test::MillisecondsSince;

// Reads a text option. EXPECT_EQ does not stop the test on failure, so a pointer left null becomes
// "(null)" here instead of reaching the std::string constructor, where it would be undefined
// behaviour.
std::string Text(CTplxOverSocket& stream, uint32_t id) {
    const char* text = nullptr;
    EXPECT_EQ(stream.GetStreamOption(static_cast<int32_t>(id), &text), ESuccess);
    return text ? text : "(null)";
}

// A loopback listener of the test's own, for peers the bench does not play.
class LoopbackListener {
  public:
    LoopbackListener() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port in the address is still zero, so the kernel picks a free one; getsockname then
        // reads back which. Tests running side by side therefore need no agreed port number.
        bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        socklen_t length = sizeof(address);
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        // From here on the kernel completes connections by itself, so a client can connect before
        // Accept is called.
        listen(fd_, 4);
    }
    ~LoopbackListener() {
        if (peer_ >= 0) close(peer_);
        if (fd_ >= 0) close(fd_);
    }
    uint16_t port() const { return port_; }
    // Blocks until a client connects. Meant for one call per listener: the destructor closes only
    // the descriptor stored last.
    int Accept() { return peer_ = accept(fd_, nullptr, nullptr); }
    // Frees the port: nothing listens there afterwards.
    void CloseListener() {
        close(fd_);
        // Marks the descriptor as gone, so the destructor does not close a number the process may
        // have reused by then.
        fd_ = -1;
    }

  private:
    int fd_ = -1;
    int peer_ = -1;
    uint16_t port_ = 0;
};

// ---- options ----------------------------------------------------------------------

struct AddressCase {
    const char* name;
    const char* text;
    const char* host;
    const char* port;
};

// Runs once per AddressCase, each time on a fresh stream, so a part missing from the text shows up
// as the default and not as a leftover of an earlier case.
class SocketAddressOption : public ::testing::TestWithParam<AddressCase> {};

TEST_P(SocketAddressOption, SplitsHostAndPort) {
    const AddressCase& c = GetParam();
    CTplxOverSocket stream;
    ASSERT_EQ(stream.SetStreamOption(CTplxOverSocket::eOptionAddress, c.text), ESuccess);
    EXPECT_EQ(Text(stream, CTplxOverSocket::eOptionHost), c.host);
    EXPECT_EQ(Text(stream, CTplxOverSocket::eOptionPortText), c.port);
}

INSTANTIATE_TEST_SUITE_P(Cases, SocketAddressOption,
                         ::testing::Values(AddressCase{"HostAndPort", "bridgehost:20002", "bridgehost",
                                                       "20002"},
                                           AddressCase{"BarePort", "20003", "localhost", "20003"},
                                           AddressCase{"DottedAddress", "127.0.0.1", "127.0.0.1", "10001"},
                                           AddressCase{"ColonAndPort", ":20004", "localhost", "20004"},
                                           AddressCase{"HostName", "bench", "bench", "10001"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SocketStreamOptions, PortNumberGreetingAndFixedAnswers) {
    CTplxOverSocket stream;
    // The defaults have to be checked before the first set call below changes them.
    EXPECT_EQ(Text(stream, CTplxOverSocket::eOptionHost), "localhost");
    EXPECT_EQ(Text(stream, CTplxOverSocket::eOptionPortText), "10001");
    // Port number and port text are two views of one setting: the number 20001 written here reads
    // back as the text "20001" and as the number.
    ASSERT_EQ(stream.SetStreamOption(CTplxOverSocket::eOptionPortNumber, uint32_t{20001}), ESuccess);
    EXPECT_EQ(Text(stream, CTplxOverSocket::eOptionPortText), "20001");
    uint32_t number = 0;
    ASSERT_EQ(stream.GetStreamOption(CTplxOverSocket::eOptionPortNumber, &number), ESuccess);
    EXPECT_EQ(number, 20001u);
    // The greeting number can be set and read back without a connection; GreetingNumber covers the
    // value that Connect takes from the bridge's text.
    ASSERT_EQ(stream.SetStreamOption(CTplxOverSocket::eOptionGreetingNumber, uint32_t{77}), ESuccess);
    ASSERT_EQ(stream.GetStreamOption(CTplxOverSocket::eOptionGreetingNumber, &number), ESuccess);
    EXPECT_EQ(number, 77u);
    EXPECT_EQ(stream.SetStreamNotification(nullptr, nullptr), EErrorApiNotImplemented);
    EXPECT_EQ(stream.GetStreamCapabilities(), 0u);
    EXPECT_EQ(stream.GetIStreamTimeout(), 1000u);
    EXPECT_FALSE(stream.IsConnected());
    // Ids the socket does not take go to the base.
    EXPECT_EQ(stream.GetStreamOption(CTplxOverSocket::eOptionAddress, &number), EErrorInvalidParameter);
    EXPECT_EQ(stream.GetStreamOption(eOptionPendingCount, &number), ESuccess);
}

// Several kernel codes share one result, for instance both unreachable codes, so the table is
// checked in one direction only: from errno to EError.
TEST(SocketErrors, LinuxCodesMapToTheirResults) {
    const std::pair<int, EError> cases[] = {
        {ENETDOWN, EErrorNetworkDown},
        {ENETUNREACH, EErrorNetworkHostUnreached},
        {EHOSTUNREACH, EErrorNetworkHostUnreached},
        {ENETRESET, EErrorStreamDisconnected},
        {ECONNABORTED, EErrorStreamDisconnected},
        {ECONNRESET, EErrorStreamDisconnected},
        {EPIPE, EErrorStreamDisconnected},
        {ETIMEDOUT, EErrorConnectionTimeout},
        {ECONNREFUSED, EErrorConnectionRefused},
    };
    for (const auto& [error, code] : cases) {
        SocketErrorMapping mapping{};
        // Stops at the first code without a mapping, since the result compared next would then
        // still be the zeroed one. The streamed number tells which errno failed.
        ASSERT_TRUE(MapSocketErrno(error, &mapping)) << error;
        EXPECT_EQ(mapping.code, code) << error;
    }
    SocketErrorMapping mapping{};
    // A code without a counterpart makes the mapper return false, which leaves the choice of a
    // result to the caller. EAI_MEMORY does the same for the resolver codes.
    EXPECT_FALSE(MapSocketErrno(EACCES, &mapping));
    EXPECT_TRUE(MapAddressInfoError(EAI_NONAME, &mapping));
    EXPECT_EQ(mapping.code, EErrorHostNotFound);
    EXPECT_FALSE(MapAddressInfoError(EAI_MEMORY, &mapping));
}

// ---- connecting -----------------------------------------------------------------------

TEST(SocketStreamConnect, FailuresWithoutABridge) {
    // Opening and then closing a listener yields a port number on which nothing listens, so the
    // NoListener case is refused by the kernel straight away.
    LoopbackListener closed;
    std::string closedPort = std::to_string(closed.port());
    closed.CloseListener();
    struct Case {
        const char* name;
        std::string host;
        std::string port;
        EError result;
        const char* text;
    } cases[] = {
        {"NoListener", "127.0.0.1", closedPort, EErrorConnectionRefused,
         "The attempt to connect was forcefully rejected."},
        // Not a valid host name: refused by the resolver without asking the network.
        {"UnresolvableHost", "no such host!", "10001", EErrorHostNotFound, "Host was not found."},
        {"EmptyHost", "", "10001", EErrorInvalidParameter, nullptr},
        {"EmptyPort", "127.0.0.1", "", EErrorInvalidParameter, nullptr},
    };
    for (const auto& c : cases) {
        CTplxOverSocket stream;
        // Host and port are set one by one instead of through the address option, so the values
        // reach Connect without passing through the address splitting.
        stream.SetStreamOption(CTplxOverSocket::eOptionHost, c.host.c_str());
        stream.SetStreamOption(CTplxOverSocket::eOptionPortText, c.port.c_str());
        EXPECT_EQ(stream.Connect(), c.result) << c.name;
        // A null text means that the case pins only the result code and not the message.
        if (c.text) {
            EXPECT_STREQ(stream.GetLastErrorString(), c.text) << c.name;
        }
        EXPECT_FALSE(stream.IsConnected()) << c.name;
    }
}

// Fixture that runs the stream against a bench process. StartBench has to come before Aim, because
// the port, and with it address_, is known only once the process is up.
class SocketBench : public ::testing::Test {
  protected:
    void StartBench(const VbenchScenario& scenario) {
        ASSERT_TRUE(bench_.Start(scenario)) << bench_.error();
        address_ = "127.0.0.1:" + std::to_string(bench_.port());
    }
    void Aim(CTplxOverSocket& stream) {
        stream.SetStreamOption(CTplxOverSocket::eOptionAddress, address_.c_str());
    }

    VbenchProcess bench_;
    std::string address_;
};

TEST_F(SocketBench, ConnectIdentifiesTheBridge) {
    StartBench(VbenchScenario{});
    CTplxOverSocket stream;
    Aim(stream);
    // The second argument leaves the stream with the test. It is declared before the engine, so it
    // also outlives it.
    CAPI engine(&stream, false);
    // Connecting the engine opens the stream as well: the test never calls stream.Connect itself.
    ASSERT_EQ(engine.Connect(), ESuccess) << engine.GetLastErrorMsgString();
    EXPECT_TRUE(stream.IsConnected());
    // The stream takes its name from the identification: "1234" is the serial number that the
    // record below holds as a number.
    EXPECT_EQ(stream.StreamName(), "1234");
    const tIdentify* record = engine.GetCachedIdentify();
    EXPECT_EQ(record->bridgeType, 18);
    EXPECT_EQ(record->firmwareMajor, 1u);
    EXPECT_EQ(record->firmwareMinor, 25u);
    EXPECT_EQ(record->firmwareBuild, 7u);
    EXPECT_EQ(record->protocolMajor, 1u);
    EXPECT_EQ(record->protocolMinor, 15u);
    EXPECT_EQ(record->boardRevision, 3u);
    EXPECT_EQ(record->serialNumber, 1234u);
    EXPECT_STREQ(record->info, "Hbx virtual bridge");
    // A request that succeeds after the identification shows that no unread reply is left in the
    // way.
    EXPECT_EQ(engine.SendEmptyCommand(), ESuccess);
    engine.Disconnect();  // the engine does not own the stream: it stays connected
    EXPECT_TRUE(stream.IsConnected());
    stream.Disconnect();
    EXPECT_FALSE(stream.IsConnected());
}

struct GreetingCase {
    const char* name;
    std::string text;  // "" for the bench's own "bridge <serial> ready"
    uint32_t number;
};

// Checks that the first run of digits in the greeting becomes the greeting number: "bridge 12
// ready" gives 12, and a text without digits gives 0.
TEST_F(SocketBench, GreetingNumber) {
    const GreetingCase cases[] = {{"BenchGreeting", "", 1234},
                                  {"WordDigitsText", "bridge 12 ready", 12},
                                  {"NoDigits", "hello there", 0}};
    for (const auto& c : cases) {
        VbenchScenario scenario;
        scenario.bridges[0].greeting = true;
        scenario.bridges[0].greeting_text = c.text;
        // The greeting belongs to the scenario a bench is started with, so each case starts its
        // own process and leaves the fixture's bench_ unused.
        VbenchProcess bench;
        ASSERT_TRUE(bench.Start(scenario)) << bench.error();
        CTplxOverSocket stream;
        std::string address = "127.0.0.1:" + std::to_string(bench.port());
        stream.SetStreamOption(CTplxOverSocket::eOptionAddress, address.c_str());
        // Has to be set before Connect, which is where the greeting line is read.
        stream.SetStreamOption(CTplxOverSocket::eOptionGreeting, uint32_t{1});
        ASSERT_EQ(stream.Connect(), ESuccess) << c.name << ": " << stream.GetLastErrorString();
        // Starts at a value no case expects. If the option call failed to write, the NoDigits case
        // would otherwise pass on a zero that was never delivered.
        uint32_t number = 99;
        stream.GetStreamOption(CTplxOverSocket::eOptionGreetingNumber, &number);
        EXPECT_EQ(number, c.number) << c.name;
    }
}

// The TCP connection itself succeeds here. Connect still reports a refusal, because an accepted
// socket counts as connected only after the bridge has identified itself, and the message names
// the address that was tried.
TEST_F(SocketBench, BridgeThatNeverAnswersIsRefused) {
    VbenchScenario scenario;
    scenario.fault = "silent";
    StartBench(scenario);
    CTplxOverSocket stream;
    Aim(stream);
    EXPECT_EQ(stream.Connect(), EErrorConnectionRefused);
    EXPECT_EQ(std::string(stream.GetLastErrorString()), "connection is refused by server at " + address_);
    EXPECT_FALSE(stream.IsConnected());
}

// Result and text are the same as for a bridge that stays silent; only the elapsed time tells the
// two apart, so the clock starts before Connect.
TEST_F(SocketBench, CloseAfterAcceptIsRefused) {
    VbenchScenario scenario;
    scenario.fault = "close-after-accept";
    StartBench(scenario);
    CTplxOverSocket stream;
    Aim(stream);
    auto start = Clock::now();
    EXPECT_EQ(stream.Connect(), EErrorConnectionRefused);
    EXPECT_EQ(std::string(stream.GetLastErrorString()), "connection is refused by server at " + address_);
    // The close is seen at once, not after the identify time-outs: waiting out the first of them
    // (1000 ms) alone takes at least this long, so the bound holds however loaded the machine.
    EXPECT_LT(MillisecondsSince(start), 1000);
}

// ---- requests through the engine, with the bench's faults -----------------------------------

struct FaultCase {
    const char* name;
    const char* fault;  // set for the one identify request
    EError result;
    const char* text;  // expected last error text, or nullptr
};

// SocketBench already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second Test base.
class SocketBenchFaults : public SocketBench, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(SocketBenchFaults, IdentifyAndTheNextRequest) {
    const FaultCase& c = GetParam();
    StartBench(VbenchScenario{});
    CTplxOverSocket stream;
    Aim(stream);
    CAPI engine(&stream, false);
    ASSERT_EQ(engine.Connect(), ESuccess) << engine.GetLastErrorMsgString();
    // The fault is set only after connecting, so the identification inside Connect runs
    // undisturbed. "once" limits it to the next request, which lets the follow-up Identify below
    // get a normal answer.
    ASSERT_TRUE(bench_.SetFault(std::string("once ") + c.fault));

    std::unique_ptr<MResponseTamarind> reply;
    // The 300 ms given here are the number quoted in the expected time-out texts; change both
    // together.
    EError rc = engine.SendCmdAndGetResponse(&reply, 1, "identify", kTamarindIdentify, 300);
    EXPECT_EQ(rc, c.result);
    if (c.text) {
        EXPECT_STREQ(engine.GetLastErrorMsgString(), c.text);
    }
    // Only a success has to deliver a reply object, and it must be the identify answer even if it
    // came in pieces, twice, or as a very long line.
    if (rc == ESuccess) {
        ASSERT_NE(reply, nullptr);
        EXPECT_TRUE(reply->IsCode(kTamarindIdentify));
    }
    // Whatever happened, the next request gets its own answer.
    tIdentify record{};
    // The real point of the late and double cases: a reply left over from the faulty request must
    // not be taken as the answer to this one or to the empty command after it.
    ASSERT_EQ(engine.Identify(&record, sizeof(record)), ESuccess) << engine.GetLastErrorMsgString();
    EXPECT_EQ(record.serialNumber, 1234u);
    EXPECT_EQ(engine.SendEmptyCommand(), ESuccess);
}

// The result of ErrAttribute comes from the bridge: in "err 512 busy" the number turns into the
// EError value 512 and the word ends up behind "Controller Error: ". The other failures use
// results of the library's own.
INSTANTIATE_TEST_SUITE_P(
    Cases, SocketBenchFaults,
    ::testing::Values(
        FaultCase{"Silent", "silent", EErrorReadTimeout, "timeout of after 300 milliseconds"},
        FaultCase{"LateReply", "late 600", EErrorReadTimeout, "timeout of after 300 milliseconds"},
        FaultCase{"SplitReply", "split 5 20", ESuccess, nullptr},
        FaultCase{"TwoRepliesInOneWrite", "double", ESuccess, nullptr},
        FaultCase{"LongLine", "long 5000", ESuccess, nullptr},
        // The unreadable reply ends the request at once.
        FaultCase{"MalformedXml", "malformed", EErrorResponsePacket, "The reply line could not be parsed"},
        FaultCase{"ErrAttribute", "err 512 busy", static_cast<EError>(512), "Controller Error: busy"},
        FaultCase{"OtherElement", "other", EErrorResponsePacket, "Not the correct response for identify"},
        // A bare ok carries no identify record: it cannot be this request's answer,
        // which goes on waiting.
        FaultCase{"OkToAnything", "ok", EErrorReadTimeout, "timeout of after 300 milliseconds"}),
    [](const auto& info) { return std::string(info.param.name); });

// Works on the stream without an engine, so the disconnect is seen as GetPacket reports it.
TEST_F(SocketBench, OrderlyCloseIsADisconnect) {
    StartBench(VbenchScenario{});
    CTplxOverSocket stream;
    Aim(stream);
    ASSERT_EQ(stream.Connect(), ESuccess);
    ASSERT_TRUE(bench_.SetFault("once close"));
    ASSERT_EQ(stream.SendPacket("identify", 1000), ESuccess);
    char buffer[256];
    EError rc;
    // Packets that arrived before the close are still handed out as successes, so the loop reads
    // on until the first failure. A close that went unnoticed would end it with a time-out code
    // after 2000 ms and fail the check below.
    do {
        rc = stream.GetPacket(buffer, sizeof(buffer), 2000);
    } while (rc == ESuccess);
    EXPECT_EQ(rc, EErrorStreamDisconnected);
    EXPECT_STREQ(stream.GetLastErrorString(), "The network stream was disconnected");
}

// ---- raw reads and writes against a peer of the test's own -------------------------------------

class SocketPeer : public ::testing::Test {
  protected:
    // Connect blocks until the bridge has identified itself, so a second thread has to play the
    // bridge while this one connects.
    void SetUp() override {
        std::string address = "127.0.0.1:" + std::to_string(listener_.port());
        stream_.SetStreamOption(CTplxOverSocket::eOptionAddress, address.c_str());
        // The raw operations need an open socket but no bridge: connect in the
        // background while the peer answers the identification by hand.
        std::thread peer([this] {
            peer_ = listener_.Accept();
            char buffer[256];
            std::string got;
            // TCP keeps no message boundaries, so the bytes are collected until the whole request
            // is there, however it was split.
            while (got.find("identify\n") == std::string::npos) {
                ssize_t n = recv(peer_, buffer, sizeof(buffer), 0);
                if (n <= 0) return;
                got.append(buffer, static_cast<size_t>(n));
                // Answers an empty line that arrives by itself. If it comes in together with the
                // identify line, the comparison fails and only the identify reply goes out.
                if (got == "\n") send(peer_, "<ok/>\n", 6, MSG_NOSIGNAL);
            }
            const char reply[] = "<identify id=\"12\" serialNumber=\"5\"/>\n";
            // One byte less than the array, so the terminating NUL is not sent. MSG_NOSIGNAL turns
            // a connection that is already gone into an error return instead of a SIGPIPE that
            // would end the test program.
            send(peer_, reply, sizeof(reply) - 1, MSG_NOSIGNAL);
        });
        ASSERT_EQ(stream_.Connect(), ESuccess) << stream_.GetLastErrorString();
        // After the join the test body can use peer_ without a lock, since the thread that wrote
        // it has finished.
        peer.join();
    }

    LoopbackListener listener_;
    int peer_ = -1;
    // Declared last and so destroyed first: the stream goes away while the listener still exists.
    CTplxOverSocket stream_;
};

TEST_F(SocketPeer, ReadTimeoutAndAbort) {
    char buffer[16];
    // A nonzero start value shows that a timed-out Read sets the count to 0 itself.
    uint32_t count = 5;
    auto start = Clock::now();
    EXPECT_EQ(stream_.Read(buffer, sizeof(buffer), &count, 50), EErrorReadTimeout);
    EXPECT_GE(MillisecondsSince(start), 50);
    EXPECT_EQ(count, 0u);
    EXPECT_STREQ(stream_.GetLastErrorString(), "socket stream read timeout");

    // A time-out near the 32-bit limit waits (no overflow to a short wait) until aborted.
    std::atomic<EError> result{ESuccess};
    // 0xFFFFFFFE ms is about 49.7 days. Adding it to a 32-bit clock value would wrap around to a
    // moment in the past and end the wait at once.
    std::thread reader([&] { result = stream_.Read(buffer, sizeof(buffer), &count, 0xFFFFFFFEu); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // ESuccess is the start value, and no data was sent that could produce it, so it means that
    // the reader is still waiting.
    EXPECT_EQ(result.load(), ESuccess);
    start = Clock::now();
    // The option works the other way round from what its name suggests: 0 raises the abort and 1
    // clears it.
    stream_.SetStreamOption(eOptionReadAbort, uint32_t{0});
    reader.join();
    EXPECT_EQ(result.load(), EErrorUsbReadAborted);
    EXPECT_LT(MillisecondsSince(start), orvane::test::kLoadSlack.count());
    // The abort stays in force until it is cleared; without this line the next Read would be
    // aborted too.
    stream_.SetStreamOption(eOptionReadAbort, uint32_t{1});

    // The aborted read has neither closed the socket nor lost its place: bytes sent now arrive as
    // usual. Read returns with the 3 bytes available and does not wait to fill all 16.
    send(peer_, "abc", 3, MSG_NOSIGNAL);
    ASSERT_EQ(stream_.Read(buffer, sizeof(buffer), &count, 1000), ESuccess);
    EXPECT_EQ(count, 3u);
}

// Just after a line went out the read waits for its reply inside recv: an abort
// still ends it (within a short slice, not the read's time-out), and once the
// abort is cleared the reply is read.
TEST_F(SocketPeer, AnAbortEndsAReadWhoseReplyIsDue) {
    char buffer[16];
    uint32_t count = 0;
    // Sending a line first is what sets this test apart from ReadTimeoutAndAbort, whose reader
    // waits with no reply due.
    ASSERT_EQ(stream_.Write("ping\n", 5, &count, 1000), ESuccess);
    std::atomic<EError> result{ESuccess};
    std::atomic<bool> reading{false};
    std::thread reader([&] {
        reading = true;
        result = stream_.Read(buffer, sizeof(buffer), &count, 0xFFFFFFFEu);
    });
    // The flag shows that the thread is running; the short sleep after it gives Read time to reach
    // its wait.
    ASSERT_TRUE(orvane::test::WaitUntil([&] { return reading.load(); }));
    // Time to be inside recv; an abort seen before it ends the read as well.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto start = Clock::now();
    stream_.SetStreamOption(eOptionReadAbort, uint32_t{0});
    reader.join();
    EXPECT_EQ(result.load(), EErrorUsbReadAborted);
    EXPECT_LT(MillisecondsSince(start), orvane::test::kLoadSlack.count());
    stream_.SetStreamOption(eOptionReadAbort, uint32_t{1});

    // Another line puts the stream back into the state where a reply is due, this time with a
    // reply that comes. The peer never reads the pings; they stay in its receive buffer.
    ASSERT_EQ(stream_.Write("ping\n", 5, &count, 1000), ESuccess);
    send(peer_, "pong\n", 5, MSG_NOSIGNAL);
    ASSERT_EQ(stream_.Read(buffer, sizeof(buffer), &count, 1000), ESuccess);
    EXPECT_EQ(std::string(buffer, count), "pong\n");
}

TEST_F(SocketPeer, WriteLoopsUntilEverythingIsSentOrTimesOut) {
    // The peer does not read: the socket buffers fill and the write times out,
    // reporting how much went out.
    std::vector<char> big(32 * 1024 * 1024, 'w');
    uint32_t written = 0;
    EXPECT_EQ(stream_.Write(big.data(), static_cast<uint32_t>(big.size()), &written, 100),
              EErrorWriteTimeout);
    // Both bounds matter: some bytes went out before the stall, but not all of them, and the
    // caller learns how many.
    EXPECT_GT(written, 0u);
    EXPECT_LT(written, big.size());
    EXPECT_STREQ(stream_.GetLastErrorString(), "socket stream write timeout");

    // A peer that reads gets every byte of a large write.
    std::atomic<size_t> received{0};
    std::thread drain([&] {
        char buffer[65536];
        // The bytes accepted by the timed-out write are still queued in front of the new ones, so
        // the peer has to drain both: written plus 4 MiB.
        size_t target = written + 4 * 1024 * 1024;
        while (received < target) {
            ssize_t n = recv(peer_, buffer, sizeof(buffer), 0);
            if (n <= 0) return;
            received += static_cast<size_t>(n);
        }
    });
    uint32_t second = 0;
    // The drain thread has to be running already, because the queue is still full from the first
    // write and nothing more fits until the peer reads.
    EXPECT_EQ(stream_.Write(big.data(), 4 * 1024 * 1024, &second, 2000), ESuccess);
    EXPECT_EQ(second, 4u * 1024 * 1024);
    drain.join();
    // The totals match only if the count reported by the timed-out write was exact to the byte.
    EXPECT_EQ(received.load(), written + second);
}

TEST_F(SocketPeer, DisconnectWakesABlockedReader) {
    std::atomic<EError> result{ESuccess};
    std::thread reader([&] {
        char buffer[16];
        uint32_t count = 0;
        result = stream_.Read(buffer, sizeof(buffer), &count, 0xFFFFFFFFu);
    });
    // Gives the reader time to block. If Disconnect came first, Read would still fail, as the
    // calls at the end show.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    stream_.Disconnect();
    reader.join();
    // The code a woken reader gets is left open; only calls made after the disconnect are held to
    // EErrorStreamDisconnected.
    EXPECT_NE(result.load(), ESuccess);
    EXPECT_FALSE(stream_.IsConnected());
    char buffer[4];
    uint32_t count = 0;
    EXPECT_EQ(stream_.Read(buffer, sizeof(buffer), &count, 10), EErrorStreamDisconnected);
    EXPECT_EQ(stream_.Write("x", 1, &count, 10), EErrorStreamDisconnected);
}

// Writing to a reset connection raises SIGPIPE by default, which would kill the test program;
// reaching the final check at all shows that Write suppresses it.
TEST_F(SocketPeer, WriteToAClosedPeerIsAnErrorNotASignal) {
    close(peer_);
    peer_ = -1;
    uint32_t count = 0;
    EError rc = ESuccess;
    // The first sends may still be accepted by the kernel; a reset follows.
    for (int i = 0; i < 50 && rc == ESuccess; ++i) {
        // Retries up to 50 times with 2 ms pauses, so the reset has at least 100 ms to arrive; the
        // first failing write ends the loop.
        rc = stream_.Write("data", 4, &count, 100);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(rc, EErrorStreamDisconnected);
}

}  // namespace
