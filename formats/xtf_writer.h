#pragma once
// XTF sidescan output: a 1024-byte file header describing a port and a
// starboard channel, then one sonar ping per ping, each a 256-byte ping header
// followed, per side, by a 64-byte channel header and the 8-bit samples of the
// sidescan trace. Every multi-byte value is little-endian, as XTF requires.
//
// The same layout is read back for the inspector and the tests.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/timing.h"
#include "state/conversion_state.h"

namespace varnok {

struct SonarState;

inline constexpr int kXtfFileHeaderSize = 1024;
inline constexpr int kXtfChanInfoOffset = 256;
inline constexpr int kXtfChanInfoSize = 128;
inline constexpr int kXtfChanInfoCount = 6;
inline constexpr int kXtfPingHeaderSize = 256;
inline constexpr int kXtfChannelHeaderSize = 64;
inline constexpr uint8_t kXtfFileFormat = 123;
inline constexpr uint16_t kXtfMagic = 0xFACE;
inline constexpr uint8_t kXtfHeaderSonar = 0;
inline constexpr uint8_t kXtfChannelPort = 1;
inline constexpr uint8_t kXtfChannelStarboard = 2;

// File header offsets.
namespace xtf_file {
inline constexpr size_t FileFormat = 0, SystemType = 1, RecordingProgramName = 2, RecordingProgramVersion = 10,
                        SonarName = 18, SonarType = 34, NoteString = 36, ThisFileName = 100, NavUnits = 164,
                        NumberOfSonarChannels = 166;
}  // namespace xtf_file

// Channel information offsets, relative to the entry.
namespace xtf_chan {
inline constexpr size_t TypeOfChannel = 0, SubChannelNumber = 1, CorrectionFlags = 2, UniPolar = 4,
                        BytesPerSample = 6, SamplesPerChannel = 8, ChannelName = 12;
}  // namespace xtf_chan

// Ping header offsets.
namespace xtf_ping {
inline constexpr size_t MagicNumber = 0, HeaderType = 2, SubChannelNumber = 3, NumChansToFollow = 4,
                        NumBytesThisRecord = 10, Year = 14, Month = 16, Day = 17, Hour = 18, Minute = 19,
                        Second = 20, HSeconds = 21, JulianDay = 22, EventNumber = 24, PingNumber = 28,
                        SoundVelocity = 32, ShipSpeed = 120, ShipGyro = 124, ShipYcoordinate = 128,
                        ShipXcoordinate = 136, SensorSpeed = 152, KP = 156, SensorYcoordinate = 160,
                        SensorXcoordinate = 168, SensorPitch = 204, SensorRoll = 208, SensorHeading = 212,
                        Heave = 216, Yaw = 220;
}  // namespace xtf_ping

// Ping channel header offsets.
namespace xtf_channel {
inline constexpr size_t ChannelNumber = 0, DownsampleMethod = 2, SlantRange = 4, GroundRange = 8, TimeDelay = 12,
                        TimeDuration = 16, NumSamples = 42;
}  // namespace xtf_channel

// February has 29 days in 1992, 1996, ..., 2048 and 28 in every other year.
bool IsXtfLeapYear(int year);

// Day of the year for a month 1..12; anything outside 1..366 gives 1.
int XtfJulianDay(int year, int month, int day);

// Date and time fields of a ping from its wall-clock texts ("07-MAR-2024",
// "13:05:09") and hundredths. A month name that is not recognised gives month 1.
struct XtfPingTime {
    int Year = 0;
    int Month = 1;
    int Day = 0;
    int Hour = 0;
    int Minute = 0;
    int Second = 0;
    int HSeconds = 0;
    int JulianDay = 1;
};
XtfPingTime XtfTimeFromStamp(const TimeStamp& stamp);

// The 1024-byte file header for channels of `dataPoints` samples.
std::array<uint8_t, kXtfFileHeaderSize> BuildXtfFileHeader(int dataPoints);

// One ping from the state's sidescan trace, navigation and attitude:
// 256 + 2 × (64 + DataPoints) bytes.
std::vector<uint8_t> BuildXtfPing(const SonarState& state, uint32_t pingNumber);
// The same into `ping`, reusing its storage.
void BuildXtfPing(const SonarState& state, uint32_t pingNumber, std::vector<uint8_t>& ping);

// ---------------------------------------------------------------- reading back

struct XtfChannelInfo {
    int TypeOfChannel = 0;
    int SubChannelNumber = 0;
    int CorrectionFlags = 0;
    int UniPolar = 0;
    int BytesPerSample = 0;
    uint32_t SamplesPerChannel = 0;
    std::string ChannelName;
};

struct XtfFileHeader {
    int FileFormat = 0;
    int SystemType = 0;
    std::string RecordingProgramName;
    std::string RecordingProgramVersion;
    std::string SonarName;
    int SonarType = 0;
    std::string NoteString;
    std::string ThisFileName;
    int NavUnits = 0;
    int NumberOfSonarChannels = 0;
    std::array<XtfChannelInfo, kXtfChanInfoCount> Channels{};
};

// Needs at least 1024 bytes; false when there are fewer or the format byte is not 123.
bool ParseXtfFileHeader(std::span<const uint8_t> bytes, XtfFileHeader& out, std::string& error);

struct XtfChannel {
    int ChannelNumber = 0;
    int DownsampleMethod = 0;
    float SlantRange = 0, GroundRange = 0, TimeDelay = 0, TimeDuration = 0;
    uint32_t NumSamples = 0;
    std::vector<uint8_t> Samples;  // NumSamples × bytes per sample
};

struct XtfPacket {
    uint16_t MagicNumber = 0;
    int HeaderType = 0;
    int SubChannelNumber = 0;
    int NumChansToFollow = 0;
    uint32_t NumBytesThisRecord = 0;
    int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0, HSeconds = 0, JulianDay = 0;
    uint32_t EventNumber = 0;
    uint32_t PingNumber = 0;
    float SoundVelocity = 0;
    float ShipSpeed = 0, ShipGyro = 0;
    double ShipYcoordinate = 0, ShipXcoordinate = 0;
    float SensorSpeed = 0;
    double SensorYcoordinate = 0, SensorXcoordinate = 0;
    float SensorPitch = 0, SensorRoll = 0, SensorHeading = 0, Heave = 0, Yaw = 0;
    std::vector<XtfChannel> Channels;  // sonar pings only
};

// Reads the packet at the start of `bytes` (which may run on past it). Every
// length comes from the file and is checked against what is there. For a sonar
// packet the channels are read with the bytes per sample of the file header's
// channel entries (1 where an entry gives none). False with a reason when the
// bytes are not a whole packet.
bool ParseXtfPacket(std::span<const uint8_t> bytes, const XtfFileHeader& file, XtfPacket& out, std::string& error);

}  // namespace varnok
