/*
 * Carries the engine's progress calls to the printers registered in a ReflashLibrary, which
 * arrives as an untyped context pointer and also supplies the stream they write to.
 */
#include "tavrel/reflash/progress.h"

#include <ostream>

#include "tavrel/reflash/library.h"

namespace {

// The total of the previous progress line, for the whole process.
unsigned lastReflashProgressTotal = 0;

}  // namespace

void DispatchReflashProgress(void* context, unsigned current, unsigned total) {
    if (context == nullptr) return;
    const auto& printers = static_cast<ReflashLibrary*>(context)->progressPrinters;
    for (const auto& [key, printer] : printers) {
        // The key doubles as the printer's context, so for PrintReflashProgress it must be the
        // ReflashLibrary itself.
        if (printer != nullptr) printer(key, current, total);
    }
}

void PrintReflashProgress(void* context, unsigned current, unsigned total) {
    if (context == nullptr) return;
    std::ostream& out = static_cast<ReflashLibrary*>(context)->out();
    // Totals 100, 100, 250 break the line before the first and third call, as the remembered total
    // starts at 0.
    if (total != lastReflashProgressTotal) out << '\n';
    lastReflashProgressTotal = total;
    out << '\r' << current << '/' << total << std::flush;
}

void PrintReflashCompletion(void* context, bool success) {
    if (context == nullptr) return;
    std::ostream& out = static_cast<ReflashLibrary*>(context)->out();
    out << "\nReflash process is " << (success ? "completed successfully" : "failed") << '\n' << std::flush;
}
