/*
 * Checks the settings store behind the platform::Registry functions against real files in a
 * temporary folder. The fixture points ORVANE_REGISTRY at a path there, and a test then either
 * writes raw text and looks values up through the functions, or writes through the functions and
 * compares the resulting bytes. Reading is covered by a table of lookups in one mixed file,
 * followed by tests of unusual file kinds, outside changes, refused input, file modes, links and
 * threads. The environment variable is state of the whole process, so two of these tests must not
 * run at the same time in one process.
 */
#include "platform/settings/registry.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/debug_capture.h"
#include "support/test_files.h"

namespace settings_registry_test {

// It ends in a backslash while most section headers in the test files do not, so lookups with it
// also rely on the trailing backslash being ignored.
constexpr const char* kKey = "Software\\Orvane\\Tplx\\";

using testsupport::ReadWholeFile;
using testsupport::WriteWholeFile;

// Names come back in the order readdir gives them, unsorted, so comparing the result with a list
// is dependable only for a single entry. A folder that cannot be opened gives an empty list, the
// same as an empty folder.
std::vector<std::string> FolderEntries(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            // readdir also reports the folder itself and its parent; left in, they would break the
            // comparison with a one-name list.
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(dir);
    }
    return names;
}

// Gives a test its own empty folder and a registry path inside it. The file itself is not created
// here, so a test that writes nothing starts with a missing file.
class RegistryTest : public ::testing::Test {
  protected:
    // The last argument replaces a value already set, which keeps the tests away from whatever
    // settings file the surrounding environment names.
    void SetUp() override { setenv("ORVANE_REGISTRY", path_.c_str(), 1); }
    // Also clears a path that the test itself set later, so it does not carry over into the next
    // test.
    void TearDown() override { unsetenv("ORVANE_REGISTRY"); }
    // Replaces the file the way an editor that saves a new file does.
    void ReplaceFile(const std::string& text) {
        // The new file lies in the same folder, so the rename stays within one file system and
        // swaps the file in a single step. Both files exist until then, so the replacement has a
        // different inode.
        std::string temporary = path_ + ".new";
        WriteWholeFile(temporary, text);
        // A failed ASSERT returns from this helper, not from the test that called it; the test
        // goes on with the failure recorded.
        ASSERT_EQ(rename(temporary.c_str(), path_.c_str()), 0);
    }

    // Must stay the first member: folder_ and path_ are initialised from it, and members are built
    // in the order of their declaration.
    testsupport::TempFolder temp_{"orvane-registry"};
    const std::string folder_ = temp_.path();
    const std::string path_ = temp_ / "registry.ini";
};

TEST_F(RegistryTest, PathFollowsTheEnvironment) {
    EXPECT_EQ(platform::RegistryPath(), path_);
    // From here on the fallbacks are tested: without the variable the path is built from
    // XDG_CONFIG_HOME, and without that one it ends in .config.
    unsetenv("ORVANE_REGISTRY");
    setenv("XDG_CONFIG_HOME", "/some/config", 1);
    EXPECT_EQ(platform::RegistryPath(), "/some/config/orvane/registry.ini");
    unsetenv("XDG_CONFIG_HOME");
    std::string path = platform::RegistryPath();
    // The home folder differs between machines, so just the tail of the path is compared.
    EXPECT_EQ(path.substr(path.size() - std::string("/.config/orvane/registry.ini").size()),
              "/.config/orvane/registry.ini");
}

TEST_F(RegistryTest, MissingFileHasNoKeysAndNoValues) {
    EXPECT_FALSE(platform::RegistryKeyExists(kKey));
    EXPECT_FALSE(platform::RegistryReadDword(kKey, "dwTracePackets").has_value());
    EXPECT_FALSE(platform::RegistryReadText(kKey, "Name").has_value());
}

