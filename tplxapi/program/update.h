#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "tplx/tplx_api.h"
#include "tplx/tplx_identify.h"
#include "tplxapi/program/dispatchers.h"
#include "tplxapi/program/record_check.h"
#include "tplxapi/program/worker.h"

class CAPI;

// A firmware file opened for an update, before the update lock is taken: only a
// regular file is opened, never blocking, so a FIFO, device or folder fails at once.
struct FirmwareFile {
    std::FILE* file = nullptr;
    uint64_t size = 0;
    // Why it could not be opened ("is a folder", "is not a regular file", ...).
    std::string problem;

    FirmwareFile() = default;
    FirmwareFile(FirmwareFile&& other) noexcept;
    FirmwareFile& operator=(FirmwareFile&& other) noexcept;
    FirmwareFile(const FirmwareFile&) = delete;
    FirmwareFile& operator=(const FirmwareFile&) = delete;
    ~FirmwareFile();

    static FirmwareFile Open(const char* name);
};

// One run of a bridge firmware update: sends "program controller", then each
// record of the file, then "program end", one request at a time on its own
// worker thread, and reports progress and the end through its dispatcher.
class CProgramFile final : public RThread {
  public:
    static constexpr uint32_t kLineTimeoutMs = 1000;
    static constexpr uint32_t kFirstLineTimeoutMs = 9000;
    static constexpr uint32_t kEndTimeoutMs = 1000;
    static constexpr uint32_t kLongEndTimeoutMs = 20000;
    static constexpr const char* kStartCommand = "program controller\n";
    static constexpr uint32_t kStartCommandLength = 19;

    // window points to the window handle (read once, here) or is null. A
    // callback wins over a window; with neither nobody is told.
    CProgramFile(void** window, CAPI* engine, bool hasParser, void* context,
                 TplxProgramProgressCallback callback);
    ~CProgramFile() override;

    // Takes the opened file, asks the bridge who it is and starts the worker.
    // False with an error text when any of it fails; the object then has no thread.
    bool Start(const char* fileName, FirmwareFile file);
    // Ends the run: waits for the worker without a limit, closes the file and,
    // with notify, reports the end with 36. On the worker itself (a notice's
    // receiver cancelling) it only asks the worker to stop after the notice.
    void Stop(bool notify);
    // Asks the worker to end after its current step and never waits: for callers
    // that must not wait for it (a worker's own notice receiver). With notify the
    // worker itself reports the end with 36.
    void RequestEnd(bool notify);
    // For a run replaced by one already started: its "program controller" starts
    // the bridge's programmer afresh, so this run must not end programming under it.
    void LeaveProgrammingToSuccessor() { replaced_ = true; }

    int Run() override;
    void Stopped() override;

    // True on the worker thread of any update of this engine (such a thread must
    // never wait for an update's worker: it may be the one waited for).
    static bool CallerIsWorkerOf(const CAPI* engine);

    // Copies, taken under the lock the worker writes them under.
    std::string ErrorText() const;
    EError LastCode() const { return static_cast<EError>(lastCode_.load()); }
    uint32_t EndTimeoutMs() const { return endTimeoutMs_; }
    uint32_t TotalBytes() const { return totalBytes_.load(); }
    uint32_t SentBytes() const { return sentBytes_.load(); }

  private:
    // Reads the next file line and checks it; false ends the run (already finished).
    bool NextLine(std::string* line);
    bool ReadLine(std::string* line);
    int Fail(EError code, const std::string& text);
    // Takes the bridge out of programming when this run put it there and has not
    // ended it: "program end" before the image is complete makes the bridge drop
    // it and keep its firmware, so a run that ends any other way never leaves the
    // bridge refusing commands. The engine's last error stays the run's own.
    void EndProgramming();
    void Finish(EError code);
    void CloseFile();
    void SetErrorText(const std::string& text);

    std::string fileName_;
    std::FILE* file_ = nullptr;  // touched by the worker while it runs, else by the owner
    CAPI* engine_;
    bool hasParser_;
    bool firstLine_ = true;
    std::atomic<uint32_t> totalBytes_{0};
    std::atomic<uint32_t> sentBytes_{0};
    std::atomic<bool> running_{false};
    // The run has told its end (itself, or through a stop with notice).
    std::atomic<bool> finished_{false};
    // A stop asked for from the worker itself wants its notice of 36.
    std::atomic<bool> notifyOnStop_{false};
    // "program controller" went out and no "program end" since.
    std::atomic<bool> programming_{false};
    std::atomic<bool> replaced_{false};
    mutable std::mutex errorMutex_;
    std::string errorText_;
    std::atomic<uint32_t> lastCode_{ESuccess};
    tIdentify identify_{};
    uint32_t endTimeoutMs_ = kEndTimeoutMs;
    uint32_t lineNumber_ = 0;
    FirmwareRecordFormat format_ = FirmwareRecordFormat::kUnknown;

    CTplxControllerProgrammerDispatcher silent_;
    std::unique_ptr<CTplxControllerProgrammerDispatcher> own_;
    CTplxControllerProgrammerDispatcher* dispatcher_ = &silent_;
};
