#pragma once
// What the window asks of the sensors: the second tick of playback, the menu's
// clock synchronisation and "Clear Track". Each expects the state lock held.

namespace varnok {

struct SonarState;

// Once a second from the window: in playback the GPS age runs here (live, the
// acquisition thread ticks it with its wall-clock update).
void SensorSecondTickInPlayback(SonarState& state);

// Menu: the system clock is set from the next GPS time.
void SyncClockFromGps(SonarState& state);

// Menu "Clear Track": the track plotter starts empty.
void ClearTrack(SonarState& state);

// The GPS clock window opened or closed: its values are shown or hidden.
void GpsClockWindowShown(SonarState& state, bool shown);

}  // namespace varnok
