/*
 * Writes and reads XTF sidescan data. Each file has one header with two channel-info entries, port
 * then starboard. Each ping is a sonar packet made of a ping header followed by two channel
 * headers, each trailed by its trace bytes. The ping time is taken from the return's text time
 * stamp and turned into numeric fields, including a day of the year. ParseXtfFileHeader has to run
 * before ParseXtfPacket, because the packet parser sizes each channel's samples from the file
 * header's BytesPerSample. Both parsers report failure by returning false with a message in
 * `error`.
 */
#include "formats/xtf_writer.h"

#include <algorithm>
#include <string_view>

#include "core/byte_order.h"
#include "core/timing.h"
#include "state/sonar_state.h"
#include "formats/qgk_record.h"
#include "formats/s7p_output.h"

namespace varnok {
namespace {

using namespace bytes;

constexpr int kDownsampleMethod = 2;
constexpr int kNavUnitsLatLong = 3;
constexpr int kSystemType = 1;
constexpr int kSonarType = 16;

// Writes at most `width` characters and no terminator. Shorter text leaves the buffer's zero fill
// in place, and longer text is cut.
void PutText(std::span<uint8_t> b, size_t at, size_t width, std::string_view text) {
    const size_t n = std::min(width, text.size());
    std::copy_n(text.begin(), n, b.begin() + long(at));
}

// Stops at the first NUL, so a field that fills its whole width comes back with all `width`
// characters.
std::string GetText(std::span<const uint8_t> b, size_t at, size_t width) {
    std::string text;
    for (size_t i = 0; i < width && b[at + i] != 0; ++i) text += char(b[at + i]);
    return text;
}

// Leading decimal digits of a text part; 0 when it starts with none.
int LeadingNumber(std::string_view text) {
    // At most 9 digits are read, so the value stays below 10^9 and fits in an int, e.g. "2024x"
    // gives 2024 and "x12" gives 0.
    int value = 0;
    for (size_t i = 0; i < text.size() && i < 9 && text[i] >= '0' && text[i] <= '9'; ++i)
        value = value * 10 + (text[i] - '0');
    return value;
}

// The parts of "a-b-c" or "a:b:c"; missing parts are empty.
std::array<std::string_view, 3> Split3(std::string_view text, char separator) {
    // The third part takes whatever remains, including further separators, e.g. "12:30:45:9" gives
    // "12", "30", "45:9", while "5-Mar" gives "5", "Mar", "".
    std::array<std::string_view, 3> parts{};
    for (size_t i = 0; i < 3; ++i) {
        const size_t end = i < 2 ? text.find(separator) : std::string_view::npos;
        parts[i] = text.substr(0, end);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return parts;
}

uint8_t Byte(int value) { return uint8_t(std::clamp(value, 0, 255)); }

// Fields not written here keep the zero fill of the header. BytesPerSample 1 matches the single
// byte per sample that BuildXtfPing writes.
void FillChanInfo(std::span<uint8_t> entry, uint8_t type, int dataPoints, std::string_view name) {
    PutU8(entry, xtf_chan::TypeOfChannel, type);
    PutU8(entry, xtf_chan::SubChannelNumber, 0);
    PutU16LE(entry, xtf_chan::CorrectionFlags, 1);
    PutU16LE(entry, xtf_chan::UniPolar, 1);
    PutU16LE(entry, xtf_chan::BytesPerSample, 1);
    PutU32LE(entry, xtf_chan::SamplesPerChannel, uint32_t(std::max(dataPoints, 0)));
    PutText(entry, xtf_chan::ChannelName, 16, name);
}

// Ground range and time delay are not written and stay at the buffer's zero.
void FillChannelHeader(std::span<uint8_t> h, int channel, float rangeMeters, float timeDuration, int samples) {
    PutU16LE(h, xtf_channel::ChannelNumber, uint16_t(channel));
    PutU16LE(h, xtf_channel::DownsampleMethod, kDownsampleMethod);
    PutF32LE(h, xtf_channel::SlantRange, rangeMeters);
    PutF32LE(h, xtf_channel::TimeDuration, timeDuration);
    PutU32LE(h, xtf_channel::NumSamples, uint32_t(samples));
}

int TraceLength(const SonarState& state) { return std::clamp(state.settings.DataPoints, 0, kMaxDataPoints); }

}  // namespace

// Leap years are counted only from 1992 to 2048, every fourth year, e.g. 2000 and 2024 are leap
// years, while 1988 gets a 28-day February.
bool IsXtfLeapYear(int year) { return year >= 1992 && year <= 2048 && (year - 1992) % 4 == 0; }

// Adds the full months before `month` to the day, e.g. 5 March 2024 gives 31 + 29 + 5 = 65. A
// month outside 1..12, or a total outside 1..366, gives 1.
int XtfJulianDay(int year, int month, int day) {
    static constexpr std::array<int, 12> kDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 1;
    int total = day;
    for (int m = 1; m < month; ++m) total += (m == 2 && IsXtfLeapYear(year)) ? 29 : kDays[size_t(m - 1)];
    return (total >= 1 && total <= 366) ? total : 1;
}

// Expects the date as day-month-year separated by '-', with a month name for MonthNumber, and the
// time as hour:minute:second. Parts that do not start with digits become 0, e.g. "05-Mar-2024" and
// "13:07:42" give 5, 3, 2024, 13, 7, 42 and day 65.
XtfPingTime XtfTimeFromStamp(const TimeStamp& stamp) {
    XtfPingTime t;
    const auto date = Split3(stamp.DateText, '-');
    t.Day = LeadingNumber(date[0]);
    t.Month = MonthNumber(date[1]);
    t.Year = LeadingNumber(date[2]);
    const auto time = Split3(stamp.TimeText, ':');
    t.Hour = LeadingNumber(time[0]);
    t.Minute = LeadingNumber(time[1]);
    t.Second = LeadingNumber(time[2]);
    t.HSeconds = std::clamp(stamp.Hundredths, 0, 99);
    t.JulianDay = XtfJulianDay(t.Year, t.Month, t.Day);
    return t;
}

// SamplesPerChannel records `dataPoints`, while ParseXtfPacket sizes each channel from the
// NumSamples of its own packet.
std::array<uint8_t, kXtfFileHeaderSize> BuildXtfFileHeader(int dataPoints) {
    std::array<uint8_t, kXtfFileHeaderSize> header{};
    std::span<uint8_t> b(header);
    PutU8(b, xtf_file::FileFormat, kXtfFileFormat);
    PutU8(b, xtf_file::SystemType, kSystemType);
    PutText(b, xtf_file::RecordingProgramName, 8, "Tolvarex");
    PutText(b, xtf_file::RecordingProgramVersion, 8, "100");
    PutText(b, xtf_file::SonarName, 16, "S71 Sidescan");
    PutU16LE(b, xtf_file::SonarType, kSonarType);
    PutText(b, xtf_file::NoteString, 64, "Tolvarex Technology Corp.");
    PutText(b, xtf_file::ThisFileName, 64, "tolvarex.xtf");
    PutU16LE(b, xtf_file::NavUnits, kNavUnitsLatLong);
    PutU16LE(b, xtf_file::NumberOfSonarChannels, 2);
    // The two entries sit back to back from kXtfChanInfoOffset, port first.
    FillChanInfo(b.subspan(kXtfChanInfoOffset, kXtfChanInfoSize), kXtfChannelPort, dataPoints, "PORT");
    FillChanInfo(b.subspan(kXtfChanInfoOffset + kXtfChanInfoSize, kXtfChanInfoSize), kXtfChannelStarboard,
                 dataPoints, "STBD");
    return header;
}

std::vector<uint8_t> BuildXtfPing(const SonarState& state, uint32_t pingNumber) {
    std::vector<uint8_t> ping;
    BuildXtfPing(state, pingNumber, ping);
    return ping;
}

void BuildXtfPing(const SonarState& state, uint32_t pingNumber, std::vector<uint8_t>& ping) {
    const int n = TraceLength(state);
    // The size is the ping header plus two channel headers with n bytes each, e.g. n = 1000 adds 2
    // × (kXtfChannelHeaderSize + 1000). assign zero-fills the buffer, so fields that are never
    // written read as 0.
    ping.assign(size_t(kXtfPingHeaderSize + 2 * (kXtfChannelHeaderSize + n)), 0);
    std::span<uint8_t> b(ping);

    // The exchange time of the ping whose return this is: in live overlapped
    // exchange newer pings have already started.
    const XtfPingTime t = XtfTimeFromStamp(ReturnTimeStamp(state));
    const GpsState& gps = state.sensors.gps;
    const AttitudeOutputs& attitude = state.ret.attitude;
    const float soundVelocity = state.settings.SoundVelocityMeters;
    // The fields are doubles: a single-precision position is decimetres off.
    const double latitude = gps.LatitudeDegrees;
    const double longitude = gps.LongitudeDegrees;

    PutU16LE(b, xtf_ping::MagicNumber, kXtfMagic);
    PutU8(b, xtf_ping::HeaderType, kXtfHeaderSonar);
    PutU8(b, xtf_ping::SubChannelNumber, 0);
    PutU16LE(b, xtf_ping::NumChansToFollow, 2);
    // The whole packet length, which ParseXtfPacket uses to bound every later read.
    PutU32LE(b, xtf_ping::NumBytesThisRecord, uint32_t(ping.size()));
    PutU16LE(b, xtf_ping::Year, uint16_t(std::clamp(t.Year, 0, 65535)));
    PutU8(b, xtf_ping::Month, Byte(t.Month));
    PutU8(b, xtf_ping::Day, Byte(t.Day));
    PutU8(b, xtf_ping::Hour, Byte(t.Hour));
    PutU8(b, xtf_ping::Minute, Byte(t.Minute));
    PutU8(b, xtf_ping::Second, Byte(t.Second));
    PutU8(b, xtf_ping::HSeconds, Byte(t.HSeconds));
    PutU16LE(b, xtf_ping::JulianDay, uint16_t(t.JulianDay));
    PutU32LE(b, xtf_ping::PingNumber, pingNumber);
    // Half the sound velocity is stored, e.g. 1500 m/s is written as 750. The duration below
    // divides by the same half value.
    PutF32LE(b, xtf_ping::SoundVelocity, soundVelocity * 0.5f);
    PutF32LE(b, xtf_ping::ShipSpeed, gps.SpeedOverGround);
    PutF32LE(b, xtf_ping::ShipGyro, attitude.Heading);
    PutF64LE(b, xtf_ping::ShipYcoordinate, latitude);
    PutF64LE(b, xtf_ping::ShipXcoordinate, longitude);
    PutF32LE(b, xtf_ping::SensorSpeed, gps.SpeedOverGround);
    PutF64LE(b, xtf_ping::SensorYcoordinate, latitude);
    PutF64LE(b, xtf_ping::SensorXcoordinate, longitude);
    PutF32LE(b, xtf_ping::SensorPitch, attitude.Pitch);
    PutF32LE(b, xtf_ping::SensorRoll, attitude.Roll);
    PutF32LE(b, xtf_ping::SensorHeading, attitude.Heading);
    PutF32LE(b, xtf_ping::Heave, state.sensors.motion.Heave);
    PutF32LE(b, xtf_ping::Yaw, attitude.Heading);

    const float range = state.range.RangeMeters;
    // Two-way travel time to the end of the range.
    const float duration = soundVelocity > 0.0f ? range / (soundVelocity * 0.5f) : 0.0f;
    const auto& trace = state.beams.SidescanTrace;
    // The trace holds two halves of the formed beams' length; that equals
    // `DataPoints` unless a record contradicts its own ping header.
    const int half = state.beams.SampleCount > 0 ? std::min(state.beams.SampleCount, kMaxDataPoints) : n;
    size_t at = kXtfPingHeaderSize;
    for (int side = 0; side < 2; ++side) {
        // Channel number 0 is port and 1 is starboard, which the parser uses to pick each
        // channel's info entry.
        FillChannelHeader(b.subspan(at, kXtfChannelHeaderSize), side, range, duration, n);
        at += kXtfChannelHeaderSize;
        // Port: far range first; starboard: nadir first. Both as the trace holds them.
        for (int i = 0; i < n && i < half; ++i) b[at + size_t(i)] = uint8_t(trace[size_t(side * half + i)] & 0xFF);
        at += size_t(n);
    }
}

// When the size check fails, `out` is left untouched; it is reset only after that check passes.
bool ParseXtfFileHeader(std::span<const uint8_t> b, XtfFileHeader& out, std::string& error) {
    if (b.size() < size_t(kXtfFileHeaderSize)) {
        error = "file header cut off: " + std::to_string(b.size()) + " of 1024 bytes";
        return false;
    }
    out = XtfFileHeader{};
    out.FileFormat = GetU8(b, xtf_file::FileFormat);
    if (out.FileFormat != kXtfFileFormat) {
        error = "not an XTF file: format byte " + std::to_string(out.FileFormat) + " instead of 123";
        return false;
    }
    // Apart from the size, the format byte is the only value checked, and text fields stop at
    // their first NUL.
    out.SystemType = GetU8(b, xtf_file::SystemType);
    out.RecordingProgramName = GetText(b, xtf_file::RecordingProgramName, 8);
    out.RecordingProgramVersion = GetText(b, xtf_file::RecordingProgramVersion, 8);
    out.SonarName = GetText(b, xtf_file::SonarName, 16);
    out.SonarType = GetU16LE(b, xtf_file::SonarType);
    out.NoteString = GetText(b, xtf_file::NoteString, 64);
    out.ThisFileName = GetText(b, xtf_file::ThisFileName, 64);
    out.NavUnits = GetU16LE(b, xtf_file::NavUnits);
    out.NumberOfSonarChannels = GetU16LE(b, xtf_file::NumberOfSonarChannels);
    // Every entry of Channels is read, whatever NumberOfSonarChannels says.
    for (size_t i = 0; i < out.Channels.size(); ++i) {
        const auto e = b.subspan(kXtfChanInfoOffset + i * kXtfChanInfoSize, kXtfChanInfoSize);
        XtfChannelInfo& c = out.Channels[i];
        c.TypeOfChannel = GetU8(e, xtf_chan::TypeOfChannel);
        c.SubChannelNumber = GetU8(e, xtf_chan::SubChannelNumber);
        c.CorrectionFlags = GetU16LE(e, xtf_chan::CorrectionFlags);
        c.UniPolar = GetU16LE(e, xtf_chan::UniPolar);
        c.BytesPerSample = GetU16LE(e, xtf_chan::BytesPerSample);
        c.SamplesPerChannel = GetU32LE(e, xtf_chan::SamplesPerChannel);
        c.ChannelName = GetText(e, xtf_chan::ChannelName, 16);
    }
    return true;
}

bool ParseXtfPacket(std::span<const uint8_t> b, const XtfFileHeader& file, XtfPacket& out, std::string& error) {
    out = XtfPacket{};
    // Fourteen bytes cover every field up to and including NumBytesThisRecord.
    if (b.size() < 14) {
        error = "packet header cut off: " + std::to_string(b.size()) + " bytes left";
        return false;
    }
    out.MagicNumber = GetU16LE(b, xtf_ping::MagicNumber);
    if (out.MagicNumber != kXtfMagic) {
        error = "no packet starts here (magic number missing)";
        return false;
    }
    out.HeaderType = GetU8(b, xtf_ping::HeaderType);
    out.SubChannelNumber = GetU8(b, xtf_ping::SubChannelNumber);
    out.NumChansToFollow = GetU16LE(b, xtf_ping::NumChansToFollow);
    out.NumBytesThisRecord = GetU32LE(b, xtf_ping::NumBytesThisRecord);
    if (out.NumBytesThisRecord < 14) {
        error = "packet length " + std::to_string(out.NumBytesThisRecord) + " is shorter than its header";
        return false;
    }
    if (out.NumBytesThisRecord > b.size()) {
        error = "packet cut off: " + std::to_string(b.size()) + " of " + std::to_string(out.NumBytesThisRecord) +
                " bytes";
        return false;
    }
    // Packets of other header types succeed with only these first fields set, so a caller can step
    // over them by NumBytesThisRecord.
    if (out.HeaderType != kXtfHeaderSonar) return true;

    // Later reads are bounded by the declared length, not by `b`, so the bytes of a following
    // packet are never taken as samples.
    const auto p = b.first(out.NumBytesThisRecord);
    if (p.size() < size_t(kXtfPingHeaderSize)) {
        error = "sonar packet of " + std::to_string(p.size()) + " bytes cannot hold its 256-byte header";
        return false;
    }
    out.Year = GetU16LE(p, xtf_ping::Year);
    out.Month = GetU8(p, xtf_ping::Month);
    out.Day = GetU8(p, xtf_ping::Day);
    out.Hour = GetU8(p, xtf_ping::Hour);
    out.Minute = GetU8(p, xtf_ping::Minute);
    out.Second = GetU8(p, xtf_ping::Second);
    out.HSeconds = GetU8(p, xtf_ping::HSeconds);
    out.JulianDay = GetU16LE(p, xtf_ping::JulianDay);
    out.EventNumber = GetU32LE(p, xtf_ping::EventNumber);
    out.PingNumber = GetU32LE(p, xtf_ping::PingNumber);
    out.SoundVelocity = GetF32LE(p, xtf_ping::SoundVelocity);
    out.ShipSpeed = GetF32LE(p, xtf_ping::ShipSpeed);
    out.ShipGyro = GetF32LE(p, xtf_ping::ShipGyro);
    out.ShipYcoordinate = GetF64LE(p, xtf_ping::ShipYcoordinate);
    out.ShipXcoordinate = GetF64LE(p, xtf_ping::ShipXcoordinate);
    out.SensorSpeed = GetF32LE(p, xtf_ping::SensorSpeed);
    out.SensorYcoordinate = GetF64LE(p, xtf_ping::SensorYcoordinate);
    out.SensorXcoordinate = GetF64LE(p, xtf_ping::SensorXcoordinate);
    out.SensorPitch = GetF32LE(p, xtf_ping::SensorPitch);
    out.SensorRoll = GetF32LE(p, xtf_ping::SensorRoll);
    out.SensorHeading = GetF32LE(p, xtf_ping::SensorHeading);
    out.Heave = GetF32LE(p, xtf_ping::Heave);
    out.Yaw = GetF32LE(p, xtf_ping::Yaw);

    size_t at = kXtfPingHeaderSize;
    for (int c = 0; c < out.NumChansToFollow; ++c) {
        if (at + kXtfChannelHeaderSize > p.size()) {
            error = "channel " + std::to_string(c) + " header lies beyond the packet's " + std::to_string(p.size()) +
                    " bytes";
            return false;
        }
        const auto h = p.subspan(at, kXtfChannelHeaderSize);
        XtfChannel ch;
        ch.ChannelNumber = GetU16LE(h, xtf_channel::ChannelNumber);
        ch.DownsampleMethod = GetU16LE(h, xtf_channel::DownsampleMethod);
        ch.SlantRange = GetF32LE(h, xtf_channel::SlantRange);
        ch.GroundRange = GetF32LE(h, xtf_channel::GroundRange);
        ch.TimeDelay = GetF32LE(h, xtf_channel::TimeDelay);
        ch.TimeDuration = GetF32LE(h, xtf_channel::TimeDuration);
        ch.NumSamples = GetU32LE(h, xtf_channel::NumSamples);
        at += kXtfChannelHeaderSize;
        // An out-of-range channel number uses the nearest info entry, and a BytesPerSample of 0
        // counts as 1. For example, 1000 samples at 1 byte need 1000 bytes left.
        const int entry = std::clamp(ch.ChannelNumber, 0, kXtfChanInfoCount - 1);
        const uint64_t width = uint64_t(std::max(file.Channels[size_t(entry)].BytesPerSample, 1));
        const uint64_t length = uint64_t(ch.NumSamples) * width;
        // The check above keeps `at` within p.size(), so the subtraction cannot wrap. The 64-bit
        // product cannot wrap for any 32-bit sample count.
        if (length > p.size() - at) {
            error = "channel " + std::to_string(c) + " claims " + std::to_string(ch.NumSamples) +
                    " samples but only " + std::to_string(p.size() - at) + " bytes are left in the packet";
            return false;
        }
        // The raw bytes are copied, so multi-byte samples stay in file byte order.
        ch.Samples.assign(p.begin() + long(at), p.begin() + long(at + length));
        at += size_t(length);
        out.Channels.push_back(std::move(ch));
    }
    return true;
}

}  // namespace varnok
