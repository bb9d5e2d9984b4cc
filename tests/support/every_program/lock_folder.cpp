// Every test program keeps the module locks of what it runs (programs it
// starts, libraries it loads) in a lock folder of its own, named by
// ORVANE_LOCK_DIR, so a test run writes nothing into the system's lock folder
// and test programs running side by side never meet on a module. The folder
// is sticky and open to every user, as the system's is, so runs the tests
// start as other users lock there too; it goes when the program ends. It is
// named by its real path (no link in it), as the setting must be. A program
// started by another test program inherits its parent's folder. A program
// that cannot make its folder ends at once: its locks would otherwise land in
// the system's folder.
#include <dirent.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace lock_folder {

class TestLockFolder {
  public:
    TestLockFolder() {
        const char* given = getenv("ORVANE_LOCK_DIR");
        if (given != nullptr && *given != '\0') return;
        const char* temp = getenv("TMPDIR");
        std::string pattern =
            std::string(temp != nullptr && *temp != '\0' ? temp : "/tmp") + "/orvane-test-locks-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) Fail("cannot make", pattern);
        owner_ = getpid();
        path_ = pattern;
        char real[PATH_MAX];
        if (chmod(pattern.c_str(), 01777) != 0) Fail("cannot open to every user", pattern);
        if (realpath(pattern.c_str(), real) == nullptr) Fail("cannot resolve", pattern);
        setenv("ORVANE_LOCK_DIR", real, 1);
    }
    ~TestLockFolder() {
        // A forked child that ends leaves its parent's folder alone.
        if (path_.empty() || getpid() != owner_) return;
        if (DIR* folder = opendir(path_.c_str())) {
            while (const dirent* entry = readdir(folder)) {
                const std::string name = entry->d_name;
                if (name != "." && name != "..") unlinkat(dirfd(folder), name.c_str(), 0);
            }
            closedir(folder);
        }
        rmdir(path_.c_str());
    }
    TestLockFolder(const TestLockFolder&) = delete;
    TestLockFolder& operator=(const TestLockFolder&) = delete;

  private:
    [[noreturn]] void Fail(const char* what, const std::string& folder) {
        const int error = errno;
        fprintf(stderr, "This test program %s its own module lock folder %s (%s); set TMPDIR to a usable folder.\n",
                what, folder.c_str(), strerror(error));
        if (!path_.empty()) rmdir(path_.c_str());
        _exit(70);
    }

    std::string path_;
    pid_t owner_ = -1;
};

const TestLockFolder kTestLockFolder;

}  // namespace lock_folder
