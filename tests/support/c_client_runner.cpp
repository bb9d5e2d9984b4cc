/*
 * Spawns a program with pipes on its stdin and stdout, then loops on poll and read until the
 * output ends, a reply cannot be written or the deadline passes. Each complete line goes into the
 * output, and a line with the request prefix is also handed to the answer callback, whose result
 * is written back before the next line is handled. The child is reaped at the end, so a returned
 * status is its wait status.
 */
#include "support/c_client_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "support/child_environment.h"

namespace orvane::test {

ClientRun RunClientProgram(const ClientOptions& options) {
    ClientRun run;
    if (options.arguments.empty()) return run;
    int toChild[2], fromChild[2];
    // Close-on-exec keeps the child from inheriting the write end of its own stdin, which would
    // hide end-of-file from it. The dup2 copies made below do not carry the flag.
    if (pipe2(toChild, O_CLOEXEC) != 0) return run;
    if (pipe2(fromChild, O_CLOEXEC) != 0) {
        close(toChild[0]);
        close(toChild[1]);
        return run;
    }
    std::vector<std::string> environment = testsupport::ChildEnvironment(options.environment);
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<char*> argv;
    for (const auto& argument : options.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its copy of the stdout write end, or read would never report
    // end-of-file after the child exits.
    close(toChild[0]);
    close(fromChild[1]);
    if (spawned != 0) {
        close(toChild[1]);
        close(fromChild[0]);
        run.output = "cannot start " + options.arguments[0];
        return run;
    }

    const auto end = std::chrono::steady_clock::now() + options.deadline;
    const std::string& prefix = options.request_prefix;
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
        // A timeout or an interrupted poll goes back to the deadline check, which alone decides
        // when to give up.
        if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[4096];
        const ssize_t got = read(fromChild[0], buffer, sizeof(buffer));
        if (got <= 0) break;
        pending.append(buffer, static_cast<size_t>(got));
        size_t newline;
        // One read may bring several lines or part of one: "a\nb" yields the line "a" and leaves
        // "b" pending for the next read.
        while ((newline = pending.find('\n')) != std::string::npos) {
            const std::string line = pending.substr(0, newline);
            pending.erase(0, newline + 1);
            run.output += line + "\n";
            if (!prefix.empty() && line.rfind(prefix, 0) == 0) {
                const bool ok = options.answer && options.answer(line.substr(prefix.size()));
                const char* reply = ok ? "ok\n" : "no\n";
                if (write(toChild[1], reply, std::strlen(reply)) < 0) open = false;
            }
        }
    }
    run.output += pending;
    // Closing stdin before waiting gives a child that still reads it end-of-file.
    close(toChild[1]);
    close(fromChild[0]);
    int status = 0;
    if (waitpid(pid, &status, 0) == pid) run.status = status;
    return run;
}

}  // namespace orvane::test
