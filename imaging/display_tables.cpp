#include "imaging/display_tables.h"

#include <algorithm>

#include "core/sonar_state.h"

namespace varnok {

void RebuildDisplayTables(SonarState& state) {
    bool expected = false;
    if (!state.display.DisplayRebuildBusy.compare_exchange_strong(expected, true)) return;
    // The tables of each display mode are built here as the imaging code grows.
    ++state.display.DisplayTableRebuilds;
    state.display.DisplayRebuildBusy = false;
}

void ClearBeamRows(SonarState& state) {
    std::fill(state.display.BeamRows.begin(), state.display.BeamRows.begin() + 600 * kBeamRowLength, uint8_t(0));
}

}  // namespace varnok
