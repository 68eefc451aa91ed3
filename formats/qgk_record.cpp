/*
 * Builds, for each ping, the QGK record written to the recording: a fixed header block filled from
 * settings, sensors, geometry and the ping's time stamp, then the raw return bytes from the
 * exchange, then a motion block of that ping's motion messages. BuildRecordInto zero-fills the
 * whole record first and reuses the caller's vector, so any field it does not write reads as zero.
 * ParseRecordHeader and ParseMotionBlock read the same offsets back. VideoFrameInterval and
 * DecideVideoFrame keep a per-ping counter in the recorder state that chooses which records carry
 * a camera frame.
 */
#include "formats/qgk_record.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/byte_order.h"
#include "state/sonar_state.h"

namespace varnok {
namespace {

constexpr const char* kMonthNames[12] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                         "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

// ASCII-only, so the locale plays no part.
char Upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

// Character `at` of a text, or '0' where the text is shorter.
char DigitAt(const std::string& text, size_t at) { return at < text.size() ? text[at] : '0'; }

}  // namespace

// Compares three letters case-insensitively, so "feb" and "FEBRUARY" both give 2; a name shorter
// than three letters or matching no month gives 1.
int MonthNumber(std::string_view name) {
    if (name.size() >= 3) {
        for (int m = 0; m < 12; ++m) {
            const char* ref = kMonthNames[m];
            if (Upper(name[0]) == ref[0] && Upper(name[1]) == ref[1] && Upper(name[2]) == ref[2]) return m + 1;
        }
    }
    return 1;
}

// Packs a stamp into 18 characters: day (2), month number (2), year (4), hours, minutes and
// seconds (2 each, colons skipped), milliseconds (3) and a closing '0'. Characters missing from
// short texts read as '0'.
std::array<char, 18> RecordTimeStampDigits(const TimeStamp& stamp) {
    // The date text is "dd-MMM-yyyy", the time text "hh:mm:ss".
    const std::string& date = stamp.DateText;
    const std::string& time = stamp.TimeText;
    std::array<char, 18> out{};
    out[0] = DigitAt(date, 0);
    out[1] = DigitAt(date, 1);
    // The month name sits at positions 3..5; a date shorter than 6 characters passes an empty name
    // and so records month 01.
    const int month = MonthNumber(date.size() >= 6 ? std::string_view(date).substr(3, 3) : std::string_view{});
    out[2] = char('0' + month / 10);
    out[3] = char('0' + month % 10);
    for (int i = 0; i < 4; ++i) out[size_t(4 + i)] = DigitAt(date, size_t(7 + i));
    out[8] = DigitAt(time, 0);
    out[9] = DigitAt(time, 1);
    out[10] = DigitAt(time, 3);
    out[11] = DigitAt(time, 4);
    out[12] = DigitAt(time, 6);
    out[13] = DigitAt(time, 7);
    // Clamped so all three characters stay digits: 7 becomes "007", 1234 becomes "999", −5 becomes
    // "000".
    const int ms = std::clamp(stamp.Milliseconds, 0, 999);
    out[14] = char('0' + ms / 100);
    out[15] = char('0' + ms / 10 % 10);
    out[16] = char('0' + ms % 10);
    out[17] = '0';
    return out;
}

void FillMotionBlock(std::span<uint8_t> block, const MotionState& motion, const MotionMessageTable& table,
                     int baudIndex) {
    using namespace bytes;
    namespace m = qgk_motion;
    block[m::Tag + 0] = 'T';
    block[m::Tag + 1] = 'S';
    block[m::Tag + 2] = 'S';
    block[m::Tag + 3] = '1';
    PutU8(block, m::BaudIndex, uint8_t(baudIndex));
    // Only this newest interval is capped at 1.0; the table intervals are written as they are.
    PutF32LE(block, m::Interval, std::min(motion.MessageInterval, 1.0f));
    PutF32LE(block, m::Heave, motion.NewestHeave);
    PutF32LE(block, m::Pitch, motion.NewestPitch);
    PutF32LE(block, m::Roll, motion.NewestRoll);
    PutF32LE(block, m::Heading, motion.NewestHeading);
    // Clamped to 0..kMotionTableEntries − 1 so the index fits a byte and names a real entry.
    PutU8(block, m::LastEntry, uint8_t(std::clamp(table.LastEntry, 0, kMotionTableEntries - 1)));
    // Each table has a 4-byte slot per entry, entry i lying 4 × i past the table's offset; the
    // status table uses only the first byte of each slot.
    for (size_t i = 0; i < size_t(kMotionTableEntries); ++i) {
        PutU8(block, m::StatusTable + 4 * i, table.Status[i]);
        PutF32LE(block, m::PitchTable + 4 * i, table.Pitch[i]);
        PutF32LE(block, m::RollTable + 4 * i, table.Roll[i]);
        PutF32LE(block, m::HeadingTable + 4 * i, table.Heading[i]);
        PutF32LE(block, m::HeaveTable + 4 * i, table.Heave[i]);
        PutF32LE(block, m::IntervalTable + 4 * i, table.Interval[i]);
    }
}

// A fresh vector filled by BuildRecordInto.
std::vector<uint8_t> BuildRecord(const SonarState& state, const RecordContext& context) {
    std::vector<uint8_t> record;
    BuildRecordInto(state, context, record);
    return record;
}

void BuildRecordInto(const SonarState& state, const RecordContext& context, std::vector<uint8_t>& record) {
    using namespace bytes;
    const Settings& s = state.settings;
    // Clamped to the bytes the exchange buffer holds, so a stale or negative PingRecordLength
    // neither reads past it nor shrinks the record below kRecordOverhead.
    const int n = std::clamp(state.exchange.PingRecordLength, 0, int(state.exchange.PingRecord.size()));
    const uint32_t length = uint32_t(n + kRecordOverhead);
    // assign zero-fills every byte: the version text needs no terminator written, unwritten header
    // fields read 0, and the motion block stays zero when no motion sensor is active. The vector's
    // capacity is reused from ping to ping.
    record.assign(length, 0);
    std::span<uint8_t> b(record);

    b[0] = 'Q';
    b[1] = 'G';
    b[2] = 'K';
    PutU8(b, qgk::FormatCode, kFormatCode);
    PutU32LE(b, qgk::RecordLength, length);
    PutU16LE(b, qgk::Version, kRecordVersion);

    // The exchange time of the ping whose return this record carries. Averaging
    // delays the processed outputs, never the raw return recorded here.
    const auto digits = RecordTimeStampDigits(ReturnTimeStamp(state));
    std::copy(digits.begin(), digits.end(), b.begin() + qgk::TimeStamp);

    const size_t versionLength = std::strlen(kRecordVersionText);
    std::copy_n(kRecordVersionText, versionLength, b.begin() + qgk::VersionText);

    PutU32LE(b, qgk::PreviousLength, context.PreviousRecordLength);

    const MotionState& motion = state.sensors.motion;
    const GpsState& gps = state.sensors.gps;
    // The motion-block flag is set on every record; the video flag and the frame length follow
    // context.VideoFrame, the length reading 0 without a frame.
    uint8_t recordFlags = kRecordFlagMotionBlock;
    if (context.VideoFrame) recordFlags |= kRecordFlagVideoFrame;
    PutU8(b, qgk::RecordFlags, recordFlags);
    uint8_t sensorFlags = 0;
    if (gps.FixParsed) sensorFlags |= kSensorGpsPosition;
    if (motion.MotionSensorActive) sensorFlags |= kSensorMotionActive;
    if (motion.HeaveValid) sensorFlags |= kSensorHeaveValid;
    if (gps.GPSHeadingValid) sensorFlags |= kSensorGpsHeadingValid;
    PutU8(b, qgk::SensorFlags, sensorFlags);
    PutU32LE(b, qgk::VideoFrameLength, context.VideoFrame ? context.VideoFrameLength : 0);

    // Block table: reserved and return blocks at fixed offsets; the spare and motion entries both
    // name the offset just past the n return bytes.
    PutU32LE(b, qgk::HeaderLength, kHeaderBlockLength);
    PutU32LE(b, qgk::ReservedOffset, kReservedBlockOffset);
    PutU32LE(b, qgk::ReservedLength, kReservedBlockLength);
    PutU32LE(b, qgk::ReturnOffset, kReturnBlockOffset);
    PutU32LE(b, qgk::ReturnLength, uint32_t(n));
    PutU32LE(b, qgk::SpareOffset, uint32_t(kReturnBlockOffset + n));
    PutU32LE(b, qgk::SpareLength, kSpareBlockLength);
    PutU32LE(b, qgk::MotionOffset, uint32_t(kReturnBlockOffset + n));
    PutU32LE(b, qgk::MotionLength, kMotionBlockLength);

    uint8_t orientation = 0;
    // Bit 7 for Xdcr 1, bit 6 for OverlappedIO 1; other values leave both clear.
    if (s.Xdcr == 1) orientation |= 0x80;
    if (s.OverlappedIO == 1) orientation |= 0x40;
    PutU8(b, qgk::Orientation, orientation);
    PutU8(b, qgk::Gain, uint8_t(s.Gain));
    PutF32LE(b, qgk::Tilt, s.ProfileTiltAngle);
    PutF32LE(b, qgk::RangeOffset, float(s.RangeOffset));
    PutF32LE(b, qgk::Absorption, s.AbsorptionOneWay);
    // The filter index is recorded only while AvgFilter is 1, otherwise 0.
    PutU8(b, qgk::AveragingDepth, s.AvgFilter == 1 ? uint8_t(s.AvgFilterIndex) : 0);
    PutU32LE(b, qgk::PulseLength, uint32_t(s.PulseLength));
    PutF32LE(b, qgk::SoundVelocity, s.SoundVelocityMeters);
    // Scaled by 1000 here and by 0.001 on the next line; the parser reads these fields as
    // FrequencyHz and PingPeriodSeconds.
    PutF32LE(b, qgk::Frequency, float(s.Frequency) * 1000.0f);
    PutF32LE(b, qgk::PingPeriod, float(state.timing.PingPeriod) * 0.001f);
    PutU8(b, qgk::DisplayGain, uint8_t(s.DisplayGain));
    const int beams = state.geometry.BeamCount;
    PutU16LE(b, qgk::BeamCount, uint16_t(beams));
    PutU32LE(b, qgk::DataPoints, uint32_t(s.DataPoints));
    const float sector = state.geometry.SectorAngle;
    PutF32LE(b, qgk::SectorWidth, sector);
    // Guarded against zero beams; a sector of 120 over 240 beams gives 0.5.
    PutF32LE(b, qgk::BeamSpacing, beams > 0 ? sector / float(beams) : 0.0f);
    const float rangeMeters = state.range.RangeMeters;
    PutF32LE(b, qgk::RangeMeters, rangeMeters);
    // 0.1 × range / points, or 0 without points: range 50 over 500 points gives 0.01.
    PutF32LE(b, qgk::SampleSpacing, s.DataPoints > 0 ? 0.1f * rangeMeters / float(s.DataPoints) : 0.0f);
    PutU32LE(b, qgk::PingNumber, context.PingNumber);
    PutU8(b, qgk::Constant8, 8);
    PutF32LE(b, qgk::SoundVelocity2, s.SoundVelocityMeters);
    PutF32LE(b, qgk::SonarDepth2, s.SonarDepthMeters);
    PutF64LE(b, qgk::Latitude, gps.LatitudeDegrees);
    PutF64LE(b, qgk::Longitude, gps.LongitudeDegrees);
    PutF32LE(b, qgk::Speed, gps.SpeedOverGround);
    PutF32LE(b, qgk::Course, gps.CourseOverGround);
    const AttitudeOutputs& attitude = state.ret.attitude;
    PutF32LE(b, qgk::Heading, attitude.Heading);
    PutF32LE(b, qgk::Pitch, attitude.Pitch);
    PutF32LE(b, qgk::Roll, attitude.Roll);
    PutF32LE(b, qgk::Heave, motion.Heave);
    PutF32LE(b, qgk::XOffset, s.SonarXOffsetMeters);
    PutF32LE(b, qgk::YOffset, s.SonarYOffsetMeters);
    PutF32LE(b, qgk::SonarDepth, s.SonarDepthMeters);
    const AttitudeBytes& attitudeRecord = state.navigation.attitude.PingAttitudeRecord;
    // The attitude bytes captured for this ping are copied as they stand.
    std::copy(attitudeRecord.begin(), attitudeRecord.end(), b.begin() + qgk::Attitude);
    PutU8(b, qgk::LNASwitch, uint8_t(s.LNASwitch));
    PutU8(b, qgk::PGASwitch, uint8_t(s.PGASwitch));

    // Exactly n bytes of the return; the motion block begins right after them.
    std::copy_n(state.exchange.PingRecord.begin(), n, b.begin() + kReturnBlockOffset);

    if (motion.MotionSensorActive) {
        // The messages of the ping whose return this is: the tables move back one
        // place at every ping start, as the time stamps do.
        const int lag = ReturnStampLag(state);
        // Lag 0 or less picks the current table, 1 the previous one, and any larger lag the oldest
        // kept.
        const MotionMessageTable& table = lag <= 0 ? motion.Table : lag == 1 ? motion.PreviousTable : motion.OlderTable;
        // Starts at kReturnBlockOffset + n, the offset the header's MotionOffset names.
        FillMotionBlock(b.subspan(size_t(kReturnBlockOffset + n), kMotionBlockLength), motion, table,
                        s.ComPortPRH_bits_per_second);
    }
}

RecordHeader ParseRecordHeader(std::span<const uint8_t, kHeaderBlockLength> header) {
    using namespace bytes;
    std::span<const uint8_t> b(header);
    RecordHeader h;
    // Magic and time stamp are copied as raw characters without any check.
    for (size_t i = 0; i < 3; ++i) h.Magic[i] = char(b[i]);
    h.FormatCode = GetU8(b, qgk::FormatCode);
    h.RecordLength = GetU32LE(b, qgk::RecordLength);
    h.Version = GetU16LE(b, qgk::Version);
    for (size_t i = 0; i < h.TimeStamp.size(); ++i) h.TimeStamp[i] = char(b[qgk::TimeStamp + i]);
    // Copies the version text up to the first zero byte or the array's capacity; VersionTextLength
    // counts the characters taken.
    for (size_t i = 0; i < h.VersionTextChars.size() && b[qgk::VersionText + i] != 0; ++i)
        h.VersionTextChars[h.VersionTextLength++] = char(b[qgk::VersionText + i]);
    h.PreviousRecordLength = GetU32LE(b, qgk::PreviousLength);
    h.RecordFlags = GetU8(b, qgk::RecordFlags);
    h.SensorFlags = GetU8(b, qgk::SensorFlags);
    h.VideoFrameLength = GetU32LE(b, qgk::VideoFrameLength);
    h.HeaderLength = GetU32LE(b, qgk::HeaderLength);
    h.ReservedOffset = GetU32LE(b, qgk::ReservedOffset);
    h.ReservedLength = GetU32LE(b, qgk::ReservedLength);
    h.ReturnOffset = GetU32LE(b, qgk::ReturnOffset);
    h.ReturnLength = GetU32LE(b, qgk::ReturnLength);
    h.SpareOffset = GetU32LE(b, qgk::SpareOffset);
    h.SpareLength = GetU32LE(b, qgk::SpareLength);
    h.MotionOffset = GetU32LE(b, qgk::MotionOffset);
    h.MotionLength = GetU32LE(b, qgk::MotionLength);
    h.Orientation = GetU8(b, qgk::Orientation);
    h.Gain = GetU8(b, qgk::Gain);
    h.ProfileTiltAngle = GetF32LE(b, qgk::Tilt);
    h.RangeOffset = GetF32LE(b, qgk::RangeOffset);
    h.AbsorptionOneWay = GetF32LE(b, qgk::Absorption);
    h.AveragingDepth = GetU8(b, qgk::AveragingDepth);
    h.PulseLength = GetU32LE(b, qgk::PulseLength);
    h.SoundVelocity = GetF32LE(b, qgk::SoundVelocity);
    h.FrequencyHz = GetF32LE(b, qgk::Frequency);
    h.PingPeriodSeconds = GetF32LE(b, qgk::PingPeriod);
    h.DisplayGain = GetU8(b, qgk::DisplayGain);
    h.BeamCount = GetU16LE(b, qgk::BeamCount);
    h.DataPoints = GetU32LE(b, qgk::DataPoints);
    h.SectorWidth = GetF32LE(b, qgk::SectorWidth);
    h.BeamSpacing = GetF32LE(b, qgk::BeamSpacing);
    h.RangeMeters = GetF32LE(b, qgk::RangeMeters);
    h.SampleSpacing = GetF32LE(b, qgk::SampleSpacing);
    h.PingNumber = GetU32LE(b, qgk::PingNumber);
    h.Constant8 = GetU8(b, qgk::Constant8);
    h.SoundVelocity2 = GetF32LE(b, qgk::SoundVelocity2);
    h.SonarDepth2 = GetF32LE(b, qgk::SonarDepth2);
    h.Latitude = GetF64LE(b, qgk::Latitude);
    h.Longitude = GetF64LE(b, qgk::Longitude);
    h.Speed = GetF32LE(b, qgk::Speed);
    h.Course = GetF32LE(b, qgk::Course);
    h.Heading = GetF32LE(b, qgk::Heading);
    h.Pitch = GetF32LE(b, qgk::Pitch);
    h.Roll = GetF32LE(b, qgk::Roll);
    h.Heave = GetF32LE(b, qgk::Heave);
    h.XOffset = GetF32LE(b, qgk::XOffset);
    h.YOffset = GetF32LE(b, qgk::YOffset);
    h.SonarDepth = GetF32LE(b, qgk::SonarDepth);
    for (size_t i = 0; i < h.Attitude.size(); ++i) h.Attitude[i] = b[qgk::Attitude + i];
    h.LNASwitch = GetU8(b, qgk::LNASwitch);
    h.PGASwitch = GetU8(b, qgk::PGASwitch);
    return h;
}

MotionBlockValues ParseMotionBlock(std::span<const uint8_t> block) {
    using namespace bytes;
    namespace m = qgk_motion;
    MotionBlockValues v;
    // A block shorter than the standard one is read as far as it goes.
    std::array<uint8_t, m::End> padded{};
    // Bytes past a short block stay zero, so every field beyond it reads as 0.
    std::copy_n(block.begin(), std::min(block.size(), padded.size()), padded.begin());
    std::span<const uint8_t> b(padded);
    // The TSS1 tag is not checked; any bytes are read as a motion block.
    v.BaudIndex = GetU8(b, m::BaudIndex);
    v.Interval = GetF32LE(b, m::Interval);
    v.Heave = GetF32LE(b, m::Heave);
    v.Pitch = GetF32LE(b, m::Pitch);
    v.Roll = GetF32LE(b, m::Roll);
    v.Heading = GetF32LE(b, m::Heading);
    // Entries run 0..99; a larger index is held at the last entry.
    v.Table.LastEntry = std::min<int>(GetU8(b, m::LastEntry), kMotionTableEntries - 1);
    for (size_t i = 0; i < size_t(kMotionTableEntries); ++i) {
        v.Table.Status[i] = GetU8(b, m::StatusTable + 4 * i);
        v.Table.Pitch[i] = GetF32LE(b, m::PitchTable + 4 * i);
        v.Table.Roll[i] = GetF32LE(b, m::RollTable + 4 * i);
        v.Table.Heading[i] = GetF32LE(b, m::HeadingTable + 4 * i);
        v.Table.Heave[i] = GetF32LE(b, m::HeaveTable + 4 * i);
        v.Table.Interval[i] = GetF32LE(b, m::IntervalTable + 4 * i);
    }
    return v;
}

// Pings between camera frames: ping rate over frame rate, rounded to nearest and held in 1..100.
int VideoFrameInterval(float framesPerSecond, int measuredPeriodMs) {
    // The period is capped at kMaxPingPeriodMs and raised to 1 ms below 1, so a zero period cannot
    // divide by zero.
    const int periodMs = std::min(measuredPeriodMs, kMaxPingPeriodMs);
    const double p = periodMs < 1 ? 1.0 : periodMs * 0.001;
    // 2 frames per second at a 100 ms period gives 1 / 0.2 + 0.5 = 5.5, so a frame every 5 pings;
    // a rate of 0 gives infinity and so 100.
    const double w = 1.0 / (double(framesPerSecond) * p) + 0.5;
    // Written as a negated comparison so a NaN result also gives 1.
    if (!(w >= 1.0)) return 1;  // also a negative rate
    if (w >= 100.0) return 100;
    return int(w);
}

bool DecideVideoFrame(SonarState& state) {
    RecorderState& r = state.recording.recorder;
    const VideoCapture& video = state.recording.video;
    // Without a connected camera and video recording switched on, the counter is left as it is and
    // no frame is taken.
    if (video.VideoConnected != 1 || state.settings.RecordVideo != 1) return false;
    // Recomputed every ping, so a new rate or ping period takes effect at once.
    r.VideoFrameInterval = VideoFrameInterval(state.settings.RecordVideoRate, state.timing.MeasuredPeriodMs);
    // With an interval of 5 the counter runs 1..4 without a frame and the fifth ping takes one,
    // resetting it to 0.
    ++r.VideoFrameCounter;
    // A shrinking interval must not strand the counter above it.
    if (r.VideoFrameCounter >= r.VideoFrameInterval) {
        r.VideoFrameCounter = 0;
        return true;
    }
    return false;
}

}  // namespace varnok
