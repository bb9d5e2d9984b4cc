// Runs the C client of the flat interface (tests/kelvo_c/kelvo_c_client.c)
// against a HID touch module of the virtual bench: it loads
// libOrvane.Kelvo.so by file name, binds the functions by name and goes
// through a whole session and its failure paths.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "support/vbench_process.h"

extern char** environ;

namespace {

using orvane::test::VbenchHid;
using orvane::test::VbenchProcess;
using orvane::test::VbenchScenario;

// status is the raw value from waitpid, to be read with WIFEXITED and WEXITSTATUS. It stays -1,
// which does not count as a normal exit, when the client was never started.
struct ClientRun {
    int status = -1;
    std::string output;
};

// Starts the client with pipes on its stdin and stdout and the bench's
// virtual-hardware socket in its environment, answers its bench commands
// through the control channel, and collects its output.
ClientRun RunClient(VbenchProcess& bench, const std::vector<std::string>& arguments,
                    std::chrono::milliseconds deadline) {
    ClientRun run;
    int toChild[2], fromChild[2];
    // With O_CLOEXEC the client keeps only the copies that dup2 makes on its stdin and stdout. If
    // it inherited the write end of its own stdin, it could never see end of file there.
    if (pipe2(toChild, O_CLOEXEC) != 0) return run;
    if (pipe2(fromChild, O_CLOEXEC) != 0) {
        close(toChild[0]);
        close(toChild[1]);
        return run;
    }
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        // An inherited setting is left out, so the bench's socket path added below is the only
        // entry of that name.
        if (std::strncmp(*entry, "ORVANE_VIRTUAL_HW=", 18) != 0) environment.emplace_back(*entry);
    }
    environment.push_back("ORVANE_VIRTUAL_HW=" + bench.virtual_hw_path());
    std::vector<char*> envp;
    // envp points into the strings of environment, so that vector must not change until the spawn
    // is done.
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent gives up the client's ends. Were fromChild[1] left open here, the read below
    // would not report end of file after the client exits.
    close(toChild[0]);
    close(fromChild[1]);
    if (spawned != 0) {
        close(toChild[1]);
        close(fromChild[0]);
        run.output = "cannot start " + arguments[0];
        return run;
    }

    // One deadline covers the whole session; the time left is worked out anew on each pass, so
    // steady output cannot extend it.
    const auto end = std::chrono::steady_clock::now() + deadline;
    std::string pending;
    bool open = true;
    while (open) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            run.output += "\n[client timed out]";
            kill(pid, SIGKILL);
            break;
        }
        pollfd fd{fromChild[0], POLLIN, 0};
        // A time-out or an interrupted poll goes back to the deadline check above.
        if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[4096];
        const ssize_t got = read(fromChild[0], buffer, sizeof(buffer));
        if (got <= 0) break;
        pending.append(buffer, static_cast<size_t>(got));
        size_t newline;
        // A read may end in the middle of a line, so only complete lines are handled and the rest
        // waits in pending: "CONTROL x\nDO" yields one command and keeps "DO".
        while ((newline = pending.find('\n')) != std::string::npos) {
            const std::string line = pending.substr(0, newline);
            pending.erase(0, newline + 1);
            run.output += line + "\n";
            if (line.rfind("CONTROL ", 0) == 0) {
                // The client waits for one short line per command, so any bench reply that does
                // not begin with "ok" is reduced to "no".
                const char* answer = bench.Control(line.substr(8)).rfind("ok", 0) == 0 ? "ok\n" : "no\n";
                if (write(toChild[1], answer, std::strlen(answer)) < 0) open = false;
            }
        }
    }
    run.output += pending;
    // Closing stdin before waitpid gives a client that is still reading an end of file. After a
    // time-out, waitpid collects the killed process, whose status fails the exit check.
    close(toChild[1]);
    close(fromChild[0]);
    int status = 0;
    if (waitpid(pid, &status, 0) == pid) run.status = status;
    return run;
}

TEST(KelvoFlatCClientTest, SessionAndFailurePathsAgainstTheBench) {
    VbenchScenario scenario;
    // The bench then offers the HID module alone.
    scenario.bridges.clear();
    orvane::test::VbenchModule module;
    module.reset_interrupt = false;
    VbenchHid hid;
    hid.module = module;
    scenario.hid_devices = {hid};
    VbenchProcess bench;
    ASSERT_TRUE(bench.Start(scenario)) << bench.error();

    const ClientRun run = RunClient(bench,
                                    {std::string(ORVANE_BIN_DIR) + "/kelvo_c_client",
                                     std::string(ORVANE_BIN_DIR) + "/libOrvane.Kelvo.so"},
                                    std::chrono::seconds(60));
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.output;
    // The exit code alone is not enough: the client must also have reached its closing line with
    // no failures counted.
    EXPECT_NE(run.output.find("DONE failures=0"), std::string::npos) << run.output;
}

}  // namespace
