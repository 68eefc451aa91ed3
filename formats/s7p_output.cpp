#include "formats/s7p_output.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

#include "beamforming/form_beams.h"
#include "beamforming/ping_averaging.h"
#include "beamforming/point_intensity.h"
#include "core/byte_order.h"
#include "state/sonar_model.h"
#include "state/sonar_state.h"
#include "core/timing.h"
#include "engine/free_space.h"
#include "engine/recorder.h"
#include "engine/udp_output.h"

namespace varnok {
namespace {

using namespace bytes;

constexpr int kStatusBandTextWidth = 497;
constexpr size_t kStatusLineShortEnough = 50;
constexpr int kEstimatedCharacterWidth = 7;  // medium font, when the UI measures nothing

bool Playback(const SonarState& state) { return state.settings.RunMode == kFileRunMode; }

// Truncated toward zero and kept within lo..hi; not-a-number gives lo.
int64_t TruncatedWithin(double value, int64_t lo, int64_t hi) {
    if (!(value == value)) return lo;
    if (value <= double(lo)) return lo;
    if (value >= double(hi)) return hi;
    return int64_t(value);
}

uint16_t U16Within(double value) { return uint16_t(TruncatedWithin(value, 0, 0xFFFF)); }

// "rounded": x + 0.5 truncated.
uint16_t RoundedU16(double value) { return U16Within(value + 0.5); }

void PutText(std::span<uint8_t> b, size_t at, size_t width, std::string_view text) {
    const size_t n = std::min(width, text.size());
    for (size_t i = 0; i < n; ++i) b[at + i] = uint8_t(text[i]);
}

void PutU24BE(std::span<uint8_t> b, size_t at, uint32_t v) {
    b[at] = uint8_t(v >> 16);
    b[at + 1] = uint8_t(v >> 8);
    b[at + 2] = uint8_t(v);
}

// The fan was steered against the whole roll: Profile mode with roll correction,
// beams formed here (not by the head), a roll measured for this ping and within
// the ±15° the steering takes.
bool PointsRollCorrected(const SonarState& state) {
    constexpr int kHeadFormed = 4;
    const AttitudeOutputs& attitude = state.ret.attitude;
    return RollCorrectionApplies(state) && state.head.EchoedDataFormat != kHeadFormed && attitude.Valid &&
           std::fabs(attitude.Roll) <= 15.0f;
}

int BeamsInUse(int beams) { return std::clamp(beams, 0, kMaxFanBeams); }

// Angle of point record 0: the records when this ping built them, else the
// same value computed from the fan.
float FirstRecordAngle(const SonarState& state) {
    if (state.points.PointRecordCount > 0) return state.points.PointRecords[0].Angle;
    return FirstPointRecordAngle(state.settings.StepSize, state.geometry.SectorAngle, state.geometry.BeamCount) -
           state.settings.ProfileTiltAngle;
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool HasExtension(const std::string& name, const std::string& extension) {
    if (name.size() < extension.size()) return false;
    for (size_t i = 0; i < extension.size(); ++i)
        if (Lower(name[name.size() - extension.size() + i]) != Lower(extension[i])) return false;
    return true;
}

int EstimatedTextWidth(const std::string& text) { return int(text.size()) * kEstimatedCharacterWidth; }

void RefreshFileStatusLine(SonarState& state, OutputFile& file) {
    const int64_t kilobytes = int64_t(file.BytesWritten / 1024);
    if (kilobytes == file.ShownKilobytes) return;
    file.ShownKilobytes = kilobytes;
    // The installed measure is passed on as it is: a copy could need the heap.
    const auto& measure = state.outputs.MeasureStatusText;
    if (measure)
        FormatFileStatusLine(state.outputs.FileStatusLine, file.Name, kilobytes, measure);
    else
        FormatFileStatusLine(state.outputs.FileStatusLine, file.Name, kilobytes, EstimatedTextWidth);
    RequestRepaint(state.host, RepaintArea::Panel);
}

void RefuseWrite(SonarState& state, OutputFile& file) {
    if (state.recording.FreeSpaceRefusals == 0) ShowWarning(state.host, kDiskFullCaption, kDiskFullWhileWritingText);
    ++state.recording.FreeSpaceRefusals;
    CloseOutputFile(state, file);
}

// Writes every byte or fails; a failed write is cut back so the file stays a
// whole number of records.
bool WriteAll(int fd, std::span<const uint8_t> bytes, uint64_t recordStart) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (::ftruncate(fd, off_t(recordStart)) == 0) ::lseek(fd, off_t(recordStart), SEEK_SET);
            return false;
        }
        done += size_t(n);
    }
    return true;
}

