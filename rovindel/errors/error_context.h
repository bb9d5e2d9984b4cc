#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

#include "rovindel/rovindel.h"

// The engine's error recorder: every failure is recorded here with its code and
// text, and fatal ones are thrown as the bare ERovindelError code for the slot's
// error wall to catch. One per engine object; the image object records into the
// same one.
namespace rovindel {

struct ErrorRecord {
    uint32_t code = 0;
    std::string text;
};

struct ErrorContext {
    std::vector<ErrorRecord> records;  // in recording order
    std::string message;               // what GetErrorMessage last handed out
    bool read = false;                 // set by GetErrorMessage: the next error starts afresh
    bool recording = true;             // off: nothing is recorded
    uint64_t recorded = 0;             // records ever made: whether a call recorded anything
};

// Severity 1 only records; 2 and 3 record and then throw the code. Without a
// format the code's table text is recorded as it stands.
void RecordError(ErrorContext* context, uint32_t code, int severity, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
void RecordErrorV(ErrorContext* context, uint32_t code, int severity, const char* format, va_list arguments)
    __attribute__((format(printf, 4, 0)));

// Replaces the text of the most recent record with the formatted text when the
// code is that record's; otherwise appends a line saying the two do not match.
void WriteErrorText(ErrorContext* context, uint32_t code, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// A failed device-library call: records 66 with the library's result and its
// text, then the formatted details, and throws 66. Nothing for result 0.
void RecordTplxError(ErrorContext* context, uint32_t result, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Drops every record and the message text, and clears the read flag.
void ClearErrorRecords(ErrorContext* context);

// The worker of GetErrorMessage: the most recent record's text (after
// "Unmatched error code\n" when its code is not `code`), kept in the context's
// message text; marks the records read. Empty before the first error.
const char* GetLastErrorText(ErrorContext* context, int code);

}  // namespace rovindel
