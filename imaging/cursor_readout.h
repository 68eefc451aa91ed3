#pragma once
// Where the echo under the mouse pointer lies (range and bearing from the head,
// horizontal and vertical distance, or the channel in Beam Test) and the
// measurement from an anchor point to the pointer: the values and texts. The
// window draws the boxes, the captions and the marker from these.

#include <string>

#include "imaging/color_tables.h"
#include "state/display_layout.h"

namespace varnok {

struct SonarState;

// The two value boxes and their captions.
inline constexpr int kReadoutBoxLeft = 55, kReadoutBoxRight = 135;
inline constexpr int kReadoutFirstTop = 650, kReadoutFirstBottom = 666;
inline constexpr int kReadoutSecondTop = 668, kReadoutSecondBottom = 684;
inline constexpr int kReadoutCaptionX = 10;

// Colour of the values: light grey, dark grey under Rev Grey.
Rgb ReadoutTextColor(const SonarState& state);

// HOR/VER style: Perspective, and Profile with the rectangular grid.
bool HorVerStyle(const SonarState& state);
// "RNG:"/"BRG:" or "HOR:"/"VER:".
const char* ReadoutCaption(const SonarState& state, int line);

struct CursorReadout {
    bool inImage = false;  // false: both boxes stay empty
    std::string first, second;
    bool hasRangeBin = false;  // the mode gives a sample index under the pointer
    int rangeBin = 0;
};

// The readout for the pointer at window position (x, y).
CursorReadout ComputeCursorReadout(const SonarState& state, int x, int y);

// On every mouse move over the window: stores the texts of the two boxes and the
// range bin under the pointer, and asks for the panel to be repainted.
void DrawCursorReadout(SonarState& state, int x, int y);

// On every left button press in the main window: `RangeBin` takes the range bin
// under the pointer.
void StoreRangeBin(SonarState& state);

// Clip rectangle of all measurement drawing (window coordinates, right and bottom exclusive).
inline constexpr int kMeasureClipLeft = 2, kMeasureClipTop = 61, kMeasureClipRight = 1014, kMeasureClipBottom = 603;

// Right click in the image: starts measuring from (x, y), or stops.
void ToggleMeasurement(SonarState& state, int x, int y);

// Pointer moves and clicks while measuring, and once after every ping: updates
// the distance to the pointer and asks for the image to be shown again.
void DrawMeasurement(SonarState& state, int x, int y);

// Measured distance from the anchor to (x, y): scaled like the readout but
// without the range offset, in Sector and Profile mode; 0 in the other modes.
float MeasuredDistance(const SonarState& state, int x, int y);

// What the window draws for the current measurement, given the height of the
// text in its font.
MeasurementOverlay MeasurementDrawing(const SonarState& state, int textHeight);

}  // namespace varnok
