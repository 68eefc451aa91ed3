#pragma once
// The ship's track: every position becomes a UTM point in a ring of 40 000
// entries, with jump rules against bad fixes. The Track Plotter draws the ring
// to scale around the vessel, with the swath covered at each point; this module
// holds the view and builds what the window draws.
//
// Every function here expects the caller to hold the state lock.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/setting_limits.h"
#include "state/color_types.h"
#include "state/display_layout.h"

namespace varnok {

struct SonarState;
struct TrackEntry;

inline constexpr double kTrackClearDistance = 5000.0;  // m
inline constexpr double kTrackJumpDistance = 25.0;  // m
inline constexpr int kLiveJumpLimit = 5;
inline constexpr int kPlaybackJumpLimit = 10;
inline constexpr int kRecentreMargin = 10;  // pixels

// Grid spacing in metres for a scale in pixels per metre.
int TrackGridSpacing(double scale);

struct UtmPoint {
    double Northing = 0.0;  // m, 10 000 000 m false northing south of the equator
    double Easting = 0.0;  // m, 500 000 m false easting
    int Zone = 31;
};

// Zone from the longitude (brought into -180..180), with the exceptions of
// southern Norway (32) and Svalbard (31, 33, 35, 37).
int UtmZoneFor(double latitude, double longitude);

// WGS-84 UTM in the zone of the position itself; nothing for a latitude beyond
// ±90° or a value that is not a number.
std::optional<UtmPoint> PositionToUtm(double latitude, double longitude);

// Resets every entry, the origin and the pan offset ("&Clear Track Plotter").
void InitialiseTrack(SonarState& state);

// Appends a position with the jump rules; false when it cannot be projected.
bool AppendTrackPosition(SonarState& state, double latitude, double longitude);

// Switching the data source to the head: with the GPS port disabled the Track
// Plotter window is closed (hidden, `TrackPlotterWindow` cleared, menu check
// removed). True when it was closed.
bool CloseTrackPlotterWithoutGps(SonarState& state);

// Playback started a new line (new file, end-of-file wrap, jump of the position
// bar): the next position is not joined to the old ones.
void StartNewTrackLine(SonarState& state);

// Zoom by clicks: left raises `TrackPlotterZoom` up to 11, right lowers it to 0.
void SetTrackPlotterZoom(SonarState& state, int zoom);
void TrackPlotterClick(SonarState& state, bool leftButton);

// The window's client area, for centring and recentring.
void SetTrackPlotterClientSize(SonarState& state, int width, int height);

// Screen position of a UTM point (northing, negated easting): north up, east right.
ScreenPoint TrackScreenPoint(const SonarState& state, double northing, double negatedEasting);

// After each GPS display refresh with a position: recentres when the newest point
// comes within 10 pixels of an edge, stores the previous entry's swath ends and
// moves the vessel marker. Returns true when the whole window must be redrawn.
bool PlotCurrentPoint(SonarState& state);

// Both ends of an entry's swath line (northing, negated easting), across the
// course or the heading as `SwathCoverageHeading` says; stored into the entry.
void ComputeSwathEnds(const SonarState& state, TrackEntry& entry);

// Builds the full redraw; stores the swath ends of the lines it draws.
TrackPlotScene BuildTrackPlotScene(SonarState& state);

}  // namespace varnok
