#pragma once
// What the ping pipeline keeps between pings: change detectors and counters.

#include <array>
#include <cstdint>

namespace varnok {

struct AltitudeState {
    float CurrentAltitude = 0.0f;
    int InvalidPings = 0;
    std::array<float, 3> History{};
    int HistoryPosition = 0;
    float PublishedAltitude = 0.0f;
    float PreviouslyPublishedAltitude = 0.0f;
};

struct PipelineState {
    // Playback change detectors.
    int PreviousRange = -1;
    float PreviousTiltAngle = 0.0f;
    int PreviousGain = -1;
    // Attitude as last shown.
    float ShownPitch = 0.0f, ShownRoll = 0.0f, ShownHeading = 0.0f;

    uint32_t OutputPingCounter = 0;
    uint32_t PreviousOutputPingCounter = 0;
    int SidescanWarmUp = 0;  // pings since the sidescan image was created
    int ExternalControlIdlePings = 0;
    AltitudeState altitude;
};

}  // namespace varnok
