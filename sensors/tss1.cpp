/*
 * Reads TSS1 motion messages from the motion port and turns them into attitude records timed to
 * the sonar echo. AssembleTss1Byte collects the characters between ':' and a carriage return.
 * HandleTss1Message parses heave, status, roll and pitch, timestamps the message and writes it
 * into the current ping's motion table. MotionTargetEntry estimates which entry of the ping
 * matches the echo time; when that entry is written, its values become the new attitude record and
 * the newest motion values. MotionPingStart rotates the tables at each ping, and waiters in
 * WaitForMotionMessage wake after each stored message.
 */
#include "sensors/tss1.h"

#include <algorithm>
#include <cmath>

#include "core/byte_order.h"
#include "state/sonar_state.h"
#include "core/serial_speeds.h"

namespace varnok {
namespace {

constexpr double kMaxInterval = 1.0;  // s
constexpr double kSlantFactor = 1.414;
constexpr double kMessageBits = 270.0;  // 27 characters of 10 bits
constexpr int kMotionSourceType = 4;

// Positions of the fields, counted from the first character after ':'.
constexpr size_t kHeaveAt = 7;
constexpr size_t kStatusAt = 12;
constexpr size_t kRollAt = 13;
constexpr size_t kPitchAt = 19;
// Pitch takes a sign and four digits from position 19, so the last field ends at position 23 and
// 24 characters are needed.
constexpr size_t kMinimumLength = 24;

// Sign (blank, '+' or '-') and four digits, in hundredths.
std::optional<float> SignedHundredths(std::string_view text, size_t at) {
    // The caller must make sure at + 4 lies inside text; ParseTss1's length check covers all three
    // fields.
    const char sign = text[at];
    if (sign != ' ' && sign != '+' && sign != '-') return std::nullopt;
    int value = 0;
    for (size_t i = at + 1; i < at + 5; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    // For example, "-0123" gives −1.23; a blank sign counts as positive.
    return float(sign == '-' ? -value : value) * 0.01f;
}

}  // namespace

void MruByteHandler(SonarState& state, const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) AssembleTss1Byte(state, bytes[i]);
}

void AssembleTss1Byte(SonarState& state, uint8_t byte) {
    MotionState& m = state.sensors.motion;
    // Bytes before a ':' are ignored, and the ':' itself is not stored.
    if (!m.Collecting) {
        if (byte == ':') {
            m.Collecting = true;
            m.Message.clear();
        }
        return;
    }
    if (byte == '\r') {
        m.Collecting = false;
        HandleTss1Message(state, m.Message);
        return;
    }
    m.Message.push_back(char(byte));
    // An overlong message is abandoned, and collection waits for the next ':'.
    if (m.Message.size() >= size_t(kTss1MessageCapacity)) {
        m.Collecting = false;
        m.Message.clear();
    }
}

std::optional<Tss1Values> ParseTss1(std::string_view message) {
    if (message.size() < kMinimumLength) return std::nullopt;
    const auto heave = SignedHundredths(message, kHeaveAt);
    const auto roll = SignedHundredths(message, kRollAt);
    const auto pitch = SignedHundredths(message, kPitchAt);
    if (!heave || !roll || !pitch) return std::nullopt;
    Tss1Values v;
    v.Heave = *heave;
    v.Status = message[kStatusAt];
    v.Roll = *roll;
    v.Pitch = *pitch;
    return v;
}

int MotionTargetEntry(int baudIndex, float altitude, float rangeMeters, float soundVelocity, double interval,
                      int currentEntry) {
    const double baud = SerialSpeedForIndex(baudIndex, 38400);
    // Without an altitude, the slant is derived from half the range.
    const double slant = altitude > 0.0f ? kSlantFactor * altitude : kSlantFactor * 0.5 * rangeMeters;
    // Round-trip time: the slant divided by half the sound velocity, that is 2 × slant / c; 0 when
    // no sound velocity is set.
    const double echoDelay = soundVelocity > 0.0f ? slant / (0.5 * soundVelocity) : 0.0;
    const double duration = kMessageBits / baud;
    const int highest = std::max(currentEntry - 1, 0);
    // A zero, negative or NaN interval targets the highest entry already written.
    if (!(interval > 0.0)) return highest;
    // Example: altitude 10 m, c 1500 m/s, 38400 bit/s and an interval of 0.05 s give a slant of
    // 14.14 m, a delay of 0.0189 s and a duration of 0.0070 s. Then x = 0.0259 / 0.05 − 0.5 ≈
    // 0.018, so the target is entry 0.
    const double x = (echoDelay + duration) / interval - 1.0 + 0.5;
    // This test also catches a NaN x.
    if (!(x < double(highest) + 1.0)) return highest;
    return std::min(int(x), highest);
}

int16_t BinaryAngle(double degrees) {
    if (!std::isfinite(degrees)) return 0;
    // A full circle maps to 65536 units, so 90° becomes 16384 and −90° becomes −16384; 180° wraps
    // to −32768.
    const double units = std::fmod(degrees, 360.0) * 65536.0 / 360.0;
    return int16_t(uint16_t(int32_t(units)));
}

AttitudeBytes MakeMotionAttitudeRecord(float pitch, float roll, float heading) {
    AttitudeBytes r{};
    // Byte 0 holds the source type, followed by pitch, roll and heading as little-endian 16-bit
    // angles at offsets 1, 3 and 5.
    r[0] = kMotionSourceType;
    bytes::PutI16LE(r, 1, BinaryAngle(pitch));
    bytes::PutI16LE(r, 3, BinaryAngle(roll));
    bytes::PutI16LE(r, 5, BinaryAngle(heading));
    return r;
}

void SaveAndClearMotionTable(MotionState& motion) {
    // The tables of the last two pings are kept; the older previous table is discarded.
    motion.OlderTable = motion.PreviousTable;
    motion.PreviousTable = motion.Table;
    motion.Table = MotionMessageTable{};
}

void MotionPingStart(SonarState& state) {
    MotionState& m = state.sensors.motion;
    SaveAndClearMotionTable(m);
    // Clearing FirstMessage makes the next message restart at entry 0.
    m.FirstMessage = false;
}

bool WaitForMotionMessage(SonarState& state, std::unique_lock<std::mutex>& lock, std::chrono::milliseconds timeout) {
    MotionState& m = state.sensors.motion;
    const uint64_t seen = m.MessageCount;
    // The wait tests the message count rather than a flag, so a message that arrived before
    // waiting began still ends the wait. It returns false on timeout. The lock must be held on the
    // state the message handler updates.
    return m.MessageArrived.wait_for(lock, timeout, [&m, seen] { return m.MessageCount != seen; });
}

void HandleTss1Message(SonarState& state, std::string_view message) {
    const auto values = ParseTss1(message);
    if (!values) return;  // a damaged message is dropped whole

    MotionState& m = state.sensors.motion;
    m.LastMessageText.clear();
    m.LastMessageText.push_back(':');
    m.LastMessageText.append(message);
    m.LastMessageText.append("\r\n");
    const double now = state.timing.Clock();
    // The interval is clamped to 0..1 s, so the first message after a long gap reports 1 s.
    m.MessageInterval = float(std::clamp(now - m.PreviousMessageTime, 0.0, kMaxInterval));
    m.PreviousMessageTime = now;
    // On hold, the text and timing still update, but nothing is stored or published and no waiter
    // is woken.
    if (state.Hold) return;

    if (!m.FirstMessage) m.CurrentEntry = 0;
    const GpsState& gps = state.sensors.gps;
    const float heading = gps.GPSHeadingValid ? gps.GPSTrueHeading : 0.0f;

    MotionMessageTable& t = m.Table;
    // The clamp keeps writes inside the table; once the table is full, each further message
    // overwrites the last entry.
    const size_t e = size_t(std::clamp(m.CurrentEntry, 0, kMotionTableEntries - 1));
    t.Status[e] = uint8_t(values->Status);
    t.Pitch[e] = values->Pitch;
    t.Roll[e] = values->Roll;
    t.Heading[e] = heading;
    t.Heave[e] = values->Heave;
    t.Interval[e] = m.MessageInterval;
    t.LastEntry = int(e);
    m.CurrentEntry = int(e) < kMotionTableEntries - 1 ? int(e) + 1 : int(e);

    m.TargetEntry = MotionTargetEntry(state.settings.ComPortPRH_bits_per_second, state.pipeline.altitude.PublishedAltitude,
                                      state.range.RangeMeters, state.settings.SoundVelocityMeters,
                                      m.MessageInterval, m.CurrentEntry);
    // Publishes when the entry just written is the target entry.
    if (m.CurrentEntry == m.TargetEntry + 1) {
        state.navigation.attitude.NewAttitudeRecord = MakeMotionAttitudeRecord(values->Pitch, values->Roll, heading);
        AttitudeHandOver(state.navigation.attitude, state.settings.RunMode == kFileRunMode);
        m.NewestRoll = values->Roll;
        m.NewestPitch = values->Pitch;
        m.NewestHeading = heading;
        m.NewestHeave = values->Heave;
        m.Heave = values->Heave;
        state.navigation.attitude.AttitudeFlags |= 0x08;
    }

    m.FirstMessage = true;
    m.MotionSensorActive = true;
    m.HeaveValid = true;
    ++m.MessageCount;
    m.MessageArrived.notify_all();
}

// Clears the flags and heave; the tables and the newest roll, pitch and heading keep their values.
void ResetMotionSensor(SonarState& state) {
    MotionState& m = state.sensors.motion;
    m.MotionSensorActive = false;
    m.HeaveValid = false;
    m.Heave = 0.0f;
}

}  // namespace varnok