// Hands what was written since the last call to the disk once it is a few
// megabytes, without waiting: the data is safe sooner, and closing a large file
// does not wait for all of it at once.
void StartWriteback(OutputFile& file) {
    constexpr uint64_t kWritebackBytes = 8u << 20;
    if (file.BytesWritten - file.WritebackStarted < kWritebackBytes) return;
    ::sync_file_range(file.File.Get(), off_t(file.WritebackStarted), off_t(file.BytesWritten - file.WritebackStarted),
                      SYNC_FILE_RANGE_WRITE);
    file.WritebackStarted = file.BytesWritten;
}

}  // namespace

int S7pPacketLength(int beams, bool intensities) {
    return kS7pHeaderLength + (intensities ? 4 : 2) * BeamsInUse(beams);
}

int RoundHalfAway(double value) {
    if (!(value == value)) return 0;
    const double r = value < 0 ? -std::floor(-value + 0.5) : std::floor(value + 0.5);
    return int(std::clamp(r, -2.0e9, 2.0e9));
}

uint16_t EncodeAttitudeAngle(float degrees, bool bit15) {
    const int tenths = std::clamp(RoundHalfAway(double(degrees) * 10.0) + 900, 0, 1800);
    return uint16_t(tenths | (bit15 ? 0x8000 : 0));
}

uint16_t EncodeHeading(float degrees, bool bit15) {
    const int tenths = int(TruncatedWithin(double(degrees) * 10.0 + 0.5, 0, 3599));
    return uint16_t(tenths | (bit15 ? 0x8000 : 0));
}

