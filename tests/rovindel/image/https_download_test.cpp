#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "image_file_fixture.h"
#include "platform/settings/registry.h"

extern char** environ;

namespace https_download_test {

using imagetest::FlatImage;

constexpr const char* kKey = "Software\\Orvane\\Rovindel";

// Runs a program with an argument vector; its exit status, or -1.
int RunProgram(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    // argv needs writable characters, hence the copy. The vector must not change once its pointers
    // are taken.
    std::vector<std::string> store = args;
    for (auto& a : store) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// The test tree's HTTPS server (python3), fed through a pipe it watches: it
// ends when the pipe closes.
class HttpsServer {
  public:
    bool Start(const std::string& cert, const std::string& key, const std::string& body) {
        int in[2], out[2];
        // Close-on-exec keeps the parent's pipe ends out of the child; only the ends duplicated
        // onto 0 and 1 survive. If the child inherited the write end of its own input, it would
        // never see that pipe close.
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::vector<std::string> store = {"python3", ORVANE_SOURCE_DIR "/tests/rovindel/image/https_server.py", cert,
                                          key, body};
        std::vector<char*> argv;
        for (auto& a : store) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int started = posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // The parent drops the child's ends, so that read() reports end of file if the server dies
        // before printing a port.
        close(in[0]);
        close(out[1]);
        input_ = in[1];
        output_ = out[0];
        if (started != 0) {
            pid_ = 0;
            return false;
        }
        // The first line is the port.
        std::string line;
        while (line.find('\n') == std::string::npos) {
            // Waits up to ten seconds for each byte, so a silent server fails the start and does
            // not hang the test.
            pollfd readable{output_, POLLIN, 0};
            if (poll(&readable, 1, 10000) <= 0) return false;
            char c = 0;
            if (read(output_, &c, 1) != 1) return false;
            line += c;
        }
        port_ = std::atoi(line.c_str());
        return port_ > 0;
    }

    ~HttpsServer() {
        if (input_ >= 0) close(input_);
        if (output_ >= 0) close(output_);
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }

    int port() const { return port_; }

  private:
    pid_t pid_ = 0;
    int input_ = -1;
    int output_ = -1;
    int port_ = 0;
};

class HttpsDownloadTest : public imagetest::ImageFileTest {
  protected:
    void SetUp() override {
        ImageFileTest::SetUp();
        // Has to precede the registry writes below, which would otherwise go to another settings
        // file. TearDown removes the variable again, also after a skip.
        setenv("ORVANE_REGISTRY", (folder_ / "registry.ini").c_str(), 1);
        setenv("no_proxy", "*", 1);
        setenv("NO_PROXY", "*", 1);
        platform::RegistryWriteDword(kKey, "ImageConnectTimeoutMs", 5000);
        platform::RegistryWriteDword(kKey, "ImageDownloadTimeoutMs", 10000);
        // A certificate of our own for 127.0.0.1, trusted only where the settings say so.
        if (RunProgram({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1",
                 "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", cert_ + ".key", "-out", cert_}) != 0) {
            GTEST_SKIP() << "openssl cannot make a test certificate here";
        }
        WriteFile("image.img", image_.Write());
        if (!server_.Start(cert_, cert_ + ".key", folder_ / "image.img")) GTEST_SKIP() << "python3 HTTPS server did not start";
        platform::RegistryWriteText(kKey, "ImageServer", "https://127.0.0.1:" + std::to_string(server_.port()));
    }
    void TearDown() override { unsetenv("ORVANE_REGISTRY"); }

    uint32_t Download() {
        file_.SetSourceType(1);
        file_.SetFileName("77");
        return file_.LoadImage();
    }

    std::string cert_ = folder_ / "server.pem";
    FlatImage image_;
    HttpsServer server_;
};

TEST_F(HttpsDownloadTest, TrustedCertificateDownloads) {
    platform::RegistryWriteText(kKey, "ImageCaFile", cert_);
    ASSERT_EQ(Download(), 0u) << LastText();
    EXPECT_EQ(file_.GetArea(0).size, image_.firmware.size());
}

// ImageCaFile stays unset here, so the certificate is rejected during the handshake. That counts
// as a failed connection, code 75, and no image is loaded.
TEST_F(HttpsDownloadTest, UntrustedCertificateCannotConnect) {
    EXPECT_EQ(Download(), 75u);
    EXPECT_EQ(LastText(), "Internet connection is not available (can't connect)");
    EXPECT_EQ(file_.imageVersion, 255);
}

}  // namespace
