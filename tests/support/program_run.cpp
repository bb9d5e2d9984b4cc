/*
 * Runs a built program as a child process and collects its wait status and output. Both start
 * functions go through Spawn, which ties the three standard streams to files and hands back a pid.
 * WaitForProgram polls that pid; StopProgram can send a signal first and kills a child that
 * overstays. RunProgramAt chains these over a temporary folder and reads the output files once the
 * child is gone.
 */
#include "support/program_run.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "support/child_environment.h"
#include "support/test_files.h"

namespace testsupport {

namespace {

pid_t Spawn(const std::string& path, const std::vector<std::string>& arguments,
            const std::vector<std::string>& environment, const std::string& inPath, const std::string& outPath,
            const std::string& errPath, bool ownGroup) {
    // The strings own the text and `args` only points into them, so `argv` must be complete before
    // the pointers are taken and must outlive posix_spawn. `env` and `envp` pair up the same way.
    std::vector<std::string> argv{path};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    std::vector<std::string> env = ChildEnvironment(environment);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, inPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (ownGroup) {
        // As a shell starts a command in the foreground: its own group, and the
        // stop signals as they are by default (a test run in the background
        // may have been given them ignored).
        sigset_t stops, none;
        sigemptyset(&stops);
        for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&stops, signal);
        sigemptyset(&none);
        posix_spawnattr_setsigdefault(&attributes, &stops);
        posix_spawnattr_setsigmask(&attributes, &none);
        // Group 0 stands for the child's own pid, so the child becomes the leader of a new group.
        posix_spawnattr_setpgroup(&attributes, 0);
        // An attribute counts only when its flag is named here; without `ownGroup` the child
        // inherits group, mask and ignored signals.
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    }
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, args[0], &actions, &attributes, args.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : -1;
}

}  // namespace

pid_t StartProgramAt(const std::string& path, const std::vector<std::string>& arguments,
                     const std::vector<std::string>& environment, const std::string& outPath,
                     const std::string& errPath, bool ownGroup) {
    return Spawn(path, arguments, environment, "/dev/null", outPath, errPath, ownGroup);
}

pid_t StartProgramWithInput(const std::string& path, const std::vector<std::string>& arguments,
                            const std::vector<std::string>& environment, const std::string& inPath,
                            const std::string& outPath, const std::string& errPath) {
    return Spawn(path, arguments, environment, inPath, outPath, errPath, false);
}

int WaitForProgram(pid_t pid, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    // WNOHANG answers 0 while the child runs. The clock is read after the look, so even a zero
    // limit gets one look.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status;
}

int StopProgram(pid_t pid, bool send, int signal, std::chrono::milliseconds limit) {
    if (send) kill(pid, signal);
    const int status = WaitForProgram(pid, limit);
    if (status == -1) {
        // SIGKILL cannot be caught or ignored, so the wait after it may block; it reaps the child
        // and drops the status, leaving -1 for the caller.
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    return status;
}

ProgramRun RunProgramAt(const std::string& path, const std::vector<std::string>& arguments,
                        const std::vector<std::string>& environment, std::chrono::seconds deadline) {
    TempFolder folder("program-run");
    const std::string outPath = folder / "out", errPath = folder / "err";
    ProgramRun run;
    const pid_t pid = StartProgramAt(path, arguments, environment, outPath, errPath);
    if (pid < 0) return run;
    // Nothing is sent here; StopProgram is used for its kill at the deadline, so the child has
    // ended before its files are read and the folder goes.
    const int status = StopProgram(pid, false, 0, deadline);
    // A program ended by a signal keeps -1 too.
    if (status != -1 && WIFEXITED(status)) run.exitStatus = WEXITSTATUS(status);
    run.out = ReadWholeFile(outPath);
    run.err = ReadWholeFile(errPath);
    return run;
}

}  // namespace testsupport
