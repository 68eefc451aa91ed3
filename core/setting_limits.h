#pragma once
// Limits and derived values that depend only on the settings and the head: the
// settings file applies them when it loads, the operations when they change.

namespace varnok {

struct SonarState;

inline constexpr int kTrackPlotterZoomLevels = 12;

// Largest allowed maximum depth, by the head's highest selectable range index.
float ProfileMaxDepthLimitFor(int maxRangeIndex);

// Stores `ProfileMaxDepthLimit` for the head's `MaxRangeIndex` and returns it.
float ComputeProfileMaxDepthLimit(SonarState& state);

// Run when the settings file is loaded, before the two depths are read:
// `ProfileMinRange` back to 0.1 m, the depth limit, the deep-outlier removal on.
void PrepareProfileSettingsLoad(SonarState& state);

// A loaded minimum depth stays only within 0.1 .. limit − 0.05 × range; else 0.2.
float ProfileMinDepthAtLoad(const SonarState& state, float value);

// A loaded maximum depth below minimum + 0.05 × range or above the limit becomes the limit.
float ProfileMaxDepthAtLoad(const SonarState& state, float value);

// Pixels per metre for `TrackPlotterZoom` 0..11 (kept within that range).
float TrackPlotterScaleForZoom(int zoom);

}  // namespace varnok
