/*
 * Turns a raw byte transport, reached through Read and Write, into a line protocol: SendPacket
 * ends and sends a line, and GetPacket assembles one and keeps surplus bytes in pending_ for the
 * next call. Notification texts travel separately, queued as records by PushEventPacket and taken
 * out by PopEventRecord. The option calls funnel every value type through one pointer-sized pair,
 * OnSetStreamOption and OnGetStreamOption. Names, driver data, events, sending and pending bytes
 * each have their own mutex, while the atomics receiving_, lineInFlight_ and linesDelivered_ show
 * how far an incoming line has got. GetPacket and Flush depend on the order in which those change.
 */
#include "tplxapi/streams/base.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/threads/clock.h"
#include "tplxapi/enum/driver_lookup.h"
#include "tplxapi/diagnostics/trace.h"

// ---- construction -----------------------------------------------------------

CTplxStreamBase::CTplxStreamBase(const TplxGuid* interfaceGuid, const TplxControllerDescriptor* descriptor)
    : face_(*this), interfaceGuid_(interfaceGuid) {
    ReadTraceFlags();
    // The size() of both vectors serves as their capacity; how much of pending_ is in use is told
    // by pendingCount_ alone.
    sendBuffer_.resize(kSendBufferInitial);
    pending_.resize(kPendingBufferInitial);
    if (descriptor) {
        connectionType_ = descriptor->ConnectionType;
        // hasSerialNumber_ keeps "no serial" apart from an empty one: without it,
        // eOptionSerialNumber yields 0 and the driver lookup gets a null pointer.
        if (descriptor->SerialNumber) {
            serialNumber_ = descriptor->SerialNumber;
            hasSerialNumber_ = true;
        }
    }
}

CTplxStreamBase::~CTplxStreamBase() = default;

// Returns a copy made under the lock, so the StreamName().c_str() in the trace calls stays valid
// until that call ends, even if another thread renames the stream.
std::string CTplxStreamBase::StreamName() const {
    std::lock_guard lock(nameMutex_);
    return name_;
}

void CTplxStreamBase::SetStreamName(const std::string& name) {
    std::lock_guard lock(nameMutex_);
    name_ = name;
}

// The first object stays for good; a later one is destroyed on return, so readAbort_ does not
// change under a user once it is set.
void CTplxStreamBase::SetReadAbort(std::unique_ptr<StreamReadAbort> abort) {
    if (!readAbort_) readAbort_ = std::move(abort);
}

// Replaces the text whose address eOptionDriverFileName hands out, so a pointer obtained earlier
// must not be used after this call.
void CTplxStreamBase::SetDriverFileName(const std::string& name) {
    std::lock_guard lock(driverMutex_);
    driverFileName_ = name;
}

const char* CTplxStreamBase::GetLastErrorString() {
    return lastError_.GetThreadCopy();
}

// Gives the address of the member itself, so a later SetCachedIdentify changes what the holder
// sees.
tIdentify* CTplxStreamBase::GetCachedIdentify() {
    return &identify_;
}

void CTplxStreamBase::SetCachedIdentify(const tIdentify* identify) {
    if (!identify) return;
    std::memcpy(&identify_, identify, sizeof(tIdentify));
    bool old = false;
    // The age test applies to these two bridge types only; for others the flag goes back to false.
    // Just the low byte of the minor number counts: 2.28 and 1.99 are old, 2.29 and 3.0 are not,
    // and a minor of 0x011C is read as 28.
    if (identify_.bridgeType == 16 || identify_.bridgeType == 17) {
        uint32_t major = identify_.firmwareMajor;
        uint32_t minor = identify_.firmwareMinor & 0xFF;
        old = major < 2 || (major == 2 && minor < 29);
    }
    oldFirmware_.store(old, std::memory_order_relaxed);
}

void CTplxStreamBase::SetDeviceRemovalCallback(StreamDeviceCallback) {}
void CTplxStreamBase::SetDeviceArrivalCallback(StreamDeviceCallback) {}

// ---- events -----------------------------------------------------------------

