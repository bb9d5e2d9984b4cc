#include "platform/process/spawn.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <thread>

#include "platform/library/module_path.h"
#include "platform/process/stop_signals.h"

extern char** environ;

namespace platform {

std::vector<std::string> SplitCommandLine(std::string_view line) {
    std::vector<std::string> arguments;
    std::string current;
    bool inArgument = false;  // also true for an argument made only of quotes
    bool quoted = false;
    size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        if (c == '\\') {
            size_t run = 0;
            while (i < line.size() && line[i] == '\\') {
                ++run;
                ++i;
            }
            inArgument = true;
            if (i < line.size() && line[i] == '"') {
                current.append(run / 2, '\\');
                if (run % 2 == 1) {
                    current.push_back('"');
                    ++i;
                }
                // An even run leaves the quote to toggle grouping below.
            } else {
                current.append(run, '\\');
            }
            continue;
        }
        if (c == '"') {
            quoted = !quoted;
            inArgument = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (inArgument) arguments.push_back(std::move(current));
            current.clear();
            inArgument = false;
        } else {
            current.push_back(c);
            inArgument = true;
        }
        ++i;
    }
    if (inArgument) arguments.push_back(std::move(current));
    return arguments;
}

namespace {

bool IsExecutableFile(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

using Clock = std::chrono::steady_clock;

enum class Waited { kEnded, kDeadline, kStopped };

// Waits until the child can be reaped or the deadline passes, or (when
// `wake` is not -1) until this process gets a stop signal. Sets *error when
// waiting itself failed.
Waited WaitForEnd(pid_t pid, int pidfd, Clock::time_point deadline, int* error, int wake = -1) {
    for (;;) {
        if (wake >= 0 && StopSignalReceived() != 0) return Waited::kStopped;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (pidfd >= 0) {
            pollfd entries[2] = {{pidfd, POLLIN, 0}, {wake, POLLIN, 0}};
            const int slice = static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
            const int ready = poll(entries, wake >= 0 ? 2 : 1, slice);
            if (ready > 0 && (entries[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) return Waited::kEnded;
            if (ready < 0 && errno != EINTR) {
                *error = errno;
                return Waited::kDeadline;
            }
        } else {
            // Kernels without pidfd: poll the child's state.
            siginfo_t info{};
            if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
                if (errno == EINTR) continue;
                *error = errno;
                return Waited::kDeadline;
            }
            if (info.si_pid == pid) return Waited::kEnded;
            if (left > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(left, 5)));
        }
        if (wake >= 0 && StopSignalReceived() != 0) return Waited::kStopped;
        if (Clock::now() >= deadline) return Waited::kDeadline;
    }
}

int Reap(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

}  // namespace

std::string FindProgram(std::string_view name) {
    if (name.empty()) return {};
    const std::string given(name);
    if (given.find('/') != std::string::npos) return IsExecutableFile(given) ? given : std::string();
    const std::string here = "./" + given;
    if (IsExecutableFile(here)) return here;
    const std::string folder = ProgramFolder();
    if (!folder.empty()) {
        const std::string beside = folder + "/" + given;
        if (IsExecutableFile(beside)) return beside;
    }
    const char* path = std::getenv("PATH");
    std::string_view rest = path != nullptr ? path : "";
    while (!rest.empty()) {
        const size_t colon = rest.find(':');
        const std::string_view entry = rest.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        // An empty PATH entry would mean the current directory, already tried.
        if (entry.empty()) continue;
        const std::string candidate = std::string(entry) + "/" + given;
        if (IsExecutableFile(candidate)) return candidate;
    }
    return {};
}

ProcessOutcome RunProcess(const std::vector<std::string>& arguments, uint64_t timeout_ms, uint32_t grace_ms) {
    ProcessOutcome outcome;
    if (arguments.empty() || arguments[0].empty()) {
        outcome.error = EINVAL;
        return outcome;
    }
    const std::string program = FindProgram(arguments[0]);
    if (program.empty()) {
        outcome.error = ENOENT;
        return outcome;
    }
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only the standard streams are shared; whatever else this process holds open stays here.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // A fresh program starts with default signal handling and nothing blocked,
    // whatever this process ignores or masks.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    // Its own process group: a time-out ends what it started too (a program
    // started through a wrapper, a tool's helpers), not only the program.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    // From here a stop signal this process gets reaches the child's group.
    stop_signals::Watch watch;
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        outcome.error = spawned;
        return outcome;
    }
    watch.Started(pid);

    // Through syscall(): glibc 2.36's <sys/pidfd.h> lacks C++ linkage.
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    // Beyond a century is forever; the clock's nanoseconds could not hold more.
    constexpr uint64_t kLongestMs = 100ull * 365 * 24 * 3600 * 1000;
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(std::min(timeout_ms, kLongestMs));
    int waitError = 0;
    Waited waited = WaitForEnd(pid, pidfd, deadline, &waitError, watch.WakeDescriptor());
    if (waited == Waited::kStopped) {
        // The stop went on to the child's group; it gets the grace to end by
        // it, and is ended as at a time-out after that.
        outcome.stopped = true;
        waited = WaitForEnd(
            pid, pidfd, std::min(deadline, Clock::now() + std::chrono::milliseconds(grace_ms)), &waitError);
    }
    if (waited == Waited::kEnded) {
        watch.Ending();
        // Whenever a stop came, what the child started goes with it, also
        // when the wait saw the child's end first (a script ends at once on
        // the stop while its background jobs ignore it). The unreaped child
        // still holds the group's id.
        if (outcome.stopped || (watch.WakeDescriptor() >= 0 && StopSignalReceived() != 0)) {
            outcome.stopped = true;
            kill(-pid, SIGKILL);
        }
        const int status = Reap(pid);
        if (WIFEXITED(status)) {
            outcome.end = ProcessEnd::kExited;
            outcome.exit_status = WEXITSTATUS(status);
        } else {
            outcome.end = ProcessEnd::kSignalled;
            outcome.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        }
    } else {
        outcome.end = ProcessEnd::kTimedOut;
        outcome.error = waitError;
        outcome.signal = SIGTERM;
        kill(-pid, SIGTERM);
        int ignored = 0;
        if (WaitForEnd(pid, pidfd, Clock::now() + std::chrono::milliseconds(grace_ms), &ignored) !=
            Waited::kEnded) {
            outcome.signal = SIGKILL;
        }
        // Whatever of the group is left goes too; the unreaped child keeps the
        // group's id from being reused until then.
        kill(-pid, SIGKILL);
        watch.Ending();
        Reap(pid);
    }
    if (pidfd >= 0) close(pidfd);
    // A stop may have come just as the child ended by itself.
    if (watch.WakeDescriptor() >= 0 && StopSignalReceived() != 0) outcome.stopped = true;
    return outcome;
}

}  // namespace platform
