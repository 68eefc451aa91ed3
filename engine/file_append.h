#pragma once
// Whole-record appends to an open file: the recorder's records and frames and
// the XTF pings.

#include <cstdint>
#include <span>

namespace varnok {

// Appends a record and optionally a frame to an open file with as few writes as
// the kernel allows. A record that cannot be written whole is cut off again, so
// the file keeps only complete records. Returns the bytes added: the record
// (0 when it was lost) plus the frame (0 when there was none or it failed).
struct AppendResult {
    uint64_t RecordBytes = 0;
    uint64_t FrameBytes = 0;
};
AppendResult AppendRecordToFile(int fd, std::span<const uint8_t> record, std::span<const uint8_t> frame);

// Writes all bytes, resuming after interrupted or partial writes; on failure cuts
// the file back to `restoreSize`. Returns true when everything was written.
bool WriteWholeOrRestore(int fd, std::span<const uint8_t> data, int64_t restoreSize);

}  // namespace varnok
