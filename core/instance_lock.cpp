/*
 * Takes a non-blocking exclusive flock on the settings path with ".lock" added, creating the file
 * if needed. A busy lock sets Held and reads the holder's PID from the file, and any other failure
 * sets Problem. On success the file is emptied and this PID written, and the descriptor stays open
 * in Fd to keep the lock.
 */
#include "core/instance_lock.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace varnok {

std::string InstanceLockPath(const std::string& settingsPath) { return settingsPath + ".lock"; }

InstanceLockResult TakeInstanceLock(const std::string& settingsPath) {
    InstanceLockResult r;
    const std::string path = InstanceLockPath(settingsPath);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        r.Problem = "cannot open " + path + ": " + std::strerror(errno);
        return r;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error == EWOULDBLOCK) {
            r.Held = true;
            char text[32] = {};
            // At most 31 bytes are read, so the buffer stays zero-terminated for strtol; an empty
            // file leaves Holder at 0.
            const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
            if (n > 0) r.Holder = pid_t(std::strtol(text, nullptr, 10));
        } else {
            r.Problem = "cannot lock " + path + ": " + std::strerror(error);
        }
        ::close(fd);
        return r;
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) != ssize_t(pid.size()))
        r.Problem = "cannot write " + path + ": " + std::strerror(errno);  // the lock holds all the same
    r.Fd = fd;
    return r;
}

}  // namespace varnok
