/*
 * Rebuilds the beam fan and then clears the ping-averaging history, the profile history and the
 * tracking gates, counting each re-initialisation in `Reinitialisations`.
 */
#include "beamforming/profile_state.h"

#include "beamforming/beam_fan.h"
#include "beamforming/ping_averaging.h"
#include "beamforming/profile_filters.h"
#include "state/sonar_state.h"

namespace varnok {

void ReinitialiseBeamFan(SonarState& state) {
    ++state.profile.Reinitialisations;
    ComputeBeamFan(state);
    ResetProfileState(state);
    ResetTrackGates(state);
}

void ResetProfileState(SonarState& state) {
    ResetPingAveraging(state.beams);
    ResetProfileHistory(state.points);
}

}  // namespace varnok
