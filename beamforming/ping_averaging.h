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

// The same averaging a piece of a row at a time, for a beam former that
// averages each piece as soon as it is formed: BeginPingAveraging once per ping
// (it returns L), AverageBeamPiece once for every working beam and sample range
// [s0, s1), then EndPingAveraging. PrefetchBeamPiece asks for the frames of a
// piece ahead of its averaging.
int BeginPingAveraging(BeamFormingState& bf, int avgFilterIndex);
void PrefetchBeamPiece(const BeamFormingState& bf, int pings, int beam, int s0, int s1);
void AverageBeamPiece(BeamFormingState& bf, int pings, int beam, int s0, int s1);
void EndPingAveraging(BeamFormingState& bf, int pings);

// Data format 4: the head-formed beams in the beam image are scaled by
// `DisplayGain` × 0.02 and replaced by the mean of the last L pings, L =
// `AvgFilterIndex` (at most 29).
void AverageHeadBeams(SonarState& state);

// Pings by which the profile points of the current ping lie behind its newest return
// (0 without averaging); fractional where the average spans whole pings symmetrically.
// Ping averaging weighs the current and the L previous images alike, so its
// centre is L/2 pings back; along-track averaging of the last W points adds
// (W - 1)/2. Bottom Following's gate only bounds the search and adds nothing.
// Head-formed beams (data format 4) average the current and L - 1 previous
// pings: (L - 1)/2. During the first pings after a reset the ring still holds
// zeros and the average leans towards the newer pings.
double ProfileEpochLagPings(const SonarState& state);

}  // namespace varnok
