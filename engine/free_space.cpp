#include "engine/free_space.h"

#include <array>

#include <limits.h>
#include <sys/statvfs.h>

#include "state/sonar_state.h"

namespace varnok {

int64_t AvailableBytesFor(const std::string& path) {
    const auto slash = path.find_last_of('/');
    // Asked before every write: the folder is named in place, not in a new string.
    std::array<char, PATH_MAX> folder{};
    if (slash == std::string::npos) {
        folder[0] = '.';
    } else if (slash == 0) {
        folder[0] = '/';
    } else if (slash < folder.size()) {
        path.copy(folder.data(), slash);
    } else {
        return -1;  // longer than any path the system accepts
    }
    struct statvfs fs {};
    if (::statvfs(folder.data(), &fs) != 0) return -1;
    const unsigned long long bytes = (unsigned long long)fs.f_bavail * (unsigned long long)fs.f_frsize;
    return bytes > (unsigned long long)INT64_MAX ? INT64_MAX : int64_t(bytes);
}

bool CheckAvailableDiskSpace(const SonarState& state, const std::string& path, uint64_t bytes) {
    if (state.recording.FreeSpaceTest) return state.recording.FreeSpaceTest(path, bytes);
    const int64_t available = AvailableBytesFor(path);
    if (available < 0) return true;
    return uint64_t(available) >= bytes + kFreeSpaceReserveBytes;
}

}  // namespace varnok
