/*
 * Declares ResetSampleData against a forward-declared SonarState.
 */
#pragma once

namespace varnok {

struct SonarState;

void ResetSampleData(SonarState& state);

}  // namespace varnok
