#pragma once
// Percentiles of the per-ping stage times a conversion collected, as the lines
// `--stats` prints.

#include <string>
#include <vector>

#include "state/timing_state.h"

namespace varnok::convert {

// Nearest-rank percentile (`fraction` 0.5 for p50) of `values`, which it reorders; 0 when empty.
double Percentile(std::vector<double>& values, double fraction);

// A heading line with the ping count, then one line per stage and the whole
// ping: "stats: detection 0.412 / 0.530" (p50 ms / p99 ms).
std::vector<std::string> StageStatsLines(const std::vector<PingStageTimes>& pings);

}  // namespace varnok::convert
