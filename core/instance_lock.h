#pragma once
// One program per settings file: an advisory lock on a file beside it. The
// kernel lets go of the lock when its holder ends however it ends, so a
// killed program leaves nothing that blocks the next start.

#include <string>

#include <sys/types.h>

namespace varnok {

// The lock file of `settingsPath`: the same name with ".lock" added.
std::string InstanceLockPath(const std::string& settingsPath);

struct InstanceLockResult {
    int Fd = -1;          // held while open; kept until the program ends
    pid_t Holder = 0;     // another program holds the lock: its PID (0 when it did not say)
    bool Held = false;    // another program holds the lock
    std::string Problem;  // the lock could not be taken for another reason
};

// Takes the lock and writes this program's PID into the lock file.
InstanceLockResult TakeInstanceLock(const std::string& settingsPath);

}  // namespace varnok
