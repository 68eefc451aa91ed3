/*
 * Passes the main window's start, stop, timer and menu calls to the engine's sensor operations,
 * each under the state lock, and keeps the serial ports open only while the run mode is the
 * head's.
 */
#include "ui/sensor_services.h"

#include "state/sonar_state.h"
#include "engine/sensor_actions.h"
#include "engine/serial_port.h"
#include "ui/state_lock.h"

namespace varnok {

void FollowDataSourceWithSensors(SonarState& state) {
    bool live;
    {
        UiStateLock lock(state);
        // The mode is copied here so that the port calls below can run with the lock released.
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
    SensorSecondTickInPlayback(state);
}

void RequestClockSyncFromMenu(SonarState& state) {
    UiStateLock lock(state);
    SyncClockFromGps(state);
}

void ClearTrackFromMenu(SonarState& state) {
    UiStateLock lock(state);
    ClearTrack(state);
}

}  // namespace varnok
