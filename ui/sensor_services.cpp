#include "ui/sensor_services.h"

#include "state/sonar_state.h"
#include "sensors/clock_sync.h"
#include "sensors/gps_display.h"
#include "engine/serial_port.h"
#include "sensors/track.h"
#include "ui/state_lock.h"

namespace varnok {

void FollowDataSourceWithSensors(SonarState& state) {
    bool live;
    {
        UiStateLock lock(state);
        live = state.settings.RunMode == kHeadRunMode;
    }
    {
        UiStateUnlock unlock;
        CloseSerialPorts(state);
        if (live) StartSerialPorts(state);
    }
}

void StopSensorServices(SonarState& state) {
    UiStateUnlock unlock;
    CloseSerialPorts(state);
}

void SensorSecondTick(SonarState& state) {
    UiStateLock lock(state);
    // Live the acquisition thread ticks the age with its wall-clock update.
    if (state.settings.RunMode == kFileRunMode) GpsAgeTick(state);
}

void RequestClockSyncFromMenu(SonarState& state) {
    UiStateLock lock(state);
    RequestManualClockSync(state);
}

void ClearTrackFromMenu(SonarState& state) {
    UiStateLock lock(state);
    InitialiseTrack(state);
}

}  // namespace varnok
