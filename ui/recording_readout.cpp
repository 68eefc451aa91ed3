/*
 * Estimates how long a recording can go on and turns that into the panel's status line.
 * RecordingRateMeter keeps time and byte-count samples in a deque covering about 30 s.
 * BytesPerSecond divides the bytes grown by the time spent writing, leaving out silent stretches.
 * MakeRecordingReadout joins elapsed time, file size, free space and the time left at that rate.
 * It sets the warning flag below kRecordingWarningMinutes. ByteSizeText uses 1024-based units.
 */
#include "ui/recording_readout.h"

#include <algorithm>
#include <cstdio>

namespace varnok {
namespace {

constexpr double kRateWindowSeconds = 30.0;

}  // namespace

void RecordingRateMeter::Sample(double seconds, uint64_t bytes) {
    // Bytes or time going backwards starts over, so later differences never underflow the unsigned
    // count or go negative.
    if (!samples_.empty() && (bytes < samples_.back().second || seconds < samples_.back().first)) samples_.clear();
    // The front is dropped while the second sample is 30 s or older. The oldest kept sample may
    // lie just beyond the window, and at least two always remain.
    samples_.emplace_back(seconds, bytes);
    while (samples_.size() > 2 && seconds - samples_[1].first >= kRateWindowSeconds) samples_.pop_front();
}

double RecordingRateMeter::BytesPerSecond() const {
    // Only the time pings were written counts: a pause between pings is part
    // of writing, a stretch without growth longer than kRateOutageSeconds (the
    // head was silent) is not, and an outage still going on keeps the rate of before.
    double written = 0.0, writing = 0.0, quiet = 0.0;
    for (size_t i = 1; i < samples_.size(); ++i) {
        const double dt = samples_[i].first - samples_[i - 1].first;
        const uint64_t grown = samples_[i].second - samples_[i - 1].second;
        // A sample with no growth only adds to the running quiet time.
        if (grown == 0) {
            quiet += dt;
            continue;
        }
        // Quiet time counts as writing only if growth resumes within 2 s. A 5 s gap is dropped,
        // and trailing quiet is never added, so an ongoing outage leaves the rate unchanged.
        if (quiet <= kRateOutageSeconds) writing += quiet;
        quiet = 0.0;
        writing += dt;
        written += double(grown);
    }
    // Under one second of writing gives 0, which MakeRecordingReadout reads as "no estimate".
    if (writing < 1.0) return 0.0;
    return written / writing;
}

std::string ByteSizeText(uint64_t bytes) {
    char text[32];
    // Uses 1024-based units: 1,572,864 bytes gives 1.5 MB, shown as "1.5 MB". Anything below 1 MB
    // is shown as whole kB.
    const double kb = bytes / 1024.0, mb = kb / 1024.0, gb = mb / 1024.0;
    if (gb >= 1.0)
        std::snprintf(text, sizeof text, "%.2f GB", gb);
    else if (mb >= 1.0)
        std::snprintf(text, sizeof text, "%.1f MB", mb);
    else
        std::snprintf(text, sizeof text, "%.0f kB", kb);
    return text;
}

RecordingReadout MakeRecordingReadout(double elapsedSeconds, uint64_t fileBytes, int64_t freeBytes,
                                      uint64_t reserveBytes, double bytesPerSecond) {
    RecordingReadout r;
    // Negative time clamps to zero; hours do not wrap, e.g. 3725 s gives "REC 01:02:05".
    const long elapsed = std::max(0L, long(elapsedSeconds));
    char clock[32];
    std::snprintf(clock, sizeof clock, "REC %02ld:%02ld:%02ld", elapsed / 3600, elapsed / 60 % 60, elapsed % 60);
    r.text = std::string(clock) + "   " + ByteSizeText(fileBytes);
    // Without free space there is no time left to show and no warning.
    if (freeBytes < 0) {
        r.text += "   free space n/a";
        return r;
    }
    r.text += "   " + ByteSizeText(uint64_t(freeBytes)) + " free";
    if (bytesPerSecond <= 0.0) return r;
    // The reserve is subtracted and clamped at zero, so a disk already below its reserve shows 0
    // min and warns.
    const double usable = std::max(0.0, double(freeBytes) - double(reserveBytes));
    const double minutes = usable / bytesPerSecond / 60.0;
    char left[48];
    // E.g. 7,200,000,000 usable bytes at 1,000,000 B/s is 120 min, shown as "2.0 h left".
    if (minutes >= 60.0)
        std::snprintf(left, sizeof left, "   %.1f h left", minutes / 60.0);
    else
        std::snprintf(left, sizeof left, "   %.0f min left", minutes);
    r.text += left;
    // Warning is only set once a rate is known; every earlier return leaves it false.
    r.warning = minutes < kRecordingWarningMinutes;
    return r;
}

}  // namespace varnok
