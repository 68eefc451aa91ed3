#include "engine/display_actions.h"

#include "state/sonar_state.h"
#include "beamforming/profile_state.h"
#include "imaging/display_tables.h"

namespace varnok {

void RestartProfileDisplay(SonarState& state) {
    ResetProfileState(state);
    ClearMainImageAndGrid(state);
}

}  // namespace varnok
