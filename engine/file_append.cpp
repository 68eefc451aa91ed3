#include "engine/file_append.h"

#include <cerrno>

#include <unistd.h>

namespace varnok {

bool WriteWholeOrRestore(int fd, std::span<const uint8_t> data, int64_t restoreSize) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t w = ::write(fd, data.data() + done, data.size() - done);
        if (w > 0) {
            done += size_t(w);
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        // Disk full or an I/O error: take back the part that did get out, so the
        // file ends with the last complete record.
        if (done > 0) {
            if (::ftruncate(fd, off_t(restoreSize)) == 0) ::lseek(fd, off_t(restoreSize), SEEK_SET);
        }
        return false;
    }
    return true;
}

AppendResult AppendRecordToFile(int fd, std::span<const uint8_t> record, std::span<const uint8_t> frame) {
    AppendResult result;
    const off_t start = ::lseek(fd, 0, SEEK_END);
    if (start < 0) return result;
    if (!WriteWholeOrRestore(fd, record, start)) return result;
    result.RecordBytes = record.size();
    if (!frame.empty() && WriteWholeOrRestore(fd, frame, int64_t(start) + int64_t(record.size())))
        result.FrameBytes = frame.size();
    return result;
}

}  // namespace varnok