EError CTplxStreamBase::PushEventPacket(const char* text) {
    // The record is built before the lock is taken and carries the device handle as it is at
    // queueing time, not at the time it is popped.
    StreamEventRecord record = MakeStreamEventRecord(text, deviceHandle_.load(std::memory_order_relaxed));
    try {
        std::lock_guard lock(eventMutex_);
        // Growing the deque can throw; the exception becomes an error code here so that it does
        // not leave through a notification callback.
        events_.push_back(record);
    } catch (const std::bad_alloc&) {
        return EErrorNotEnoughMem;
    }
    return ESuccess;
}

// Takes records in arrival order. A null record answers false and leaves the queue as it was, so
// nothing is lost.
bool CTplxStreamBase::PopEventRecord(StreamEventRecord* record) {
    std::lock_guard lock(eventMutex_);
    if (events_.empty() || !record) return false;
    *record = events_.front();
    events_.pop_front();
    return true;
}

size_t CTplxStreamBase::EventCount() const {
    std::lock_guard lock(eventMutex_);
    return events_.size();
}

// The stream argument must be the CTplxStreamBase pointer given at registration, as
// eOptionNotification does with this; the cast back from void* is valid for that exact type only.
void CTplxStreamBase::QueueNotifiedText(void* stream, const char* text, uint32_t) {
    if (stream) static_cast<CTplxStreamBase*>(stream)->PushEventPacket(text);
}

// ---- options ----------------------------------------------------------------

EError CTplxStreamBase::SetStreamOption(int32_t id, uintptr_t value) {
    return OnSetStreamOption(static_cast<uint32_t>(id), value);
}

EError CTplxStreamBase::GetStreamOption(int32_t id, uintptr_t* value) {
    return OnGetStreamOption(static_cast<uint32_t>(id), value);
}

EError CTplxStreamBase::SetStreamOption(int32_t id, const char* value) {
    return OnSetStreamOption(static_cast<uint32_t>(id), reinterpret_cast<uintptr_t>(value));
}

EError CTplxStreamBase::GetStreamOption(int32_t id, const char** value) {
    // Null goes through so that the handler decides: in OnGetStreamOption the pending count and
    // the driver version succeed without a result, the other ids are refused.
    if (!value) return OnGetStreamOption(static_cast<uint32_t>(id), nullptr);
    uintptr_t wide = 0;
    EError rc = OnGetStreamOption(static_cast<uint32_t>(id), &wide);
    // The caller's pointer is written on ESuccess alone and keeps its old value on any other
    // result.
    if (rc == ESuccess) *value = reinterpret_cast<const char*>(wide);
    return rc;
}

EError CTplxStreamBase::SetStreamOption(int32_t id, uint32_t value) {
    return OnSetStreamOption(static_cast<uint32_t>(id), value);
}

EError CTplxStreamBase::GetStreamOption(int32_t id, uint32_t* value) {
    if (!value) return OnGetStreamOption(static_cast<uint32_t>(id), nullptr);
    uintptr_t wide = 0;
    EError rc = OnGetStreamOption(static_cast<uint32_t>(id), &wide);
    if (rc != ESuccess) return rc;
    // For this id wide holds the address of driverVersion_, not a number. The caller must
    // therefore supply room for four u32, 16 bytes, and the copy needs driverMutex_ because
    // FillDriverData writes the array under it.
    if (id == eOptionDriverVersion) {
        // The u32 form fills the caller's four u32, as the version always was.
        std::lock_guard lock(driverMutex_);
        std::memcpy(value, reinterpret_cast<const uint32_t*>(wide), 4 * sizeof(uint32_t));
    } else {
        *value = static_cast<uint32_t>(wide);
    }
    return rc;
}

