#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>

// The library's loggers: the debugger output, or a text file named after the
// date and time it was created.
namespace kelvo {

class ILog {
  public:
    virtual ~ILog() = default;
    virtual void Open() = 0;
    virtual void Close() = 0;
    virtual void Write(std::string_view text) = 0;
    virtual void WriteLine(std::string_view text) = 0;
    // Every byte as two upper-case hex digits, no separator, no line end.
    virtual void WriteHex(const uint8_t* data, size_t length) = 0;
    // Prefix, the bytes in hex, the suffix (may be empty) and a line end.
    virtual void WriteHexLine(std::string_view prefix, const uint8_t* data, size_t length,
                              std::string_view suffix) = 0;
    virtual void WriteHexLine(const uint8_t* data, size_t length) = 0;
};

// The hex dump text: prefix, two upper-case digits per byte, suffix, and "\n"
// when asked for.
std::string FormatHexDump(std::string_view prefix, const uint8_t* data, size_t length,
                          std::string_view suffix, bool lineEnd);

class CDebugLog : public ILog {
  public:
    void Open() override;
    void Close() override;
    void Write(std::string_view text) override;
    void WriteLine(std::string_view text) override;
    void WriteHex(const uint8_t* data, size_t length) override;
    void WriteHexLine(std::string_view prefix, const uint8_t* data, size_t length,
                      std::string_view suffix) override;
    void WriteHexLine(const uint8_t* data, size_t length) override;

    bool IsOpen() const;

    // Where every text ends: here the debugger output.
    virtual void Output(std::string_view text);

  protected:
    void SetOpen(bool open);

  private:
    mutable std::mutex openLock_;
    bool opened_ = false;
};

// "Kelvo_YYYYMMDD-hhmmss.log" for a local time.
std::string LogFileNameFor(const std::tm& localTime);

class CTextFileLog : public CDebugLog {
  public:
    // The file the log wants; Open may take a variant of it (see FileName).
    explicit CTextFileLog(std::string path);
    ~CTextFileLog() override;
    CTextFileLog(const CTextFileLog&) = delete;
    CTextFileLog& operator=(const CTextFileLog&) = delete;

    // Creates a new file. It never replaces or follows an existing one: when the
    // name is taken (two processes started in the same second), "-<pid>" is put
    // before ".log", then "-<pid>-2", "-<pid>-3", ...
    void Open() override;
    void Close() override;
    // Each text is one write to the file, so nothing is lost in a buffer when
    // the process ends.
    void Output(std::string_view text) override;

    // The file in use once open, else the one asked for.
    std::string FileName() const;

  private:
    mutable std::mutex fileLock_;
    std::string path_;
    int fd_ = -1;
};

}  // namespace kelvo
