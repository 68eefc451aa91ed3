#pragma once

namespace varnok {

struct SonarState;

// Rebuilds the per-pixel tables of the current display mode while
// `DisplayRebuildBusy` is set; a call made during a rebuild is ignored.
void RebuildDisplayTables(SonarState& state);

// Clears the 600 beam rows of `BeamRows`.
void ClearBeamRows(SonarState& state);

}  // namespace varnok
