#pragma once

namespace varnok {

struct SonarState;

// General re-initialisation of the beam fan and the profile state after a change
// of range, frequency or geometry.
void ReinitialiseBeamFan(SonarState& state);

// Clears the history that ping averaging and the profile processing carry from
// ping to ping, so both restart with the next ping.
void ResetProfileState(SonarState& state);

}  // namespace varnok
