/*
 * Derives the profile depth limit and the track-plotter scale from fixed tables, and checks the
 * two depths read from the settings file against that limit. Both lookups clamp the index to the
 * table's ends rather than failing. PrepareProfileSettingsLoad must run first, since both depth
 * checks read the ProfileMaxDepthLimit it stores.
 */
#include "core/setting_limits.h"

#include <algorithm>
#include <array>

#include "state/sonar_state.h"

namespace varnok {
namespace {

constexpr std::array<float, 17> kProfileDepthLimits = {1.5f,   3.0f,   5.0f,   10.0f,  20.0f,  30.0f,
                                                       40.0f,  50.0f,  60.0f,  80.0f,  100.0f, 150.0f,
                                                       200.0f, 250.0f, 300.0f, 400.0f, 500.0f};

constexpr std::array<float, kTrackPlotterZoomLevels> kTrackPlotterScales = {0.05f, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f,
                                                                            1.0f,  2.0f, 3.0f, 4.0f, 5.0f, 10.0f};

}  // namespace

float ProfileMaxDepthLimitFor(int maxRangeIndex) {
    // Index 20 gives 500 and −3 gives 1.5.
    return kProfileDepthLimits[size_t(std::clamp(maxRangeIndex, 0, int(kProfileDepthLimits.size()) - 1))];
}

float ComputeProfileMaxDepthLimit(SonarState& state) {
    state.profile.ProfileMaxDepthLimit = ProfileMaxDepthLimitFor(state.head.MaxRangeIndex);
    return state.profile.ProfileMaxDepthLimit;
}

void PrepareProfileSettingsLoad(SonarState& state) {
    state.profile.ProfileMinRange = 0.1f;
    ComputeProfileMaxDepthLimit(state);
    state.points.DeepOutlierSwitch = 1;
}

float ProfileMinDepthAtLoad(const SonarState& state, float value) {
    // A limit of 100 with a 40 m range gives an upper bound of 98, so 99 loads as 0.2.
    const double upper = double(state.profile.ProfileMaxDepthLimit) - 0.05 * double(state.range.RangeMeters);
    return double(value) >= 0.1 && double(value) <= upper ? value : 0.2f;
}

float ProfileMaxDepthAtLoad(const SonarState& state, float value) {
    const float limit = state.profile.ProfileMaxDepthLimit;
    const double lower = 0.05 * double(state.range.RangeMeters) + double(state.settings.ProfileMinDepthBelowSonar);
    // A NaN fails every comparison, so the self-test is what sends it to the limit too.
    if (lower > double(value) || value > limit || !(value == value)) return limit;
    return value;
}

float TrackPlotterScaleForZoom(int zoom) {
    return kTrackPlotterScales[size_t(std::clamp(zoom, 0, kTrackPlotterZoomLevels - 1))];
}

}  // namespace varnok
