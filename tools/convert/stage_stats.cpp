/*
 * Turns per-ping stage times into nearest-rank p50 and p99 lines. StageStatsLines refills one
 * millisecond buffer per stage, and Percentile picks the rank with nth_element, reordering that
 * buffer in place.
 */
#include "tools/convert/stage_stats.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace varnok::convert {
namespace {

// The order must match the stage indices of PingStageTimes, since the names are looked up by stage
// number.
constexpr const char* kStageNames[kPingStageCount] = {
    "decode", "beam forming and detection", "side traces", "render", "outputs", "whole ping",
};

}  // namespace

double Percentile(std::vector<double>& values, double fraction) {
    if (values.empty()) return 0.0;
    const double rank = std::ceil(fraction * double(values.size()));
    // Example: the p50 of 10 values is rank ceil(5) = 5, so index 4, the fifth smallest. Clamping
    // to rank 1 keeps fraction 0 at the smallest value.
    const size_t index = size_t(std::clamp(rank, 1.0, double(values.size()))) - 1;
    std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(index), values.end());
    return values[index];
}

std::vector<std::string> StageStatsLines(const std::vector<PingStageTimes>& pings) {
    std::vector<std::string> lines;
    lines.push_back("stats: " + std::to_string(pings.size()) + " pings; stage p50 ms / p99 ms:");
    std::vector<double> ms(pings.size());
    for (int stage = 0; stage < kPingStageCount; ++stage) {
        // Multiplying by 1e-3 gives the milliseconds that are printed.
        for (size_t i = 0; i < pings.size(); ++i) ms[i] = pings[i][size_t(stage)] * 1e-3;
        const double p50 = Percentile(ms, 0.50);
        const double p99 = Percentile(ms, 0.99);
        char text[96];
        std::snprintf(text, sizeof text, "stats: %s %.3f / %.3f", kStageNames[stage], p50, p99);
        lines.push_back(text);
    }
    return lines;
}

}  // namespace varnok::convert
