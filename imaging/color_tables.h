#pragma once
// The nine selectable colour tables. One active table turns the palette indices
// of every indexed image into colours.

#include <array>
#include <cstdint>

#include "state/color_types.h"

namespace varnok {

struct SonarState;

inline constexpr int kColorTableCount = 9;
inline constexpr uint8_t kOverlayIndex = 255;      // sector edges, grid, frames
inline constexpr uint8_t kGridLabelIndex = 216;     // grid label digits
inline constexpr uint8_t kGridLabelIndexRevGrey = 72;

// The fixed base table all "Norm" selections come from.
const ColorTable& NormColorTable();

// Table for a selection 0..8; any other value gives Norm Hi (0).
ColorTable BuildColorTable(int selection);

// Builds the table of `selection`, makes it the active one of every indexed image
// and asks for a full repaint.
void ApplyColorTable(SonarState& state, int selection);

}  // namespace varnok
