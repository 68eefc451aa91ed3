#include "beamforming/profile_state.h"

#include "core/sonar_state.h"

namespace varnok {

void ReinitialiseBeamFan(SonarState& state) {
    // The beam fan and profile buffers join this reset as they are added.
    ++state.profile.Reinitialisations;
}

}  // namespace varnok