void PutCommonHeader(const SonarState& state, std::span<uint8_t> b, OutputHeaderKind kind, int beams) {
    const Settings& s = state.settings;
    const bool s7b = kind == OutputHeaderKind::S7B;
    const bool playback = Playback(state);

    // The S7P carries the time of the ping whose return it was made from; in
    // overlapped exchange newer pings have already started.
    const TimeStamp& stamp = s7b ? PingTimeStamp(state.timing, 0) : ReturnTimeStamp(state);
    PutText(b, s7p::DateText, 11, stamp.DateText);
    PutText(b, s7p::TimeText, 8, stamp.TimeText);
    PutText(b, s7p::Hundredths, 3, stamp.HundredthsText);

    // The position text as the GPS display shows it, copied whole: the GPS
    // parsers wait while the busy flag is set.
    const GpsState& gps = state.sensors.gps;
    gps.OutputBusy = true;
    const std::array<char, kPositionTextLength> copied = gps.PositionText;
    gps.OutputBusy = false;
    const std::string_view position(copied.data(), copied.size());
    PutText(b, s7p::Latitude, 14, position.substr(0, 14));
    PutText(b, s7p::Longitude, 14, position.substr(14, 14));
    PutU8(b, s7p::Speed, uint8_t(TruncatedWithin(double(gps.SpeedOverGround) * 10.0, INT32_MIN, INT32_MAX) & 0xFF));
    PutU16BE(b, s7p::Course, U16Within(double(gps.CourseOverGround) * 10.0));

    const AttitudeOutputs& attitude = state.ret.attitude;
    PutU16BE(b, s7p::Pitch, EncodeAttitudeAngle(attitude.Pitch, s7b));
    PutU16BE(b, s7p::Roll, EncodeAttitudeAngle(attitude.Roll, true));
    PutU16BE(b, s7p::Heading, EncodeHeading(attitude.Heading, s7b));

    const int dataPoints = s.DataPoints;
    const float sector = state.geometry.SectorAngle;
    PutU16BE(b, s7p::BeamCount, uint16_t(BeamsInUse(beams)));
    PutU16BE(b, s7p::DataPoints, U16Within(dataPoints));
    PutU16BE(b, s7p::Sector, RoundedU16(sector));
    PutU8(b, s7p::BeamSpacing, uint8_t(beams > 0 ? TruncatedWithin(double(sector) / beams * 100.0, 0, 255) : 0));
    PutU16BE(b, s7p::Frequency, RoundedU16(CurrentFrequencyKHz(state)));
    PutU16BE(b, s7p::SoundVelocity,
             uint16_t(0x8000 | TruncatedWithin(double(s.SoundVelocityMeters) * 10.0, 0, 0x7FFF)));
    PutU16BE(b, s7p::PulseLength, U16Within(s.PulseLength));
    PutU16BE(b, s7p::Tilt, uint16_t(std::clamp(RoundHalfAway(s.ProfileTiltAngle) + 180, 0, 0xFFFF)));
    PutU16BE(b, s7p::PingPeriod, U16Within(state.timing.PingPeriod));
    PutU32BE(b, s7p::PingNumber, state.pipeline.OutputPingCounter);
    PutU24BE(b, s7p::RangeOffset, uint32_t(TruncatedWithin(double(s.RangeOffset) * 1000.0, 0, 0xFFFFFF)));

    const FileValues& file = state.recording.playback.file;
    PutF32LE(b, s7p::XOffset, playback ? file.XOffset : s.SonarXOffsetMeters);
    PutF32LE(b, s7p::YOffset, playback ? file.YOffset : s.SonarYOffsetMeters);
    PutF32LE(b, s7p::DepthOffset, playback ? file.DepthOffset : s.SonarDepthMeters);

    PutU8(b, s7p::Constant1b, 1);
    PutI16BE(b, s7p::HeadId, int16_t(state.head.Reported.HeadId));
    PutF32LE(b, s7p::HeadTemperature, state.head.Reported.ProcessorTemperature);
}

