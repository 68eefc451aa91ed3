#pragma once
// What the ping pipeline and the acquisition thread take from the serial
// sensors: the probe's sound velocity live, the recorded navigation in
// playback, the motion sensor's ping start and the GPS age once a second.
//
// Every function here expects the caller to hold the state lock.

#include <mutex>

namespace varnok {

struct SonarState;

// Live, while the probe is active: its value becomes `SoundVelocityMeters`.
// True when the value changed, so the caller redraws what depends on it (the grid).
bool ApplyProbeSoundVelocity(SonarState& state);

// Playback: GPS display and track from the record's navigation values; a record
// without a position runs the GPS age out at once.
void PlaybackNavigationUpdate(SonarState& state);

// Start of a live ping: with the motion port enabled, the sensor active and an
// attitude source type of 4, 6, 7 or 10, saves and clears the motion table and
// waits (the lock released) for the next message, at most 20 ms.
void MotionPingStartAndWait(SonarState& state, std::unique_lock<std::mutex>& lock);

// The data source changed: GPS heading and motion sensor count as not received.
void ResetSensorsForDataSource(SonarState& state);

}  // namespace varnok