EError CTplxStreamBase::OnSetStreamOption(uint32_t id, uintptr_t value) {
    switch (static_cast<int32_t>(id)) {
        case eOptionOwnerEngine:
            ownerEngine_.store(reinterpret_cast<IConnectEngine*>(value));
            return ESuccess;
        case eOptionNotification: {
            // Only the low byte decides, so 0x100 counts as off.
            bool on = (value & 0xFF) != 0;
            notificationOn_.store(on, std::memory_order_relaxed);
            // A clear switch turns delivery off rather than leaving the queueing
            // callback behind.
            if (on)
                SetStreamNotification(&CTplxStreamBase::QueueNotifiedText, this);
            else
                SetStreamNotification(nullptr, nullptr);
            return ESuccess;
        }
        case eOptionFlush:
            Flush();
            return ESuccess;
        case eOptionStreamLock:
            // Exactly 1 enters; every other value, not just 0, leaves.
            if (value == 1)
                lock_.Enter();
            else
                lock_.Leave();  // ignored when the caller does not hold it
            return ESuccess;
        // Without the clamp the cast would drop the upper bits of a 64-bit value, and 0x100000005
        // would wait 5 ms instead of the longest time.
        case eOptionStreamLockWithin:
            // The value is the longest wait in milliseconds.
            return lock_.Enter(static_cast<uint32_t>(std::min<uintptr_t>(value, platform::FairLock::kWaitInfinite)))
                       ? ESuccess
                       : EErrorReadTimeout;
        case eOptionReadAbort:
            if (readAbort_) {
                // Zero raises the abort and any other value clears it. A stream without an abort
                // object still answers ESuccess.
                if (value == 0)
                    readAbort_->Set();
                else
                    readAbort_->Reset();
            }
            return ESuccess;
        default:
            return EErrorInvalidParameter;
    }
}

EError CTplxStreamBase::OnGetStreamOption(uint32_t id, uintptr_t* result) {
    // Runs ahead of every query, whatever the id, so a query made while disconnected is also what
    // re-arms the driver lookup. It takes and releases driverMutex_ itself, so it must not be
    // called with that lock held.
    FillDriverData();
    switch (static_cast<int32_t>(id)) {
        case eOptionPendingCount:
            if (result) {
                std::lock_guard lock(pendingMutex_);
                *result = pendingCount_;
            }
            return ESuccess;
        case eOptionDriverVersion:
            // A pointer-sized result cannot hold four u32: it receives their address.
            if (result) *result = reinterpret_cast<uintptr_t>(driverVersion_);
            return ESuccess;
        default:
            break;
    }
    // The two ids above accept a null result; from here on each case writes through it unchecked.
    if (!result) return EErrorInvalidParameter;
    switch (static_cast<int32_t>(id)) {
        // The cast to the interface comes before the cast to an integer, so the receiver can turn
        // the number straight back into an ISequentialStreamFace pointer.
        case eOptionSequentialStream:
            *result = reinterpret_cast<uintptr_t>(static_cast<ISequentialStreamFace*>(&face_));
            return ESuccess;
        case eOptionConnectionType:
            *result = static_cast<uintptr_t>(static_cast<uint32_t>(connectionType_));
            return ESuccess;
        case eOptionSerialNumber:
            *result = hasSerialNumber_ ? reinterpret_cast<uintptr_t>(serialNumber_.c_str()) : 0;
            return ESuccess;
        case eOptionDriverFileName: {
            std::lock_guard lock(driverMutex_);
            *result = reinterpret_cast<uintptr_t>(driverFileName_.c_str());
            return ESuccess;
        }
        case eOptionDriverDescription: {
            std::lock_guard lock(driverMutex_);
            *result = reinterpret_cast<uintptr_t>(driverDescription_.c_str());
            return ESuccess;
        }
        case eOptionModuleLocation: {
            const bool claimedElsewhere = moduleClaimedElsewhere_.load();
            const char* text = moduleLocation_.GetThreadCopy();
            // An empty location means none has been set and leaves the result untouched. A module
            // claimed elsewhere still delivers its text, along with EErrorTargetIsBusy.
            if (text[0] == '\0') return EErrorNotImplemented;
            *result = reinterpret_cast<uintptr_t>(text);
            return claimedElsewhere ? EErrorTargetIsBusy : ESuccess;
        }
        default:
            return EErrorInvalidParameter;
    }
}

void CTplxStreamBase::SetModuleLocation(const std::string& location, bool claimedElsewhere) {
    moduleClaimedElsewhere_.store(claimedElsewhere);
    moduleLocation_.Assign(location);
}

