/*
 * Makes the folder if it is missing, opens it, then judges owner and mode through the descriptor,
 * so replacing the name after the open cannot change which folder is checked or narrowed. Each
 * refusal after the open closes the descriptor, and the reason is dropped when error is null.
 */
#include "platform/files/private_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

std::string WithSystemText(const std::string& what, int error) {
    return what + ": " + std::strerror(error);
}

}  // namespace

int OpenPrivateFolder(const std::string& path, uid_t owner, const std::string& kind, std::string* error) {
    if (path.empty() || path[0] != '/') {
        if (error) *error = kind + " is not an absolute path: " + path;
        return -1;
    }
    // EEXIST is no failure here: a folder already there passes through the same checks as a new
    // one.
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        if (error) *error = WithSystemText("cannot create " + kind + " " + path, errno);
        return -1;
    }
    // O_NOFOLLOW: a symbolic link planted in place of the folder is refused.
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // Kept before lstat, which may overwrite errno.
        const int openError = errno;
        struct stat named {};
        if (error) {
            *error = lstat(path.c_str(), &named) == 0 && S_ISLNK(named.st_mode)
                         ? kind + " is a symbolic link: " + path
                         : WithSystemText("cannot open " + kind + " " + path, openError);
        }
        return -1;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) {
        if (error) *error = kind + " is not a folder: " + path;
        close(fd);
        return -1;
    }
    if (st.st_uid != owner) {
        if (error) *error = kind + " belongs to another user: " + path;
        close(fd);
        return -1;
    }
    // Mode 0775 is refused here (0775 & 022 is 020). Mode 0755 passes, but 0755 & 077 is 055, so
    // the next check narrows it to 0700.
    if ((st.st_mode & 022) != 0) {
        if (error) *error = kind + " is writable by group or others: " + path;
        close(fd);
        return -1;
    }
    if ((st.st_mode & 077) != 0 && fchmod(fd, 0700) != 0) {
        if (error) *error = WithSystemText("cannot make " + kind + " private: " + path, errno);
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace platform
