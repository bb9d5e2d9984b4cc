// The library's configuration file is read while a host program loads the
// library: whatever lies beside the host under that name, loading ends at
// once. Only a small regular file is read; anything else reads as no file,
// and the debugger output names it and says why.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/program_run.h"
#include "support/test_files.h"

namespace config_file_test {

// Copies the loading host into its folder and runs it there, with a settings
// file of its own and the debugger output in debug.txt beside it.
testsupport::ProgramRun LoadFromHost(const testsupport::TempFolder& host, std::vector<std::string> environment) {
    const std::string program = host / "kelvo_load_host";
    std::filesystem::copy_file(std::string(ORVANE_BIN_DIR) + "/kelvo_load_host", program);
    testsupport::WriteWholeFile(host / "registry.ini", "");
    environment.push_back("ORVANE_DEBUG_OUTPUT=" + host / "debug.txt");
    environment.push_back("ORVANE_REGISTRY=" + host / "registry.ini");
    return testsupport::RunProgramAt(program, {std::string(ORVANE_BIN_DIR) + "/libOrvane.Kelvo.so"}, environment,
                                     std::chrono::seconds(60));
}

struct Case {
    const char* what;
    std::function<void(const std::string& path)> make;
    std::string reason;  // empty: the file is read
};

TEST(KelvoConfigFile, OnlyASmallRegularFileIsReadWhenTheLibraryLoads) {
    const Case cases[] = {
        {"a FIFO", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); },
         "is not a regular file"},
        {"a link to an endless device",
         [](const std::string& path) { std::filesystem::create_symlink("/dev/zero", path); },
         "is not a regular file"},
        {"a folder", [](const std::string& path) { std::filesystem::create_directory(path); }, "is a folder"},
        {"a file past the cap",
         [](const std::string& path) {
             testsupport::WriteWholeFile(
                 path, "$Orvane.Kelvo.dll.config$\nLogEnable=1\n" + std::string(70000, '#'));
         },
         "is larger than 65536 bytes"},
        {"a configuration file",
         [](const std::string& path) {
             testsupport::WriteWholeFile(path, "$Orvane.Kelvo.dll.config$\nLogEnable=1\n");
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempFolder host("kelvo-config-file");
        const std::string config = host / "Orvane.Kelvo.dll.config";
        c.make(config);
        const auto run = LoadFromHost(host, {});
        EXPECT_EQ(run.exitStatus, 0) << "the library did not load at once: " << run.out << run.err;
        EXPECT_EQ(run.out, "version 1.0.118.0\n");
        const std::string debug = testsupport::ReadWholeFile(host / "debug.txt");
        const std::string refusal = "[Kelvo] Config file \"" + config + "\" is not read: ";
        if (c.reason.empty()) {
            EXPECT_EQ(debug.find(refusal), std::string::npos) << debug;
            // Read: its LogEnable=1 logs to the debugger output.
            EXPECT_NE(debug.find(" Kelvo DLL version: 1.0.118.0\n"), std::string::npos) << debug;
        } else {
            EXPECT_NE(debug.find(refusal + c.reason + "\n"), std::string::npos) << debug;
            EXPECT_EQ(debug.find("Kelvo DLL version"), std::string::npos) << "read as no file: no log";
        }
    }
}

// The log file holds device traffic: a log folder that others may write to,
// or a link put in its place, is refused with the reason, and no log file is
// written at all (nor anywhere the link leads).
TEST(KelvoConfigFile, AnUnsafeLogFolderIsRefusedAndSaysWhy) {
    struct FolderCase {
        const char* what;
        std::function<void(const std::string& state, const std::string& elsewhere)> make;
        std::string reason;
    } cases[] = {
        {"writable by others",
         [](const std::string& state, const std::string&) {
             std::filesystem::create_directories(state + "/orvane");
             ASSERT_EQ(chmod((state + "/orvane").c_str(), 0777), 0);
         },
         "log folder is writable by group or others: "},
        {"a symbolic link",
         [](const std::string& state, const std::string& elsewhere) {
             std::filesystem::create_directories(state);
             std::filesystem::create_directories(elsewhere);
             std::filesystem::create_directory_symlink(elsewhere, state + "/orvane");
         },
         "log folder is a symbolic link: "},
    };
    for (const FolderCase& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempFolder host("kelvo-log-folder");
        testsupport::WriteWholeFile(host / "Orvane.Kelvo.dll.config", "$Orvane.Kelvo.dll.config$\nLogEnable=2\n");
        const std::string state = host / "state", elsewhere = host / "elsewhere";
        c.make(state, elsewhere);
        const auto run = LoadFromHost(host, {"XDG_STATE_HOME=" + state});
        EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
        const std::string debug = testsupport::ReadWholeFile(host / "debug.txt");
        EXPECT_NE(debug.find("[Kelvo] Log: " + c.reason + state + "/orvane\n"), std::string::npos) << debug;
        for (const std::string& folder : {state + "/orvane", elsewhere}) {
            if (!std::filesystem::is_directory(folder)) continue;
            for (const auto& entry : std::filesystem::directory_iterator(folder))
                EXPECT_NE(entry.path().filename().string().rfind("Kelvo_", 0), 0u) << entry.path();
        }
    }
}

}  // namespace config_file_test
