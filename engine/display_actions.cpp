/*
 * Thin forwards from the window to the display code; the restart resets profile state first, then
 * clears the image and redraws its grid.
 */
#include "engine/display_actions.h"

#include "state/sonar_state.h"
#include "beamforming/profile_state.h"
#include "imaging/display_tables.h"
#include "imaging/render_ping.h"

namespace varnok {

void RestartProfileDisplay(SonarState& state) {
    ResetProfileState(state);
    ClearMainImageAndGrid(state);
}

void StartDisplay(SonarState& state) { InitialiseImaging(state); }

void PresentMainImage(SonarState& state) { ShowMainImage(state); }

}  // namespace varnok
