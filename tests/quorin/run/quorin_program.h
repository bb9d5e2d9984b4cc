#pragma once

// Runs the built Quorin program (or another of the build) as a user would (no shell), with its standard
// input from /dev/null, its output and error in files, and the environment
// given on top of the test's own.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/test_files.h"

extern char** environ;

namespace quorin_program {

struct Run {
    int exitStatus = -1;  // -1: did not start or did not end in time
    std::string out;
    std::string err;
};

// A program of the build folder, by file name.
inline Run RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                      const std::vector<std::string>& environment,
                      std::chrono::seconds deadline = std::chrono::seconds(180)) {
    testsupport::TempFolder folder("quorin-program");
    const std::string outPath = folder / "out", errPath = folder / "err";
    std::vector<std::string> argv{std::string(ORVANE_BIN_DIR) + "/" + program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        bool replaced = false;
        for (const auto& item : environment) {
            replaced = replaced || std::strncmp(*e, item.c_str(), item.find('=') + 1) == 0;
        }
        if (!replaced) env.emplace_back(*e);
    }
    env.insert(env.end(), environment.begin(), environment.end());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    Run run;
    if (spawned != 0) return run;
    const auto end = std::chrono::steady_clock::now() + deadline;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            status = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (status != -1 && WIFEXITED(status)) run.exitStatus = WEXITSTATUS(status);
    run.out = testsupport::ReadWholeFile(outPath);
    run.err = testsupport::ReadWholeFile(errPath);
    return run;
}

inline Run RunQuorin(const std::vector<std::string>& arguments, const std::vector<std::string>& environment) {
    return RunProgram("Quorin", arguments, environment);
}

// The report's last line: "Program exits with error <code> (<message>)".
inline std::string ExitLine(const std::string& out) {
    const size_t at = out.rfind("Program exits with error ");
    if (at == std::string::npos) return {};
    return out.substr(at, out.find('\n', at) - at);
}

}  // namespace quorin_program
