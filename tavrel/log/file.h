#pragma once

#include <ctime>
#include <iosfwd>
#include <string>

#include "tavrel/log/buffer.h"

// The templates' "$year", "$month", "$day", "$hour", "$min" and "$sec" filled
// from the time; a '%' in the template stays (and a '?' becomes one).
std::string ExpandFileNameTemplate(const std::string& text, const std::tm& time);
// With the current local time.
std::string ExpandFileNameTemplate(const std::string& text);

// The folder followed by the separator; an empty folder is the working folder.
std::string JoinLogPath(const std::string& folder);

// The device a log is of: its serial number and the module behind it (the
// device library's identity of it: HID serial string or location).
struct LogSubject {
    std::string serialNumber;
    std::string module;
};

// Writes the header line, a line naming the device, and the buffer's unread
// text to the file the templates name ("$result" in the name becomes the
// result text, "$serial" the serial number), creating its folder. A name
// another log of this run already has gets the serial number (then a count)
// before its extension; an empty name becomes "<result>.txt". The file appears
// whole or not at all (written to a fresh file beside it first, then renamed
// over the name): on a failure the text stays in the buffer for the next file
// and "\n error creating log file" (or "\n error writing log file") goes to
// `console`, followed by the log's file and why. What stands under the name
// and is no regular file (a link, a FIFO, a folder) is never written through
// or waited on, but refused. False on a failure.
bool WriteLog(LogBuffer& buffer, const std::string& folderTemplate, const std::string& filenameTemplate,
              const std::string& result, const LogSubject& subject, const std::tm& time, std::ostream& console);
bool WriteLog(LogBuffer& buffer, const std::string& folderTemplate, const std::string& filenameTemplate,
              const std::string& result, const LogSubject& subject);
// For tests: the names written so far no longer count as taken.
void ForgetLogNamesOfTheRun();
