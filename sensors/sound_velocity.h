#pragma once
// The sound-velocity probe on the third serial port: lines of text from a
// Digibar Pro (`SVDeviceType` 0) or an SBE 37 (1), each reading passed through
// a robust nine-value filter into the probe value the pipeline applies.
//
// Every function here expects the caller to hold the state lock.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace varnok {

struct SonarState;

// Values of `SVDeviceType`.
inline constexpr int kSvDeviceDigibar = 0;
inline constexpr int kSvDeviceSbe37 = 1;

// Byte handler of the SV port: line assembly; with an unknown device type the
// bytes are dropped.
void SvByteHandler(SonarState& state, const uint8_t* bytes, size_t count);
void AssembleSvByte(SonarState& state, uint8_t byte);

// The reading a line gives (m/s), before the filter; nothing when the line is
// to be dropped.
std::optional<double> DigibarReading(std::string_view line);
std::optional<double> Sbe37Reading(std::string_view line);

// Line parsers of the two probe types: read, range-check, filter.
void ParseDigibarLine(SonarState& state, std::string_view line);
void ParseSbe37Line(SonarState& state, std::string_view line);

// Pushes a reading into the history and accepts the robust value when it lies
// within 1400..1600 m/s.
void FilterSoundVelocity(SonarState& state, double reading);

// External control sets the value directly, bypassing history and filter.
void SetProbeValueDirectly(SonarState& state, float metersPerSecond);

// The typed value rules again until the probe delivers an accepted value.
void MarkProbeInactive(SonarState& state);

}  // namespace varnok
