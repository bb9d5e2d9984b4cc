// The C client of the flat interface (tests/tplxapi_c/tplx_c_client.c) over
// connection type 1: it loads libTplxApi.so, creates its handle with
// Tplx_CreateByTplxType(1) and reaches the bench's bridge as a virtual USB device.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "support/vbench_process.h"

// POSIX leaves the declaration of environ to the program; RunClient copies the environment from
// it.
extern char** environ;

namespace {

using orvane::test::VbenchProcess;
using orvane::test::VbenchScenario;

// A loopback port bound but not listening, for the client's refused-connection case.
uint16_t ClosedPort(int* fd) {
    *fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays zero, so bind picks a free one and getsockname reads back which. Since listen
    // is never called, connections to it are refused, and the open descriptor keeps other programs
    // from taking the port. The caller has to hold it until the client is done.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    // Zero reports failure; it is never the number of a bound port.
    if (*fd < 0 || bind(*fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        getsockname(*fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

// Runs the client with ORVANE_VIRTUAL_HW set, answering its "FAULT ..." lines
// through the bench; returns its wait status and output.
int RunClient(VbenchProcess& bench, const std::vector<std::string>& arguments, std::string* output) {
    int toChild[2], fromChild[2];
    // Index 0 is the read end and index 1 the write end. With O_CLOEXEC the child keeps only the
    // copies that dup2 makes as its stdin and stdout; a stray write end in the child would keep
    // its own stdin from ever reaching end of file.
    if (pipe2(toChild, O_CLOEXEC) != 0) return -1;
    if (pipe2(fromChild, O_CLOEXEC) != 0) {
        close(toChild[0]);
        close(toChild[1]);
        return -1;
    }
    std::vector<std::string> environment;
    // 18 is the length of the name with its "=". An inherited value is left out so that the one
    // added below is the only one.
    for (char** entry = environ; *entry; ++entry)
        if (std::strncmp(*entry, "ORVANE_VIRTUAL_HW=", 18) != 0) environment.emplace_back(*entry);
    environment.push_back("ORVANE_VIRTUAL_HW=" + bench.virtual_hw_path());
    std::vector<char*> envp, argv;
    // Pointers are taken only once the vector is complete, because growing it could move the
    // strings they point into.
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
    pid_t pid = -1;
    // Takes argv[0] as a path without searching PATH, and returns an error number instead of
    // setting errno.
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(toChild[0]);
    // The parent's copy of the write end must go, or read would never report the end of the
    // client's output.
    close(fromChild[1]);
    if (spawned != 0) {
        close(toChild[1]);
        close(fromChild[0]);
        *output = "cannot start " + arguments[0];
        return -1;
    }
    // One limit of 60 seconds for the whole run, not for each line.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::string pending;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
                .count();
        if (left <= 0) {
            *output += "\n[client timed out]";
            kill(pid, SIGKILL);
            break;
        }
        pollfd fd{fromChild[0], POLLIN, 0};
        // A time-out or an interrupted poll goes back to the top, where the time left is worked
        // out afresh.
        if (poll(&fd, 1, static_cast<int>(left)) <= 0) continue;
        char buffer[4096];
        const ssize_t got = read(fromChild[0], buffer, sizeof(buffer));
        if (got <= 0) break;
        // One read may bring part of a line or several. After "a\nFAU" the loop takes out "a" and
        // leaves "FAU" for the next read to complete.
        pending.append(buffer, static_cast<size_t>(got));
        size_t newline;
        while ((newline = pending.find('\n')) != std::string::npos) {
            const std::string line = pending.substr(0, newline);
            pending.erase(0, newline + 1);
            *output += line + "\n";
            if (line.rfind("FAULT ", 0) == 0) {
                // The client waits on stdin for one line per request, so a refused fault is
                // answered too. "FAULT once silent" passes "once silent" to the bench.
                const char* answer = bench.SetFault(line.substr(6)) ? "ok\n" : "no\n";
                if (write(toChild[1], answer, std::strlen(answer)) < 0) break;
            }
        }
    }
    *output += pending;
    // Closed before waitpid, so a client still waiting for an answer sees end of file instead of
    // blocking both sides.
    close(toChild[1]);
    close(fromChild[0]);
    int status = -1;
    // Also collects a client killed after the time limit; its status then reports the signal, not
    // an exit.
    waitpid(pid, &status, 0);
    return status;
}

TEST(WinUsbCClientTest, SessionOverConnectionTypeOneAgainstTheBench) {
    VbenchProcess bench;
    ASSERT_TRUE(bench.Start(VbenchScenario{})) << bench.error();
    int closedFd = -1;
    const uint16_t closed = ClosedPort(&closedFd);
    ASSERT_NE(closed, 0);
    std::string output;
    const int status =
        RunClient(bench,
                  {std::string(ORVANE_BIN_DIR) + "/tplx_c_client",
                   std::string(ORVANE_BIN_DIR) + "/libTplxApi.so", "usb", std::to_string(closed)},
                  &output);
    // Held open until here so that the port stayed refused for the whole run.
    close(closedFd);
    // The -1 for a client that could not be started fails here as well, since on Linux it does not
    // count as a normal exit.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    // The bridge port "usb" is no TCP port: the session can only have run over USB.
    EXPECT_NE(output.find("DONE failures=0"), std::string::npos) << output;
}

}  // namespace
