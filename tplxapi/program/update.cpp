#include "tplxapi/program/update.h"

#include <unistd.h>

#include <climits>

#include "platform/files/input_file.h"
#include "tplxapi/engine/capi.h"
#include "tplxapi/reply/response.h"

namespace {

// Bridges of these types with firmware 1.x or later take a long time to
// finish programming.
bool SlowToFinish(const tIdentify& identify) {
    return (identify.bridgeType == 16 || identify.bridgeType == 17) && identify.firmwareMajor >= 1;
}

std::string LineProblem(uint32_t lineNumber, const char* what) {
    return "Line " + std::to_string(lineNumber) + " of the hex file " + what;
}

// The progress notices count bytes in 32 bits, the start command included.
constexpr uint64_t kMaxFirmwareFileBytes = UINT32_MAX - CProgramFile::kStartCommandLength;

// The engine whose update the calling thread works for, if it is a worker.
thread_local const CAPI* tWorkerEngine = nullptr;

}  // namespace

FirmwareFile::FirmwareFile(FirmwareFile&& other) noexcept
    : file(other.file), size(other.size), problem(std::move(other.problem)) {
    other.file = nullptr;
}

FirmwareFile& FirmwareFile::operator=(FirmwareFile&& other) noexcept {
    if (this != &other) {
        if (file) std::fclose(file);
        file = other.file;
        size = other.size;
        problem = std::move(other.problem);
        other.file = nullptr;
    }
    return *this;
}

FirmwareFile::~FirmwareFile() {
    if (file) std::fclose(file);
}

FirmwareFile FirmwareFile::Open(const char* name) {
    FirmwareFile opened;
    const int fd = platform::OpenInputFile(name ? name : "", kMaxFirmwareFileBytes, opened.problem, &opened.size);
    if (fd < 0) return opened;
    opened.file = fdopen(fd, "rb");
    if (!opened.file) {
        opened.problem = "cannot be read";
        ::close(fd);
    }
    return opened;
}

bool CProgramFile::CallerIsWorkerOf(const CAPI* engine) {
    return engine && tWorkerEngine == engine;
}

CProgramFile::CProgramFile(void** window, CAPI* engine, bool hasParser, void* context,
                           TplxProgramProgressCallback callback)
    : engine_(engine), hasParser_(hasParser) {
    if (callback) {
        own_ = std::make_unique<CTplxControllerProgrammerCallbackDispatcher>(callback, context);
    } else if (window && *window) {
        own_ = std::make_unique<CTplxControllerProgrammerHwndDispatcher>(
            static_cast<TplxMessageWindow*>(*window));
    }
    if (own_) dispatcher_ = own_.get();
}

CProgramFile::~CProgramFile() {
    Stop(false);
    CloseFile();
}

std::string CProgramFile::ErrorText() const {
    std::lock_guard lock(errorMutex_);
    return errorText_;
}

void CProgramFile::SetErrorText(const std::string& text) {
    std::lock_guard lock(errorMutex_);
    errorText_ = text;
}

void CProgramFile::CloseFile() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
}

bool CProgramFile::Start(const char* fileName, FirmwareFile file) {
    if (running_) {
        SetErrorText("Thread already running");
        return false;
    }
    if (!hasParser_) {
        SetErrorText("Null XML parser");
        return false;
    }
    if (!engine_) {
        SetErrorText("Null Tplx Api object");
        return false;
    }
    fileName_ = fileName ? fileName : "";
    CloseFile();
    firstLine_ = true;
    totalBytes_ = 0;
    sentBytes_ = 0;
    lineNumber_ = 0;
    format_ = FirmwareRecordFormat::kUnknown;
    finished_ = false;
    notifyOnStop_ = false;
    programming_ = false;
    replaced_ = false;
    lastCode_ = ESuccess;
    SetErrorText("");

    if (!file.file) {
        SetErrorText("Cannot open file " + fileName_ + ": " + file.problem);
        return false;
    }
    file_ = file.file;
    file.file = nullptr;
    if (file.size == 0) {
        SetErrorText("Empty file" + fileName_);
        return false;
    }
    const uint64_t size = file.size;

    identify_ = tIdentify{};
    endTimeoutMs_ = kEndTimeoutMs;
    if (engine_->Identify(&identify_, TPLX_IDENTIFY_SIZE) == ESuccess && SlowToFinish(identify_))
        endTimeoutMs_ = kLongEndTimeoutMs;
    totalBytes_ = static_cast<uint32_t>(size) + kStartCommandLength;

    running_ = true;
    if (!StartThread("tplx-program")) {
        running_ = false;
        return false;
    }
    return true;
}

void CProgramFile::RequestEnd(bool notify) {
    if (notify) notifyOnStop_ = true;
    RequestStop();
}

void CProgramFile::Stop(bool notify) {
    if (OnWorkerThread()) {
        RequestEnd(notify);
        return;
    }
    if (!HasThread()) return;
    Join();
    CloseFile();
    running_ = false;
    if (notify && !finished_.exchange(true)) {
        lastCode_ = EErrorUserCanceled;
        dispatcher_->Notify(CTplxControllerProgrammerDispatcher::kFinished, 0, 0, EErrorUserCanceled);
    }
}