// Every kind of line a hand-edited file may hold; the bad ones are skipped.
constexpr const char* kMixedFile =
    "; a comment\n"
    "# another comment\n"
    "Orphan=dword:0x00000001\n"
    "[Software\\Orvane\\Tplx\\]\r\n"
    "dwTracePackets=dword:0x0000000A\r\n"
    "  bBase64Enable = dword:00000000  \n"
    "Lower=dword:0xabcdef01\n"
    "Name=hello world\n"
    "Quoted=\"  spaced  \"\n"
    "Looks=\"dword:0x5\"\n"
    "this line is garbage\n"
    "Bad=dword:xyz\n"
    "TooLong=dword:0x123456789\n"
    "Negative=dword:-1\n"
    "=nameless\n"
    "Dup=dword:1\n"
    "Dup=dword:2\n"
    "Empty=\n"
    "[broken header\n"
    "After=still in the key\n"
    "[]\n"
    "Rootless=dword:7\n"
    "[SOFTWARE\\Other]\n"
    "Name=other\n";

// One lookup in kMixedFile with the result expected from both typed reads. A value has one type,
// so at most one of dword and text is set; nullopt in both means that the line was skipped or
// belongs to another key.
struct ReadCase {
    const char* key;
    const char* name;
    std::optional<uint32_t> dword;
    std::optional<std::string> text;
};

class RegistryReadTest : public RegistryTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(RegistryReadTest, ReadsOrSkips) {
    WriteWholeFile(path_, kMixedFile);
    const ReadCase& c = GetParam();
    // Both reads run for each case, so a number must also be absent as text, and a text must also
    // be absent as a number.
    EXPECT_EQ(platform::RegistryReadDword(c.key, c.name), c.dword) << c.name;
    EXPECT_EQ(platform::RegistryReadText(c.key, c.name), c.text) << c.name;
}

// Some expectations worth tracing: TooLong has nine hex digits and does not fit 32 bits, so it is
// skipped. Dup yields 2 because the later line wins. Looks is quoted and therefore stays text
// although its content resembles a number. The broken header does not end the section, so After
// still belongs to kKey, while "[]" does end it, so Rootless is found neither under kKey nor under
// the empty key.
INSTANTIATE_TEST_SUITE_P(
    Lines, RegistryReadTest,
    ::testing::Values(
        ReadCase{kKey, "dwTracePackets", 0xA, std::nullopt},
        ReadCase{"software\\orvane\\tplx", "DWTRACEPACKETS", 0xA, std::nullopt},
        ReadCase{"SOFTWARE\\ORVANE\\TPLX\\\\", "dwTracePackets", 0xA, std::nullopt},
        ReadCase{kKey, "bBase64Enable", 0u, std::nullopt}, ReadCase{kKey, "Lower", 0xABCDEF01u, std::nullopt},
        ReadCase{kKey, "Name", std::nullopt, "hello world"},
        ReadCase{kKey, "Quoted", std::nullopt, "  spaced  "},
        ReadCase{kKey, "Looks", std::nullopt, "dword:0x5"}, ReadCase{kKey, "Bad", std::nullopt, std::nullopt},
        ReadCase{kKey, "TooLong", std::nullopt, std::nullopt},
        ReadCase{kKey, "Negative", std::nullopt, std::nullopt}, ReadCase{kKey, "Dup", 2u, std::nullopt},
        ReadCase{kKey, "Empty", std::nullopt, ""}, ReadCase{kKey, "After", std::nullopt, "still in the key"},
        ReadCase{kKey, "Orphan", std::nullopt, std::nullopt},
        ReadCase{kKey, "Rootless", std::nullopt, std::nullopt},
        ReadCase{"", "Rootless", std::nullopt, std::nullopt},
        ReadCase{"Software\\Other\\", "Name", std::nullopt, "other"},
        ReadCase{"Software\\Orvane", "Name", std::nullopt, std::nullopt}),
    [](const ::testing::TestParamInfo<ReadCase>& info) {
        // Test names must be unique, and names such as Name and dwTracePackets occur several times
        // in the table; the index in front tells them apart, as in 0_dwTracePackets.
        return std::to_string(info.index) + "_" + info.param.name;
    });