void CTplxStreamBase::FillDriverData() {
    // Streams without an interface class (socket, placeholder) have no driver to
    // look up; the others try once per connection, not on every request.
    if (!interfaceGuid_) return;
    // Asked before the lock is taken, so IsConnected does not run with driverMutex_ held.
    bool connected = IsConnected();
    std::lock_guard lock(driverMutex_);
    if (!connected) {
        // Seeing the stream disconnected permits one new attempt on the next connection. A
        // description already found is not cleared, so after a success no further lookup takes
        // place.
        driverLookupTried_ = false;
        return;
    }
    if (driverLookupTried_ || !driverDescription_.empty()) return;
    // Set before the attempt, so a failed lookup is not repeated on each option request.
    driverLookupTried_ = true;
    // The lookup fills locals, and a failure leaves the members as they were.
    std::string description;
    uint32_t version[4] = {0, 0, 0, 0};
    if (LookUpStreamDriver(*interfaceGuid_, hasSerialNumber_ ? serialNumber_.c_str() : nullptr, &description,
                           version)) {
        driverDescription_ = description;
        std::memcpy(driverVersion_, version, sizeof(version));
    }
}

// ---- sending ----------------------------------------------------------------

EError CTplxStreamBase::SendPacket(const char* line, uint32_t timeoutMs) {
    if (!line) return EErrorInvalidParameter;
    const size_t length = std::strlen(line);
    const char terminator = LineTerminator();
    EError rc;
    {
        // Held through Write, because data may point into sendBuffer_ and because lines from two
        // threads must not mix on the transport.
        std::lock_guard lock(sendMutex_);
        const char* data = line;
        size_t count = length;
        // Three cases decide what is sent. With a NUL terminator the text goes out with its own
        // NUL. A line already ending in the terminator goes out as it is, without a copy.
        // Otherwise it is copied and completed: for '\n', "C1" becomes three bytes, and an empty
        // line becomes the bare terminator. Testing length == 0 first keeps line[length - 1] from
        // reading before the text.
        if (terminator == '\0') {
            count = length + 1;  // the text's own NUL ends the line
        } else if (length == 0 || line[length - 1] != terminator) {
            // Two extra bytes are for the terminator and a closing NUL; the NUL is not counted in
            // what is sent. The old contents need no copying, as the buffer is refilled for each
            // line.
            if (sendBuffer_.size() < length + 2) {
                try {
                    std::vector<char> grown(std::max(length + 2, sendBuffer_.size() + 100));
                    sendBuffer_.swap(grown);
                } catch (const std::bad_alloc&) {
                    lastError_.Assign("Not enough memory");
                    TraceError(StreamName().c_str(), EErrorNotEnoughMem, "CTplxStreamBase::SendPacket");
                    return EErrorNotEnoughMem;
                }
            }
            std::memcpy(sendBuffer_.data(), line, length);
            sendBuffer_[length] = terminator;
            sendBuffer_[length + 1] = '\0';
            data = sendBuffer_.data();
            count = length + 1;
        }
        // Write takes a 32-bit count, so a longer line is refused rather than sent with a
        // truncated length.
        if (count > UINT32_MAX) return EErrorInvalidParameter;
        uint32_t written = 0;
        rc = Write(data, static_cast<uint32_t>(count), &written, timeoutMs);
        // A transport that stops short without saying so must not pass for success.
        if (rc == ESuccess && written != count) {
            lastError_.Assign("The stream accepted only part of the line");
            rc = EErrorStreamWriteFailed;
        }
    }
    // Traced after sendMutex_ is released, in the form the caller passed and even when the write
    // failed. The "%s" keeps percent signs in the line from acting as a format.
    if (length != 0 && TraceOn(kTraceSent)) TraceLine(kTraceTagLine, StreamName().c_str(), "%s", line);
    if (rc != ESuccess) TraceError(StreamName().c_str(), rc, "CTplxStreamBase::SendPacket");
    return rc;
}

// ---- receiving --------------------------------------------------------------

bool CTplxStreamBase::KeepPending(const char* bytes, size_t count) {
    // Replaces the pending bytes instead of appending, which is why growing does not carry the old
    // ones over. The caller must hold pendingMutex_. If memory runs out, nothing is pending
    // afterwards.
    try {
        if (pending_.size() < count) {
            std::vector<char> grown(count + 1024);
            pending_.swap(grown);
        }
    } catch (const std::bad_alloc&) {
        pendingCount_ = 0;
        return false;
    }
    std::memmove(pending_.data(), bytes, count);
    pendingCount_ = count;
    return true;
}

