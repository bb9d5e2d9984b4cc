// Who the debug server serves, through the flat functions of the shipped
// library against the bench: by default only a debugger whose socket belongs to
// the library's own user (another user's is refused; a setting lets them in),
// and a debugger that sends nothing for the idle time is dropped so the next one
// is greeted.

#include <gtest/gtest.h>
#include <grp.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "support/flat_library.h"
#include "support/vbench_process.h"
#include "tests/tplxapi/streams/debugger_shared/debugger_client.h"
#include "tplx/tplx_api.h"

namespace server_users_bench_test {

using debugger_client::Debugger;
using debugger_client::FreePort;
using Clock = std::chrono::steady_clock;

#define BIND(name) name = lib_.Get<decltype(::name)>(#name)

constexpr int kOptionAddress = 13;  // the socket stream's "host:port"
constexpr const char kGreeting[] = "<debug target=\"1\" event=";
constexpr uid_t kNobody = 65534;

// What a debugger run as another user saw: greeted, or turned away.
enum class Outcome { kGreeted = 0, kRefused = 1, kNoConnection = 2, kNoUser = 3, kNothing = 4 };

// Connects to the server on loopback from a child process that runs as user
// nobody. Only system calls after the fork: the test process has threads.
Outcome DebuggerOfAnotherUser(uint16_t port) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(3);
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) _exit(2);
        char text[256];
        size_t have = 0;
        for (;;) {
            pollfd entry{fd, POLLIN, 0};
            if (poll(&entry, 1, 5000) <= 0) _exit(4);
            const ssize_t n = recv(fd, text + have, sizeof text - 1 - have, 0);
            if (n <= 0) _exit(have == 0 ? 1 : 4);
            have += static_cast<size_t>(n);
            text[have] = '\0';
            if (std::strchr(text, '\n')) _exit(std::strncmp(text, kGreeting, sizeof kGreeting - 1) == 0 ? 0 : 4);
            if (have == sizeof text - 1) _exit(4);
        }
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return Outcome::kNothing;
    return static_cast<Outcome>(WEXITSTATUS(status));
}

class DebugServerUsers : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(lib_.loaded()) << dlerror();
        BIND(Tplx_CreateByTplxType);
        BIND(Tplx_Destroy);
        BIND(Tplx_SetStreamOption);
        BIND(Tplx_Connect);
        BIND(Tplx_ConfigDebugServerOverI2C);
        BIND(Tplx_GetLastErrorMsgString);
        registry_ = ::testing::TempDir() + "server_users_" + std::to_string(getpid()) + ".ini";
        std::remove(registry_.c_str());
        setenv("ORVANE_REGISTRY", registry_.c_str(), 1);
        ASSERT_TRUE(bench_.Start(orvane::test::VbenchScenario{})) << bench_.error();
        ASSERT_EQ(Tplx_CreateByTplxType(eTplxConnectionSocket, &h_), ESuccess);
        const std::string address = "127.0.0.1:" + std::to_string(bench_.port());
        ASSERT_EQ(Tplx_SetStreamOption(h_, kOptionAddress, address.c_str()), ESuccess);
        ASSERT_EQ(Tplx_Connect(h_), ESuccess) << Text();
        port_ = FreePort();
    }
    void TearDown() override {
        if (h_ && Tplx_Destroy) Tplx_Destroy(h_);
        unsetenv("ORVANE_REGISTRY");
        std::remove(registry_.c_str());
    }
    void WriteSettings(const std::string& lines) {
        std::ofstream out(registry_, std::ios::trunc);
        out << "[Software\\Orvane\\Tplx]\n" << lines;
    }
    void Share() { ASSERT_EQ(Tplx_ConfigDebugServerOverI2C(h_, 1, port_, 400, 2000), ESuccess) << Text(); }
    std::string Text() {
        char text[TPLX_ERROR_TEXT_SIZE] = {};
        Tplx_GetLastErrorMsgString(h_, text);
        return text;
    }
    static bool Greeting(const std::optional<std::string>& line) {
        return line && line->rfind(kGreeting, 0) == 0;
    }

    orvane::test::FlatLibrary lib_{"libTplxApi.so"};
    orvane::test::VbenchProcess bench_;
    std::string registry_;
    TplxHandle h_ = nullptr;
    uint16_t port_ = 0;
    decltype(::Tplx_CreateByTplxType)* Tplx_CreateByTplxType = nullptr;
    decltype(::Tplx_Destroy)* Tplx_Destroy = nullptr;
    decltype(::Tplx_SetStreamOption)* Tplx_SetStreamOption = nullptr;
    decltype(::Tplx_Connect)* Tplx_Connect = nullptr;
    decltype(::Tplx_ConfigDebugServerOverI2C)* Tplx_ConfigDebugServerOverI2C = nullptr;
    decltype(::Tplx_GetLastErrorMsgString)* Tplx_GetLastErrorMsgString = nullptr;
};

TEST_F(DebugServerUsers, AnotherUsersDebuggerIsRefusedByDefault) {
    if (geteuid() != 0) GTEST_SKIP() << "starting a debugger as another user needs root";
    Share();
    EXPECT_EQ(DebuggerOfAnotherUser(port_), Outcome::kRefused);
    // The library's own user is served.
    Debugger own;
    ASSERT_TRUE(own.Connect(port_));
    EXPECT_TRUE(Greeting(own.ReadLine()));
}

TEST_F(DebugServerUsers, AnotherUsersDebuggerIsServedWhenTheSettingAllows) {
    if (geteuid() != 0) GTEST_SKIP() << "starting a debugger as another user needs root";
    WriteSettings("DebugServerOtherUsers=dword:0x00000001\n");
    Share();
    EXPECT_EQ(DebuggerOfAnotherUser(port_), Outcome::kGreeted);
}

TEST_F(DebugServerUsers, AnIdleDebuggerIsDroppedAndTheNextOneGreeted) {
    WriteSettings("DebugServerIdleSeconds=dword:0x00000001\n");
    Share();
    Debugger idle;
    ASSERT_TRUE(idle.Connect(port_));
    ASSERT_TRUE(Greeting(idle.ReadLine()));
    const auto greeted = Clock::now();
    // The next debugger waits for the only place.
    Debugger next;
    ASSERT_TRUE(next.Connect(port_));
    EXPECT_TRUE(Greeting(next.ReadLine(std::chrono::milliseconds(8000))));
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - greeted).count();
    EXPECT_TRUE(idle.ClosedByServer());
    EXPECT_GE(waited, 900);
    EXPECT_LT(waited, 6000);
    // The one served now is served as any: its command is answered.
    ASSERT_TRUE(next.Send("target=1 continue\n"));
    EXPECT_TRUE(next.ReadLine().has_value());
}

}  // namespace server_users_bench_test

// The macro is this file's own: other sources of a unity batch follow.
#undef BIND
