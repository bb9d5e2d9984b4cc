// The reflash step's progress and completion lines.
#include <gtest/gtest.h>

#include <sstream>

#include "tavrel/reflash/library.h"
#include "tavrel/reflash/progress.h"

namespace progress_test {

// Each step is written as a carriage return and "step/total", so a terminal redraws one line. A
// newline comes first when the total differs from the last one seen: going from 10 to 3 gives
// "10/10\n\r1/3".
TEST(ReflashProgressTest, ANewTotalStartsANewLineAndTheLineIsRewrittenInPlace) {
    std::ostringstream out;
    ReflashLibrary library(nullptr, out);
    library.progressPrinters[&library] = &PrintReflashProgress;
    // Whatever total an earlier run left behind.
    DispatchReflashProgress(&library, 0, 99999);
    // Drops what the 99999 call wrote, so the comparison starts with the change of total to 10.
    out.str("");
    for (unsigned i = 1; i <= 10; ++i) DispatchReflashProgress(&library, i, 10);
    for (unsigned i = 1; i <= 3; ++i) DispatchReflashProgress(&library, i, 3);
    EXPECT_EQ(out.str(), "\n\r1/10\r2/10\r3/10\r4/10\r5/10\r6/10\r7/10\r8/10\r9/10\r10/10\n\r1/3\r2/3\r3/3");
}

// The key is the library whose stream the printer writes to: dispatching through `library` alone
// also reaches the stream of `other`. The text is searched for, not compared whole, because a
// leading newline depends on the total seen before.
TEST(ReflashProgressTest, EveryPrinterGetsItsOwnKey) {
    std::ostringstream first, second;
    ReflashLibrary library(nullptr, first);
    ReflashLibrary other(nullptr, second);
    library.progressPrinters[&library] = &PrintReflashProgress;
    library.progressPrinters[&other] = &PrintReflashProgress;
    DispatchReflashProgress(&library, 2, 5);
    EXPECT_NE(first.str().find("\r2/5"), std::string::npos);
    EXPECT_NE(second.str().find("\r2/5"), std::string::npos);
    // Without printers nothing is written.
    std::ostringstream quiet;
    ReflashLibrary empty(nullptr, quiet);
    DispatchReflashProgress(&empty, 1, 1);
    EXPECT_EQ(quiet.str(), "");
}

// Both texts open with a newline, which moves them off a progress line that has none at its end.
TEST(ReflashProgressTest, CompletionLines) {
    std::ostringstream out;
    ReflashLibrary library(nullptr, out);
    PrintReflashCompletion(&library, true);
    PrintReflashCompletion(&library, false);
    EXPECT_EQ(out.str(),
              "\nReflash process is completed successfully\n\nReflash process is failed\n");
}

}  // namespace progress_test
