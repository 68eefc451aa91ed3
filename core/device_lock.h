#pragma once
// Lock files of serial devices as other Linux programs keep them:
// "LCK..ttyUSB0" in /var/lock, holding the owner's PID as ten characters and
// a newline. A lock whose owner is gone is stale and taken over.

#include <string>

#include <sys/types.h>

namespace varnok {

inline constexpr const char* kDeviceLockFolder = "/var/lock";

// "LCK..ttyUSB0" for /dev/ttyUSB0, "LCK..pts_3" for /dev/pts/3.
std::string DeviceLockName(const std::string& device);

struct DeviceLockResult {
    std::string LockFile;  // taken: remove it with ReleaseDeviceLock; empty otherwise
    pid_t Holder = 0;      // > 0: the device is in use by that process (this one included)
};

// Takes the lock of `device` in `folder`. A folder that cannot hold lock
// files (missing, not writable) gives neither a lock nor a holder: the device
// is then guarded by its exclusive open mode alone.
DeviceLockResult TakeDeviceLock(const std::string& folder, const std::string& device);
void ReleaseDeviceLock(const std::string& lockFile);

}  // namespace varnok
