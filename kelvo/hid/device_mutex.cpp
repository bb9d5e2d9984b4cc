/*
 * Guards each device with an exclusive flock on a lock file named after it, so a second open of
 * that file, in this process or another, cannot hold the lock at the same time. Create opens the
 * file and has to succeed before TryLock can obtain anything. TryLock then polls for the lock and
 * sets owned_, and UnLock or the destructor gives it back. The descriptor outlives UnLock, so the
 * lock can be taken again without another Create.
 */
#include "kelvo/hid/device_mutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/threads/clock.h"
#include "platform/threads/named_mutex.h"

namespace kelvo {

CMutex::CMutex(const std::string& devicePath) : name_(devicePath) {
    std::replace(name_.begin(), name_.end(), '\\', '/');
}

CMutex::~CMutex() {
    uint32_t error = 0;
    // Unlocking first matters: close alone leaves the flock held while a forked child still has a
    // copy of the descriptor.
    UnLock(&error);
    if (fd_ >= 0) close(fd_);
}

bool CMutex::Create(uint32_t* error) {
    // Opening the file twice would give a second, competing flock owner, so a repeated call keeps
    // the first descriptor.
    if (fd_ >= 0) return true;
    reason_.clear();
    std::string fileName = platform::NamedMutexFileName(name_);
    if (fileName.empty()) {
        reason_ = "the device has no name to lock";
        *error = static_cast<uint32_t>(EINVAL);
        return false;
    }
    // The folder is checked here and again below: errno tells what went wrong
    // with the last check only, the reason text with either.
    errno = 0;
    std::string folder = platform::NamedMutexFolder(&reason_);
    int folderFd = folder.empty() ? -1 : platform::OpenLockFolder(folder, getuid(), &reason_);
    if (folderFd < 0) {
        *error = static_cast<uint32_t>(errno != 0 ? errno : EACCES);
        if (reason_.empty()) reason_ = "no usable lock folder";
        return false;
    }
    // Never through a link someone planted in the folder.
    fd_ = openat(folderFd, fileName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    // Saved at once because the close below may overwrite errno.
    int openError = errno;
    close(folderFd);
    if (fd_ < 0) {
        *error = static_cast<uint32_t>(openError);
        reason_ = "cannot open the lock file in " + folder + ": " + std::strerror(openError);
        return false;
    }
    return true;
}

DeviceMutexResult CMutex::TryLock(uint32_t milliseconds, uint32_t* error) {
    if (fd_ < 0) {
        *error = static_cast<uint32_t>(EBADF);
        return DeviceMutexResult::kFailed;
    }
    if (owned_) return DeviceMutexResult::kObtained;
    // The deadline is tested after an attempt, so 0 milliseconds still means one try.
    const uint64_t deadline = platform::TickCount64() + milliseconds;
    for (;;) {
        if (flock(fd_, LOCK_EX | LOCK_NB) == 0) {
            owned_ = true;
            return DeviceMutexResult::kObtained;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            *error = static_cast<uint32_t>(errno);
            return DeviceMutexResult::kFailed;
        }
        if (platform::TickCount64() >= deadline) {
            *error = static_cast<uint32_t>(EWOULDBLOCK);
            return DeviceMutexResult::kBusy;
        }
        platform::SleepUnscaled(1);
    }
}

bool CMutex::UnLock(uint32_t* error) {
    if (!owned_) return false;
    // Cleared before the call, so a second UnLock returns false and leaves *error untouched.
    owned_ = false;
    if (flock(fd_, LOCK_UN) != 0) {
        *error = static_cast<uint32_t>(errno);
        return false;
    }
    return true;
}

}  // namespace kelvo