void BuildS7pPacket(SonarState& state) {
    OutputState& out = state.outputs;
    if (out.S7pBuilt) return;
    const Settings& s = state.settings;
    const ProfilePoints& points = state.points;
    const bool intensities = s.ProfilePointIntensityOutput == 1;
    const int beams = BeamsInUse(points.PointRecordCount);
    const int length = S7pPacketLength(beams, intensities);

    std::span<uint8_t> b(out.S7pPacket.data(), size_t(length));
    std::fill(b.begin(), b.end(), uint8_t(0));
    b[0] = 'S';
    b[1] = '7';
    b[2] = 'P';
    PutU8(b, s7p::Version, 12);
    PutU16BE(b, s7p::Length, uint16_t(length));
    PutCommonHeader(state, b, OutputHeaderKind::S7P, beams);

    PutU16BE(b, s7p::StartAngle, RoundedU16((double(FirstRecordAngle(state)) + 180.0) * 100.0));
    const bool fineResolution = s.SampleResolution == 1;
    const int rangeCode = state.range.RangeCode;
    PutU16BE(b, s7p::Range, U16Within(fineResolution ? std::max(rangeCode / 10, 1) : rangeCode));
    const double perSample = s.DataPoints > 0 ? double(state.range.RangeMeters) / s.DataPoints : 0.0;
    PutU16BE(b, s7p::SampleSpacing, U16Within(perSample * (fineResolution ? 1000.0 : 100.0)));

    const TimeStamp& stamp = ReturnTimeStamp(state);
    PutText(b, s7p::Milliseconds, 4, stamp.MillisecondsText);
    PutU8(b, s7p::IntensitiesFlag, intensities ? 1 : 0);
    PutU16BE(b, s7p::Constant5, 5);
    PutU16BE(b, s7p::Latency, RoundedU16(state.timing.OutputLatencyMs * 10.0));
    PutU8(b, s7p::Constant1a, 1);
    uint8_t flags = 0;
    if (PointsRollCorrected(state)) flags |= 1;
    if (Playback(state) ? state.playback.RecordedOverlapped : s.OverlappedIO == 1) flags |= 4;
    PutU8(b, s7p::Flags, flags);
    PutU8(b, s7p::AveragingDepth, uint8_t(s.AvgFilter == 1 ? std::clamp(s.AvgFilterIndex, 0, 255) : 0));
    // How far the points lie behind the newest return, which the time and pose
    // above belong to: with averaging the profile is centred on an older ping.
    PutU16BE(b, s7p::LagSpan, RoundedU16(PeriodsBackMs(state, ProfileEpochLagPings(state)) * 10.0));

    const uint8_t attitudeFlags = state.navigation.attitude.AttitudeFlags;
    PutF32LE(b, s7p::Heave, (attitudeFlags & 8) ? state.sensors.motion.Heave : 0.0f);
    PutF32LE(b, s7p::Altitude, state.pipeline.altitude.PublishedAltitude);
    PutU8(b, s7p::AttitudeFlags, attitudeFlags);
    // The sensor's own newest readings, without the offsets of bytes 64 and 66,
    // so a consumer that applies its offsets does not apply them twice.
    const MotionState& motion = state.sensors.motion;
    PutF32LE(b, s7p::MotionPitch, (attitudeFlags & 4) ? motion.NewestPitch : 0.0f);
    PutF32LE(b, s7p::MotionRoll, (attitudeFlags & 2) ? motion.NewestRoll : 0.0f);
    PutF32LE(b, s7p::GpsHeading, (attitudeFlags & 1) ? state.sensors.gps.GPSTrueHeading : 0.0f);
    PutU8(b, s7p::EventMark, out.control.EventMark ? 1 : 0);
    out.control.EventMark = false;

    // Entry i belongs to point record i, whose angle is the start angle plus
    // i beam spacings.
    for (int i = 0; i < beams; ++i) {
        const int32_t tenths = points.PointTenths[size_t(i)];
        const double value = fineResolution ? double(tenths) / 10.0 + 0.5 : double(tenths);
        PutU16BE(b, size_t(kS7pHeaderLength + 2 * i), U16Within(value));
    }
    if (intensities) {
        const size_t at = size_t(kS7pHeaderLength + 2 * beams);
        for (int i = 0; i < beams; ++i)
            PutU16BE(b, at + size_t(2 * i), uint16_t(std::clamp(points.PointRecords[size_t(i)].Intensity, 0, 255)));
    }

    out.S7pLength = length;
    out.S7pBuilt = true;
}

void SendS7p(SonarState& state) {
    StopStopwatch(state, Stopwatch::Cycle);
    StopStopwatch(state, Stopwatch::Output);
    UpdateOutputLatency(state);
    BuildS7pPacket(state);
    const OutputState& out = state.outputs;
    SendDatagram(state, std::span<const uint8_t>(out.S7pPacket.data(), size_t(out.S7pLength)));
}

bool WriteS7pToFile(SonarState& state) {
    OutputState& out = state.outputs;
    if (!out.s7p.Open) return false;
    BuildS7pPacket(state);
    return WriteToOutputFile(state, out.s7p, std::span<const uint8_t>(out.S7pPacket.data(), size_t(out.S7pLength)));
}

bool OpenS7pFile(SonarState& state, const std::string& name) {
    return OpenOutputFile(state, state.outputs.s7p, name, ".s7p", kS7pExtensionCaption, kS7pExtensionWarning);
}

