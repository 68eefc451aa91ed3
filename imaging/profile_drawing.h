#pragma once
// Profile points drawn over the sonar image, the toning-down of the echo
// picture that lets them stand out, and the mix label of the main window.
//
// The points come as the list of rounded tenths of a sample that is built with
// the point records: entry i is trunc(10 x `ProfileSample` + 0.5) of displayed
// beam `BeamCount` - 1 - i, 0 where the beam has no point. That is the order in
// which beams appear on the screen (entry 0 at the left in Sector mode), so the
// renderer passes that list unchanged.

#include <cstdint>
#include <span>
#include <string>

#include "imaging/color_tables.h"

namespace varnok {

struct SonarState;

inline constexpr uint8_t kProfilePointIndex = 216;

// Mix used to tone down the echo picture: `ProfileDisplayType`, except that
// High Mix replaces the other mixes (never Points Only) under the artificial
// bottom and in Profile mode while Bottom Following shows removed points.
int EffectiveProfileMix(const SonarState& state);

// Tones down the rendered span pixels by `mix` (0 High, 1 Med, 2 Low, 3 Points
// Only); overlay pixels keep their index.
void ToneDownEchoImage(SonarState& state, int mix);

// Sector, Linear and Profile mode: tones the image down, draws one dot (3 x 3
// with Large Dots) per point in index 216 where the point lies well inside the
// drawable area, and fills the per-column list of the drawn rows.
void DrawProfilePoints(SonarState& state, std::span<const int32_t> tenths);

// Perspective mode: the same points on the projected fan, single pixels.
void DrawProfilePointsPerspective(SonarState& state, std::span<const int32_t> tenths);

// The variant of the current display mode.
void DrawProfilePointsForMode(SonarState& state, std::span<const int32_t> tenths);

// Mix label of the main window: "High Mix", "Med Mix", "Low Mix" or "Points
// Only", "-A" appended under the artificial bottom; empty without detection.
std::string ProfileMixLabel(const SonarState& state);
Rgb ProfileMixLabelColor(const SonarState& state);

// The label field: 65 x 14 pixels at column 950 of the top line, the text
// right-aligned to column 1012 at row 1.
inline constexpr int kMixLabelFieldX = 950, kMixLabelFieldWidth = 65, kMixLabelFieldHeight = 14;
inline constexpr int kMixLabelRight = 1012, kMixLabelY = 1;

}  // namespace varnok