// Hands out what an earlier call read beyond its line: a whole line when one is
// pending and fits, else the partial line to continue. Pending bytes that cannot
// fit the caller's buffer stay pending (28) instead of being copied past its end.
CTplxStreamBase::PendingTake CTplxStreamBase::TakePending(char* buffer, uint32_t size, uint32_t* taken) {
    std::lock_guard lock(pendingMutex_);
    *taken = 0;
    if (pendingCount_ == 0) return PendingTake::kNone;
    // The search stops at pendingCount_, since bytes beyond it are left over from earlier lines.
    const char* end = static_cast<const char*>(std::memchr(pending_.data(), '\n', pendingCount_));
    if (end) {
        size_t p = static_cast<size_t>(end - pending_.data());
        // The line needs p + 1 bytes plus a NUL, and the limit matches the one in FramePacket.
        // With size 16, a newline at index 13 fits and one at 14 does not.
        if (p + 2 >= size) return PendingTake::kOverflow;
        std::memcpy(buffer, pending_.data(), p + 1);
        buffer[p + 1] = '\0';
        // Closes the gap so that the next line starts at index 0: pending "A\nBC" gives out "A\n"
        // and leaves "BC" with a count of 2.
        std::memmove(pending_.data(), pending_.data() + p + 1, pendingCount_ - p - 1);
        pendingCount_ -= p + 1;
        // Out of the kept bytes (which a flush drops) and not yet counted.
        lineInFlight_.store(true, std::memory_order_release);
        return PendingTake::kLine;
    }
    // Leaves at least two free bytes in the caller's buffer, so the Read that continues the line
    // has room.
    if (pendingCount_ + 1 >= size) return PendingTake::kOverflow;
    std::memcpy(buffer, pending_.data(), pendingCount_);
    *taken = static_cast<uint32_t>(pendingCount_);
    pendingCount_ = 0;
    return PendingTake::kPartial;
}

void CTplxStreamBase::TraceReceived(const char* line) {
    if (TraceOn(kTraceReceived)) TraceLine(kTraceTagLine, StreamName().c_str(), "%s", line);
}

EError CTplxStreamBase::GetPacket(char* buffer, uint32_t size, uint32_t timeoutMs) {
    if (!buffer) return EErrorInvalidParameter;
    const uint64_t start = platform::TickCount64();
    uint32_t remaining = timeoutMs;
    for (;;) {
        EError rc = FramePacket(buffer, size, remaining);
        // Cleared only after FramePacket has moved the bytes to pending_ or set lineInFlight_, so
        // there is no moment at which arriving data is counted nowhere.
        receiving_.store(0, std::memory_order_release);
        if (rc != ESuccess) {
            lineInFlight_.store(false, std::memory_order_release);
            return rc;
        }
        const bool unsolicited = TakeUnsolicitedLine(buffer);
        // The delivery is counted before lineInFlight_ is cleared; in the reverse order an
        // observer could find the line neither in flight nor delivered.
        if (!unsolicited) linesDelivered_.fetch_add(1, std::memory_order_acq_rel);
        lineInFlight_.store(false, std::memory_order_release);
        if (!unsolicited) return rc;
        // The line was taken: wait for the next within what is left of the time-out.
        if (timeoutMs == UINT32_MAX) continue;
        // Measured from the start of the whole call, so a run of unsolicited lines cannot stretch
        // the wait: with 500 ms allowed and 120 gone, the next line gets 380.
        const uint64_t elapsed = platform::TickCount64() - start;
        if (elapsed >= timeoutMs) return EErrorReadTimeout;
        remaining = static_cast<uint32_t>(timeoutMs - elapsed);
    }
}