TEST_F(RegistryTest, KeyExistsIgnoresCaseAndTrailingBackslash) {
    WriteWholeFile(path_, "[Software\\Orvane\\Tplx]\n");
    EXPECT_TRUE(platform::RegistryKeyExists("Software\\Orvane\\Tplx\\"));
    EXPECT_TRUE(platform::RegistryKeyExists("software\\ORVANE\\tplx"));
    // Keys are matched as whole names: a section for a subkey does not make its parent exist, and
    // a section does not stand for keys below it.
    EXPECT_FALSE(platform::RegistryKeyExists("Software\\Orvane"));
    EXPECT_FALSE(platform::RegistryKeyExists("Software\\Orvane\\Tplx\\Sub"));
}

// A blank before the trailing backslash: the section line is read trimmed, so the
// key that wrote the value must find it in that form.
TEST_F(RegistryTest, KeyWithBlanksBeforeTheTrailingBackslashFindsWhatItWrote) {
    // All three spellings must reduce to the section of kKey. The second one alternates blanks and
    // backslashes, so stripping each kind once is not enough; it has to go on until neither is
    // left at the end.
    for (const char* key : {"Software\\Orvane\\Tplx \\", "Software\\Orvane\\Tplx\t\\ \\", "Software\\Orvane\\Tplx\v\\"}) {
        ASSERT_TRUE(platform::RegistryWriteText(key, "Name", "value")) << key;
        EXPECT_EQ(platform::RegistryReadText(key, "Name"), "value") << key;
        // Reading through the plain key shows that the value went into the shared section, not
        // into one with a blank in its name.
        EXPECT_EQ(platform::RegistryReadText(kKey, "Name"), "value") << key;
        EXPECT_TRUE(platform::RegistryKeyExists(key)) << key;
    }
    // Nothing but blanks and backslashes names no key.
    EXPECT_FALSE(platform::RegistryWriteText("\\ \\", "Name", "value"));
}

TEST_F(RegistryTest, BinaryGarbageIsSkippedWithoutFailing) {
    std::string garbage(std::string("[Software\\Orvane\\Tplx]\nGood=dword:0x2\n\0\0\xff\xfe=\n", 40));
    // Adds a very long run without an equals sign, a header that is not closed and lines with
    // empty names. They come after the good value, which must survive them.
    garbage += std::string(100000, 'x') + "\n[" + std::string(5000, '[') + "\n=\n==\n\n";
    WriteWholeFile(path_, garbage);
    EXPECT_EQ(platform::RegistryReadDword(kKey, "Good"), 2u);
    EXPECT_FALSE(platform::RegistryReadDword(kKey, "x").has_value());
}

TEST_F(RegistryTest, ADirectoryInPlaceOfTheFileReadsAsEmpty) {
    ASSERT_EQ(mkdir(path_.c_str(), 0700), 0);
    EXPECT_FALSE(platform::RegistryKeyExists(kKey));
    // A write creates a file that is missing, but a directory under that name must make it fail.
    EXPECT_FALSE(platform::RegistryWriteDword(kKey, "Value", 1));
}

