#include "formats/s7p_output.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

#include "core/byte_order.h"
#include "core/point_record_angle.h"
#include "state/sonar_model.h"
#include "state/sonar_state.h"
#include "core/timing.h"
#include "core/truncation.h"

namespace varnok {
namespace {

using namespace bytes;

bool Playback(const SonarState& state) { return state.settings.RunMode == kFileRunMode; }

uint16_t U16Within(double value) { return uint16_t(TruncateClamped(value, 0, 0xFFFF)); }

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
    return state.settings.DisplayType == kProfileMode && state.settings.RollCorrection == 1 && state.head.EchoedDataFormat != kHeadFormed && attitude.Valid &&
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
    const int tenths = int(TruncateClamped(double(degrees) * 10.0 + 0.5, 0, 3599));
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
    PutU8(b, s7p::Speed, uint8_t(TruncateClamped(double(gps.SpeedOverGround) * 10.0, INT32_MIN, INT32_MAX) & 0xFF));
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
    PutU8(b, s7p::BeamSpacing, uint8_t(beams > 0 ? TruncateClamped(double(sector) / beams * 100.0, 0, 255) : 0));
    PutU16BE(b, s7p::Frequency, RoundedU16(CurrentFrequencyKHz(state)));
    PutU16BE(b, s7p::SoundVelocity,
             uint16_t(0x8000 | TruncateClamped(double(s.SoundVelocityMeters) * 10.0, 0, 0x7FFF)));
    PutU16BE(b, s7p::PulseLength, U16Within(s.PulseLength));
    PutU16BE(b, s7p::Tilt, uint16_t(std::clamp(RoundHalfAway(s.ProfileTiltAngle) + 180, 0, 0xFFFF)));
    PutU16BE(b, s7p::PingPeriod, U16Within(state.timing.PingPeriod));
    PutU32BE(b, s7p::PingNumber, state.pipeline.OutputPingCounter);
    PutU24BE(b, s7p::RangeOffset, uint32_t(TruncateClamped(double(s.RangeOffset) * 1000.0, 0, 0xFFFFFF)));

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
    PutU16BE(b, s7p::LagSpan, RoundedU16(PeriodsBackMs(state, state.points.EpochLagPings) * 10.0));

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

}  // namespace varnok
