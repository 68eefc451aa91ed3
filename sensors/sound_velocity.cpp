/*
 * Turns bytes from the sound-velocity port into filtered probe values. SvByteHandler feeds each
 * byte to AssembleSvByte, which collects a line that starts after a blank and ends at a carriage
 * return. The line goes to the Digibar or SBE 37 parser chosen by the device type. Each parser
 * turns the line into a reading in m/s, drops it while the state is on hold or when it lies
 * outside 1400..1600, and passes the rest to FilterSoundVelocity, which shifts the reading into
 * the history and publishes the robust value. SetProbeValueDirectly and MarkProbeInactive change
 * the published value and flags without touching the history.
 */
#include "sensors/sound_velocity.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/robust_filter.h"
#include "state/sonar_state.h"
#include "sensors/text_number.h"
#include "core/units.h"

namespace varnok {
namespace {

// Accepted range in m/s, checked on each single reading and again on the filtered value.
constexpr double kMinSoundVelocity = 1400.0;
constexpr double kMaxSoundVelocity = 1600.0;
// Digibar values in this range are taken as feet per second and converted; these bounds correspond
// to 1400 and 1600 m/s.
constexpr double kMinFeetPerSecond = 4593.0;
constexpr double kMaxFeetPerSecond = 5249.0;
// Only the first seven characters of a Digibar line are read as the number.
constexpr size_t kDigibarCharacters = 7;
constexpr size_t kSbe37MaxLength = 78;  // longer lines are not SBE 37 output
// The SBE 37 value is searched for only in the last 18 characters, after their last comma.
constexpr size_t kSbe37Tail = 18;
constexpr size_t kSbe37Buffer = 49;  // characters that fit the 50-byte buffer

bool InRange(double v) { return v >= kMinSoundVelocity && v <= kMaxSoundVelocity; }

}  // namespace

void SvByteHandler(SonarState& state, const uint8_t* bytes, size_t count) {
    const int type = state.settings.SVDeviceType;
    if (type != kSvDeviceDigibar && type != kSvDeviceSbe37) return;
    for (size_t i = 0; i < count; ++i) AssembleSvByte(state, bytes[i]);
}

void AssembleSvByte(SonarState& state, uint8_t byte) {
    SoundVelocityProbe& p = state.sensors.sv;
    // Outside a line, every byte except a blank is ignored; a blank starts a new line with an
    // empty buffer, so the blank itself is never stored.
    if (p.AssemblyState != 1) {
        p.AssemblyState = 0;
        if (byte == ' ') {
            p.LineLength = 0;
            p.AssemblyState = 1;
        }
        return;
    }
    // The carriage return ends the line; the length is clamped so the terminator always fits, and
    // the parser receives the text without the terminator.
    if (byte == '\r') {
        const int length = std::clamp(p.LineLength, 0, kSvLineCapacity - 1);
        p.Line[size_t(length)] = '\0';
        p.AssemblyState = 0;
        const std::string_view line(p.Line.data(), size_t(length));
        if (state.settings.SVDeviceType == kSvDeviceDigibar)
            ParseDigibarLine(state, line);
        else if (state.settings.SVDeviceType == kSvDeviceSbe37)
            ParseSbe37Line(state, line);
        return;
    }
    // Guards the write index against a length left out of range.
    if (p.LineLength < 0 || p.LineLength >= kSvLineCapacity) p.LineLength = 0;
    p.Line[size_t(p.LineLength++)] = char(byte);
    // A full buffer with no carriage return abandons the line, and the next blank starts over.
    if (p.LineLength >= kSvLineCapacity) p.AssemblyState = 0;  // no CR in time: dropped
}

std::optional<double> DigibarReading(std::string_view line) {
    // An unreadable prefix becomes 0, which fails the range check below. For example, 4921.26 lies
    // in the feet range and is converted, while 1500.00 is kept as m/s.
    double v = ReadDecimalPrefix(line.substr(0, kDigibarCharacters)).value_or(0.0);
    if (v >= kMinFeetPerSecond && v <= kMaxFeetPerSecond) v *= kMetresPerFoot;
    if (!InRange(v)) return std::nullopt;
    return v;
}

std::optional<double> Sbe37Reading(std::string_view line) {
    if (line.size() > kSbe37MaxLength) return std::nullopt;
    // For a 30-character line the tail is its last 18 characters; a line of 18 or fewer characters
    // is used whole.
    const std::string_view tail = line.substr(line.size() > kSbe37Tail ? line.size() - kSbe37Tail : 0);
    const size_t comma = tail.rfind(',');
    const std::string_view source = comma == std::string_view::npos ? tail : tail.substr(comma + 1);
    std::string collected;
    for (char c : source) {
        // Only digits and points are kept, so the blanks in " 1493.215" are skipped and "1493.215"
        // is read.
        if ((c >= '0' && c <= '9') || c == '.') collected.push_back(c);
        if (collected.size() >= kSbe37Buffer) break;
    }
    const double v = ReadDecimalPrefix(collected).value_or(0.0);
    if (!InRange(v)) return std::nullopt;
    return v;
}

void ParseDigibarLine(SonarState& state, std::string_view line) {
    // While on hold, readings are discarded before they reach the history.
    if (state.Hold) return;
    if (const auto v = DigibarReading(line)) FilterSoundVelocity(state, *v);
}

void ParseSbe37Line(SonarState& state, std::string_view line) {
    if (state.Hold) return;
    if (const auto v = Sbe37Reading(line)) FilterSoundVelocity(state, *v);
}

void FilterSoundVelocity(SonarState& state, double reading) {
    SoundVelocityProbe& p = state.sensors.sv;
    // Shifts the history one place toward the end and drops the oldest value, so index 0 always
    // holds the newest reading.
    std::copy_backward(p.History.begin(), p.History.end() - 1, p.History.end());
    p.History[0] = float(reading);

    std::array<double, kRobustFilterValues> values{};
    for (size_t i = 0; i < values.size(); ++i) values[i] = p.History[i];
    const double value = RobustNineValue(values).Value;
    // A filtered value out of range leaves the previous probe value and flags unchanged, although
    // the reading stays in the history.
    if (!InRange(value)) return;
    p.ProbeValue = float(value);
    p.ProbeActive = true;
    p.ProbeNew = true;
}

// There is no range check here; the value is published as given.
void SetProbeValueDirectly(SonarState& state, float metersPerSecond) {
    SoundVelocityProbe& p = state.sensors.sv;
    p.ProbeValue = metersPerSecond;
    p.ProbeActive = true;
    p.ProbeNew = true;
}

// Only the active flag is cleared; ProbeValue and ProbeNew keep their values.
void MarkProbeInactive(SonarState& state) { state.sensors.sv.ProbeActive = false; }

}  // namespace varnok
