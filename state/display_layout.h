#pragma once
// Plain layout types and constants that the kernels compute with and the
// windows draw from: the GPS rows and lamps of the main window, the
// measurement overlay, and the Track Plotter's scene.

#include <string>
#include <vector>

#include "state/color_types.h"

namespace varnok {

struct ScreenPoint {
    int X = 0;
    int Y = 0;
    bool operator==(const ScreenPoint&) const = default;
};

// ---------------------------------------------------------------------------
// GPS display: row positions (main window coordinates) and lamp colours.

inline constexpr int kGpsLatitudeY = 608;
inline constexpr int kGpsLongitudeY = 626;
inline constexpr int kGpsSpeedY = 644;
inline constexpr int kGpsSatellitesY = 662;
inline constexpr int kGpsHdopY = 680;
inline constexpr int kGpsQualityY = 698;
inline constexpr int kGpsLatitudeX = 893;
inline constexpr int kGpsValueX = 889;
inline constexpr int kGpsQualityNameX = 917;
inline constexpr int kCourseDialCentreX = 971;
inline constexpr int kCourseDialCentreY = 652;
inline constexpr int kCourseDialLength = 8;

inline constexpr Rgb kGpsLightGrey{216, 216, 216};
inline constexpr Rgb kGpsDarkGrey{72, 72, 72};
inline constexpr Rgb kLampRed{255, 0, 0};
inline constexpr Rgb kLampAmber{144, 180, 0};
inline constexpr Rgb kLampGreen{0, 180, 0};

// ---------------------------------------------------------------------------
// Measurement from an anchor point to the pointer, as the window draws it.

struct MeasurementOverlay {
    int anchorX = 0, anchorY = 0, pointerX = 0, pointerY = 0;
    Rgb lineColor;    // light grey, black under Rev Grey
    std::string text;  // "%3.2f" and the unit
    int textCentreX = 0;
    int textTop = 0;
};

// ---------------------------------------------------------------------------
// Track Plotter

inline constexpr int kMarkerSize = 7;

inline constexpr Rgb kTrackGreen{0, 180, 0};
inline constexpr Rgb kSwathBlue{0, 0, 162};
inline constexpr Rgb kGridGrey{72, 72, 72};
inline constexpr Rgb kLabelGrey{144, 144, 144};
inline constexpr Rgb kMarkerGrey{216, 216, 216};

struct PlotLine {
    ScreenPoint From, To;
    Rgb Colour;
    int Width = 1;
    bool Dotted = false;
};

// Everything a full redraw of the Track Plotter paints, back to front: black
// client area, swath lines, track, grid, label on its black box, vessel marker.
struct TrackPlotScene {
    int Width = 0, Height = 0;
    std::vector<PlotLine> Swaths;
    std::vector<PlotLine> Track;
    std::vector<PlotLine> Grid;
    int GridSpacing = 0;
    std::string Label;  // "%d M/DIV" at (2, 2), grey on a black box 16 pixels high
    bool MarkerShown = false;
    ScreenPoint Marker;  // centre of the 7 × 7 light grey marker
};

}  // namespace varnok
