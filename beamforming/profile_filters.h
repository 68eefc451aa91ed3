#pragma once
// The filter chain that cleans a ping's raw profile points: the sector outlier
// filter, the flat bottom filter and the main filter; the marking of removed
// points in the beam image; and the resets of the profile history.
// All filters work on working-beam arrays, before the shift to displayed beams.

namespace varnok {

struct SonarState;
struct ProfilePoints;

// Splits the fan into nine across-track sectors, finds each sector's most
// populated depth bin and removes points far above it (behind
// `ProfilePointFilter_g_short_outliers_sw`) or far below it (behind
// `DeepOutlierSwitch`); flags sectors whose points lie flat.
void FilterSectorOutliers(SonarState& state);

// In flat sectors every point becomes the running mean of its neighbours; a
// point 30 samples or more off that mean is removed.
void FilterFlatBottom(SonarState& state);

// Every point becomes the mean of its neighbours on both sides; a point 25
// samples or more off that mean is removed, and so are the first and last few
// beams.
void FilterMain(SonarState& state);

// "Show removed points": dims the working beam image (unless the artificial
// bottom is on) and draws a bright streak where each removed point was.
void MarkRemovedPoints(SonarState& state);

// Clears the tracking-gate history and the along-track history.
void ResetProfileHistory(ProfilePoints& points);

// Every tracking gate becomes the whole beam, `DataPoints` − 1.
void ResetTrackGates(SonarState& state);

}  // namespace varnok
