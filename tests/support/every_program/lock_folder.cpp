// Every test program keeps the module locks of what it runs (programs it
// starts, libraries it loads) in a lock folder of its own, named by
// ORVANE_LOCK_DIR, so a test run writes nothing into the system's lock folder
// and test programs running side by side never meet on a module. The folder
// is sticky and open to every user, as the system's is, so runs the tests
// start as other users lock there too; it goes when the program ends. A
// program started by another test program inherits its parent's folder.
#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace lock_folder {

class TestLockFolder {
  public:
    TestLockFolder() {
        const char* given = getenv("ORVANE_LOCK_DIR");
        if (given != nullptr && *given != '\0') return;
        const char* temp = getenv("TMPDIR");
        std::string pattern = std::string(temp != nullptr && *temp == '/' ? temp : "/tmp") + "/orvane-test-locks-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr || chmod(pattern.c_str(), 01777) != 0) return;
        path_ = pattern;
        owner_ = getpid();
        setenv("ORVANE_LOCK_DIR", path_.c_str(), 1);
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
    std::string path_;
    pid_t owner_ = -1;
};

const TestLockFolder kTestLockFolder;

}  // namespace lock_folder
