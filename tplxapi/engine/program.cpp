// The engine's bridge firmware update: at most one update object is current; the
// ones it replaced wait in a list until a thread that may wait for them joins them.

#include <vector>

#include "tplxapi/engine/capi.h"
#include "tplxapi/engine/tplx_api.h"
#include "tplxapi/program/update.h"

struct CAPI::ProgramUpdates {
    // Held by a thread that starts, cancels or joins from outside the workers,
    // for as long as it waits for them; workers never take it.
    std::mutex control;
    // Guards current and retired; never held while waiting for a worker.
    std::mutex mutex;
    std::unique_ptr<CProgramFile> current;
    std::vector<std::unique_ptr<CProgramFile>> retired;

    // Called with mutex held: the current update, asked to end, joins the retired ones.
    void Retire(bool notify) {
        if (!current) return;
        current->RequestEnd(notify);
        retired.push_back(std::move(current));
    }
    // Every update, taken out under mutex, for the caller to stop and join.
    std::vector<std::unique_ptr<CProgramFile>> TakeAll(std::unique_ptr<CProgramFile>* taken) {
        std::lock_guard lock(mutex);
        *taken = std::move(current);
        auto all = std::move(retired);
        retired.clear();
        return all;
    }
};

void CAPI::ProgramUpdatesDeleter::operator()(ProgramUpdates* updates) const {
    delete updates;
}

CAPI::ProgramUpdates* CAPI::MakeProgramUpdates() {
    return new ProgramUpdates;
}

EError CAPI::StartProgramController(const char* file, void* context, void** window,
                                    TplxProgramProgressCallback callback) {
    ProgramUpdates& updates = *programs_;
    // Opened before any lock: a file that is not a regular one fails at once, and a
    // cancel or the handle's end never waits behind a file being opened.
    FirmwareFile opened = FirmwareFile::Open(file);
    if (CProgramFile::CallerIsWorkerOf(this)) {
        // A notice's receiver starts anew: its worker cannot wait for itself (nor for
        // another worker), so the update under way is only asked to stop and is
        // joined by a later call from another thread.
        std::lock_guard lock(updates.mutex);
        auto fresh = std::make_unique<CProgramFile>(window, this, parser_ != nullptr, context, callback);
        const bool started = fresh->Start(file, std::move(opened));
        // A started successor restarts the bridge's programmer itself; the run it
        // replaces must not end programming under it.
        if (started && updates.current) updates.current->LeaveProgrammingToSuccessor();
        updates.Retire(false);
        updates.current = std::move(fresh);
        return started ? ESuccess : EErrorGeneralError;
    }
    std::lock_guard control(updates.control);
    std::unique_ptr<CProgramFile> current;
    auto retired = updates.TakeAll(&current);
    if (current) current->Stop(false);
    for (auto& update : retired) update->Stop(false);
    current.reset();
    retired.clear();

    // Current before its worker runs, so a cancel or start from the worker's very first
    // notice finds it. It stays alive meanwhile: only a thread holding `control`, or
    // one of its own notices, takes it out.
    auto fresh = std::make_unique<CProgramFile>(window, this, parser_ != nullptr, context, callback);
    CProgramFile* update = fresh.get();
    {
        std::lock_guard lock(updates.mutex);
        updates.Retire(false);
        updates.current = std::move(fresh);
    }
    return update->Start(file, std::move(opened)) ? ESuccess : EErrorGeneralError;
}

EError CAPI::CancelProgramController() {
    ProgramUpdates& updates = *programs_;
    if (CProgramFile::CallerIsWorkerOf(this)) {
        // From a notice's receiver: the worker ends after the notice and tells its end itself.
        std::lock_guard lock(updates.mutex);
        updates.Retire(true);
        return ESuccess;
    }
    std::lock_guard control(updates.control);
    std::unique_ptr<CProgramFile> current;
    auto retired = updates.TakeAll(&current);
    if (current) current->Stop(true);
    for (auto& update : retired) update->Stop(false);
    return ESuccess;
}

std::string CAPI::GetProgramControllerError() {
    ProgramUpdates& updates = *programs_;
    std::lock_guard lock(updates.mutex);
    return updates.current ? updates.current->ErrorText() : std::string(CTplxApi::kProgramIdleText);
}

void CAPI::StopProgramUpdates() {
    if (!programs_) return;
    ProgramUpdates& updates = *programs_;
    std::lock_guard control(updates.control);
    std::unique_ptr<CProgramFile> current;
    auto retired = updates.TakeAll(&current);
    if (current) current->Stop(false);
    for (auto& update : retired) update->Stop(false);
}
