// Runs the C client of the flat interface (tests/tplxapi_c/tplx_c_client.c)
// against a virtual bench: it loads libTplxApi.so by file name, binds the
// functions by name and goes through a whole session and its failure paths.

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
#include <string>
#include <vector>

#include "support/vbench_process.h"

// POSIX leaves this declaration to the program. The client is started with this environment, so it
// sees the same variables as the test.
extern char** environ;

namespace {

using orvane::test::VbenchProcess;
using orvane::test::VbenchScenario;

// A local port bound but not listening: a connection to it is refused.
class ClosedPort {
  public:
    // Port 0 in the zeroed address lets the kernel pick a free port, and getsockname reads back
    // which one it was. If a step fails, port_ stays 0 and the test checks for that.
    ClosedPort() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            port_ = ntohs(address.sin_port);
        }
    }
    // The socket stays open for the object's lifetime, which keeps the port reserved. The object
    // must therefore outlive the client run.
    ~ClosedPort() {
        if (fd_ >= 0) close(fd_);
    }
    uint16_t port() const { return port_; }

  private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

// The status is the raw waitpid value, to be read with WIFEXITED and WEXITSTATUS. The initial -1
// does not count as a normal exit on Linux, so a client that could not be started fails the check.
struct ClientRun {
    int status = -1;
    std::string output;
};

// Starts the client with pipes on its stdin and stdout, answers its fault
// requests through the bench's control channel, and collects its output.
ClientRun RunClient(VbenchProcess& bench, const std::vector<std::string>& arguments,
                    std::chrono::milliseconds deadline) {
    ClientRun run;
    int toChild[2], fromChild[2];
    // With O_CLOEXEC the original pipe ends close in the child on exec, and only the copies made
    // by dup2 remain. If the child kept the write end of its own stdin, it would not see end of
    // file there.
    if (pipe2(toChild, O_CLOEXEC) != 0) return run;
    if (pipe2(fromChild, O_CLOEXEC) != 0) {
        close(toChild[0]);
        close(toChild[1]);
        return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
    std::vector<char*> argv;
    // The pointers refer to the strings in arguments, which must stay unchanged until the spawn.
    // The cast is needed because posix_spawn takes char* elements.
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so the first argument must be the path of the client.
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent gives up the child's ends. Without closing the write end of the output pipe, read
    // would not report end of file after the client exits.
    close(toChild[0]);
    close(fromChild[1]);
    if (spawned != 0) {
        close(toChild[1]);
        close(fromChild[0]);
        run.output = "cannot start " + arguments[0];
        return run;
    }

    const auto end = std::chrono::steady_clock::now() + deadline;
    std::string pending;
    bool open = true;
    while (open) {
        // The time left is worked out anew on each round from a fixed end, so a client that keeps
        // printing cannot extend its deadline.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            run.output += "\n[client timed out]";
            kill(pid, SIGKILL);
            break;
        }
        pollfd fd{fromChild[0], POLLIN, 0};
        // A timeout or an interrupted poll goes back to the top, where the deadline check decides
        // whether to stop.
        if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[4096];
        const ssize_t got = read(fromChild[0], buffer, sizeof(buffer));
        if (got <= 0) {
            open = false;
            break;
        }
        // A read may end in the middle of a line, so the unfinished tail waits in pending until
        // its newline arrives.
        pending.append(buffer, static_cast<size_t>(got));
        size_t newline;
        while ((newline = pending.find('\n')) != std::string::npos) {
            const std::string line = pending.substr(0, newline);
            pending.erase(0, newline + 1);
            run.output += line + "\n";
            // The prefix is 6 characters long and the rest of the line goes to the bench. The
            // fault is set before the answer is written, so a client that waits for "ok" goes on
            // with the fault in place.
            if (line.rfind("FAULT ", 0) == 0) {
                const char* answer = bench.SetFault(line.substr(6)) ? "ok\n" : "no\n";
                if (write(toChild[1], answer, strlen(answer)) < 0) open = false;
            }
        }
    }
    // Keeps a last line that had no newline, for instance after a crash.
    run.output += pending;
    // Closed before waitpid, so a client still waiting for an answer gets end of file and not an
    // endless wait.
    close(toChild[1]);
    close(fromChild[0]);
    int status = 0;
    if (waitpid(pid, &status, 0) == pid) run.status = status;
    return run;
}

TEST(FlatCClientTest, SessionAndFailurePathsAgainstTheBench) {
    VbenchProcess bench;
    ASSERT_TRUE(bench.Start(VbenchScenario{})) << bench.error();
    ClosedPort closed;
    ASSERT_NE(closed.port(), 0);

    // The client receives the library path, the bench port and the refusing port, in that order.
    const ClientRun run = RunClient(
        bench,
        {std::string(ORVANE_BIN_DIR) + "/tplx_c_client", std::string(ORVANE_BIN_DIR) + "/libTplxApi.so",
         std::to_string(bench.port()), std::to_string(closed.port())},
        std::chrono::seconds(60));
    // Both checks are needed: the exit code shows a normal end, and the final line shows that the
    // client got as far as its summary.
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.output;
    EXPECT_NE(run.output.find("DONE failures=0"), std::string::npos) << run.output;
}

}  // namespace
