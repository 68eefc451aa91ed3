/*
 * Cleans the detected points of the working beams and keeps the state Bottom Following carries
 * between pings. FilterSectorOutliers splits the fan into across-track sectors and finds each
 * sector's most common depth bin. It removes points too shallow or too deep against that bin and
 * flags nearly level sectors as flat. FilterFlatBottom reads those flags and the sectors' last
 * beams, so FilterSectorOutliers must run first in the same ping. FilterMain replaces each point
 * by the mean of its neighbours, and MarkRemovedPoints paints removed points into the beam image.
 * The reset functions clear the history and open every gate to the whole beam.
 */
#include "beamforming/profile_filters.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "state/profile_points.h"
#include "state/sonar_state.h"
#include "core/units.h"

namespace varnok {
namespace {

constexpr double kQuarterPi = 0.7853981635;
constexpr float kRemovedStreakValue = 500.0f;
constexpr int kRemovedStreakLength = 21;
constexpr float kRemovedDimming = 0.05f;

inline int Trunc(double v) {
    if (!(v == v)) return 0;
    return int(std::clamp(v, -1.0e9, 1.0e9));
}

int WorkingBeams(const SonarState& state) { return std::clamp(state.beams.fan.ExtBeamCount, 0, kMaxWorkingBeams); }

int DataPointsOf(const SonarState& state) { return std::clamp(state.settings.DataPoints, 0, kMaxDataPoints); }

// Depth bin of a vertical depth v: bin 0 takes 0 < v ≤ 49f, bin n takes
// 50nf < v ≤ (50n + 49)f; the values between bins take none (-1).
int DepthBinOf(int v, int f) {
    // Example with f = 2: depth 150 falls in bin 1 (100 < 150 ≤ 198), depth 200 falls in no bin,
    // and a depth past the last bin also gives −1.
    if (v > 0 && v <= 49 * f) return 0;
    for (int n = 1; n < kDepthBins; ++n)
        if (v > 50 * n * f && v <= (50 * n + 49) * f) return n;
    return -1;
}

void RemovePoint(ProfilePoints& p, int beam) {
    p.ProfileSample[size_t(beam)] = 0.0f;
    p.ProfileDown[size_t(beam)] = 0.0f;
    p.ProfileAcross[size_t(beam)] = 0.0f;
}

}  // namespace

void FilterSectorOutliers(SonarState& state) {
    ProfilePoints& p = state.points;
    const Settings& s = state.settings;
    const int ext = WorkingBeams(state);
    const int n = DataPointsOf(state);
    const int f = n < 1000 ? 1 : 2;

    // Sectors are numbered from 1. They are reset even when the fan has too few beams to sort.
    for (int q = 1; q <= kProfileSectors; ++q) {
        ProfileSector& sector = p.Sectors[size_t(q)];
        sector.Values.fill(0);
        sector.PointCount = 0;
        sector.Minimum = 1000.0f;
        sector.Maximum = 0.0f;
        sector.Flat = 0;
        sector.LastBeam = 0;
        sector.ModeCentre = 0.0f;
    }
    if (ext < 2) return;

    float smallest = p.ProfileAcross[0];
    float largest = p.ProfileAcross[0];
    // The last working beam takes no part in the across-track extent.
    for (int b = 1; b <= ext - 2; ++b) {
        smallest = std::min(smallest, p.ProfileAcross[size_t(b)]);
        largest = std::max(largest, p.ProfileAcross[size_t(b)]);
    }
    const int xmin = Trunc(smallest);
    const int xmax = Trunc(largest);
    const int width = (xmax - xmin) / kProfileSectors;
    // Steps are integers. With a spread of 600 samples and 120 beams, the cursor moves 5 per beam.
    // A spread under ext gives step 0: the cursor then stays at xmin and, while width is positive,
    // the first sector takes every beam.
    const int step = (xmax - xmin) / ext;

    // Beams go to the sectors in order as an across-track cursor moves on by a
    // fixed step per beam; every sector takes at least one beam, so the last
    // sectors may reach past the fan, where beams hold no point.
    int cursor = xmin;
    int b = 0;
    for (int q = 1; q <= kProfileSectors; ++q) {
        ProfileSector& sector = p.Sectors[size_t(q)];
        std::array<int, kDepthBins> bins{};
        do {
            const float down = b < ext ? p.ProfileDown[size_t(b)] : 0.0f;
            // A beam without a point votes with beam 0's depth.
            const int v = Trunc(down > 0.0f ? down : p.ProfileDown[0]);
            cursor += step;
            const int bin = DepthBinOf(v, f);
            if (bin >= 0) {
                const int count = ++bins[size_t(bin)];
                sector.PointCount = count;
                if (count < int(sector.Values.size())) sector.Values[size_t(count)] = v;
            }
            ++b;
        } while (b < ext && cursor < q * width + xmin);
        sector.LastBeam = b - 1;

        int mode = 0;
        for (int k = 1; k < kDepthBins; ++k)
            if (bins[size_t(k)] > bins[size_t(mode)]) mode = k;
        // The mode is the fullest bin, the first one on a tie. With 500 data points, bin 3 is
        // centred at 175; with 1000, at 350.
        sector.ModeCentre = n == 1000 ? float(100 * mode + 50) : float(50 * mode + 25);
    }

    for (int q = 1; q <= kProfileSectors; ++q) {
        const ProfileSector& sector = p.Sectors[size_t(q)];
        const float centre = sector.ModeCentre;
        // A sector starts at the previous sector's last beam, so boundary beams are tested by both
        // sectors.
        const int from = q == 1 ? 0 : p.Sectors[size_t(q - 1)].LastBeam;
        const int to = std::min(sector.LastBeam, ext - 1);
        // The deep limit is 16.5 % of the centre, held to 100..200. Centre 175 gives 28, which is
        // raised to 100; centre 1050 gives 173.
        int deepLimit = Trunc(0.33 * centre * 0.5);
        if (deepLimit > 200) deepLimit = 200;
        if (deepLimit < 100) deepLimit = 100;
        for (int beam = from; beam <= to; ++beam) {
            const float z = p.ProfileDown[size_t(beam)];
            if (!(z > 0.0f)) continue;
            const bool shallow =
                s.ProfilePointFilter_g_short_outliers_sw == 1 && centre - z >= float(s.ProfilePointFilter_g_ol_fil_val);
            const bool deep = p.DeepOutlierSwitch == 1 && z - centre > float(deepLimit);
            if (shallow || deep) {
                RemovePoint(p, beam);
                p.ProfileIntensity[size_t(beam)] = 0;
                // MarkRemovedPoints later draws its streak at the echo centre kept here.
                p.RemovedSample[size_t(beam)] = Trunc(p.EchoCentre[size_t(beam)]);
            }
        }
    }

    for (int q = 1; q <= kProfileSectors; ++q) {
        ProfileSector& sector = p.Sectors[size_t(q)];
        const int count = std::min(sector.PointCount, int(sector.Values.size()) - 1);
        for (int k = 1; k <= count; ++k) {
            sector.Minimum = std::min(sector.Minimum, float(sector.Values[size_t(k)]));
            sector.Maximum = std::max(sector.Maximum, float(sector.Values[size_t(k)]));
        }
        const float spread = std::fabs(sector.Maximum - sector.Minimum);
        // A sector is flat when it holds more than 20 depths with a spread under 50 samples.
        sector.Flat = sector.PointCount > 20 && spread < 50.0f ? 1 : 0;
    }
}

void FilterFlatBottom(SonarState& state) {
    ProfilePoints& p = state.points;
    const int ext = WorkingBeams(state);
    const int n = DataPointsOf(state);
    int h = 3;
    // The half window follows the step size: 6, 3 or 1 beams, so 13, 7 or 3 beams in all.
    switch (state.settings.StepSize) {
        case 0: h = 6; break;
        case 1: h = 3; break;
        case 2: h = 1; break;
        default: h = 3; break;
    }

    std::array<float, kMaxWorkingBeams> result = p.ProfileSample;
    int q = 1;
    for (int b = h; b <= ext - h - 1; ++b) {
        // The sector advances at most one per beam, following the sectors' last beams.
        if (p.Sectors[size_t(q)].LastBeam < b && q < kProfileSectors) ++q;
        // Running mean: depths already smoothed for earlier beams take part.
        float sum = 0.0f;
        int count = 0;
        for (int k = b - h; k <= b + h; ++k) {
            const float down = p.ProfileDown[size_t(k)];
            if (down > 0.0f) {
                sum += down;
                ++count;
            }
        }
        float& down = p.ProfileDown[size_t(b)];
        if (p.Sectors[size_t(q)].Flat != 1 || count == 0 || !(down > 0.0f)) continue;
        const float mean = sum / float(count);
        const double theta = state.beams.fan.BeamAngle[size_t(b)];
        const double c = state.beams.fan.BeamCos[size_t(b)];
        // A beam loses its point if it lies outside ±90°, has a cosine of 0, or differs from the
        // mean by 30 or more. Otherwise its depth becomes the mean, and its sample becomes mean /
        // cos, capped at N − 1: mean 200 at cos 0.8 gives 250. `ProfileAcross` is not updated
        // here.
        if (theta <= -kPi / 2.0 || theta >= kPi / 2.0 || std::fabs(mean - down) >= 30.0f || c == 0.0) {
            result[size_t(b)] = 0.0f;
            down = 0.0f;
        } else {
            down = mean;
            result[size_t(b)] = float(std::min(Trunc(double(mean) / c), n - 1));
        }
    }
    p.ProfileSample = result;
}

void FilterMain(SonarState& state) {
    ProfilePoints& p = state.points;
    const int ext = WorkingBeams(state);
    const int n = DataPointsOf(state);
    int c = 6;
    switch (state.settings.StepSize) {
        case 0: c = 12; break;
        case 1: c = 6; break;
        case 2: c = 3; break;
        default: c = 6; break;
    }
    // The neighbourhood width follows the step size and is 3 when `MaxPoints` is 1. Samples at or
    // above the ceiling, like samples at 0, take no part in the means.
    if (p.MaxPoints == 1) c = 3;
    const int d = c / 2;
    const float ceiling = n == 1000 ? 999.0f : 499.0f;

    auto sideMean = [&](int from, int to, int& count) {
        float sum = 0.0f;
        count = 0;
        for (int k = std::max(from, 0); k <= std::min(to, ext - 1); ++k) {
            const float v = p.ProfileSample[size_t(k)];
            if (v > 0.0f && v < ceiling) {
                sum += v;
                ++count;
            }
        }
        return count > 0 ? sum / float(count) : 0.0f;
    };

    std::array<float, kMaxWorkingBeams> output{};
    for (int i = d; i <= ext - d - 1; ++i) {
        const double theta = state.beams.fan.BeamAngle[size_t(i)];
        // Both sides include beam i and narrow with the cosine: c 6 at cos 0.5 spans 3 beams, and
        // a side never spans fewer than 2. The means read `ProfileSample` as it was before this
        // loop, since results go to `output`.
        const int span = std::max(Trunc(c * state.beams.fan.BeamCos[size_t(i)]), 2);
        int leftCount = 0;
        int rightCount = 0;
        float left = sideMean(i - span, i, leftCount);
        float right = sideMean(i, i + span, rightCount);
        // Far out in the fan a lopsided neighbourhood gives no mean.
        if ((theta < -kQuarterPi || theta > kQuarterPi) && std::abs(leftCount - rightCount) >= 2) {
            left = 0.0f;
            right = 0.0f;
        }
        const float mean = left > 0.0f && right > 0.0f ? (left + right) / 2.0f : 0.0f;
        // Example: sample 310 with side means 300 and 296 becomes 298. A beam missing either
        // side's mean ends with no point.
        if (std::fabs(p.ProfileSample[size_t(i)] - mean) < 25.0f) {
            output[size_t(i)] = mean;
            p.ProfileDown[size_t(i)] = float(mean * state.beams.fan.BeamCos[size_t(i)]);
            p.ProfileAcross[size_t(i)] = float(mean * state.beams.fan.BeamSin[size_t(i)]);
        } else {
            output[size_t(i)] = 0.0f;
            p.ProfileDown[size_t(i)] = 0.0f;
            p.ProfileAcross[size_t(i)] = 0.0f;
        }
    }
    // The first and last c beams end with no point in `ProfileSample`.
    for (int k = 0; k < c && k < ext; ++k) {
        output[size_t(k)] = 0.0f;
        output[size_t(ext - 1 - k)] = 0.0f;
    }
    std::copy(output.begin(), output.begin() + ext, p.ProfileSample.begin());
}

void MarkRemovedPoints(SonarState& state) {
    const ProfilePoints& p = state.points;
    const int ext = WorkingBeams(state);
    const int n = DataPointsOf(state);
    // With `ProfilePointType` 0, every beam row except beam 0 is dimmed to 5 %.
    const bool dim = state.settings.ProfilePointType == 0;
    for (int j = 1; j < ext; ++j) {
        float* row = BeamImageRow(state.beams, j);
        if (dim)
            for (int s = 0; s < n; ++s) row[s] *= kRemovedDimming;
        const int removed = p.RemovedSample[size_t(j)];
        // Only echo centres from 11 to 993 get a streak of 21 samples at 500.
        if (removed > 10 && removed < 994) {
            // The streak stops at the end of the row rather than run into the next beam.
            const int end = std::min(removed + kRemovedStreakLength, kSampleStride);
            std::fill(row + removed, row + end, kRemovedStreakValue);
            NoteBeamImageWritten(state.beams, 0, end);
        }
    }
}

void ResetProfileHistory(ProfilePoints& points) {
    // With the ring zeroed, UpdateTrackGate's mean skips the empty slots. The first pings after a
    // reset therefore average only the points stored since.
    for (auto& slot : points.GateHistory) slot.fill(0.0f);
    points.GateSlot = 0;
    std::fill(points.AlongTrackHistory.begin(), points.AlongTrackHistory.end(), 0.0f);
}

void ResetTrackGates(SonarState& state) {
    // Every gate opens to the whole beam, `DataPoints` − 1.
    state.points.TrackGate.fill(float(std::clamp(state.settings.DataPoints, 0, kMaxDataPoints) - 1));
}

}  // namespace varnok
