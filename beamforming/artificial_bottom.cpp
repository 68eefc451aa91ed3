/*
 * Rewrites the working beam image for display: each displayed beam's row is dimmed by a settings
 * level and then marked just past its profile point.
 */
#include "beamforming/artificial_bottom.h"

#include <algorithm>

#include "state/profile_points.h"
#include "state/sonar_state.h"

namespace varnok {

void ApplyArtificialBottom(SonarState& state) {
    const ProfilePoints& p = state.points;
    const int margin = std::max(state.beams.fan.BeamMargin, 0);
    const int ext = std::clamp(state.beams.fan.ExtBeamCount, 0, kMaxWorkingBeams);
    const int displayed = std::clamp(state.geometry.BeamCount, 0, std::max(ext - margin, 0));
    const int n = std::clamp(state.settings.DataPoints, 0, kMaxDataPoints);
    const float level = state.settings.ProfilePointFilter_g_bgd_lev;
    // Any level, even one that turns a 0 into something else, stays inside n.
    NoteBeamImageWritten(state.beams, 0, n);
    for (int d = 0; d < displayed; ++d) {
        float* row = BeamImageRow(state.beams, d + margin);
        // Scaling comes before the marker, so the marker keeps its full value.
        for (int s = 0; s < n; ++s) row[s] *= level;
        const float point = p.ProfileSample[size_t(d)];
        if (point > 0.0f) {
            for (const float offset : {1.0f, 2.0f}) {
                const float at = point + offset;
                // The marker may land past n but still inside the row: P = 498.6 with n = 500
                // marks samples 499 and 500, so the written extent is widened to cover it.
                if (at < float(kSampleStride)) {
                    row[int(at)] = kArtificialBottomMarker;
                    NoteBeamImageWritten(state.beams, 0, int(at) + 1);
                }
            }
        }
    }
}

}  // namespace varnok