void CProgramFile::Stopped() {
    // Stopped from outside (cancel, a new start, the handle going) or by its own
    // notice receiver: the bridge takes commands again before anyone hears of it.
    EndProgramming();
    // Asked to stop by its own notice receiver: the end is told here, after that
    // receiver has returned.
    if (notifyOnStop_ && !finished_.exchange(true)) {
        lastCode_ = EErrorUserCanceled;
        dispatcher_->Notify(CTplxControllerProgrammerDispatcher::kFinished, 0, 0, EErrorUserCanceled);
    }
    CloseFile();
    running_ = false;
}

void CProgramFile::EndProgramming() {
    if (!programming_.exchange(false) || replaced_) return;
    const uint32_t code = engine_->GetLastErrorCode();
    const std::string text = engine_->GetLastErrorMsg();
    (void)engine_->SendCmdAndGetResponse(nullptr, 1, "program end", kTamarindOk, endTimeoutMs_);
    engine_->SetLastError(code, text);
}

void CProgramFile::Finish(EError code) {
    EndProgramming();
    lastCode_ = code;
    finished_ = true;
    running_ = false;
    dispatcher_->Notify(CTplxControllerProgrammerDispatcher::kFinished, 0, 0, code);
    CloseFile();
}

int CProgramFile::Fail(EError code, const std::string& text) {
    SetErrorText(text);
    Finish(code);
    return 2;
}

bool CProgramFile::ReadLine(std::string* line) {
    // Longer than any record with its line end: refused without reading on.
    constexpr size_t kLimit = kMaxFirmwareRecordChars + 2;
    line->clear();
    for (;;) {
        const int c = std::fgetc(file_);
        // A read error ends the file: a part of a line is never sent.
        if (c == EOF) return !line->empty() && !std::ferror(file_);
        line->push_back(static_cast<char>(c));
        if (c == '\n' || line->size() > kLimit) return true;
    }
}

bool CProgramFile::NextLine(std::string* line) {
    for (;;) {
        if (!file_ || !ReadLine(line)) {
            const bool atEnd = file_ && std::feof(file_) && !std::ferror(file_);
            Fail(EErrorFileIo, atEnd ? "Eof reached" : "Error reading the hex file");
            return false;
        }
        ++lineNumber_;
        if (line->size() > kMaxFirmwareRecordChars + 2) {
            Fail(EErrorFileIo, LineProblem(lineNumber_, "is too long"));
            return false;
        }
        switch (CheckFirmwareLine(*line, &format_)) {
            case FirmwareLineVerdict::kRecord:
                return true;
            case FirmwareLineVerdict::kBlank:
                // Nothing for the bridge; counted as done so progress still reaches the total.
                sentBytes_ += static_cast<uint32_t>(line->size());
                continue;
            case FirmwareLineVerdict::kBadChecksum:
                Fail(EErrorFileIo, LineProblem(lineNumber_, "fails its record checksum"));
                return false;
            case FirmwareLineVerdict::kMixedFormats:
                Fail(EErrorFileIo, LineProblem(lineNumber_, "is a record of another format"));
                return false;
            case FirmwareLineVerdict::kNotRecord:
                Fail(EErrorFileIo, LineProblem(lineNumber_, "is not a firmware record"));
                return false;
        }
    }
}

int CProgramFile::Run() {
    tWorkerEngine = engine_;
    std::string line;
    if (firstLine_) {
        line = kStartCommand;
    } else if (!NextLine(&line)) {
        return 2;
    }

    // From here on the bridge may be programming, even when this request fails.
    if (firstLine_) programming_ = true;
    std::unique_ptr<MResponseTamarind> reply;
    const EError rc = engine_->SendCmdAndGetResponse(&reply, 1, line.c_str(), kTamarindProgram,
                                                     firstLine_ ? kFirstLineTimeoutMs : kLineTimeoutMs);
    if (rc != ESuccess) {
        // The engine's last error text tells why.
        Finish(rc);
        return 2;
    }
    sentBytes_ += static_cast<uint32_t>(line.size());
    dispatcher_->Notify(CTplxControllerProgrammerDispatcher::kProgress, sentBytes_, totalBytes_, ESuccess);
    // A stop asked for during the notice takes effect now, before anything more is sent.
    if (StopRequested()) return 1;

    const auto* program = dynamic_cast<const CRespValue*>(reply.get());
    if (reply && reply->IsCode(kTamarindProgram) && program) {
        firstLine_ = false;
        if (program->GetValue() == 0) {
            lastCode_ = ESuccess;
            return 0;
        }
        // The bridge has the whole image. A failing end leaves it unprogrammed,
        // so that failure is the run's result.
        programming_ = false;
        const EError end = engine_->SendCmdAndGetResponse(nullptr, 1, "program end", kTamarindOk, endTimeoutMs_);
        Finish(end);
        return 1;
    }
    if (reply && reply->IsCode(kTamarindError) && reply->GetErrorCode() != ESuccess) {
        lastCode_ = reply->GetErrorCode();
        return Fail(static_cast<EError>(reply->GetErrorCode()), "Error: " + reply->GetErrorText());
    }
    return Fail(EErrorResponsePacket, std::string("Not the right response for ") + kStartCommand);
}