// Whatever else stands under the name (a FIFO with no writer, a device that
// never ends, a file past the cap) reads as a missing file at once, is never
// replaced by a write, and the debug output says why, naming the file.
TEST_F(RegistryTest, WhatIsNoSmallRegularFileReadsAsMissingWithoutBlocking) {
    // make is a plain function pointer, so the lambdas cannot capture anything and receive the
    // path as an argument. An ASSERT failing inside one leaves that lambda, not the test.
    struct Case {
        const char* what;
        void (*make)(const std::string& path);
        std::string reason;
    } cases[] = {
        {"a FIFO", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); },
         "is not a regular file"},
        {"a link to an endless device",
         [](const std::string& path) { ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0); },
         "is not a regular file"},
        {"a file past the cap",
         [](const std::string& path) {
             WriteWholeFile(path, "[Software\\Orvane\\Tplx]\nValue=dword:0x1\n");
             // Extends the file to 4194305 bytes, one more than the cap of 4 * 1024 * 1024 =
             // 4194304. The valid section at its start would give the value 1 if the size were
             // ignored.
             ASSERT_EQ(truncate(path.c_str(), 4 * 1024 * 1024 + 1), 0);
         },
         "is larger than 4194304 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes what the previous case left, since mkfifo and symlink fail on an existing name.
        // In the first round there is nothing to remove, and the result is ignored.
        unlink(path_.c_str());
        c.make(path_);
        testsupport::DebugCapture capture;
        EXPECT_FALSE(platform::RegistryKeyExists(kKey));
        EXPECT_FALSE(platform::RegistryReadDword(kKey, "Value").has_value());
        // Two lookups were made, yet the expected text holds the message once: the same refusal
        // must not be reported again for each call.
        EXPECT_EQ(capture.Joined(), "Settings file \"" + path_ + "\" is not read: " + c.reason + "\n");
        EXPECT_FALSE(platform::RegistryWriteDword(kKey, "Value", 2));
        struct stat info {};
        // lstat looks at the link itself; stat would follow it to the device and could not tell
        // whether the link had been replaced.
        ASSERT_EQ(lstat(path_.c_str(), &info), 0);
        // A replacement would be a regular file of 46 bytes: 23 for the header line and 23 for the
        // value line. The FIFO and the link are not regular, and the oversized file is far above
        // 100 bytes, so the condition holds just for a replaced file.
        EXPECT_FALSE(S_ISREG(info.st_mode) && info.st_size < 100) << "replaced by a write";
    }
}

TEST_F(RegistryTest, SeesEveryKindOfChange) {
    WriteWholeFile(path_, "[Software\\Orvane\\Tplx]\nValue=dword:0x1\n");
    // A read comes before each change, so contents remembered from that read would show up below
    // as a stale value.
    EXPECT_EQ(platform::RegistryReadDword(kKey, "Value"), 1u);

    // Rewritten in place with a different size.
    WriteWholeFile(path_, "[Software\\Orvane\\Tplx]\nValue=dword:0x00000022\n");
    EXPECT_EQ(platform::RegistryReadDword(kKey, "Value"), 0x22u);

    // Replaced by a new file of the same size (a new inode).
    ReplaceFile("[Software\\Orvane\\Tplx]\nValue=dword:0x00000033\n");
    EXPECT_EQ(platform::RegistryReadDword(kKey, "Value"), 0x33u);

    // Removed.
    ASSERT_EQ(unlink(path_.c_str()), 0);
    EXPECT_FALSE(platform::RegistryReadDword(kKey, "Value").has_value());
    EXPECT_FALSE(platform::RegistryKeyExists(kKey));

    // Back again.
    WriteWholeFile(path_, "[Software\\Orvane\\Tplx]\nValue=text\n");
    EXPECT_EQ(platform::RegistryReadText(kKey, "Value"), "text");
}

TEST_F(RegistryTest, FollowsAChangeOfTheEnvironment) {
    WriteWholeFile(path_, "[Software\\Orvane\\Tplx]\nValue=dword:0x1\n");
    std::string other = folder_ + "/other.ini";
    WriteWholeFile(other, "[Software\\Orvane\\Tplx]\nValue=dword:0x2\n");
    EXPECT_EQ(platform::RegistryReadDword(kKey, "Value"), 1u);
    // The first file stays in place unchanged, so the next read gives 2 only if the path is
    // determined anew and not kept from the earlier call.
    setenv("ORVANE_REGISTRY", other.c_str(), 1);
    EXPECT_EQ(platform::RegistryReadDword(kKey, "Value"), 2u);
}

TEST_F(RegistryTest, WriteCreatesFileAndFoldersInTheDocumentedForm) {
    // Neither a nor b exists yet; the write has to create both folders before the file.
    std::string nested = folder_ + "/a/b/registry.ini";
    setenv("ORVANE_REGISTRY", nested.c_str(), 1);
    ASSERT_TRUE(platform::RegistryWriteDword(kKey, "dwTracePackets", 10));
    // The header is written without the key's trailing backslash, and the number with eight
    // uppercase hex digits: 10 becomes 0x0000000A.
    EXPECT_EQ(ReadWholeFile(nested), "[Software\\Orvane\\Tplx]\ndwTracePackets=dword:0x0000000A\n");
    EXPECT_EQ(platform::RegistryReadDword(kKey, "dwTracePackets"), 10u);
}