EError CTplxStreamBase::FramePacket(char* buffer, uint32_t size, uint32_t timeoutMs) {
    // Starts from what TakePending hands over, then reads and searches until a newline turns up,
    // the buffer fills or time runs out. A time-out of 0 still makes one Read, because the clock
    // is checked after it.
    const uint64_t start = platform::TickCount64();
    uint32_t total = 0;

    auto overflow = [&]() {
        if (TraceOn(kTraceFailures))
            TraceError(StreamName().c_str(), EErrorApplicationBufferOverflow, "CTplxStreamBase::GetPacket");
        return EErrorApplicationBufferOverflow;
    };
    // Keeps the partial line for the next call; a line past the cap is dropped up
    // to its end instead of growing without limit.
    auto keep = [&](EError result) {
        std::lock_guard lock(pendingMutex_);
        // A piece of exactly kMaxLineBytes is still kept. Beyond that the passed result gives way
        // to EErrorResponseCorruption, and discarding_ carries the skipping over into later calls.
        if (total > kMaxLineBytes) {
            pendingCount_ = 0;
            discarding_ = true;
            lastError_.Assign("A reply line exceeded the line length limit and was dropped");
            return EErrorResponseCorruption;
        }
        if (!KeepPending(buffer, total)) return EErrorNotEnoughMem;
        return result;
    };

    switch (TakePending(buffer, size, &total)) {
        case PendingTake::kLine:
            TraceReceived(buffer);
            return ESuccess;
        case PendingTake::kOverflow:
            // Returned without keep: total is still 0 here, and keep would replace the pending
            // bytes with nothing.
            return overflow();
        default:
            break;
    }

    uint32_t remaining = timeoutMs;
    for (;;) {
        // Catches a size of 0 before any Read is made.
        if (total >= size) return keep(overflow());
        uint32_t n = 0;
        EError rc = Read(buffer + total, size - total, &n, remaining);
        if (rc != ESuccess) {
            // A byte count reported together with a failure is ignored.
            n = 0;
            if (rc == EErrorReadTimeout || rc == EErrorUsbReadAborted) {
                // The piece read so far is kept: the rest of the line is still to come.
                return keep(rc);
            }
            TraceError(StreamName().c_str(), rc, "CTplxStreamBase::GetPacket");
            // Other failures end the line: what was gathered, including a partial line taken from
            // pending_, is not kept.
            return rc;
        }
        // Guards against a transport that reports more bytes than it was given room for, which
        // would push total past the buffer.
        n = std::min(n, size - total);
        uint32_t chunk = total;
        total += n;
        // Makes the bytes still in the caller's buffer visible to Flush, which cannot see them in
        // pending_.
        receiving_.store(total, std::memory_order_relaxed);

        {
            std::lock_guard lock(pendingMutex_);
            if (discarding_ && n > 0) {
                // Still inside an over-long line: drop up to its end.
                const char* end = static_cast<const char*>(std::memchr(buffer + chunk, '\n', n));
                if (!end) {
                    total = chunk;
                } else {
                    // What follows the newline slides down to where this read began. If "xx\nAB\n"
                    // arrives at offset 0, rest is 3, the buffer then starts with "AB\n", and the
                    // search below finds that line.
                    uint32_t rest = static_cast<uint32_t>(buffer + total - (end + 1));
                    std::memmove(buffer + chunk, end + 1, rest);
                    total = chunk + rest;
                    discarding_ = false;
                }
            }
        }

        // Only the new bytes are searched, since everything before chunk is already known to hold
        // no newline.
        const char* end = static_cast<const char*>(std::memchr(buffer + chunk, '\n', total - chunk));
        if (end) {
            uint32_t p = static_cast<uint32_t>(end - buffer);
            if (p + 2 < size) {
                {
                    std::lock_guard lock(pendingMutex_);
                    // The tail must be saved before the NUL is written, because buffer[p + 1] is
                    // its first byte. An empty tail sets the pending count to 0.
                    if (!KeepPending(buffer + p + 1, total - p - 1)) return EErrorNotEnoughMem;
                }
                // The end of this over-long line has been seen and its tail saved, so discarding_
                // stays off and the next call begins with the following line.
                if (p + 1 > kMaxLineBytes) {
                    lastError_.Assign("A reply line exceeded the line length limit and was dropped");
                    return EErrorResponseCorruption;
                }
                buffer[p + 1] = '\0';
                // Set before the bytes stop counting as arriving.
                lineInFlight_.store(true, std::memory_order_release);
                TraceReceived(buffer);
                return ESuccess;
            }
            // The complete line goes back to pending_ with everything after it, so a retry with a
            // larger buffer can still get it.
            return keep(overflow());
        }
        if (total >= size) return keep(overflow());
        if (timeoutMs == UINT32_MAX) continue;
        uint64_t elapsed = platform::TickCount64() - start;
        if (elapsed >= timeoutMs) return keep(EErrorReadTimeout);
        remaining = static_cast<uint32_t>(timeoutMs - elapsed);
    }
}

