#pragma once
// The free-space check asked before a recording, copy or output file is
// created and before every write to it.

#include <cstdint>
#include <string>

namespace varnok {

struct SonarState;

// Space kept free on the drive beyond what a write needs, so the system and
// other programs are not starved by a recording.
inline constexpr uint64_t kFreeSpaceReserveBytes = 64ull * 1024 * 1024;

inline constexpr const char* kDiskFullCaption = "CheckAvailableDiskSpace";
inline constexpr const char* kDiskFullAtOpenText = "Disk Drive is full.\nData can NOT be recorded.";
inline constexpr const char* kDiskFullWhileWritingText = "Disk Drive is full.\nData will NOT be recorded.";

// True when `bytes` more can be written to the file `path` (existing or about
// to be created) and the reserve still stays free. The state's test hook, when
// set, decides instead. A drive whose size cannot be asked is taken as having room;
// the write itself then reports any failure.
bool CheckAvailableDiskSpace(const SonarState& state, const std::string& path, uint64_t bytes);

// The drive query alone: free bytes available to this user on the drive holding
// `path`'s folder, or -1 when it cannot be asked.
int64_t AvailableBytesFor(const std::string& path);

}  // namespace varnok
