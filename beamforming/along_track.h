#pragma once
// The two smoothing steps that complete a ping's profile: bridging short gaps
// between beams, and averaging each beam's point over the last few pings.

namespace varnok {

struct SonarState;

// Pings of along-track averaging: `AvgFilterIndex` limited to 3..9, or 1 while
// ping averaging is off.
int AlongTrackWindow(int avgFilter, int avgFilterIndex);

// Bottom Following, on working beams: every gap between two points short
// enough for its angle and not too steep is filled by extrapolating the bottom
// from the point before it; filled beams take that point's intensity.
void FillBetweenBeams(SonarState& state);

// On displayed beams: a beam keeps its point only if it had one in each of the
// last L pings, all within 20 samples; the point then becomes their mean.
void AverageAlongTrack(SonarState& state);

}  // namespace varnok