TEST_F(RegistryTest, WriteKeepsOtherLinesAndReplacesTheValueWhateverItsCase) {
    WriteWholeFile(path_,
                   "; keep me\n"
                   "[Software\\Orvane\\Tplx]\n"
                   "DWTRACEPACKETS=dword:0x1\n"
                   "Other=text\n"
                   "dwTracePackets=dword:0x2\n"
                   "\n"
                   "[Software\\Elsewhere]\n"
                   "dwTracePackets=dword:0x3\n");
    // The first matching line is replaced where it stands and takes the caller's spelling, and the
    // second match in the section is dropped, as it would otherwise win on the next read. The line
    // of the same name under Elsewhere is untouched and keeps its short form 0x3.
    ASSERT_TRUE(platform::RegistryWriteDword("software\\orvane\\tplx\\", "dwTracePackets", 0x300));
    // A new value goes after the last value of its section, ahead of the blank line that separates
    // it from the next header.
    ASSERT_TRUE(platform::RegistryWriteText(kKey, "Added", "new"));
    EXPECT_EQ(ReadWholeFile(path_),
              "; keep me\n"
              "[Software\\Orvane\\Tplx]\n"
              "dwTracePackets=dword:0x00000300\n"
              "Other=text\n"
              "Added=new\n"
              "\n"
              "[Software\\Elsewhere]\n"
              "dwTracePackets=dword:0x3\n");
    EXPECT_EQ(platform::RegistryReadDword(kKey, "dwTracePackets"), 0x300u);
    EXPECT_EQ(platform::RegistryReadDword("Software\\Elsewhere", "dwTracePackets"), 3u);
}

TEST_F(RegistryTest, TextAndDwordAreDifferentTypes) {
    ASSERT_TRUE(platform::RegistryWriteText(kKey, "Value", "10"));
    EXPECT_FALSE(platform::RegistryReadDword(kKey, "Value").has_value());
    EXPECT_EQ(platform::RegistryReadText(kKey, "Value"), "10");
    // Writing the other type replaces the value under that name; afterwards the text must be gone,
    // not left beside the number. Nor is the text "10" converted when it is read as a number.
    ASSERT_TRUE(platform::RegistryWriteDword(kKey, "Value", 10));
    EXPECT_FALSE(platform::RegistryReadText(kKey, "Value").has_value());
    EXPECT_EQ(platform::RegistryReadDword(kKey, "Value"), 10u);
}

TEST_F(RegistryTest, TextsRoundTripExactly) {
    const std::vector<std::string> texts = {
        "plain",  "",      "  leading and trailing  ", "dword:0x5", "DWORD:1", "\"quoted\"",
        "\"half", "a=b=c", "; not a comment",          "[x]"};
    // All texts are written before the first is read back, so each write also has to preserve the
    // values stored earlier. Texts with outer blanks, with quotes or with a dword prefix need a
    // written form that reads back as the same text.
    for (size_t i = 0; i < texts.size(); ++i) {
        std::string name = "Text" + std::to_string(i);
        ASSERT_TRUE(platform::RegistryWriteText(kKey, name, texts[i])) << texts[i];
    }
    for (size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(platform::RegistryReadText(kKey, "Text" + std::to_string(i)), texts[i]);
    }
}

TEST_F(RegistryTest, RefusesWhatTheFileCannotHold) {
    EXPECT_FALSE(platform::RegistryWriteText(kKey, "Value", "two\nlines"));
    // The explicit length of 4 keeps the NUL in the string; without it the text would end after
    // "nul" and be acceptable.
    EXPECT_FALSE(platform::RegistryWriteText(kKey, "Value", std::string("nul\0", 4)));
    // Written as they are, these names would not be read back as themselves: "a=b" would split at
    // its equals sign, "[a" would look like a header, ";a" and "#a" like comments, and " padded"
    // would lose its blank.
    for (const char* name : {"", "a=b", "[a", ";a", "#a", " padded", "line\nbreak"}) {
        EXPECT_FALSE(platform::RegistryWriteDword(kKey, name, 1)) << name;
    }
    for (const char* key : {"", "\\", "a]b", "a\nb"})
        EXPECT_FALSE(platform::RegistryWriteDword(key, "Value", 1)) << key;
    // None of the refused writes may have created the section, not even without a value in it.
    EXPECT_FALSE(platform::RegistryKeyExists(kKey));
}

