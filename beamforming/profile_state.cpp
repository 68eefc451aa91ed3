#include "beamforming/profile_state.h"

#include "beamforming/beam_fan.h"
#include "beamforming/ping_averaging.h"
#include "core/sonar_state.h"

namespace varnok {

void ReinitialiseBeamFan(SonarState& state) {
    ++state.profile.Reinitialisations;
    ComputeBeamFan(state);
    ResetProfileState(state);
}

void ResetProfileState(SonarState& state) {
    ResetPingAveraging(state.beams);
}

}  // namespace varnok
