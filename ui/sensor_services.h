#pragma once
// The main window's hold on the serial sensors: the ports follow the data
// source (open while the head is the source, closed in playback and at exit),
// the GPS age ticks once a second in playback, and the menu commands of the
// GPS clock and the track plotter reach the engine.
//
// None of these may be called while a dialog is open; they take the state lock
// themselves, and release the user-interface thread's hold on it while ports
// close (closing waits for reader threads that take the lock).

namespace varnok {

struct SonarState;

// Program start and every data-source switch: open the enabled ports when the
// head is the source (each after a 250 ms pause, so this blocks for up to
// 750 ms), close them all otherwise. With the head as source and the GPS port
// disabled the Track Plotter window is closed.
void FollowDataSourceWithSensors(SonarState& state);

// Program end.
void StopSensorServices(SonarState& state);

// Once per change of the wall-clock second on the user-interface thread.
void SensorSecondTick(SonarState& state);

// "&Manually synchronize computer clock with GPS clock".
void RequestClockSyncFromMenu(SonarState& state);

// "&Clear Track Plotter".
void ClearTrackFromMenu(SonarState& state);

}  // namespace varnok
