#pragma once

namespace varnok {

struct SonarState;

// General re-initialisation of the beam fan and the profile state after a change
// of range, frequency or geometry.
void ReinitialiseBeamFan(SonarState& state);

}  // namespace varnok
