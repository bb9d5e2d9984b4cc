/*
 * Turns text and bytes into log output, sent to the debugger or to a newly created file. The write
 * methods of CDebugLog build a complete text and pass it to the virtual Output, which CTextFileLog
 * overrides to reach its file, so the formatting exists once. fileLock_ guards the descriptor and
 * the path; it is not recursive, so code holding it must not call Output or FileName. Debugger
 * messages about opening and closing are sent after it is released.
 */
#include "kelvo/log/logger.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/debug/output.h"

namespace kelvo {

namespace {

constexpr int kMaxNameAttempts = 100;

// A write may take only part of the text, so the rest is tried again, as is a call interrupted by
// a signal. On false, some of the text may already be in the file.
bool WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        text.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

// "/a/Kelvo_x.log" -> "/a/Kelvo_x<suffix>.log".
std::string WithSuffix(const std::string& path, const std::string& suffix) {
    size_t slash = path.rfind('/');
    size_t dot = path.rfind('.');
    // A dot before the last slash belongs to a folder name: "/a.b/log" with "-41" becomes
    // "/a.b/log-41".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + suffix;
    return path.substr(0, dot) + suffix + path.substr(dot);
}

std::string Quoted(const std::string& text) {
    return "\"" + text + "\"";
}

}  // namespace

std::string FormatHexDump(std::string_view prefix, const uint8_t* data, size_t length,
                          std::string_view suffix, bool lineEnd) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(prefix.size() + 2 * length + suffix.size() + 1);
    text.append(prefix);
    // Null data gives no digits whatever the length, but prefix and suffix stay; a byte 0x3F
    // becomes "3F".
    for (size_t i = 0; data && i < length; ++i) {
        text.push_back(kDigits[data[i] >> 4]);
        text.push_back(kDigits[data[i] & 0x0F]);
    }
    text.append(suffix);
    if (lineEnd) text.push_back('\n');
    return text;
}

void CDebugLog::Open() {
    SetOpen(true);
}

void CDebugLog::Close() {
    SetOpen(false);
}

bool CDebugLog::IsOpen() const {
    std::lock_guard<std::mutex> guard(openLock_);
    return opened_;
}

void CDebugLog::SetOpen(bool open) {
    std::lock_guard<std::mutex> guard(openLock_);
    opened_ = open;
}

void CDebugLog::Write(std::string_view text) {
    Output(text);
}

void CDebugLog::WriteLine(std::string_view text) {
    std::string line(text);
    line.push_back('\n');
    Output(line);
}

void CDebugLog::WriteHex(const uint8_t* data, size_t length) {
    Output(FormatHexDump({}, data, length, {}, false));
}

void CDebugLog::WriteHexLine(std::string_view prefix, const uint8_t* data, size_t length,
                             std::string_view suffix) {
    Output(FormatHexDump(prefix, data, length, suffix, true));
}

void CDebugLog::WriteHexLine(const uint8_t* data, size_t length) {
    Output(FormatHexDump({}, data, length, {}, true));
}

void CDebugLog::Output(std::string_view text) {
    platform::OutputDebugString(text);
}

std::string LogFileNameFor(const std::tm& t) {
    char name[64];
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 2 give 2024 and 03.
    std::snprintf(name, sizeof(name), "Kelvo_%04d%02d%02d-%02d%02d%02d.log", t.tm_year + 1900, t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    return name;
}

CTextFileLog::CTextFileLog(std::string path) : path_(std::move(path)) {}

CTextFileLog::~CTextFileLog() {
    // Close only what is ours; the derived part is gone by the time a base
    // destructor would run.
    CTextFileLog::Close();
}

void CTextFileLog::Open() {
    CDebugLog::Open();
    std::string opened;
    {
        std::lock_guard<std::mutex> guard(fileLock_);
        if (fd_ >= 0) return;
        const std::string wanted = path_;
        std::string pid = "-";
        pid += std::to_string(::getpid());
        for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
            std::string candidate = wanted;
            // With process id 41, Kelvo_x.log is followed by Kelvo_x-41.log, then by
            // Kelvo_x-41-2.log up to Kelvo_x-41-99.log.
            if (attempt == 1) candidate = WithSuffix(wanted, pid);
            if (attempt > 1) candidate = WithSuffix(wanted, pid + "-" + std::to_string(attempt));
            // O_EXCL: never replace another process's log; O_NOFOLLOW: never
            // write through a link planted at the predictable name.
            int fd = ::open(candidate.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_APPEND, 0600);
            if (fd >= 0) {
                fd_ = fd;
                path_ = candidate;
                break;
            }
            // Only a taken name is worth another try; a missing folder or refused access would
            // fail for the variants too.
            if (errno != EEXIST) break;
        }
        if (fd_ >= 0) opened = path_;
    }
    if (opened.empty()) {
        platform::OutputDebugString("[Kelvo] Log: cannot open log file: " + Quoted(FileName()) + "\n");
        CDebugLog::Close();
        return;
    }
    platform::OutputDebugString("[Kelvo] Log: opened log file " + Quoted(opened) + "\n");
    WriteLine("[Kelvo] Log opening, file name: " + Quoted(opened));
}

void CTextFileLog::Close() {
    std::string name;
    {
        std::lock_guard<std::mutex> guard(fileLock_);
        // A second Close, such as the destructor's after an explicit one, finds fd_ at -1 and
        // writes no closing line. The line goes straight to WriteAll because Output would take
        // fileLock_ again.
        if (fd_ >= 0) {
            WriteAll(fd_, "[Kelvo] Log closing, file name: " + Quoted(path_) + "\n");
            ::close(fd_);
            fd_ = -1;
            name = path_;
        }
    }
    if (!name.empty()) platform::OutputDebugString("[Kelvo] Log: closed log file " + Quoted(name) + "\n");
    CDebugLog::Close();
}

void CTextFileLog::Output(std::string_view text) {
    {
        std::lock_guard<std::mutex> guard(fileLock_);
        // When the write fails or no file is open, the debugger gets only the fixed message below,
        // not the text itself.
        if (fd_ >= 0 && WriteAll(fd_, text)) return;
    }
    platform::OutputDebugString("[Kelvo] Log: error writing log\n");
}

std::string CTextFileLog::FileName() const {
    std::lock_guard<std::mutex> guard(fileLock_);
    return path_;
}

}  // namespace kelvo
