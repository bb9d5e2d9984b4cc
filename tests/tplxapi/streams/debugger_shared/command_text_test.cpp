// The debugger's line protocol pieces: greeting, the stop watch, line assembly,
// and the address settings.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <string>

#include "tplxapi/streams/debugger_shared/command_text.h"
#include "tplxapi/streams/debugger_shared/server_settings.h"

namespace debugger_command_text_test {

using namespace debugger_shared;

// The halted flag picks between the two forms, and the target prints in decimal up to the 16-bit
// limit. Both end with a line feed, which a client reading whole lines waits for.
TEST(DebuggerGreeting, RunningAndHaltedForms) {
    EXPECT_EQ(Greeting(1, false), "<debug target=\"1\" event=\"running\"/>\n");
    EXPECT_EQ(Greeting(65535, true), "<debug target=\"65535\" event=\"halted\" haltReason=\"debugStop\"/>\n");
}

// The target is compared as a number, not as text, so "01" matches 1. Spaces or a tab may separate
// it from the command word, and the closing line feed is optional.
TEST(DebuggerStopWatch, MatchesOnlyTheTargetsStop) {
    struct Case {
        const char* line;
        uint16_t target;
        bool stop;
    };
    // 65537 is 65536 + 1, so a parser that kept just the low 16 bits would read it as target 1 and
    // report a stop. The twenty-digit number does not fit even 64 bits and must not match target 0
    // either.
    const Case cases[] = {
        {"target=1 stop\n", 1, true},
        {"target=1   stop", 1, true},
        {"target=1\tstop\n", 1, true},
        {"target=2 stop\n", 1, false},
        {"target=01 stop\n", 1, true},
        {"target=1 continue\n", 1, false},
        {"target=1 step\n", 1, false},
        {"stop\n", 0, true},  // no target part: target 0
        {"stop\n", 1, false},
        {"target= stop\n", 0, true},
        {"target=65537 stop\n", 1, false},  // wraps a 16-bit index: no match
        {"target=99999999999999999999 stop\n", 0, false},
        {"target=1", 1, false},
        {"", 0, false},
        {"target=65535 stop", 65535, true},
    };
    for (const Case& c : cases) EXPECT_EQ(IsStopCommand(c.line, c.target), c.stop) << c.line << " / " << c.target;
}

TEST(DebuggerCommandLines, SplitPiecesJoinAndJoinedLinesSplit) {
    CommandLineBuffer buffer;
    ASSERT_TRUE(buffer.Append("targ"));
    EXPECT_FALSE(buffer.TakeLine().has_value());
    // This piece ends one line and begins the next. TakeLine hands out "target=1 stop\n" and
    // leaves the 13 characters "target=1 cont", which are no line until the next piece brings the
    // feed.
    ASSERT_TRUE(buffer.Append("et=1 stop\ntarget=1 cont"));
    EXPECT_EQ(buffer.TakeLine().value_or("-"), "target=1 stop\n");
    EXPECT_FALSE(buffer.TakeLine().has_value());
    ASSERT_TRUE(buffer.Append("inue\n\n"));
    EXPECT_EQ(buffer.TakeLine().value_or("-"), "target=1 continue\n");
    // An empty line still counts as a line: the second feed comes back by itself instead of being
    // skipped.
    EXPECT_EQ(buffer.TakeLine().value_or("-"), "\n");
    EXPECT_EQ(buffer.Held(), 0u);
}

TEST(DebuggerCommandLines, ALineThatFillsTheBufferCanNeverEnd) {
    CommandLineBuffer buffer;
    EXPECT_EQ(buffer.Space(), CommandLineBuffer::kCapacity - 1);
    ASSERT_TRUE(buffer.Append(std::string(CommandLineBuffer::kCapacity - 2, 'a')));
    EXPECT_EQ(buffer.Space(), 1u);
    // The last byte that fits may still end the line.
    ASSERT_TRUE(buffer.Append("\n"));
    EXPECT_EQ(buffer.TakeLine()->size(), CommandLineBuffer::kCapacity - 1);
    // Now the text takes up all the usable space without a feed. TakeLine has nothing to give, so
    // no space is freed and the closing feed is refused.
    ASSERT_TRUE(buffer.Append(std::string(CommandLineBuffer::kCapacity - 1, 'b')));
    EXPECT_EQ(buffer.Space(), 0u);
    EXPECT_FALSE(buffer.TakeLine().has_value());
    EXPECT_FALSE(buffer.Append("\n"));
    buffer.Commit(100);  // clamped: nothing past the end
    EXPECT_EQ(buffer.Held(), CommandLineBuffer::kCapacity - 1);
}

TEST(DebugServerSettings, LoopbackByDefaultAndCheckedOtherwise) {
    ServerSettings settings;
    std::string error;
    ASSERT_EQ(ParseServerSettings(nullptr, nullptr, &settings, &error), ESuccess);
    EXPECT_EQ(settings.address.s_addr, htonl(INADDR_LOOPBACK));
    EXPECT_TRUE(settings.allowedPeers.empty());
    in_addr anyone{};
    inet_pton(AF_INET, "10.1.2.3", &anyone);
    // An empty peer list means no filter, so an arbitrary address passes.
    EXPECT_TRUE(PeerAllowed(settings, anyone));

    ASSERT_EQ(ParseServerSettings("0.0.0.0", "127.0.0.1, 10.1.2.3", &settings, &error), ESuccess);
    EXPECT_EQ(settings.address.s_addr, htonl(INADDR_ANY));
    EXPECT_EQ(settings.allowedPeers.size(), 2u);
    EXPECT_TRUE(PeerAllowed(settings, anyone));
    in_addr other{};
    inet_pton(AF_INET, "10.1.2.4", &other);
    EXPECT_FALSE(PeerAllowed(settings, other));

    struct Bad {
        const char* address;
        const char* peers;
        const char* names;
    };
    // A null argument means the setting is absent, which is accepted; an empty or blank list is a
    // setting without an address in it and is refused.
    const Bad bad[] = {
        {"localhost", nullptr, "DebugServerAddress"},
        {"127.0.0.1 ", nullptr, "DebugServerAddress"},
        {"::1", nullptr, "DebugServerAddress"},
        {nullptr, "127.0.0.1,x", "DebugServerAllowedPeers"},
        {nullptr, "", "DebugServerAllowedPeers"},
        {nullptr, " , ", "DebugServerAllowedPeers"},
        {nullptr, "256.1.1.1", "DebugServerAllowedPeers"},
    };
    for (const Bad& b : bad) {
        // The copy starts with two peers, so a parser that stored part of a bad list before
        // failing would show up in the size check.
        ServerSettings kept = settings;
        EXPECT_EQ(ParseServerSettings(b.address, b.peers, &kept, &error), EErrorInvalidParameter)
            << (b.address ? b.address : "") << " / " << (b.peers ? b.peers : "");
        EXPECT_NE(error.find(b.names), std::string::npos) << error;
        EXPECT_EQ(kept.allowedPeers.size(), 2u);  // a refused setting changes nothing
    }
}

}  // namespace debugger_command_text_test