void CloseS7pFile(SonarState& state) { CloseOutputFile(state, state.outputs.s7p); }

bool RecordToS7pFile(SonarState& state) {
    if (!state.host.SaveFile) return false;
    const std::string name = state.host.SaveFile(kS7pDialogTitle, kS7pFilter, "");
    if (name.empty()) return false;
    CloseS7pFile(state);
    return OpenS7pFile(state, LowerCaseFileName(WithDefaultExtension(name, ".S7P")));
}

std::string WithDefaultExtension(const std::string& name, const std::string& extension) {
    const size_t slash = name.find_last_of('/');
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    if (start >= name.size()) return name;
    return name.find('.', start) == std::string::npos ? name + extension : name;
}

bool OpenOutputFile(SonarState& state, OutputFile& file, const std::string& name, const std::string& extension,
                    const char* extensionCaption, const char* extensionWarning) {
    if (!HasExtension(name, extension)) {
        ShowWarning(state.host, extensionCaption, extensionWarning);
        return false;
    }
    if (!CheckAvailableDiskSpace(state, name, 0)) {
        ShowWarning(state.host, kDiskFullCaption, kDiskFullAtOpenText);
        return false;
    }
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    file.File.Reset(fd);
    file.Open = true;
    file.Name = name;
    file.BytesWritten = 0;
    file.WritebackStarted = 0;
    file.ShownKilobytes = -1;
    state.recording.FreeSpaceRefusals = 0;
    state.pipeline.OutputPingCounter = 0;
    state.pipeline.PreviousOutputPingCounter = 0;
    return true;
}

bool WriteToOutputFile(SonarState& state, OutputFile& file, std::span<const uint8_t> bytes) {
    if (!file.Open || !file.File.IsOpen()) return false;
    if (!CheckAvailableDiskSpace(state, file.Name, bytes.size())) {
        RefuseWrite(state, file);
        return false;
    }
    if (!WriteAll(file.File.Get(), bytes, file.BytesWritten)) {
        RefuseWrite(state, file);
        return false;
    }
    file.BytesWritten += bytes.size();
    StartWriteback(file);
    RefreshFileStatusLine(state, file);
    return true;
}

void CloseOutputFile(SonarState& state, OutputFile& file) {
    if (!file.Open && !file.File.IsOpen()) return;
    if (file.File.IsOpen()) ::fsync(file.File.Get());
    file.File.Reset();
    file.Open = false;
    file.ShownKilobytes = -1;
    state.outputs.FileStatusLine.clear();
    RequestRepaint(state.host, RepaintArea::Panel);
}

void FormatFileStatusLine(std::string& text, const std::string& name, int64_t kilobytes,
                          const std::function<int(const std::string&)>& textWidth) {
    char digits[32];
    const int n = std::snprintf(digits, sizeof digits, " - %lld kB", static_cast<long long>(kilobytes));
    const std::string_view size(digits, size_t(std::max(n, 0)));
    // Room for the longest count once, so a growing count does not need the heap.
    text.reserve(name.size() + sizeof "Recording to " + sizeof digits);
    text.assign("Recording to ").append(name).append(size);
    if (!textWidth || textWidth(text) <= kStatusBandTextWidth) return;

    const bool absolute = !name.empty() && name[0] == '/';
    const std::string_view lead = absolute ? "/..." : "...";
    for (size_t from = absolute ? 1 : 0;;) {
        const size_t slash = name.find('/', from);
        if (slash == std::string::npos) break;
        text.assign("Recording to ").append(lead).append(name, slash).append(size);
        if (textWidth(text) <= kStatusBandTextWidth || text.size() <= kStatusLineShortEnough) break;
        from = slash + 1;
    }
}

std::string FileStatusLineText(const std::string& name, int64_t kilobytes,
                               const std::function<int(const std::string&)>& textWidth) {
    std::string text;
    FormatFileStatusLine(text, name, kilobytes, textWidth);
    return text;
}

}  // namespace varnok
