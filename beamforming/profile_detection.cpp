/*
 * Finds, for every working beam of the formed beam image, the sample of the bottom echo by the
 * method `ProfilePointFilter` selects. Each method clears the last results and derives a
 * DetectionWindow from the settings. It then scans each beam row into `EchoCentre`, drops jumping
 * points and/or runs the CompleteDetection chain, and last moves working beam i + `BeamMargin` to
 * displayed beam i. Bottom Following bounds its search by `TrackGate`, which UpdateTrackGate
 * rebuilds from a ring of recent pings only after detection. Each ping is therefore gated by
 * earlier pings' points.
 */
#include "beamforming/profile_detection.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "beamforming/along_track.h"
#include "beamforming/artificial_bottom.h"
#include "beamforming/profile_filters.h"
#include "state/sonar_state.h"
#include "core/units.h"

namespace varnok {
namespace {

constexpr float kFullScale = 255.0f;
// Bottom Following never chooses the last run of a beam.
constexpr int kRunsBottomFollowingChooses = kEchoRunsPerBeam - 1;
// A gate of 499, given to edge beams, is doubled to 998 when there are exactly 1000 data points.
constexpr float kEdgeBeamGate = 499.0f;
constexpr float kEdgeBeamGateLong = 998.0f;

// Samples past the formed ones read as 0; the runs look one or two samples
// beyond the last one.
inline float At(const float* row, int i) { return i >= 0 && i < kSampleStride ? row[i] : 0.0f; }

// The first sample in [i, n) that is not at or below `threshold` (n when
// none is). Most of a beam lies below the threshold, so sixteen samples are
// tested at a time; n must not exceed the row.
int SkipToAbove(const float* m, int i, int n, float threshold) {
    using Floats = float __attribute__((vector_size(16)));
    using Mask = int32_t __attribute__((vector_size(16)));
    constexpr int kLanes = 4;
    constexpr int kBlock = 16;
    for (; i + kBlock <= n; i += kBlock) {
        Mask above{};
        for (int k = 0; k < kBlock; k += kLanes) {
            Floats v;
            std::memcpy(&v, m + i + k, sizeof v);
            // A lane is all ones where the sample is above the threshold or is NaN, since any
            // comparison with NaN is false. The scalar loop then finds the exact sample inside the
            // block that tripped, and it also handles the last fewer-than-16 samples.
            above |= ~(v <= threshold);
        }
        uint64_t any[2];
        std::memcpy(any, &above, sizeof any);
        if ((any[0] | any[1]) != 0) break;
    }
    while (i < n && m[i] <= threshold) ++i;
    return i;
}

// Truncation toward zero that stays defined for values no int holds.
inline int Trunc(double v) {
    if (!(v == v)) return 0;
    return int(std::clamp(v, -1.0e9, 1.0e9));
}

int WorkingBeams(const SonarState& state) { return std::clamp(state.beams.fan.ExtBeamCount, 0, kMaxWorkingBeams); }

int DisplayedBeams(const SonarState& state) {
    const int margin = std::max(state.beams.fan.BeamMargin, 0);
    // Example: 80 working beams, margin 4 and `BeamCount` 80 give 76 displayed beams, so i +
    // margin never leaves the working beams.
    return std::clamp(state.geometry.BeamCount, 0, std::max(WorkingBeams(state) - margin, 0));
}

// Only the per-ping arrays are cleared; `TrackGate` and the gate history keep their values across
// pings.
void ClearResults(ProfilePoints& p) {
    p.ProfileSample.fill(0.0f);
    p.ProfileIntensity.fill(0);
    p.ProfileAcross.fill(0.0f);
    p.ProfileDown.fill(0.0f);
    p.RemovedSample.fill(0);
    p.EchoCentre.fill(0.0f);
}

// Displayed beam i takes the values of working beam i + `BeamMargin`.
void ShiftPointsToDisplayedBeams(SonarState& state) {
    ProfilePoints& p = state.points;
    const int margin = std::max(state.beams.fan.BeamMargin, 0);
    const int displayed = DisplayedBeams(state);
    // Copying in rising order reads i + margin before any write reaches it. Entries from
    // `displayed` on keep their working-beam values, and `EchoCentre`, `ProfileAcross` and
    // `ProfileDown` are not moved.
    for (int i = 0; i < displayed; ++i) {
        p.ProfileSample[size_t(i)] = p.ProfileSample[size_t(i + margin)];
        p.ProfileIntensity[size_t(i)] = p.ProfileIntensity[size_t(i + margin)];
    }
}

// Removes points that jump by `limit` or more against either unfiltered
// neighbour; the edge beams of the fan never keep a point. First Return
// compares truncated differences, Maximum Return the plain ones.
void RejectNeighbourJumps(SonarState& state, const std::array<int, kMaxWorkingBeams>& intensity, float limit,
                          bool truncated, bool capIntensity) {
    ProfilePoints& p = state.points;
    const int ext = WorkingBeams(state);
    const auto& centre = p.EchoCentre;
    auto jumps = [&](int a, int b) {
        const double d = double(centre[size_t(a)]) - double(centre[size_t(b)]);
        return truncated ? std::abs(Trunc(d)) >= int(limit) : std::fabs(d) >= double(limit);
    };
    // Every beam is cleared first, so beams 0 and ext − 1, which the loop below skips, end with no
    // point. Neighbours are compared by `EchoCentre`, which this function never changes, so
    // removing one point does not alter the test for the next.
    for (int j = 0; j < ext; ++j) {
        p.ProfileSample[size_t(j)] = 0.0f;
        p.ProfileIntensity[size_t(j)] = 0;
    }
    for (int j = 1; j + 1 < ext; ++j) {
        if (jumps(j, j - 1) || jumps(j, j + 1)) continue;
        p.ProfileSample[size_t(j)] = centre[size_t(j)];
        p.ProfileIntensity[size_t(j)] = capIntensity ? std::min(intensity[size_t(j)], 255) : intensity[size_t(j)];
    }
}

// Across-track and vertical position of every point, the filter chain, the
// cut-off, intensities of beams without a point, and the shift.
void CompleteDetection(SonarState& state, int cutOff, bool bottomFollowing) {
    ProfilePoints& p = state.points;
    const Settings& s = state.settings;
    const int ext = WorkingBeams(state);
    const BeamFan& fan = state.beams.fan;
    // Each slant sample is split into across-track and vertical components by the working beam's
    // sine and cosine; the filters below work on these.
    for (int j = 0; j < ext; ++j) {
        p.ProfileAcross[size_t(j)] = float(fan.BeamSin[size_t(j)] * p.ProfileSample[size_t(j)]);
        p.ProfileDown[size_t(j)] = float(fan.BeamCos[size_t(j)] * p.ProfileSample[size_t(j)]);
    }

    FilterSectorOutliers(state);
    if (bottomFollowing) {
        if (s.ProfilePointFilter_g_pre_filter_sw == 1) FilterFlatBottom(state);
        if (s.ProfilePointFilter_g_main_filter_sw == 1) FilterMain(state);
        if (s.ProfilePointFilter_g_fill_beams_sw == 1) FillBetweenBeams(state);
    }

    // Samples beyond `cutOff` become no point. Bottom Following treats only exactly 0 as no point,
    // while Maximum Return also treats negative samples so. In both, the intensity is capped at
    // 255.
    for (int j = 0; j < ext; ++j) {
        float& sample = p.ProfileSample[size_t(j)];
        if (sample > float(cutOff)) sample = 0.0f;
        const bool noPoint = bottomFollowing ? sample == 0.0f : sample <= 0.0f;
        int& intensity = p.ProfileIntensity[size_t(j)];
        if (noPoint) intensity = 0;
        if (intensity > 255) intensity = 255;
    }
    ShiftPointsToDisplayedBeams(state);
    if (bottomFollowing && s.ProfilePointFilter_g_show_outliers_sw == 1) MarkRemovedPoints(state);
}

// One echo: its start and end sample and its largest magnitude. The zero defaults stand for no
// echo, whose centre and width are then 0.
struct FirstReturnEcho {
    int Start = 0;
    int End = 0;
    float Peak = 0.0f;
};

// Advances `b` to the next sample above `threshold` before `a` and N; an echo
// starts there unless it lies in the last sample before either bound, and runs
// while the samples stay at or above the threshold. An echo that reaches the
// last sample ends at 0.
FirstReturnEcho FindFirstReturnEcho(const float* m, int& b, int a, int n, float threshold) {
    // The loop increments before testing, so the sample `b` holds on entry is never tested. The
    // caller's two calls share `b`, so the second search resumes after the first echo.
    for (;;) {
        ++b;
        if (b >= n || b >= a || At(m, b) > threshold) break;
    }
    FirstReturnEcho echo;
    if (b < n - 1 && b < a - 1) {
        echo.Start = b;
        echo.Peak = At(m, b);
        while (At(m, b) >= threshold && b < n) {
            ++b;
            echo.Peak = std::max(echo.Peak, At(m, b));
        }
        echo.End = b < n - 1 ? b : 0;
    }
    return echo;
}

}  // namespace

DetectionWindow DetectionWindowFor(const SonarState& state) {
    DetectionWindow w;
    const Settings& s = state.settings;
    const float range = state.range.RangeMeters;
    w.N = std::clamp(s.DataPoints, 0, kMaxDataPoints);
    w.Valid = w.N >= 2 && range > 0.0f && WorkingBeams(state) > 0;
    if (!w.Valid) return w;
    const float n = float(w.N);

    float nearLimit = state.profile.ProfileMinRange - float(s.RangeOffset);
    if (nearLimit < 0.0f) nearLimit = 0.0f;
    // The nearest allowed sample, rounded: `ProfileMinRange` 2 m, no offset, and 500 points over
    // 50 m give 2 × 500 / 50 + 0.5 = 20.5, so sample 20.
    w.StartSample = std::clamp(Trunc(double(nearLimit * n / range + 0.5f)), 0, w.N);
    // Example: 30 % gives a threshold of 76.5. MinV and MaxV turn the depth limits below the sonar
    // into samples, at `N` / range samples per metre.
    w.Threshold = float(state.points.ProfileThresholdPercent) * kFullScale * 0.01f;
    w.MinV = n * s.ProfileMinDepthBelowSonar / range;
    w.MaxV = n * s.ProfileMaxDepthBelowSonar / range;
    switch (s.StepSize) {
        case 1: w.JumpLimit = 20; break;
        case 2: w.JumpLimit = 40; break;
        default: w.JumpLimit = 10; break;
    }
    return w;
}

int CutEchoRuns(const float* m, int n, int start, float threshold, bool bottomFollowing,
                EchoRun (&runs)[kEchoRunsPerBeam]) {
    for (EchoRun& run : runs) run = EchoRun{};
    n = std::clamp(n, 0, kMaxDataPoints);
    const int startLimit = bottomFollowing ? n - 2 : n - 1;
    int i = std::clamp(start, 0, n);
    int first = 0;
    int last = 0;
    int cut = 0;
    for (int k = 0; k < kEchoRunsPerBeam; ++k) {
        EchoRun& run = runs[k];
        i = SkipToAbove(m, i, n, threshold);
        // `first` and `last` persist across runs, so a run that cannot start keeps the previous
        // run's start for its centre.
        if (i < startLimit) {
            run.Sum = At(m, i);
            run.Peak = At(m, i);
            first = i;
        }
        // A run that did not start still takes the one sample after i.
        do {
            ++i;
            const float v = At(m, i);
            // Example with threshold 50 from sample 10: the values 60, 80, 70 and 40 give sum 250
            // over count 4 (the cleared count 1 plus three) and peak 80. With last = 13, the
            // centre is (10 + 13) / 2 = 11. The closing sample below the threshold is counted.
            run.Sum += v;
            run.Count += 1.0f;
            run.Peak = std::max(run.Peak, v);
        } while (At(m, i) >= threshold && i < n);
        if (bottomFollowing || i < n - 1) last = i;
        run.Centre = float((first + last) / 2);
        cut = k + 1;
        // Cutting stops once the row is exhausted. Otherwise at most kEchoRunsPerBeam runs are
        // cut, and the rest of the beam is not searched.
        if (i >= n) break;
    }
    return cut;
}

void DetectFirstReturn(SonarState& state) {
    ProfilePoints& p = state.points;
    ClearResults(p);
    const DetectionWindow w = DetectionWindowFor(state);
    if (!w.Valid) return;
    const int ext = WorkingBeams(state);
    std::array<int, kMaxWorkingBeams> intensity{};

    for (int j = 0; j < ext; ++j) {
        const float* m = BeamImageRow(state.beams, j);
        const double c = state.beams.fan.BeamCos[size_t(j)];
        // The window is vertical, and dividing by the cosine turns it into slant samples along
        // this beam. Example: MinV 20, MaxV 400 and cos 0.5 give samples 41 to 801. A cosine of 0
        // or below leaves the vertical values unchanged.
        double lo = double(w.MinV) + 0.5;
        double hi = double(w.MaxV) + 0.5;
        if (c > 0.0) {
            lo /= c;
            hi /= c;
        }
        int b = std::max(Trunc(lo), w.StartSample);
        const int a = std::max(Trunc(hi), w.StartSample);

        const FirstReturnEcho e1 = FindFirstReturnEcho(m, b, a, w.N, w.Threshold);
        // The second echo is searched after the first, at half the threshold.
        const FirstReturnEcho e2 = FindFirstReturnEcho(m, b, a, w.N, w.Threshold * 0.5f);
        const float c1 = float((e1.Start + e1.End) / 2);
        const float c2 = float((e2.Start + e2.End) / 2);
        const int w1 = e1.End - e1.Start;
        const int w2 = e2.End - e2.Start;

        // Of two echoes the one nearer the previous beam's point, and the wider one.
        const float previous = j > 0 ? p.EchoCentre[size_t(j - 1)] : 0.0f;
        const int d1 = std::abs(Trunc(double(previous) - double(c1)));
        const int d2 = std::abs(Trunc(double(previous) - double(c2)));
        // The second echo wins when it has a centre and lies at least as near the previous beam's
        // chosen centre, or whenever it is wider. Beam 0 compares against 0.
        bool second = c2 > 0.0f && d1 >= d2;
        if (w2 > w1) second = true;
        p.EchoCentre[size_t(j)] = second ? c2 : c1;
        intensity[size_t(j)] = Trunc(second ? e2.Peak : e1.Peak);
    }

    // First Return stops after the jump test and the shift. It computes no across-track or
    // vertical positions and runs neither the filter chain nor the cut-off.
    RejectNeighbourJumps(state, intensity, float(w.JumpLimit), true, true);
    ShiftPointsToDisplayedBeams(state);
}

void DetectMaximumReturn(SonarState& state) {
    ProfilePoints& p = state.points;
    ClearResults(p);
    const DetectionWindow w = DetectionWindowFor(state);
    if (!w.Valid) return;
    const int ext = WorkingBeams(state);
    std::array<int, kMaxWorkingBeams> intensity{};
    EchoRun runs[kEchoRunsPerBeam];
    const double lower = double(w.MinV) + 0.5;
    const double upper = double(w.MaxV) + 0.5;

    for (int j = 0; j < ext; ++j) {
        CutEchoRuns(BeamImageRow(state.beams, j), w.N, w.StartSample, w.Threshold, false, runs);
        const double c = state.beams.fan.BeamCos[size_t(j)];
        float best = w.Threshold;
        float point = 0.0f;
        float peak = 0.0f;
        // The strongest echo inside the window; on equal energy the deeper one.
        for (const EchoRun& run : runs) {
            const double depth = c * double(run.Centre);
            // Runs that were not cut keep centre 0, so their depth 0 falls below the window
            // whenever MinV is not negative. Because `best` starts at the threshold, a run's
            // summed energy must reach it.
            if (run.Sum >= best && lower <= depth && depth <= upper) {
                best = run.Sum;
                point = run.Centre;
                peak = run.Peak;
            }
        }
        p.EchoCentre[size_t(j)] = point;
        intensity[size_t(j)] = Trunc(peak);
    }

    RejectNeighbourJumps(state, intensity, float(w.JumpLimit), false, false);
    // The cut-off lies at 95 % of the beam: 500 data points give 475.
    CompleteDetection(state, Trunc(0.95 * w.N), false);
}

void DetectBottomFollowing(SonarState& state) {
    ProfilePoints& p = state.points;
    ClearResults(p);
    const DetectionWindow w = DetectionWindowFor(state);
    if (!w.Valid) return;
    const int ext = WorkingBeams(state);
    const int margin = std::max(state.beams.fan.BeamMargin, 0);
    EchoRun runs[kEchoRunsPerBeam];

    // Beam 0 is skipped and keeps the cleared point.
    for (int j = 1; j < ext; ++j) {
        // The gate list is indexed by displayed beam; this beam reads the entry
        // one margin further on. Edge beams search the whole beam.
        float gate = kEdgeBeamGate;
        if (j >= margin && j < ext - margin) gate = p.TrackGate[size_t(j + margin)];
        if (w.N == 1000 && gate == kEdgeBeamGate) gate = kEdgeBeamGateLong;
        // Example: a gate of 399 with MaxV 450 bounds the search at 399. Unlike Maximum Return,
        // the window bounds here take no +0.5.
        const double limit = w.MaxV >= gate ? double(gate) : double(w.MaxV);

        CutEchoRuns(BeamImageRow(state.beams, j), w.N, w.StartSample, w.Threshold, true, runs);
        const double c = state.beams.fan.BeamCos[size_t(j)];
        float best = w.Threshold;
        float point = 0.0f;
        float peak = 0.0f;
        for (int k = 0; k < kRunsBottomFollowingChooses; ++k) {
            const EchoRun& run = runs[k];
            const double depth = c * double(run.Centre);
            if (run.Sum >= best && double(w.MinV) <= depth && depth <= limit) {
                best = run.Sum;
                point = run.Centre;
                peak = run.Peak;
            }
        }
        // Points go straight into `ProfileSample` with no neighbour-jump test. Cleaning is left to
        // the filter chain in CompleteDetection, with cut-off N − 1.
        p.EchoCentre[size_t(j)] = point;
        p.ProfileSample[size_t(j)] = point;
        p.ProfileIntensity[size_t(j)] = Trunc(peak);
    }

    CompleteDetection(state, w.N - 1, true);
}

void DetectProfilePoints(SonarState& state) {
    switch (state.settings.ProfilePointFilter) {
        case 0: DetectFirstReturn(state); break;
        case 1: DetectMaximumReturn(state); break;
        case 2: DetectBottomFollowing(state); break;
        default: ClearResults(state.points); break;
    }
}

void UpdateTrackGate(SonarState& state) {
    ProfilePoints& p = state.points;
    const int ext = WorkingBeams(state);
    const int n = std::clamp(state.settings.DataPoints, 0, kMaxDataPoints);
    const float wholeBeam = float(n - 1);

    // The slot index is clamped before use. The ring then advances one slot per ping, overwriting
    // the oldest.
    p.GateSlot = std::clamp(p.GateSlot, 0, kGateHistorySlots - 1);
    std::array<float, kMaxWorkingBeams>& slot = p.GateHistory[size_t(p.GateSlot)];
    for (int i = 0; i < ext; ++i) slot[size_t(i)] = p.ProfileSample[size_t(i)];
    p.GateSlot = (p.GateSlot + 1) % kGateHistorySlots;

    for (int i = 0; i < ext; ++i) {
        float sum = 0.0f;
        int count = 0;
        for (const auto& history : p.GateHistory) {
            const float v = history[size_t(i)];
            // Zeros, from beams without a point and from slots not yet filled since a reset, stay
            // out of the mean.
            if (v > 0.0f) {
                sum += v;
                ++count;
            }
        }
        const float mean = count > 0 ? sum / float(count) : 0.0f;
        const double theta = double(i) * state.beams.fan.BeamAngleStep + state.beams.fan.FirstBeamAngle;
        float gate = wholeBeam;
        // Beams beyond ±90° or with no recent point search the whole beam. Example: a mean of 300
        // gives a gate of 399. A mean of 60 gives 79.8, which is below 100, so the gate is again
        // the whole beam, N − 1.
        if (theta > -kPi / 2.0 && theta < kPi / 2.0 && mean > 0.0f) {
            gate = 1.33f * mean;
            if (gate > wholeBeam || gate < 100.0f) gate = wholeBeam;
        }
        p.TrackGate[size_t(i)] = gate;
    }
}

void RunProfilePointDetection(SonarState& state) {
    // The order matters: the gate history receives the points as they stand after along-track
    // averaging and before ApplyArtificialBottom runs.
    DetectProfilePoints(state);
    if (state.settings.ProfilePointFilter_g_along_track_avg_sw == 1) AverageAlongTrack(state);
    UpdateTrackGate(state);
    if (state.settings.ProfilePointType == 1) ApplyArtificialBottom(state);
}

bool SetProfileMinRange(SonarState& state, int metres) {
    if (metres < 0 || metres > 100) return false;
    state.profile.ProfileMinRange = metres == 0 ? 0.1f : float(metres);
    return true;
}

bool SetProfileThresholdPercent(SonarState& state, int percent) {
    if (percent < 10 || percent > 90) return false;
    state.points.ProfileThresholdPercent = percent;
    return true;
}

}  // namespace varnok
