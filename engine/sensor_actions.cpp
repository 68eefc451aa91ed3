#include "engine/sensor_actions.h"

#include "state/sonar_state.h"
#include "sensors/clock_sync.h"
#include "sensors/gps_display.h"
#include "sensors/track.h"

namespace varnok {

void SensorSecondTickInPlayback(SonarState& state) {
    if (state.settings.RunMode == kFileRunMode) GpsAgeTick(state);
}

void SyncClockFromGps(SonarState& state) { RequestManualClockSync(state); }

void ClearTrack(SonarState& state) { InitialiseTrack(state); }

void GpsClockWindowShown(SonarState& state, bool shown) { SetGpsClockWindowShown(state, shown); }

}  // namespace varnok
