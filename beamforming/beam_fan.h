#pragma once
// The fan of working beams derived from the displayed beam count and sector.

namespace varnok {

struct SonarState;
struct BeamFan;

// Working beams for a displayed beam count: `BeamCount` + `BeamCount`/20.
int ExtBeamCountFor(int beamCount);

// Fills `ExtBeamCount`, `BeamMargin`, `HalfExtSector`, `BeamAngleStep`, the first
// beam angle and the angle of every working beam (profile tilt included) from
// `BeamCount`, `SectorAngle` and `ProfileTiltAngle`.
void ComputeBeamFan(SonarState& state);

}  // namespace varnok
