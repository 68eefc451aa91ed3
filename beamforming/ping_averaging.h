#pragma once
// Averaging of beam images over consecutive pings.

namespace varnok {

struct SonarState;
struct BeamFormingState;

// Pings averaged for an `AvgFilterIndex`: limited to 3..9.
int AveragedPingCount(int avgFilterIndex);

// Clears the averaging frames, the running sum and the frame counter.
void ResetPingAveraging(BeamFormingState& bf);

// Ping averaging of the formed beams over `rows` working beams and `samples`
// samples: each sample becomes (current + the previous L pings) / L, L from
// `AvgFilterIndex` (see AveragedPingCount).
void AveragePings(BeamFormingState& bf, int rows, int samples, int avgFilterIndex);

// Data format 4: the head-formed beams in the beam image are scaled by
// `DisplayGain` × 0.02 and replaced by the mean of the last L pings, L =
// `AvgFilterIndex` (at most 29).
void AverageHeadBeams(SonarState& state);

}  // namespace varnok
