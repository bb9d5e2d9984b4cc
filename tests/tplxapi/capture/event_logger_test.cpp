/*
 * Checks the lines EventLogger produces, by two routes. Tests of Log, LogEntry and LogExit catch
 * the debugger output in a DebugCapture, where each line ends in a newline, while tests of
 * escaping and of the time column call Format directly and get the line back without one. The last
 * test writes to a real file instead, with debugger output off, and also tries names that must be
 * refused. Each test builds its own logger, so no setting carries over.
 */
#include "tplxapi/capture/log/event_logger.h"

#include <gtest/gtest.h>

#include <string>

#include "support/debug_capture.h"
#include "support/fifo_rescue.h"
#include "support/planted_entries.h"
#include "support/test_files.h"

namespace event_logger_test {

TEST(EventLogger, LineOf1999CharactersIsWrittenWholeAndLongerTextIsCut) {
    testsupport::DebugCapture capture;
    EventLogger logger;
    // 1999 is the longest text kept. The newline is added after the cut, so a full line comes out
    // as 2000 characters, and the 5000-character text below loses its last 3001.
    const std::string exact(1999, 'x');
    logger.Log("%s", exact.c_str());
    const std::string longer(5000, 'y');
    logger.Log("%s", longer.c_str());
    const auto texts = capture.Texts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], exact + "\n");
    EXPECT_EQ(texts[1], std::string(1999, 'y') + "\n");
}

TEST(EventLogger, EscapingNeverPassesTheLineBuffer) {
    EventLogger logger;
    logger.SetEscape(true);
    // Every control character grows four-fold when escaped; the text is cut first.
    const std::string controls(3000, '\x01');
    // Format takes a va_list, which only a variadic function can make, so this wrapper turns
    // ordinary arguments into one.
    auto format = [&](const char* fmt, ...) {
        va_list args;
        va_start(args, fmt);
        std::string line = logger.Format(false, 0, fmt, args);
        va_end(args);
        return line;
    };
    const std::string line = format("%s", controls.c_str());
    // 3000 characters are cut to 1999 and then escaped to four each, giving 7996. Escaping first
    // would leave far fewer of the original characters.
    EXPECT_EQ(line.size(), 1999u * 4);
    EXPECT_EQ(line.substr(0, 8), "<01><01>");
    EXPECT_EQ(format("a\tb"), "a<09>b");
}

TEST(EventLogger, EntryAndExitLines) {
    testsupport::DebugCapture capture;
    EventLogger logger;
    logger.LogEntry("USB_Port::reset");
    logger.LogExit("USB_Port::reset");
    const auto texts = capture.Texts();
    ASSERT_EQ(texts.size(), 2u);
    // Nine spaces and a dot fill the same ten-character column that holds the time when a divisor
    // is set.
    EXPECT_EQ(texts[0], "         . USB_Port::reset: [Entry]\n");
    // No time divisor: the time column is empty and the name follows at once.
    EXPECT_EQ(texts[1], "USB_Port::reset: [Exit]\n");
}

TEST(EventLogger, ExitWithoutEntryIsMarkedAndDoesNotCrash) {
    testsupport::DebugCapture capture;
    EventLogger logger;
    logger.LogExit("orphan");
    logger.LogExit("orphan");
    const auto texts = capture.Texts();
    // The second orphan exit must also give a line, so the first one leaves the logger usable.
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], "orphan: [Exit] (no entry)\n");
}

TEST(EventLogger, TimeColumnWhenADivisorIsSet) {
    EventLogger logger;
    logger.SetTimeDivisor(1.0);
    auto format = [&](double seconds, const char* fmt, ...) {
        va_list args;
        va_start(args, fmt);
        std::string line = logger.Format(true, seconds, fmt, args);
        va_end(args);
        return line;
    };
    // The time is cut to whole units, not rounded: 12.7 gives 12, right-aligned in ten characters
    // and followed by one space.
    EXPECT_EQ(format(12.7, "x"), "        12 x");
    EXPECT_EQ(format(0.5, "%d", 3), "         0 3");
}

TEST(EventLogger, NothingIsWrittenWithEveryOutputOff) {
    testsupport::DebugCapture capture;
    EventLogger logger;
    logger.SetDebugger(false);
    logger.Log("hidden");
    logger.LogEntry("a");
    logger.LogExit("a");
    EXPECT_TRUE(capture.Texts().empty());
}

}  // namespace event_logger_test

namespace event_logger_test {

// A log file is appended to when it is a regular file; a link at its name (its
// target stays as it was) or a FIFO (never waited on) is refused.
TEST(EventLogger, ALogFileIsAppendedOnlyWhenItIsARegularFile) {
    testsupport::TempFolder folder{"event-logger"};
    const std::string path = folder / "capture.log";
    testsupport::WriteWholeFile(path, "earlier\n");
    {
        // The inner scope destroys the logger before the file is read back, so the check does not
        // depend on when the logger flushes.
        EventLogger logger;
        logger.SetDebugger(false);
        ASSERT_TRUE(logger.SetLogFile(path, true));
        logger.Log("line %d", 1);
    }
    EXPECT_EQ(testsupport::ReadWholeFile(path), "earlier\nline 1\n");

    const testsupport::PlantedEntries planted(folder.path(), "capture.log");
    ASSERT_TRUE(planted.made);
    for (const std::string& refused : {planted.link, planted.fifo}) {
        // Set up anew for each name and before SetLogFile, so that Finish can tell whether that
        // one call waited on the FIFO.
        testsupport::FifoRescue rescue(planted.fifo);
        EventLogger logger;
        EXPECT_FALSE(logger.SetLogFile(refused, true)) << refused;
        EXPECT_FALSE(rescue.Finish()) << "the log waited on a FIFO";
    }
    EXPECT_TRUE(planted.VictimUntouched());
}

}  // namespace event_logger_test