TEST_F(RegistryTest, WriteLeavesNoTemporaryFileAndKeepsTheMode) {
    WriteWholeFile(path_, "[Software\\Orvane\\Tplx]\n");
    ASSERT_EQ(chmod(path_.c_str(), 0640), 0);
    ASSERT_TRUE(platform::RegistryWriteDword(kKey, "Value", 1));
    // Comparing the whole listing catches a leftover under any name, so the test need not know
    // what a temporary file is called.
    EXPECT_EQ(FolderEntries(folder_), std::vector<std::string>{"registry.ini"});
    struct stat info {};
    ASSERT_EQ(stat(path_.c_str(), &info), 0);
    // The mask drops the file type bits and leaves the permissions. A file made anew commonly gets
    // 0644 or 0600, so a mode that was not carried over would show.
    EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST_F(RegistryTest, WriteThroughALinkKeepsTheLink) {
    std::string target = folder_ + "/real.ini";
    WriteWholeFile(target, "");
    ASSERT_EQ(symlink(target.c_str(), path_.c_str()), 0);
    ASSERT_TRUE(platform::RegistryWriteDword(kKey, "Value", 7));
    struct stat info {};
    // lstat is needed here, as stat would report the target and could not show whether the link
    // survived.
    ASSERT_EQ(lstat(path_.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ(ReadWholeFile(target), "[Software\\Orvane\\Tplx]\nValue=dword:0x00000007\n");
}

TEST_F(RegistryTest, WriteFailsWhereNoFileCanBeMade) {
    // A regular file takes the place of a folder in the path, so neither the folder nor the file
    // in it can be created, whatever rights the user has.
    std::string blocker = folder_ + "/file";
    WriteWholeFile(blocker, "");
    setenv("ORVANE_REGISTRY", (blocker + "/registry.ini").c_str(), 1);
    EXPECT_FALSE(platform::RegistryWriteDword(kKey, "Value", 1));
    EXPECT_FALSE(platform::RegistryReadDword(kKey, "Value").has_value());
}

// Four writers store 25 distinct names each in one section. If a write saved contents it had read
// before another thread's write, that thread's value would vanish, and the check of all 100 values
// at the end would find the gap.
TEST_F(RegistryTest, ConcurrentReadersAndWritersLoseNothing) {
    constexpr int kWriters = 4;
    constexpr int kValues = 25;
    std::vector<std::thread> threads;
    for (int writer = 0; writer < kWriters; ++writer) {
        threads.emplace_back([writer] {
            for (int n = 0; n < kValues; ++n) {
                std::string name = "W" + std::to_string(writer) + "_" + std::to_string(n);
                EXPECT_TRUE(platform::RegistryWriteDword(kKey, name, static_cast<uint32_t>(n)));
            }
        });
    }
    for (int reader = 0; reader < 2; ++reader) {
        threads.emplace_back([] {
            for (int n = 0; n < 200; ++n) {
                auto value = platform::RegistryReadDword(kKey, "W0_0");
                // A reader may run before the first writer, so a missing value is allowed. Once
                // present it must be 0, because W0_0 is written with n = 0 alone.
                if (value) {
                    EXPECT_EQ(*value, 0u);
                }
            }
        });
    }
    // All threads must have ended before the check below, which expects the complete set.
    for (auto& thread : threads) thread.join();
    for (int writer = 0; writer < kWriters; ++writer) {
        for (int n = 0; n < kValues; ++n) {
            std::string name = "W" + std::to_string(writer) + "_" + std::to_string(n);
            EXPECT_EQ(platform::RegistryReadDword(kKey, name), static_cast<uint32_t>(n)) << name;
        }
    }
}

}  // namespace
