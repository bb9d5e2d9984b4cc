/*
 * Blocking socket waits and writes that a stop request can interrupt. Both loops poll the caller's
 * descriptor together with a wake descriptor, normally the read end of a WakePipe. Nothing here
 * reads the pipe, so one signal reaches every loop that watches it.
 */
#include "socket_io.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vbench {

WakePipe::WakePipe() {
    int fds[2];
    // On failure both descriptors stay -1, and ok() reports it.
    if (pipe2(fds, O_CLOEXEC) == 0) {
        read_fd_ = fds[0];
        write_fd_ = fds[1];
    }
}

WakePipe::~WakePipe() {
    if (read_fd_ >= 0) close(read_fd_);
    if (write_fd_ >= 0) close(write_fd_);
}

void WakePipe::Signal() {
    if (write_fd_ < 0) return;
    char byte = 1;
    ssize_t written;
    do {
        written = write(write_fd_, &byte, 1);
    } while (written < 0 && errno == EINTR);
}

bool WaitReadable(int fd, int wake_fd) {
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
        int ready = poll(fds, 2, -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // Tested first, so a stop wins over data that is ready too.
        if (fds[1].revents) return false;
        // Hang-ups and errors count as well; the caller's next read then reports them.
        if (fds[0].revents) return true;
    }
}

bool WriteAll(int fd, std::string_view bytes, int wake_fd) {
    size_t done = 0;
    while (done < bytes.size()) {
        // MSG_DONTWAIT keeps a full socket from blocking here, where `wake_fd` would go unseen.
        ssize_t sent = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            done += static_cast<size_t>(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd fds[2] = {{fd, POLLOUT, 0}, {wake_fd, POLLIN, 0}};
            if (poll(fds, 2, -1) < 0 && errno != EINTR) return false;
            // After an interrupted poll the fields still hold their initial 0, so the loop goes
            // on.
            if (fds[1].revents) return false;
            continue;
        }
        return false;
    }
    return true;
}

std::string ErrnoText(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

}  // namespace vbench
