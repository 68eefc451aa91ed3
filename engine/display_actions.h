#pragma once
// What a dialog's "Ok" asks of the display after the detection settings
// changed. Expects the state lock held.

namespace varnok {

struct SonarState;

// Detection and averaging histories start again; the main image is cleared
// and the grid drawn anew.
void RestartProfileDisplay(SonarState& state);

}  // namespace varnok
