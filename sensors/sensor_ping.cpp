/*
 * Connects the serial sensors to the ping cycle. Live, the sound velocity probe's value is copied
 * into the settings, and the motion sensor gets a short wait for its next message. In playback,
 * the recorded navigation values refresh the position, the track and the GPS display. The first
 * three functions return without effect unless the run mode or the port settings apply.
 */
#include "sensors/sensor_ping.h"

#include <chrono>
#include <cstdio>
#include <string>

#include "core/host.h"
#include "state/sonar_state.h"
#include "core/timing.h"
#include "sensors/gps_display.h"
#include "sensors/nmea.h"
#include "sensors/track.h"
#include "sensors/tss1.h"

namespace varnok {
namespace {

// Upper bound on the wait for the motion message.
constexpr auto kMotionWait = std::chrono::milliseconds(20);

bool MotionSourceType(int type) { return type == 4 || type == 6 || type == 7 || type == 10; }

// Example: 12.34 gives "12.3  KTS"; compared below with the speed row's text.
std::string SpeedText(float knots) {
    char text[32];
    std::snprintf(text, sizeof text, "%3.1f  KTS", double(knots));
    return text;
}

}  // namespace

bool ApplyProbeSoundVelocity(SonarState& state) {
    if (state.settings.RunMode != kHeadRunMode) return false;
    const SoundVelocityProbe& probe = state.sensors.sv;
    if (!probe.ProbeActive) return false;
    // Compared with the last value applied, not with the setting. The setting is overwritten on
    // every call, but true comes only when the probe's value itself moved.
    const bool changed = probe.ProbeValue != state.sensors.AppliedProbeValue;
    state.sensors.AppliedProbeValue = probe.ProbeValue;
    state.settings.SoundVelocityMeters = probe.ProbeValue;
    return changed;
}

void PlaybackNavigationUpdate(SonarState& state) {
    if (state.settings.RunMode != kFileRunMode) return;
    PlaybackState& p = state.recording.playback;
    // The new track line starts before this record's position is appended.
    if (p.TrackPlotterNewLine) {
        p.TrackPlotterNewLine = false;
        StartNewTrackLine(state);
    }
    GpsState& g = state.sensors.gps;
    GpsDisplayState& d = state.sensors.display;
    if (!g.PositionReceived) {
        PlaybackRecordWithoutPosition(state);
        return;
    }
    // PositionUpdate lays out the text, derives the degrees and appends the track point from the
    // parts the record filled.
    PositionUpdate(state);
    RefreshGpsPositionDisplay(state);
    // Speed row and course dial only when they changed (or after a new file).
    if (d.SpeedCourseStale || !d.CourseDialShown || d.CourseShown != g.CourseOverGround ||
        d.Speed.NotAvailable || d.Speed.Text != SpeedText(g.SpeedOverGround)) {
        // Because the text is compared, a speed change too small to show in one decimal does not
        // redraw the row unless the course changed.
        d.SpeedCourseStale = false;
        RefreshGpsSpeedCourseDisplay(state);
    }
}

void MotionPingStartAndWait(SonarState& state, std::unique_lock<std::mutex>& lock) {
    // The first entry of the new attitude record holds the source type that is tested.
    if (state.settings.ComPortPRHEnable != 1 || !state.sensors.motion.MotionSensorActive) return;
    if (!MotionSourceType(state.navigation.attitude.NewAttitudeRecord[0])) return;
    MotionPingStart(state);
    // The stopwatch brackets only the wait for the message.
    StartStopwatch(state, Stopwatch::MotionWait);
    WaitForMotionMessage(state, lock, kMotionWait);
    StopStopwatch(state, Stopwatch::MotionWait);
}

void ResetSensorsForDataSource(SonarState& state) {
    ResetGpsHeading(state);
    ResetMotionSensor(state);
    ResetGpsDisplay(state);
}

}  // namespace varnok