void CTplxStreamBase::Flush() {
    // Bytes kept and bytes of a line still being received both count as arriving.
    auto count = [this]() {
        std::lock_guard lock(pendingMutex_);
        return pendingCount_ + receiving_.load(std::memory_order_relaxed);
    };
    // Drops only the bytes in pending_; those in a receiver's own buffer are counted but left
    // alone. The wait polls every 15 ms and ends when the count is 0, stands still between two
    // polls, or 100 ms have passed. Counts of 40, 90, 90 end it after the second sleep.
    size_t last = count();
    if (last != 0) {
        // Let a burst the collector is still receiving settle before dropping it.
        const uint64_t start = platform::TickCount64();
        for (;;) {
            platform::SleepUnscaled(15);
            size_t now = count();
            if (now == 0 || now == last || platform::TickCount64() - start >= 100) break;
            last = now;
        }
    }
    std::lock_guard lock(pendingMutex_);
    pendingCount_ = 0;
}

// ---- identification ---------------------------------------------------------

EError CTplxStreamBase::IdentifyThroughEngine() {
    // The exchange makes the engine pointer good for one call, so a second connect cannot use it
    // again. The given engine is not deleted here, whereas a temporary one dies on return.
    IConnectEngine* engine = ownerEngine_.exchange(nullptr);  // the owner serves one connect
    std::unique_ptr<IConnectEngine> temporary;
    if (!engine) {
        try {
            temporary = MakeConnectEngine(*this);
        } catch (const std::bad_alloc&) {
            return EErrorNotEnoughMem;
        }
        engine = temporary.get();
    }
    engine->StartResponseCollector();
    EError rc = engine->SendEmptyCommand();
    // A bridgeType of 0 means no identification is cached yet. Only then is Identify sent, and its
    // result replaces that of the empty command.
    if (identify_.bridgeType == 0) {
        tIdentify record{};
        rc = engine->Identify(&record, sizeof(tIdentify));
        // Sixteen bytes are enough for the ten digits of the largest 32-bit number and the NUL.
        char name[16];
        std::snprintf(name, sizeof(name), "%u", identify_.serialNumber);
        SetStreamName(name);
    }
    if (rc == EErrorStreamDisconnected) engine->Disconnect();
    return rc;
}

// ---- the byte-stream face ---------------------------------------------------

namespace {

int32_t MapSequentialResult(EError rc) {
    if (rc == ESuccess) return kSequentialOk;
    // Both directions share one time-out code, and every other error becomes the general failure,
    // so callers of the face cannot tell those apart.
    if (rc == EErrorReadTimeout || rc == EErrorWriteTimeout) return kSequentialTimeout;
    return kSequentialFailure;
}

}  // namespace

int32_t CTplxStreamBase::Face::QueryInterface(const TplxGuid& iid, void** object) {
    if (!(iid == kIidSequentialStream)) {
        // An unknown id also clears the caller's pointer. A null object is allowed and merely asks
        // whether the interface is there.
        if (object) *object = nullptr;
        return kSequentialFailure;
    }
    if (object) *object = static_cast<ISequentialStreamFace*>(this);
    return kSequentialOk;
}

int32_t CTplxStreamBase::Face::Read(void* buffer, uint32_t size, uint32_t* bytesRead) {
    // Stands in when the caller wants no count, so the stream gets a valid pointer either way. The
    // call goes straight to the transport and does not hand out bytes that GetPacket left in
    // pending_.
    uint32_t local = 0;
    return MapSequentialResult(
        stream_.Read(buffer, size, bytesRead ? bytesRead : &local, stream_.GetIStreamTimeout()));
}

int32_t CTplxStreamBase::Face::Write(const void* data, uint32_t size, uint32_t* bytesWritten) {
    // Sends the bytes as given: unlike SendPacket, it adds no terminator and does not take
    // sendMutex_.
    uint32_t local = 0;
    return MapSequentialResult(
        stream_.Write(data, size, bytesWritten ? bytesWritten : &local, stream_.GetIStreamTimeout()));
}
