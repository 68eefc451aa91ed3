#pragma once
// One .QGK ping record: header block, reserved block, the whole per-ping record,
// an empty spare block and the motion block, optionally followed by a BMP frame.
// Built from the sonar state, parsed back field by field; all little-endian.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "state/navigation_state.h"
#include "state/sensors_state.h"
#include "core/timing.h"

namespace varnok {

struct SonarState;

inline constexpr int kHeaderBlockLength = 2048;
inline constexpr int kReservedBlockOffset = 2048;
inline constexpr int kReservedBlockLength = 1024;
inline constexpr int kReturnBlockOffset = 3072;
inline constexpr int kSpareBlockLength = 0;
inline constexpr int kMotionBlockLength = 4096;
inline constexpr int kRecordOverhead = kReturnBlockOffset + kSpareBlockLength + kMotionBlockLength;  // 7168
inline constexpr uint8_t kFormatCode = 2;
inline constexpr uint16_t kRecordVersion = 2;
inline constexpr const char* kRecordVersionText = "Version 1.02.31 (20APR26)";
inline constexpr int kBmpHeaderLength = 54;

// Record flags at offset 63.
inline constexpr uint8_t kRecordFlagVideoFrame = 0x01;
inline constexpr uint8_t kRecordFlagMotionBlock = 0x04;
// Sensor flags at offset 65.
inline constexpr uint8_t kSensorGpsPosition = 0x01;
inline constexpr uint8_t kSensorMotionActive = 0x02;
inline constexpr uint8_t kSensorHeaveValid = 0x04;
inline constexpr uint8_t kSensorGpsHeadingValid = 0x08;

// Header offsets that readers and tests name.
namespace qgk {
inline constexpr size_t Magic = 0, FormatCode = 3, RecordLength = 4, Version = 8, TimeStamp = 10,
                        VersionText = 29, PreviousLength = 59, RecordFlags = 63, SensorFlags = 65,
                        VideoFrameLength = 71, HeaderLength = 75, ReservedOffset = 79, ReservedLength = 83,
                        ReturnOffset = 87, ReturnLength = 91, SpareOffset = 95, SpareLength = 99,
                        MotionOffset = 103, MotionLength = 107, Orientation = 319, Gain = 320, Tilt = 321,
                        RangeOffset = 325, Absorption = 329, AveragingDepth = 333, PulseLength = 334,
                        SoundVelocity = 338, Frequency = 342, PingPeriod = 346, DisplayGain = 350,
                        BeamCount = 351, DataPoints = 353, SectorWidth = 357, BeamSpacing = 365,
                        RangeMeters = 369, SampleSpacing = 373, PingNumber = 377, Constant8 = 385,
                        SoundVelocity2 = 386, SonarDepth2 = 390, Latitude = 394, Longitude = 402,
                        Speed = 410, Course = 414, Heading = 418, Pitch = 422, Roll = 426, Heave = 430,
                        XOffset = 434, YOffset = 438, SonarDepth = 442, Attitude = 446, LNASwitch = 466,
                        PGASwitch = 467;
}  // namespace qgk

// Motion block offsets, relative to its start.
namespace qgk_motion {
inline constexpr size_t Tag = 0, BaudIndex = 8, Interval = 9, Heave = 26, Pitch = 30, Roll = 34, Heading = 38,
                        LastEntry = 100, StatusTable = 104, PitchTable = 504, RollTable = 904,
                        HeadingTable = 1304, HeaveTable = 1704, IntervalTable = 2104, End = 2504;
}  // namespace qgk_motion

// What the writer decides outside the state: the numbering and the frame.
struct RecordContext {
    uint32_t PingNumber = 0;
    uint32_t PreviousRecordLength = 0;
    bool VideoFrame = false;
    uint32_t VideoFrameLength = 0;
};

// The 18 characters at offset 10 ("ddmmyyyyhhmmssmmm0") from a time-stamp text.
std::array<char, 18> RecordTimeStampDigits(const TimeStamp& stamp);

// Month number 1..12 of a three-letter name in any letter case; 1 when not recognised.
int MonthNumber(std::string_view name);

// Builds one record of PingRecordLength + 7168 bytes from the state.
std::vector<uint8_t> BuildRecord(const SonarState& state, const RecordContext& context);
// The same into `record`, whose buffer is reused from ping to ping.
void BuildRecordInto(const SonarState& state, const RecordContext& context, std::vector<uint8_t>& record);

// Fills a 4096-byte motion block from the motion state and the table of the ping.
void FillMotionBlock(std::span<uint8_t> block, const MotionState& motion, const MotionMessageTable& table,
                     int baudIndex);

// Every header field, decoded without judgement.
struct RecordHeader {
    std::array<char, 3> Magic{};
    uint8_t FormatCode = 0;
    uint32_t RecordLength = 0;
    uint16_t Version = 0;
    std::array<char, 18> TimeStamp{};
    // Up to 30 characters, cut at the first NUL; held in place so a header read
    // per played record needs no heap.
    std::array<char, 30> VersionTextChars{};
    uint8_t VersionTextLength = 0;
    uint32_t PreviousRecordLength = 0;
    uint8_t RecordFlags = 0;
    uint8_t SensorFlags = 0;
    uint32_t VideoFrameLength = 0;
    uint32_t HeaderLength = 0, ReservedOffset = 0, ReservedLength = 0, ReturnOffset = 0, ReturnLength = 0,
             SpareOffset = 0, SpareLength = 0, MotionOffset = 0, MotionLength = 0;
    uint8_t Orientation = 0;
    uint8_t Gain = 0;
    float ProfileTiltAngle = 0, RangeOffset = 0, AbsorptionOneWay = 0;
    uint8_t AveragingDepth = 0;
    uint32_t PulseLength = 0;
    float SoundVelocity = 0, FrequencyHz = 0, PingPeriodSeconds = 0;
    uint8_t DisplayGain = 0;
    uint16_t BeamCount = 0;
    uint32_t DataPoints = 0;
    float SectorWidth = 0, BeamSpacing = 0, RangeMeters = 0, SampleSpacing = 0;
    uint32_t PingNumber = 0;
    uint8_t Constant8 = 0;
    float SoundVelocity2 = 0, SonarDepth2 = 0;
    double Latitude = 0, Longitude = 0;
    float Speed = 0, Course = 0, Heading = 0, Pitch = 0, Roll = 0, Heave = 0;
    float XOffset = 0, YOffset = 0, SonarDepth = 0;
    AttitudeBytes Attitude{};
    uint8_t LNASwitch = 0, PGASwitch = 0;

    bool HasMagic() const { return Magic[0] == 'Q' && Magic[1] == 'G' && Magic[2] == 'K'; }
    std::string_view VersionText() const { return {VersionTextChars.data(), VersionTextLength}; }
};

RecordHeader ParseRecordHeader(std::span<const uint8_t, kHeaderBlockLength> header);

// The motion block read back: newest values and the table.
struct MotionBlockValues {
    int BaudIndex = 0;
    float Interval = 0, Heave = 0, Pitch = 0, Roll = 0, Heading = 0;
    MotionMessageTable Table;
};

// Reads what a motion block of `block.size()` bytes holds; fields past its end stay zero.
MotionBlockValues ParseMotionBlock(std::span<const uint8_t> block);

// Frame interval W for a rate in frames per second and a measured period in ms.
int VideoFrameInterval(float framesPerSecond, int measuredPeriodMs);

// Whether this record carries a frame; advances the state's frame counter.
bool DecideVideoFrame(SonarState& state);

}  // namespace varnok
