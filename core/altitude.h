#pragma once
// Altitude of the head above the seabed from the profile points around the
// vertical, made robust against single wild points.

namespace varnok {

struct SonarState;

// Runs right after the point records are built; updates the published altitude.
void EstimateAltitude(SonarState& state);

// Feeds one ping's value (metres, 0 or less when invalid) into the published altitude.
void PublishAltitude(SonarState& state, float value);

}  // namespace varnok
