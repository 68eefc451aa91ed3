/*
 * Two per-ping passes over the beam-indexed profile points in `state.points`. FillBetweenBeams
 * walks the working beams and rewrites each bridgeable gap using the depth, angle and intensity of
 * the point to its left. AverageAlongTrack pushes each displayed beam's raw point into a rolling
 * history, then replaces the point with the mean of the recent pings or clears it.
 */
#include "beamforming/along_track.h"

#include <algorithm>
#include <cmath>

#include "state/profile_points.h"
#include "state/sonar_state.h"
#include "core/units.h"

namespace varnok {
namespace {

constexpr float kMaxFillSlope = 1.25f;      // vertical samples per across-track sample
constexpr float kMaxAlongTrackSpread = 20.0f;

// NaN gives 0; other values are clamped to ±1e9 before the cast, so a huge or infinite product
// cannot overflow the int, and the cast truncates toward zero.
inline int Trunc(double v) {
    if (!(v == v)) return 0;
    return int(std::clamp(v, -1.0e9, 1.0e9));
}

}  // namespace

int AlongTrackWindow(int avgFilter, int avgFilterIndex) {
    if (avgFilter == 0) return 1;
    return std::clamp(avgFilterIndex, 3, 9);
}

void FillBetweenBeams(SonarState& state) {
    ProfilePoints& p = state.points;
    const BeamFan& fan = state.beams.fan;
    const int ext = std::clamp(fan.ExtBeamCount, 0, kMaxWorkingBeams);
    const int n = state.settings.DataPoints;
    if (ext <= 0) return;
    int gapBase = 10;
    switch (state.settings.StepSize) {
        case 0: gapBase = 40; break;
        case 1: gapBase = 20; break;
        default: gapBase = 10; break;
    }
    const double delta = 2.0 * fan.HalfExtSector / ext;
    const auto& sample = p.ProfileSample;

    int i = 0;
    for (int round = 0; round < ext; ++round) {
        while (i < ext && sample[size_t(i)] == 0.0f) ++i;
        while (i < ext && sample[size_t(i)] > 0.0f) ++i;
        const int a = i - 1;
        while (i < ext && sample[size_t(i)] == 0.0f) ++i;
        // Only gaps with a point on both sides are bridged.
        if (i >= ext || a < 0) break;
        const int b = i;
        // Restarting just before b makes the next round's zero-skip land on b, so b's run of
        // points supplies the left side of the next gap.
        i = b - 1;

        const int gap = b - a;
        const float dx = std::fabs(p.ProfileAcross[size_t(b)] - p.ProfileAcross[size_t(a)]);
        const float slope = dx > 0.0f ? (p.ProfileDown[size_t(b)] - p.ProfileDown[size_t(a)]) / dx : 0.0f;
        const double thetaA = fan.BeamAngle[size_t(a)];
        // Oblique beams allow shorter gaps: with gapBase 20 and a left beam at 60° (cos 0.5), gaps
        // of up to 10 beams are filled.
        const int maxGap = std::abs(Trunc(fan.BeamCos[size_t(a)] * gapBase));
        if (gap < 1 || gap > maxGap || std::fabs(slope) > kMaxFillSlope) continue;

        const float downA = p.ProfileDown[size_t(a)];
        const int intensityA = p.ProfileIntensity[size_t(a)];
        for (int k = 1; k <= gap; ++k) {
            const double theta = k * delta + thetaA;
            const float z = float(k) * slope + downA;
            const double c = std::cos(theta);
            // z is a vertical depth; dividing it by the cosine of the filled beam's angle gives
            // that beam's slant range, which is left 0 outside ±90° or at a zero cosine.
            float point = theta > -kPi / 2.0 && theta < kPi / 2.0 && c != 0.0 ? float(z / c) : 0.0f;
            if (n == 500 && point >= 499.0f) point = 499.0f;
            if (n == 1000 && point >= 999.0f) point = 999.0f;
            const size_t beam = size_t(a + k);
            p.ProfileSample[beam] = point;
            p.ProfileDown[beam] = z;
            p.ProfileAcross[beam] = z > point ? 0.0f : std::sqrt(point * point - z * z);
            p.ProfileIntensity[beam] = intensityA;
        }
    }
}

void AverageAlongTrack(SonarState& state) {
    ProfilePoints& p = state.points;
    const int window = AlongTrackWindow(state.settings.AvgFilter, state.settings.AvgFilterIndex);
    const int beams = std::clamp(state.geometry.BeamCount, 0, kMaxFanBeams);
    float* history = p.AlongTrackHistory.data();
    auto at = [&](int row, int beam) -> float& { return history[size_t(row) * kMaxFanBeams + size_t(beam)]; };

    for (int i = 0; i < beams; ++i) {
        // Rows shift down one ping per call and row 0 takes the raw point before averaging, so the
        // history never holds averaged values; the shift writes row `window`, so each beam needs
        // window + 1 history rows.
        for (int r = window; r >= 1; --r) at(r, i) = at(r - 1, i);
        at(0, i) = p.ProfileSample[size_t(i)];

        // A missing point counts as 0 in the spread.
        float smallest = at(0, i);
        float largest = at(0, i);
        float sum = 0.0f;
        int count = 0;
        for (int r = 0; r < window; ++r) {
            const float v = at(r, i);
            smallest = std::min(smallest, v);
            largest = std::max(largest, v);
            if (v > 0.0f) {
                sum += v;
                ++count;
            }
        }
        float& point = p.ProfileSample[size_t(i)];
        // Example, window 3: points 100, 110, 105 have spread 10 and become 105; points 100, 105
        // and a missing 0 have spread 105, so the beam is cleared.
        if (largest - smallest >= kMaxAlongTrackSpread) point = 0.0f;
        if (point > 0.0f) point = count > 0 ? sum / float(count) : 0.0f;
    }
}

}  // namespace varnok
