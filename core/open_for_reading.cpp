/*
 * Opens with O_NONBLOCK so that a FIFO without a writer cannot stall open(), and clears the flag
 * again only for a regular file.
 */
#include "core/open_for_reading.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace varnok {

int OpenForReading(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    return fd;
}

}  // namespace varnok
