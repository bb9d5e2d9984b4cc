/*
 * Gives the process one object for each of the two named mutexes, and a scope holder that reports
 * a failed acquire and carries on.
 */
#include "rovindel/binding/named_mutexes.h"

#include "platform/debug/output.h"

namespace rovindel {

platform::NamedMutex& DeviceMutex() {
    static platform::NamedMutex mutex(kDeviceMutexName);
    return mutex;
}

platform::NamedMutex& LibraryLoadMutex() {
    static platform::NamedMutex mutex(kLibraryLoadMutexName);
    return mutex;
}

NamedMutexHolder::NamedMutexHolder(platform::NamedMutex& mutex) : mutex_(mutex) {
    held_ = mutex_.Acquire(0xFFFFFFFFu) == platform::NamedMutexWait::kAcquired;
    if (!held_) {
        platform::OutputDebugString("Reflash - named mutex not held: " + mutex_.Error() + "\n");
        platform::ReportGoingOnWithoutNamedMutexes("Reflash", mutex_.Error());
    }
}

NamedMutexHolder::~NamedMutexHolder() {
    // A mutex that was never acquired must not be released, hence the flag.
    if (held_) mutex_.Release();
}

}  // namespace rovindel
