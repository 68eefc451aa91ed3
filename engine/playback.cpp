/*
 * Plays back recorded .QGK files. Opening checks the extension and a four-byte magic. ReadRecord
 * then walks the file one record at a time: it takes an optional BMP video frame that may sit
 * before a record, restores settings, sensors and time stamps from the header block, and moves the
 * return block into the ping exchange for the pipeline. A damaged header or an impossible frame
 * size starts a search for the next record start, and a short read rewinds through EndOfPlayback,
 * whose SkipNext flag makes the next record restore without playing. Every record read whole is
 * appended to the copy file while copying is on, and the scale helpers turn window clicks into a
 * new position or delay that the driver's pacing uses.
 */
#include "core/open_for_reading.h"
#include "engine/playback.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <span>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/byte_order.h"
#include "core/event_log.h"
#include "core/truncation.h"
#include "state/sonar_state.h"
#include "engine/free_space.h"
#include "formats/qgk_record.h"
#include "engine/recorder.h"
#include "sensors/tss1.h"
#include "engine/file_append.h"

namespace varnok {
namespace {

// Does nothing when the host gives no title callback.
void SetTitle(const SonarState& state, const std::string& title) {
    if (state.host.SetWindowTitle) state.host.SetWindowTitle(title);
}

// The title has room for a file's name; its folder is in the event log.
std::string TitleName(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

// Reads up to `length` bytes, resuming after interruptions; returns what was read.
size_t ReadFull(int fd, uint8_t* data, size_t length) {
    size_t done = 0;
    // Stops at end of file (read returns 0) or on any error other than EINTR, so callers detect a
    // short read by comparing the result with `length`.
    while (done < length) {
        const ssize_t r = ::read(fd, data + done, length - done);
        if (r > 0) {
            done += size_t(r);
        } else if (r < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    return done;
}

// A failing lseek gives -1 here unchanged.
int64_t CurrentOffset(int fd) { return int64_t(::lseek(fd, 0, SEEK_CUR)); }

int64_t CurrentFileSize(int fd) {
    // Gives 0 when fstat fails, so callers treat an unknown size like an empty file.
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? int64_t(st.st_size) : 0;
}

// Digits of a fixed-width number; anything that is not a digit counts as 0.
int DigitsValue(const std::array<char, 18>& text, size_t at, size_t count) {
    // Example: "07" at `at` with count 2 gives 7, and "1x" gives 10.
    int value = 0;
    for (size_t i = 0; i < count; ++i) {
        const char c = text[at + i];
        value = value * 10 + ((c >= '0' && c <= '9') ? c - '0' : 0);
    }
    return value;
}

bool Finite(float v) { return std::isfinite(v); }

// x + 0.5 truncated, for values a record may hold in any state.
std::optional<int> RoundedInt(double v) {
    // The ±2e9 bound keeps int(v + 0.5) inside int. Negative values truncate toward zero: -1.7
    // gives -1.2, then -1.
    if (!std::isfinite(v) || v > 2.0e9 || v < -2.0e9) return std::nullopt;
    return int(v + 0.5);
}

void RestoreTimeStamp(SonarState& state, const RecordHeader& h) {
    UtcTime t;
    // The stamp is fixed-width: day at 0, month at 2, year at 4 (four digits), hour at 8, minute
    // at 10, second at 12, millisecond at 14 (three digits).
    t.Day = DigitsValue(h.TimeStamp, 0, 2);
    t.Month = DigitsValue(h.TimeStamp, 2, 2);  // outside 1..12 the month name stays empty
    t.Year = DigitsValue(h.TimeStamp, 4, 4);
    t.Hour = DigitsValue(h.TimeStamp, 8, 2);
    t.Minute = DigitsValue(h.TimeStamp, 10, 2);
    t.Second = DigitsValue(h.TimeStamp, 12, 2);
    t.Millisecond = DigitsValue(h.TimeStamp, 14, 3);
    PushTimeStamp(state.timing, t);
}

// Degrees to the position text parts the GPS parsers fill: degrees and whole
// minutes as digits, and the five decimals of the minutes. Rounded to whole
// 1e-5 minutes before the split, so a value a hair below a whole minute carries
// into the minutes instead of printing a fraction of "1.00000".
void PositionText(double degrees, const char* degreeFormat, std::string& integerPart, std::string& decimals) {
    constexpr int64_t kPerMinute = 100000;
    // Callers pass a non-negative value. Example: 12.5 degrees gives units 75,000,000, whole 12,
    // minutes 750 % 60 = 30 and decimals "00000", so the integer part is "1230". A value of
    // 0.99999999 gives 5,999,999.94, which rounds to 6,000,000: 1 degree and "00" minutes.
    const int64_t units = std::llround(degrees * 60.0 * double(kPerMinute));
    const int whole = int(units / (60 * kPerMinute));
    const int wholeMinutes = int(units / kPerMinute % 60);
    char text[32];
    std::snprintf(text, sizeof text, degreeFormat, whole);
    integerPart = text;
    std::snprintf(text, sizeof text, "%02d", wholeMinutes);
    integerPart += text;
    std::snprintf(text, sizeof text, "%05d", int(units % kPerMinute));
    decimals = text;
}

void RestorePosition(SonarState& state, const RecordHeader& h) {
    GpsState& gps = state.sensors.gps;
    gps.SpeedOverGround = h.Speed;
    gps.CourseOverGround = h.Course;
    // A position that no GPS could give is not shown.
    if (!std::isfinite(h.Latitude) || !std::isfinite(h.Longitude) || std::fabs(h.Latitude) > 90.0 ||
        std::fabs(h.Longitude) > 180.0)
        return;
    // Speed and course above are stored even when the position is rejected. The hemisphere comes
    // from the sign, the text from the magnitude, and the signed degrees are kept as they are.
    gps.LatitudeHemisphere = h.Latitude < 0 ? 'S' : 'N';
    gps.LongitudeHemisphere = h.Longitude < 0 ? 'W' : 'E';
    PositionText(std::fabs(h.Latitude), "%02d", gps.LatitudeIntegerPart, gps.LatitudeDecimals);
    PositionText(std::fabs(h.Longitude), "%03d", gps.LongitudeIntegerPart, gps.LongitudeDecimals);
    gps.LatitudeDegrees = h.Latitude;
    gps.LongitudeDegrees = h.Longitude;
    gps.GPSAge = 0;
}

void RestoreFromHeader(SonarState& state, const RecordHeader& h, PlaybackEffects& effects) {
    Settings& s = state.settings;
    PlaybackState& p = state.recording.playback;
    FileValues& file = p.file;
    GpsState& gps = state.sensors.gps;
    MotionState& motion = state.sensors.motion;
    AttitudeOutputs& attitude = state.ret.attitude;

    // The time stamp is pushed before any other value of the record is applied.
    RestoreTimeStamp(state, h);

    gps.GPSHeadingValid = (h.SensorFlags & kSensorGpsHeadingValid) != 0;
    motion.HeaveValid = (h.SensorFlags & kSensorHeaveValid) != 0;
    motion.MotionSensorActive = (h.SensorFlags & kSensorMotionActive) != 0;
    gps.PositionReceived = (h.SensorFlags & kSensorGpsPosition) != 0;
    gps.FixParsed = gps.PositionReceived;

    // Bit 0x80 of the orientation byte selects Xdcr and bit 0x40 marks an overlapped recording;
    // the other bits are not read here.
    s.Xdcr = (h.Orientation & 0x80) ? 1 : 0;
    state.playback.RecordedOverlapped = (h.Orientation & 0x40) != 0;
    s.Gain = h.Gain;

    // A tilt within ±90 always becomes the file value, but replaces the setting only while the
    // user has not overridden it.
    if (Finite(h.ProfileTiltAngle) && h.ProfileTiltAngle >= -90.0f && h.ProfileTiltAngle <= 90.0f) {
        file.TiltAngle = h.ProfileTiltAngle;
        if (!p.UserTiltOverride) s.ProfileTiltAngle = h.ProfileTiltAngle;
    }
    if (auto offset = TruncateOrNothing(h.RangeOffset)) s.RangeOffset = *offset;
    // Example: one-way absorption 0.0235 gives 4.7, which rounds to 5. A non-finite or huge value
    // leaves both settings as they were.
    if (auto absorption = RoundedInt(double(h.AbsorptionOneWay) * 200.0)) {
        s.Absorption = *absorption;
        s.AbsorptionOneWay = h.AbsorptionOneWay;
    }
    // A recorded depth of 0 plays with an averaging depth of 3.
    file.AveragingDepth = h.AveragingDepth == 0 ? 3 : h.AveragingDepth;
    // Only 2 to 4999 is accepted; any other value keeps the current pulse length.
    if (h.PulseLength > 1 && h.PulseLength < 5000) s.PulseLength = int(h.PulseLength);

    if (Finite(h.SoundVelocity) && h.SoundVelocity >= 1400.0f && h.SoundVelocity <= 1600.0f) {
        state.playback.RecordSoundVelocity = h.SoundVelocity;
        if (!p.UserSoundVelocityOverride) {
            s.SoundVelocityMeters = h.SoundVelocity;
            // The grid is rebuilt only when the applied velocity changes, so a file with one
            // velocity throughout asks for it at most once.
            if (h.SoundVelocity != p.LastAppliedSoundVelocity) {
                p.LastAppliedSoundVelocity = h.SoundVelocity;
                effects.RebuildGrid = true;
            }
        }
    }
    // Example: 200000 Hz gives 200 kHz.
    if (auto kHz = RoundedInt(double(h.FrequencyHz) * 0.001)) state.playback.RecordFrequencyKHz = float(*kHz);

    int periodMs = 0;
    // Example: 0.25 s gives 250 ms, clamped to 0..kMaxPingPeriodMs. A zero or unusable period
    // falls back to the measured period.
    if (auto ms = RoundedInt(double(h.PingPeriodSeconds) * 1000.0)) periodMs = std::clamp(*ms, 0, kMaxPingPeriodMs);
    state.timing.PingPeriod = periodMs != 0 ? periodMs : state.timing.MeasuredPeriodMs;

    // A display gain outside 1..100 becomes 1, and any point count other than 500 or 1000 becomes
    // 500.
    file.DisplayGain = (h.DisplayGain >= 1 && h.DisplayGain <= 100) ? h.DisplayGain : 1;
    s.DataPoints = (h.DataPoints == 500 || h.DataPoints == 1000) ? int(h.DataPoints) : 500;
    file.RangeMeters = h.RangeMeters;
    // Both depth fields carry the same value; the later one counts.
    file.DepthOffset = h.SonarDepth2;
    file.DepthOffset = h.SonarDepth;
    file.XOffset = h.XOffset;
    file.YOffset = h.YOffset;

    // Each sensor value is taken only when its flag is set; without the flag the previous value
    // stays.
    if (h.SensorFlags & kSensorGpsPosition) RestorePosition(state, h);
    if (h.SensorFlags & kSensorGpsHeadingValid) attitude.Heading = h.Heading;
    if (h.SensorFlags & kSensorMotionActive) {
        attitude.Pitch = h.Pitch;
        attitude.Roll = h.Roll;
    }
    if (h.SensorFlags & kSensorHeaveValid) motion.Heave = h.Heave;

    state.navigation.attitude.PingAttitudeRecord = h.Attitude;
    AttitudeHandOver(state.navigation.attitude, true);

    file.RecordVersion = h.Version;
    // Records below version 2 get fixed switch values, 2 and 1, instead of the header's.
    if (h.Version >= 2) {
        file.LNASwitch = h.LNASwitch;
        file.PGASwitch = h.PGASwitch;
    } else {
        file.LNASwitch = 2;
        file.PGASwitch = 1;
    }
}

void RestoreMotionBlock(SonarState& state, std::span<const uint8_t> block) {
    MotionState& motion = state.sensors.motion;
    // The newest values and the message table come from the block, then the table is saved and
    // cleared.
    const MotionBlockValues v = ParseMotionBlock(block);
    motion.MessageInterval = v.Interval;
    motion.NewestHeave = v.Heave;
    motion.NewestPitch = v.Pitch;
    motion.NewestRoll = v.Roll;
    motion.NewestHeading = v.Heading;
    motion.Table = v.Table;
    // As at the end of a live ping.
    SaveAndClearMotionTable(motion);
}

void SetCopyTitle(SonarState& state) {
    PlaybackState& p = state.recording.playback;
    // Example: 1,500,000 bytes copied shows 1464 kB. The title is rewritten only when that number
    // changes, not on every record.
    const int64_t kilobytes = int64_t(p.BytesCopied / 1024);
    if (kilobytes == p.ShownCopyKilobytes) return;
    p.ShownCopyKilobytes = kilobytes;
    SetTitle(state, std::string(kProgramTitle) + " - Copying to " + TitleName(p.CopyFileName) + " - " +
                        std::to_string(kilobytes) + " kB");
}

void CloseCopyFile(PlaybackState& p) {
    // Flushes to disk before closing. When no copy is open, only the flags and the menu text are
    // reset.
    if (p.CopyFile.IsOpen()) ::fsync(p.CopyFile.Get());
    p.CopyFile.Reset();
    p.Copying = false;
    p.CopyMenuText = kCopyStartMenuText;
}

// Copies one whole record. A record is copied only once it has been read
// completely, in one write, so the copy never ends in half a record.
void CopyRecord(SonarState& state, std::span<const uint8_t> record) {
    PlaybackState& p = state.recording.playback;
    if (!p.Copying || !p.CopyFile.IsOpen()) return;
    // A refusal closes the copy and puts back the playback title. The warning is shown only for
    // the first refusal since StartCopy.
    if (!CheckAvailableDiskSpace(state, p.CopyFileName, record.size())) {
        if (state.recording.FreeSpaceRefusals == 0)
            ShowWarning(state.host, kDiskFullCaption, kDiskFullWhileWritingText);
        ++state.recording.FreeSpaceRefusals;
        CloseCopyFile(p);
        SetTitle(state, std::string(kProgramTitle) + " - Playback of " + TitleName(LowerCaseFileName(p.PlaybackFileName)));
        return;
    }
    const int fd = p.CopyFile.Get();
    // The record is appended at the current end of the copy file. BytesCopied grows only when the
    // whole write succeeds.
    const off_t end = ::lseek(fd, 0, SEEK_END);
    if (end >= 0 && WriteWholeOrRestore(fd, record, end)) p.BytesCopied += record.size();
    SetCopyTitle(state);
}

bool SameFile(int fd, const std::string& path) {
    struct stat a {}, b {};
    // Compares device and inode, so two different paths to one file match. Fails when either file
    // cannot be stat-ed, such as a name that does not exist yet.
    if (::fstat(fd, &a) != 0 || ::stat(path.c_str(), &b) != 0) return false;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

enum class BlockRead { Whole, Short, Damaged };

// Reads the header block of the record at the current offset into `buffer`,
// sized to hold the whole record. Damaged: the bytes there are not a record
// this reader can hold (no magic, or longer than the read limit); the caller
// looks for the next record start.
BlockRead ReadRecordBlocks(int fd, std::vector<uint8_t>& buffer, RecordHeader& header, size_t& length) {
    // Only the header block is read here; the caller reads the rest into the buffer behind it.
    std::array<uint8_t, kHeaderBlockLength> lead{};
    if (ReadFull(fd, lead.data(), lead.size()) < lead.size()) return BlockRead::Short;
    header = ParseRecordHeader(lead);
    if (!header.HasMagic()) return BlockRead::Damaged;
    // The lengths come from the file: their sum must fit the read buffer.
    const uint64_t total = uint64_t(kHeaderBlockLength) + kReservedBlockLength + header.ReturnLength +
                           header.SpareLength + header.MotionLength;
    if (total > uint64_t(kPlaybackReadBuffer)) return BlockRead::Damaged;
    length = size_t(total);
    buffer.resize(length);
    std::copy(lead.begin(), lead.end(), buffer.begin());
    return BlockRead::Whole;
}

}  // namespace

size_t ReadAt(int fd, int64_t offset, uint8_t* data, size_t length) {
    size_t done = 0;
    while (done < length) {
        // pread leaves the file offset alone. The loop stops at end of file or on an error other
        // than EINTR.
        const ssize_t r = ::pread(fd, data + done, length - done, off_t(offset + int64_t(done)));
        if (r > 0)
            done += size_t(r);
        else if (r < 0 && errno == EINTR)
            continue;
        else
            break;
    }
    return done;
}

void PlaybackReset(SonarState& state) {
    PlaybackState& p = state.recording.playback;
    // Clears the time stamps and sets CurrentSecond to -1. It drops both user overrides and raises
    // the new-line, new-stretch and new-file flags, so the first read of the file resets the
    // display and redraws speed and course. It also empties the three motion tables.
    for (TimeStamp& stamp : state.timing.TimeStamps) stamp = TimeStamp{};
    state.timing.PingStartStamps = 0;
    state.timing.CurrentSecond = -1;
    state.settings.ProfileTiltAngle = 0.0f;
    p.file.TiltAngle = 0.0f;
    p.UserTiltOverride = false;
    state.settings.HalfRange = 0;
    p.UserSoundVelocityOverride = false;
    p.TrackPlotterNewLine = true;
    p.NewStretch = true;
    p.NewFile = true;
    MotionState& motion = state.sensors.motion;
    motion.Heave = motion.NewestHeave = 0.0f;
    motion.NewestPitch = motion.NewestRoll = motion.NewestHeading = 0.0f;
    motion.Table = MotionMessageTable{};
    motion.PreviousTable = MotionMessageTable{};
    motion.OlderTable = MotionMessageTable{};
}

bool OpenPlaybackFile(SonarState& state, const std::string& path) {
    PlaybackState& p = state.recording.playback;
    const std::string lowerName = LowerCaseFileName(path);
    // The extension is checked on the lower-cased name, but the file is opened under `path` as
    // given.
    if (!HasQgkExtension(lowerName)) {
        ShowWarning(state.host, kPlaybackDialogTitle, kExtensionWarning);
        return false;
    }
    // Any previous playback file is closed before the new one is tried, so a refused file leaves
    // no file open.
    p.PlaybackFile.Reset();
    p.PlaybackFileOpen = false;

    const int fd = OpenForReading(path);
    // errno is saved at once because fstat, read and close below may overwrite it before the log
    // line uses it.
    const int openError = errno;
    struct stat st {};
    const bool regular = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    std::array<uint8_t, 4> lead{};
    // Accepts only a regular file whose first four bytes are 'Q','G','K' and the format code.
    const bool valid = regular && ReadFull(fd, lead.data(), lead.size()) == lead.size() && lead[0] == 'Q' &&
                       lead[1] == 'G' && lead[2] == 'K' && lead[3] == kFormatCode;
    if (!valid) {
        LogEvent("playback", "refused " + path + ": " +
                                 (fd < 0      ? std::string(std::strerror(openError))
                                  : !regular ? "not a regular file"
                                             : "not a .QGK recording"));
        if (fd >= 0) ::close(fd);
        ShowWarning(state.host, kPlaybackDialogTitle, kDataTypeWarning);
        SetTitle(state, std::string(kProgramTitle) + " - [" + kNoFileText + "]");
        return false;
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    p.PlaybackFile.Reset(fd);
    p.PlaybackFileName = path;
    p.file.FormatCode = lead[3];
    // The offset goes back to 0 after the magic check, so the first read starts at the file's
    // first byte.
    p.Position = 0;
    p.FileSize = CurrentFileSize(fd);
    p.PlaybackFileOpen = true;
    LogEvent("playback", "opened " + path + ", " + std::to_string(p.FileSize) + " bytes");
    SetTitle(state, std::string(kProgramTitle) + " - " + TitleName(lowerName));
    ::lseek(fd, 0, SEEK_SET);
    // Every file plays from its first record.
    p.SkipNext = false;
    // SkipNext is cleared before the reset, so the first record of a new file is played and not
    // skipped.
    PlaybackReset(state);
    state.recording.video.VideoPlaybackRequested = 1;
    return true;
}

void OpenForPlayback(SonarState& state) {
    // The video playback window is hidden whenever it was shown. Of several chosen files only the
    // first is opened.
    if (state.host.ShowWindow) state.host.ShowWindow(kPlaybackWindow, true);
    VideoCapture& video = state.recording.video;
    if (video.VideoPlaybackShown) {
        if (state.host.ShowWindow) state.host.ShowWindow(kVideoPlaybackWindow, false);
        video.VideoPlaybackShown = 0;
    }
    if (!state.host.OpenFiles) return;
    const auto files = state.host.OpenFiles(kPlaybackDialogTitle, kQgkFilter);
    if (files.empty() || files.front().empty()) return;
    OpenPlaybackFile(state, files.front());
}

void ClosePlayback(SonarState& state) {
    // Also ends any copy in progress.
    PlaybackState& p = state.recording.playback;
    p.PlaybackFile.Reset();
    p.PlaybackFileOpen = false;
    CloseCopyFile(p);
}

void EndOfPlayback(SonarState& state) {
    PlaybackState& p = state.recording.playback;
    // After the rewind, the record read next is restored but reported as Skipped. The rewind also
    // starts a new track line and a new stretch, and EndOfFileCount counts the wraps.
    if (p.PlaybackFile.IsOpen()) ::lseek(p.PlaybackFile.Get(), 0, SEEK_SET);
    p.SkipNext = true;
    p.Position = 0;
    p.TrackPlotterNewLine = true;
    p.NewStretch = true;
    ++p.EndOfFileCount;
}

namespace {

RecordRead ReadRecord(SonarState& state, PlaybackEffects& effects) {
    PlaybackState& p = state.recording.playback;
    VideoCapture& video = state.recording.video;
    if (!p.PlaybackFileOpen || !p.PlaybackFile.IsOpen()) return RecordRead::NotOpen;
    const int fd = p.PlaybackFile.Get();
    // Cleared on every read, so a frame counts only for the record it precedes.
    video.PlaybackFrameAvailable = false;

    auto end = [&] {
        // Damage is logged only when bytes remain behind the current offset; either way playback
        // rewinds and EndOfFile is returned.
        const int64_t at = CurrentOffset(fd), size = CurrentFileSize(fd);
        if (at < size)
            LogEvent("playback", "damaged " + p.PlaybackFileName + " at offset " + std::to_string(at) +
                                     ": no whole record from there to the end (" +
                                     std::to_string(size) + " bytes)");
        LogEvent("playback", "finished " + p.PlaybackFileName);
        EndOfPlayback(state);
        return RecordRead::EndOfFile;
    };
    // Damaged bytes: go on at the next record start behind `from`, or end.
    auto resync = [&](int64_t from) {
        // The search runs on the current file size, and on success the file offset moves to the
        // found start.
        const auto next = FindRecordStart(fd, from, CurrentFileSize(fd));
        if (!next) return false;
        ::lseek(fd, off_t(*next), SEEK_SET);
        return true;
    };

    // Sized to each record when its header has been read.
    std::vector<uint8_t>& buffer = p.RecordBuffer;
    RecordHeader header;
    size_t length = 0;
    for (;;) {
        // A video frame may come before the record.
        const int64_t at = CurrentOffset(fd);
        std::array<uint8_t, kBmpHeaderLength> bmp{};
        // Peeks two bytes and seeks back, so without a frame the header read starts at `at`.
        const size_t lead = ReadFull(fd, bmp.data(), 2);
        ::lseek(fd, off_t(at), SEEK_SET);
        if (lead == 2 && bmp[0] == 'B' && bmp[1] == 'M') {
            if (ReadFull(fd, bmp.data(), bmp.size()) < bmp.size()) return end();
            // A BMP file header holds the size of the whole file, little-endian, at byte 2. The
            // frame is read again from `at`, so the stored frame includes its header.
            const uint32_t size = bytes::GetU32LE(bmp, 2);
            if (size < uint32_t(kBmpHeaderLength) || size > kMaxVideoFrameBytes) {
                LogEvent("playback", "damaged " + p.PlaybackFileName + " at offset " + std::to_string(at) +
                                         ": impossible video frame size, skipping to the next record");
                // The search begins past the 'B','M' bytes, so the same spot is not found again.
                if (!resync(at + 2)) return end();
                continue;
            }
            ::lseek(fd, off_t(at), SEEK_SET);
            video.PlaybackFrame.resize(size);
            if (ReadFull(fd, video.PlaybackFrame.data(), size) < size) return end();
            video.PlaybackFrameAvailable = true;
        }

        // The record start is kept for the damage log and the search, and is later replaced by the
        // offset after the record.
        p.Position = CurrentOffset(fd);
        const BlockRead first = ReadRecordBlocks(fd, buffer, header, length);
        if (first == BlockRead::Short) return end();
        if (first == BlockRead::Damaged) {
            LogEvent("playback", "damaged " + p.PlaybackFileName + " at offset " + std::to_string(p.Position) +
                                     ": bad record header, skipping to the next record");
            // Searching from one byte past the bad start keeps the search moving.
            if (!resync(p.Position + 1)) return end();
            continue;
        }
        break;
    }

    // The header is applied before the rest of the record is read; a short read of the rest still
    // ends playback with those values in place.
    RestoreFromHeader(state, header, effects);

    // Reserved, return, spare and motion blocks, each read whole or the file ends.
    const size_t rest = length - size_t(kHeaderBlockLength);
    if (ReadFull(fd, buffer.data() + kHeaderBlockLength, rest) < rest) return end();
    // The copy happens only here, after the whole record is in the buffer.
    CopyRecord(state, std::span<const uint8_t>(buffer.data(), length));

    const size_t returnLength = header.ReturnLength;
    const uint8_t* returnBlock = buffer.data() + kReturnBlockOffset;
    PingExchange& exchange = state.exchange;
    // Return data longer than PingRecord is cut to its size. PingRecordLength and RecordFill both
    // hold the count actually moved.
    const size_t moved = std::min(returnLength, exchange.PingRecord.size());
    std::copy_n(returnBlock, moved, exchange.PingRecord.begin());
    exchange.PingRecordLength = int(moved);
    exchange.RecordFill = int(moved);
    // The packet size sits at byte 12 of the return block. It is used only when at least 16 bytes
    // arrived and the value is 1..9999; otherwise the previous sizes stay.
    if (moved >= 16) {
        const int32_t packetSize = bytes::GetI32LE(exchange.PingRecord, 12);
        if (packetSize > 0 && packetSize < 10000) {
            p.PacketSize = packetSize;
            exchange.PacketSize = packetSize;
            p.ReducedPacketSize = packetSize == kPacketSizeReduced;
        }
    }

    if ((header.SensorFlags & kSensorMotionActive) && header.MotionLength > 0) {
        // The motion block follows the return and spare blocks, so its offset adds both lengths to
        // the return-block offset.
        const size_t motionAt = size_t(kReturnBlockOffset) + returnLength + header.SpareLength;
        RestoreMotionBlock(state, std::span<const uint8_t>(buffer.data() + motionAt, header.MotionLength));
    }

    p.Position = CurrentOffset(fd);
    // SkipNext is used up only by a record read whole, so a wrap always skips exactly one complete
    // record.
    if (p.SkipNext) {
        p.SkipNext = false;
        return RecordRead::Skipped;
    }
    return RecordRead::Play;
}

}  // namespace

PlaybackRead ReadOneRecord(SonarState& state) {
    PlaybackRead r;
    // A NotOpen read leaves NewStretch and NewFile raised, so the effects wait for the first read
    // of an open file. An EndOfFile read sets NewStretch itself in EndOfPlayback, so the reset is
    // reported together with the wrap.
    r.read = ReadRecord(state, r.effects);
    if (r.read == RecordRead::NotOpen) return r;
    PlaybackState& p = state.recording.playback;
    r.effects.ResetDisplay = p.NewStretch;
    r.effects.RefreshSpeedCourse = p.NewFile;
    p.NewStretch = p.NewFile = false;
    return r;
}

std::optional<int64_t> FindRecordStart(int fd, int64_t from, int64_t fileSize) {
    constexpr size_t kChunk = 64 * 1024;
    // A negative `from` starts at 0. With fewer than 3 bytes left, nothing is searched and nullopt
    // is returned.
    int64_t pos = std::max<int64_t>(from, 0);
    // No larger than what is left to search: small files are searched often.
    std::vector<uint8_t> chunk(size_t(std::clamp<int64_t>(fileSize - pos, 0, int64_t(kChunk))));
    // Each 'Q','G','K' candidate is confirmed by one extra pread of the byte at kReturnBlockOffset
    // behind it; candidates without that 'Q' are passed over.
    while (pos + 3 <= fileSize) {
        const size_t want = size_t(std::min<int64_t>(int64_t(chunk.size()), fileSize - pos));
        const ssize_t n = ::pread(fd, chunk.data(), want, off_t(pos));
        // A read shorter than 3 bytes, including an error, ends the search with nothing found.
        if (n < 3) break;
        for (size_t i = 0; i + 3 <= size_t(n); ++i) {
            if (chunk[i] != 'Q' || chunk[i + 1] != 'G' || chunk[i + 2] != 'K') continue;
            // The return block starts with the command's 'Q' 3072 bytes on.
            uint8_t confirm = 0;
            if (::pread(fd, &confirm, 1, off_t(pos + int64_t(i) + kReturnBlockOffset)) == 1 && confirm == 'Q')
                return pos + int64_t(i);
        }
        // The last two bytes may begin a magic split across chunks.
        pos += n - 2;
    }
    return std::nullopt;
}

int RepositionPlayback(SonarState& state, int percent) {
    PlaybackState& p = state.recording.playback;
    // Only 1..99 percent acts, and only while a file is open.
    if (!p.PlaybackFileOpen || !p.PlaybackFile.IsOpen() || percent <= 0 || percent >= 100) return 0;
    const int fd = p.PlaybackFile.Get();
    p.TrackPlotterNewLine = true;
    const int64_t size = CurrentFileSize(fd);
    p.FileSize = size;
    // Example: 50 percent of 1,000,000 bytes seeks to 500,000 and then on to the next record
    // start. FileSize is re-read first so the position mark uses the current size.
    int64_t target = int64_t(percent * 0.01 * double(size));
    if (::lseek(fd, off_t(target), SEEK_SET) < 0) target = 0;
    const auto found = FindRecordStart(fd, target, size);
    // Without a record behind the place the next read ends the playback and rewinds.
    p.Position = found ? *found : size;
    ::lseek(fd, off_t(p.Position), SEEK_SET);
    p.NewStretch = true;
    RequestRepaint(state.host, RepaintArea::Everything);
    if (state.Hold.load() != 1) return 0;
    // Under Hold with AvgFilter 1, AvgFilterIndex 4 gives 3 records and never fewer than 0;
    // otherwise Hold gives 1.
    return state.settings.AvgFilter == 1 ? std::max(state.settings.AvgFilterIndex - 1, 0) : 1;
}

void StartCopy(SonarState& state) {
    PlaybackState& p = state.recording.playback;
    // Does nothing while a copy runs or without a save dialog; an empty name means the dialog was
    // cancelled.
    if (p.Copying || !state.host.SaveFile) return;
    const std::string name = state.host.SaveFile(kCopyDialogTitle, kQgkFilter, "");
    if (name.empty()) return;
    if (!HasQgkExtension(name)) {
        ShowWarning(state.host, kCopyCaption, kExtensionWarning);
        return;
    }
    // The space check here asks for 0 bytes, since nothing is written yet.
    if (!CheckAvailableDiskSpace(state, name, 0)) {
        ShowWarning(state.host, kDiskFullCaption, kDiskFullAtOpenText);
        return;
    }
    // Creating the copy over the file being played would empty it.
    if (p.PlaybackFile.IsOpen() && SameFile(p.PlaybackFile.Get(), name)) return;
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    p.CopyFile.Reset(fd);
    p.CopyFileName = name;
    p.Copying = true;
    p.BytesCopied = 0;
    p.ShownCopyKilobytes = 0;
    // The refusal count starts again, so a new copy can warn about a full disk once more.
    state.recording.FreeSpaceRefusals = 0;
    SetTitle(state, std::string(kProgramTitle) + " - Copying to " + TitleName(name));
    p.CopyMenuText = kCopyStopMenuText;
}

void StopCopy(SonarState& state) {
    PlaybackState& p = state.recording.playback;
    if (!p.Copying) return;
    // The copy file's name is shown before the file is closed.
    if (state.host.ShowMessage) state.host.ShowMessage(kCloseCopyCaption, p.CopyFileName, MessageButtons::Ok);
    CloseCopyFile(p);
    SetTitle(state, std::string(kProgramTitle) + " - Playback of " + TitleName(LowerCaseFileName(p.PlaybackFileName)));
}

void ToggleRealtimePlayback(SonarState& state) {
    if (state.settings.RunMode != kFileRunMode) return;
    // A value of 1 becomes 0, and every other value becomes 1.
    state.settings.RealtimePlayback = state.settings.RealtimePlayback == 1 ? 0 : 1;
    RequestRepaint(state.host, RepaintArea::SideWindows);
}

int PlaybackPacingMs(const SonarState& state) {
    if (state.Hold.load() == 1) return kHoldPollMs;
    if (state.settings.RealtimePlayback == 1) {
        // Example: a 250 ms ping period with 40 ms detection and 60 ms rendering waits 150 ms.
        // Zero, negative, or 2000 ms and more give no wait.
        const int d = state.timing.PingPeriod - (state.timing.DetectionMs + state.timing.RenderMs);
        return (d > 0 && d < kRealtimeSleepLimitMs) ? d : 0;
    }
    // A negative delay waits 0 ms.
    return std::max(state.settings.PlaybackDelay, 0);
}

int PlaybackDelayForK(int k) {
    // Example: k 7 gives int(3.5) = 3, k 25 gives 50, k 95 gives 1520 and k 100 gives 1600. Moving
    // from k 10 to 11 jumps from 5 to 11.
    if (k <= 10) return int(k * 0.5);
    if (k <= 20) return k;
    if (k <= 30) return 2 * k;
    if (k <= 40) return 4 * k;
    if (k <= 50) return 6 * k;
    if (k <= 60) return 8 * k;
    if (k <= 70) return 10 * k;
    if (k <= 80) return 12 * k;
    if (k <= 90) return 14 * k;
    return 16 * k;
}

bool SpeedScaleClick(SonarState& state, const ClientRect& rect, int x, int y) {
    const int span = rect.Right - rect.Left - 30;
    // The scale is inset 15 px on each side, and only clicks from Top+21 to Top+30 count.
    if (span <= 0 || x < rect.Left + 15 || x >= rect.Right - 15 || y <= rect.Top + 20 || y >= rect.Top + 31)
        return false;
    if (state.settings.RealtimePlayback != 0) return false;
    // The left end is slow (k 100) and the right end fast. Example: Left 0, Right 330 makes a 300
    // px span; x 165 gives f 0.5, k 50 and a delay of 300 ms.
    const double f = std::clamp(1.0 - double(x - rect.Left - 15) / span, 0.0, 1.0);
    state.settings.PlaybackDelay = PlaybackDelayForK(int(100.0 * f));
    // The click's x is stored for drawing the speed mark.
    state.settings.PlaybackDelayX = x;
    return true;
}

int PositionScalePercent(const ClientRect& rect, int x) {
    const int span = rect.Right - rect.Left - 30;
    if (span <= 0) return 0;
    // Example: with Left 0 and Right 330, x 165 gives 150 * 100 / 300 + 0.5 = 50.5, so 50 percent.
    // Clicks left of the scale give 0 or less, which callers reject.
    return std::min(int(double(x - rect.Left - 15) * 100.0 / span + 0.5), 100);
}

int PositionScaleClick(SonarState& state, const ClientRect& rect, int x, int y) {
    // Only clicks from Top+61 to Top+70 count. A 0 returned from a successful reposition means it
    // acted but no records need reading now.
    if (x < rect.Left + 15 || x >= rect.Right - 15 || y <= rect.Top + 60 || y >= rect.Top + 71) return -1;
    if (!state.recording.playback.PlaybackFileOpen) return -1;
    const int percent = PositionScalePercent(rect, x);
    if (percent <= 0 || percent >= 100) return -1;
    return RepositionPlayback(state, percent);
}

int PositionMarkX(const SonarState& state, const ClientRect& rect) {
    const PlaybackState& p = state.recording.playback;
    // Example: Position 250,000 of 1,000,000 on a 300 px span draws at Left+15+75. An empty file
    // draws at the left end.
    const double fraction = p.FileSize > 0 ? std::clamp(double(p.Position) / double(p.FileSize), 0.0, 1.0) : 0.0;
    return rect.Left + 15 + int(fraction * std::max(rect.Right - rect.Left - 30, 0));
}

int SpeedMarkX(const SonarState& state, const ClientRect& rect) {
    // The max keeps the upper bound at least Left+15 in a narrow window, since std::clamp needs
    // the low bound not above the high bound.
    return std::clamp(state.settings.PlaybackDelayX, rect.Left + 15, std::max(rect.Left + 15, rect.Right - 16));
}

}  // namespace varnok
