#pragma once

#include <sstream>
#include <string>

// The report text of the devices tested, collected until the next log file
// takes it. Main thread only.
class LogBuffer {
  public:
    // The process's buffer, created on first use.
    static LogBuffer& Instance();

    std::ostream& Stream() { return stream_; }
    LogBuffer& operator<<(const std::string& text) {
        stream_ << text;
        return *this;
    }
    // The text appended since the last Consume, left in place.
    std::string Unread() const { return stream_.str(); }
    // Drops the text a log file took, so the buffer does not grow with every device.
    void Consume() { stream_.str(std::string()); }

  private:
    std::ostringstream stream_;
};
