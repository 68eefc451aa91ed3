#pragma once
// "Artificial Bottom": the echo picture becomes a faint copy of itself with a
// bright two-sample line just below every profile point.

namespace varnok {

struct SonarState;

// Magnitude that the renderer shows at its brightest colour.
inline constexpr float kArtificialBottomMarker = 14211288.0f;

// On the working beam image, before the shift to displayed beams: displayed
// beam d's row (working row d + `BeamMargin`) is scaled by
// `ProfilePointFilter_g_bgd_lev` and, when the beam has a point P, samples
// trunc(P + 1) and trunc(P + 2) take the marker.
void ApplyArtificialBottom(SonarState& state);

}  // namespace varnok
