#pragma once
// Navigation and attitude values the sensors provide and the recorder stores:
// GPS position, speed, course and true heading; the motion sensor's newest
// values and message tables; the attitude records and the applied attitude.
// The serial readers fill these; the recorder and playback read and restore them.

#include <array>
#include <cstdint>
#include <string>

namespace varnok {

inline constexpr int kMotionTableEntries = 100;
inline constexpr int kAttitudeRecordSize = 9;

using AttitudeBytes = std::array<uint8_t, kAttitudeRecordSize>;

struct GpsState {
    // Position text parts as the position parsers leave them: degrees and whole
    // minutes before the decimal point, the minute decimals after it.
    std::string LatitudeIntegerPart;
    std::string LatitudeDecimals;
    std::string LongitudeIntegerPart;
    std::string LongitudeDecimals;
    char LatitudeHemisphere = 'N';
    char LongitudeHemisphere = 'E';
    double LatitudeDegrees = 0.0;  // negative south
    double LongitudeDegrees = 0.0;  // negative west
    float SpeedOverGround = 0.0f;  // knots
    float CourseOverGround = 0.0f;  // degrees
    float GPSTrueHeading = 0.0f;  // degrees
    bool GPSHeadingValid = false;
    bool PositionReceived = false;
    int GPSAge = 0;  // restarts at every position
};

// The motion messages of one ping.
struct MotionMessageTable {
    int LastEntry = 0;  // entries 0..LastEntry are valid
    std::array<uint8_t, kMotionTableEntries> Status{};
    std::array<float, kMotionTableEntries> Pitch{};
    std::array<float, kMotionTableEntries> Roll{};
    std::array<float, kMotionTableEntries> Heading{};  // GPS true heading at the message, 0 when none
    std::array<float, kMotionTableEntries> Heave{};
    std::array<float, kMotionTableEntries> Interval{};  // seconds since the message before, at most 1.0
};

struct MotionState {
    bool MotionSensorActive = false;
    bool HeaveValid = false;
    float MessageInterval = 0.025f;  // seconds between the newest two messages
    float NewestHeave = 0.0f;
    float NewestPitch = 0.0f;
    float NewestRoll = 0.0f;
    float NewestHeading = 0.0f;
    float Heave = 0.0f;  // the heave shown and recorded
    MotionMessageTable Table;  // current ping
    MotionMessageTable PreviousTable;  // saved at the start of the current ping
};

// The three copies of the attitude record and what Take attitude made of it.
struct AttitudeState {
    AttitudeBytes NewAttitudeRecord{};  // made by the motion input
    AttitudeBytes PingAttitudeRecord{};  // recorded with the ping
    AttitudeBytes TakeAttitudeRecord{};  // read by Take attitude
    // Bit 0 heading, bit 1 roll, bit 2 pitch, bit 3 heave valid.
    uint8_t AttitudeFlags = 0;
};

struct NavigationState {
    GpsState gps;
    MotionState motion;
    AttitudeState attitude;
};

// Save the current motion table as the previous ping's and clear it, as at the
// start of a ping.
inline void SaveAndClearMotionTable(MotionState& motion) {
    motion.PreviousTable = motion.Table;
    motion.Table = MotionMessageTable{};
}

// After the attitude record changed: live the ping record takes the new one,
// in playback the new one takes the ping record read from the file; then the
// record Take attitude reads takes the new one.
inline void AttitudeHandOver(AttitudeState& attitude, bool playback) {
    if (playback)
        attitude.NewAttitudeRecord = attitude.PingAttitudeRecord;
    else
        attitude.PingAttitudeRecord = attitude.NewAttitudeRecord;
    attitude.TakeAttitudeRecord = attitude.NewAttitudeRecord;
}

}  // namespace varnok
