#pragma once
// The panel's line about a running recording: how long it runs, how big its
// file is, the free space on its disk and how long that lasts at the rate the
// recording is written now.

#include <cstdint>
#include <deque>
#include <string>
#include <utility>

namespace varnok {

// Minutes of recording left below which the line turns to a warning.
inline constexpr double kRecordingWarningMinutes = 30.0;

struct RecordingReadout {
    std::string text;  // "REC 00:12:34   1.25 GB   52.3 GB free   1.8 h left"
    bool warning = false;
};

// Longer than this without a byte written is an outage, not a pause between pings.
inline constexpr double kRateOutageSeconds = 2.0;

// Bytes per second over the last 30 s of samples, counting only the time
// pings were written (an outage neither lowers nor raises it).
class RecordingRateMeter {
public:
    // `seconds` on any steady clock; a byte count that goes down starts again.
    void Sample(double seconds, uint64_t bytes);
    // 0 until the samples span one second.
    double BytesPerSecond() const;
    void Reset() { samples_.clear(); }

private:
    std::deque<std::pair<double, uint64_t>> samples_;
};

// `freeBytes` -1 when the disk cannot be asked; `reserveBytes` stay free, so
// the time left counts only the space above them.
RecordingReadout MakeRecordingReadout(double elapsedSeconds, uint64_t fileBytes, int64_t freeBytes,
                                      uint64_t reserveBytes, double bytesPerSecond);

// "1.25 GB", "310.4 MB", "12 kB".
std::string ByteSizeText(uint64_t bytes);

}  // namespace varnok
