#pragma once
// The profile waterfall of Profile mode: per ping, the depth of the first strong
// echo inside the chosen depth window, for 500 columns across the middle of the
// image, as a colour-coded line; older lines scroll down. The history is a ring
// (see WaterfallState), so the UI shows it in two pieces.
//
// The threshold is that of profile detection; the renderer passes it.

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "state/overlay_state.h"

namespace varnok {

struct SonarState;

inline constexpr int kWaterfallWindowX = 431;
inline constexpr int kWaterfallWindowY = 62;
inline constexpr int kWaterfallFirstImageColumn = 256;
inline constexpr uint8_t kWaterfallFrameIndex = 56;

// Per ping, from the renderer in Profile mode with `ProfileWaterfall` 1: adds a
// line for the echoes of the current image (values at least `threshold`, the
// `ProfileThresholdPercent` of detection, compared with the 0..254 pixel value),
// redraws the depth trace, frames the depth window in `MainImage` and asks for
// a repaint.
void UpdateWaterfall(SonarState& state, int threshold);

// Row `row` (0..517) of the waterfall image as it is shown.
const uint8_t* WaterfallRow(const SonarState& state, int row);

// The whole 500 x 518 waterfall image, row-major, as it is shown.
void ComposeWaterfallImage(const SonarState& state, std::span<uint8_t> out);

// The six depth labels of the waterfall legend, top to bottom ("%3.1f" and unit).
std::array<std::string, 6> WaterfallLegendLabels(const SonarState& state);

// Palette index of the waterfall's colour legend at `row` rows below its top.
uint8_t WaterfallLegendIndex(int row);

// Mouse on the half-size image: a left click sets the top of the depth window,
// a right click its span. False when the click is not for the waterfall.
bool WaterfallMouseClick(SonarState& state, int x, int y, bool leftButton);

}  // namespace varnok
