#pragma once
// What the windows ask of the sensors: the second tick of playback, the menu's
// clock synchronisation, "Clear Track", the Track Plotter's clicks and scene,
// the heading compass and the course dial. Each expects the state lock held.

#include "state/display_layout.h"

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

// The Track Plotter: a left click zooms in, a right one out; the client area
// changed; the grid spacing its label shows; everything a full redraw paints.
void ZoomTrackPlotter(SonarState& state, bool leftButton);
void TrackPlotterResized(SonarState& state, int width, int height);
int TrackPlotterGridSpacing(const SonarState& state);
TrackPlotScene RedrawTrackPlotter(SonarState& state);

// The heading the compass shows: the attitude's heading in whole degrees, 0..359.
int CompassHeadingShown(const SonarState& state);

// End of the course dial's line for a course in degrees, north up.
ScreenPoint CourseDialLineEnd(float course);

}  // namespace varnok
