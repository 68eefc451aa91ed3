/*
 * Takes and releases serial-device lock files. A lock is created exclusively and filled with the
 * process id, padded to ten characters plus a newline. If the lock already exists, the PID written
 * in it is read: a living holder is reported, and a stale lock is removed so creation can be tried
 * once more.
 */
#include "core/device_lock.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

namespace varnok {
namespace {

// The PID written in a lock file, 0 when there is none to read.
pid_t LockOwner(const std::string& path) {
    // O_NOFOLLOW refuses a symlinked lock, and O_NONBLOCK keeps the open from waiting.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return 0;
    char text[32] = {};
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) return 0;
    const long pid = std::strtol(text, nullptr, 10);
    // strtol skips the leading spaces of the padded PID; values of 0 or less, and values of 2^30
    // or more, read as no owner.
    return pid > 0 && pid < (1L << 30) ? pid_t(pid) : 0;
}

// Signal 0 only checks that the process exists; EPERM means it exists but belongs to another user.
bool Alive(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

}  // namespace

std::string DeviceLockName(const std::string& device) {
    // A prefix test: "/dev/ttyUSB0" becomes "ttyUSB0"; other paths are kept whole.
    std::string name = device.rfind("/dev/", 0) == 0 ? device.substr(5) : device;
    for (char& c : name)
        if (c == '/') c = '_';
    return "LCK.." + name;
}

DeviceLockResult TakeDeviceLock(const std::string& folder, const std::string& device) {
    DeviceLockResult r;
    const std::string path = folder + "/" + DeviceLockName(device);
    // Two attempts: the first may remove a stale lock, the second then creates a new one. If both
    // fail, the result is empty.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd >= 0) {
            char text[16];
            const int n = std::snprintf(text, sizeof text, "%10d\n", int(::getpid()));
            // A short write counts as failure, and the file is removed so no half-written lock
            // remains.
            const bool written = n > 0 && ::write(fd, text, size_t(n)) == n;
            ::close(fd);
            if (!written) {
                ::unlink(path.c_str());
                return r;
            }
            r.LockFile = path;
            return r;
        }
        // Any error other than an existing lock gives neither a lock nor a holder.
        if (errno != EEXIST) return r;  // no lock folder to use
        const pid_t owner = LockOwner(path);
        if (owner > 0 && Alive(owner)) {
            r.Holder = owner;
            return r;
        }
        // Stale: its owner is gone (or it names none); taken over once.
        ::unlink(path.c_str());
    }
    return r;
}

void ReleaseDeviceLock(const std::string& lockFile) {
    if (!lockFile.empty()) ::unlink(lockFile.c_str());
}

}  // namespace varnok
