/*
 * Keeps failures as a list of code and text, and turns the severe ones into thrown ERovindelError
 * codes. The text is built before its record is appended; later calls can reword or fetch only the
 * latest record. Reading does not empty the list: it sets a flag, and the next append clears the
 * old records first.
 */
#include "rovindel/errors/error_context.h"

#include <string>

#include "platform/debug/output.h"
#include "rovindel/engine/format.h"
#include "rovindel/errors/error_table.h"

namespace rovindel {

namespace {

// Appends a record (starting afresh after a read) and tells the debugger
// output; null when nothing is recorded.
ErrorRecord* AppendRecord(ErrorContext* context, uint32_t code, std::string text) {
    if (context == nullptr || code == 0 || !context->recording) return nullptr;
    if (context->read) ClearErrorRecords(context);
    context->records.push_back(ErrorRecord{code, std::move(text)});
    // A clear does not reset this count, so comparing it before and after a call shows whether
    // anything was recorded; the list's size could stay equal when old records are dropped.
    ++context->recorded;
    platform::OutputDebugString("Reflash Error code: " + std::to_string(code) + "\n");
    return &context->records.back();
}

}  // namespace

void RecordErrorV(ErrorContext* context, uint32_t code, int severity, const char* format, va_list arguments) {
    if (context == nullptr || code == 0 || !context->recording) return;
    // Without a format the table text goes in unformatted: its placeholders stay
    // as they are, so every printer of engine texts must treat them as data.
    ErrorRecord* record =
        AppendRecord(context, code, format != nullptr ? FormatTextV(format, arguments) : LookupErrorText(code));
    // The throw depends on a record having been made: with recording off, severity 2 or 3 returns
    // to the caller just as severity 1 does.
    if (record != nullptr && (severity == 2 || severity == 3)) throw static_cast<ERovindelError>(code);
}

void RecordError(ErrorContext* context, uint32_t code, int severity, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    // Severity 2 or 3 can leave by exception, and va_end must still run in the function that
    // called va_start.
    try {
        RecordErrorV(context, code, severity, format, arguments);
    } catch (...) {
        va_end(arguments);
        throw;
    }
    va_end(arguments);
}

void WriteErrorText(ErrorContext* context, uint32_t code, const char* format, ...) {
    if (context == nullptr || code == 0 || context->records.empty()) return;
    ErrorRecord& last = context->records.back();
    if (last.code != code) {
        last.text += "Un-matched error code and message, please report to Reflash maintainer\n";
        return;
    }
    if (format == nullptr) return;
    va_list arguments;
    va_start(arguments, format);
    last.text = FormatTextV(format, arguments);
    va_end(arguments);
}

void RecordTplxError(ErrorContext* context, uint32_t result, const char* format, ...) {
    if (result == 0) return;
    if (ErrorRecord* record = AppendRecord(context, ROVINDEL_ERR_TPLX, LookupErrorText(ROVINDEL_ERR_TPLX))) {
        record->text += "[" + std::to_string(result) + "] ";
        record->text += TplxErrorText(result);
        if (format != nullptr) {
            va_list arguments;
            va_start(arguments, format);
            record->text += FormatTextV(format, arguments);
            va_end(arguments);
        }
    }
    // Unlike RecordErrorV, this throws even when no record was made, so a non-zero result never
    // returns to the caller.
    throw ROVINDEL_ERR_TPLX;
}

void ClearErrorRecords(ErrorContext* context) {
    if (context == nullptr) return;
    context->records.clear();
    context->message.clear();
    context->read = false;
}

const char* GetLastErrorText(ErrorContext* context, int code) {
    if (!context->records.empty()) {
        const ErrorRecord& last = context->records.back();
        context->message.clear();
        if (last.code != static_cast<uint32_t>(code)) context->message = "Unmatched error code\n";
        context->message += last.text;
    }
    context->read = true;
    // The pointer goes into the context's own string and holds only until a later read or clear
    // changes it.
    return context->message.c_str();
}

}  // namespace rovindel
