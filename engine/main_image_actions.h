#pragma once
// What the panel's mouse does to the main image, and the pieces of the
// panel's snapshot that are computed from the image state: the window calls
// these instead of the renderer, the grid and the waterfall. Each expects the
// state lock held.

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "state/display_layout.h"

namespace varnok {

struct SonarState;

// The half-range arrow of playback: half range on or off, image and grid anew.
void ToggleHalfRange(SonarState& state);

// The Remove Background buttons: 0 builds the reference, 1 stores it, 2 clears
// the difference image.
void PressBackgroundButton(SonarState& state, int button);

// The detection window's lines in Profile mode: whether one is under the
// pointer, and dragging one (a press on a line starts the drag).
bool DetectionLineUnder(const SonarState& state, int x, int y);
bool StartDetectionLineDrag(SonarState& state, int x, int y);
void MoveDetectionLineDrag(SonarState& state, int y);
void EndDetectionLineDrag(SonarState& state);

// A click on the half-size image with the waterfall shown: the left button
// sets the top of the depth window, the right one its span. False when the
// click is not for the waterfall.
bool WaterfallClick(SonarState& state, int x, int y, bool leftButton);

// The snapshot's waterfall picture, its six depth labels and the range readout.
void ComposeWaterfallPicture(const SonarState& state, std::span<uint8_t> out);
std::array<std::string, 6> WaterfallDepthLabels(const SonarState& state);
std::string RangeReadout(const SonarState& state);

// The cursor readout's two boxes for the pointer at (x, y); (-1, -1) when the
// pointer has left the image.
void ShowCursorReadout(SonarState& state, int x, int y);

// A left press in the main window: `RangeBin` takes the range bin under the pointer.
void TakeRangeBinUnderPointer(SonarState& state);

// A right click in the image starts measuring from (x, y), or stops.
void StartOrStopMeasurement(SonarState& state, int x, int y);

// The pointer moved while measuring: the distance follows it.
void FollowMeasurement(SonarState& state, int x, int y);

// What the panel draws for the measurement on, given its text height.
MeasurementOverlay MeasurementOverlayFor(const SonarState& state, int textHeight);

}  // namespace varnok
