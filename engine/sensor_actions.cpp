/*
 * Forwards each window or menu request about the sensors to the sensors modules. The requests are
 * playback's GPS age tick, manual clock sync, clearing or zooming the track plotter, and the
 * compass and course dial. Every call runs under the state lock held by the caller.
 */
#include "engine/sensor_actions.h"

#include "state/sonar_state.h"
#include "core/setting_limits.h"
#include "sensors/clock_sync.h"
#include "sensors/gps_display.h"
#include "sensors/track.h"

namespace varnok {

void SensorSecondTickInPlayback(SonarState& state) {
    // Ticks only in the file run mode; in any other mode the call does nothing.
    if (state.settings.RunMode == kFileRunMode) GpsAgeTick(state);
}

void SyncClockFromGps(SonarState& state) { RequestManualClockSync(state); }

void ClearTrack(SonarState& state) { InitialiseTrack(state); }

void GpsClockWindowShown(SonarState& state, bool shown) { SetGpsClockWindowShown(state, shown); }

void ZoomTrackPlotter(SonarState& state, bool leftButton) { TrackPlotterClick(state, leftButton); }

void TrackPlotterResized(SonarState& state, int width, int height) { SetTrackPlotterClientSize(state, width, height); }

int TrackPlotterGridSpacing(const SonarState& state) {
    // The spacing comes from the plotter scale that belongs to the current zoom setting.
    return TrackGridSpacing(TrackPlotterScaleForZoom(state.settings.TrackPlotterZoom));
}

TrackPlotScene RedrawTrackPlotter(SonarState& state) { return BuildTrackPlotScene(state); }

int CompassHeadingShown(const SonarState& state) { return CompassHeading(state.ret.attitude.Heading); }

ScreenPoint CourseDialLineEnd(float course) { return CourseDialEnd(course); }

}  // namespace varnok
