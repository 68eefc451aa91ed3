// The fan kernel, which fuses multiply-adds, against the exact uncontracted
// former, on the element samples the head simulator puts into its recordings:
// at 120, 240 and 480 beams and in every processing mode, the profile points
// and the beam magnitudes may differ only by float rounding.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "beamforming/beam_fan.h"
#include "beamforming/form_beams.h"
#include "engine/ping_pipeline.h"
#include "beamforming/ping_averaging.h"
#include "beamforming/profile_detection.h"
#include "beamforming/profile_state.h"
#include "core/settings_file.h"
#include "state/sonar_model.h"
#include "state/sonar_state.h"
#include "tools/headsim/collect.h"
#include "tools/headsim/ping.h"

namespace varnok {
namespace {

constexpr int kChannels = 16;
constexpr int kPings = 6;

using headsim::ElementPing;

// Fills a state with factory values and an empty settings text, then sets the fan, range and
// processing fields, and calls ReinitialiseBeamFan only after all of them are set so that the fan
// is built from these values. The fast state and the reference state are built by identical calls,
// so they start out the same.
std::unique_ptr<SonarState> DetectingState(int beams, int mode, const headsim::HeadModel& model,
                                           const headsim::PingSettings& settings) {
    auto state = std::make_unique<SonarState>();
    LoadFactoryValues(*state);
    LoadSettingsText(*state, "");
    Settings& s = state->settings;
    state->geometry.BeamCount = beams;
    state->geometry.SectorAngle = 120.0f;
    state->geometry.FrequencyHz = float(settings.frequencyHz);
    state->geometry.ChannelCount = kChannels;
    state->geometry.ElementSpacing =
        float(headsim::ElementSpacingMeters(model.identity.xdcrType, model.identity.serialNumber));
    state->range.RangeMeters = float(settings.rangeMeters);
    // 480 beams give step 0, 240 give step 1, and any other count (here 120) gives step 2.
    s.StepSize = beams == 480 ? 0 : beams == 240 ? 1 : 2;
    s.DataPoints = settings.dataPoints;
    s.DataBits = 16;
    s.ProcessingMode = mode;
    s.GainEqualization = 1;
    s.AvgFilter = 1;
    s.AvgFilterIndex = 3;
    s.ProfilePointDetection = 1;
    s.ProfilePointFilter = 2;  // Bottom Following, whose gate carries from ping to ping
    ReinitialiseBeamFan(*state);
    return state;
}

// The exact former the fast kernel replaced: the uncontracted per-beam sums,
// then each mode's formula in the same order of operations. This file is
// built without multiply-add contraction, so the reference rounds the same on
// every processor.
void ReferenceBeamImage(SonarState& state) {
    BeamFormingState& bf = state.beams;
    const int n = bf.SampleCount;
    const int mode = state.settings.ProcessingMode;
    const float gain = float(state.settings.DisplayGain);
    std::vector<float> reL(kSampleStride), imL(kSampleStride), reR(kSampleStride), imR(kSampleStride);
    // Each extended beam is formed separately. Mode 0 uses the full aperture's magnitude. Modes 1
    // to 3 use the left and right halves, whose product L·conj(R) gives a (real part) and bq
    // (imaginary part), both scaled by the beam's equalisation.
    for (int b = 0; b < bf.fan.ExtBeamCount; ++b) {
        const float eq = EqualisationFactor(state, b);
        float* out = BeamImageRow(bf, b);
        // Mode 0 writes samples 0 to n-2 clamped to the range 0 to 254. Scale is gain·eq·2.56, so
        // a magnitude of 10 at gain 1 and eq 1 gives 25.6.
        if (mode == 0) {
            FormFullApertureBeam(bf, b, 0, n, reL.data(), imL.data());
            const float scale = gain * eq * 256.0f * 0.01f;
            for (int s = 0; s < n - 1; ++s)
                out[s] = std::min(std::max(std::sqrt(reL[s] * reL[s] + imL[s] * imL[s]) * scale, 0.0f), 254.0f);
            continue;
        }
        FormSplitApertureBeam(bf, b, 0, n, reL.data(), imL.data(), reR.data(), imR.data());
        const float k = gain * (mode == 1 ? 30.0f : mode == 2 ? 0.6f : 6.0f);
        // Starts at sample 1, so sample 0 keeps the zero that ReferenceFormBeams filled in.
        for (int s = 1; s < n; ++s) {
            const float a = (imL[s] * imR[s] + reL[s] * reR[s]) * eq;
            const float bq = (imL[s] * reR[s] - reL[s] * imR[s]) * eq;
            // x is a²/(a²+b²+ε), which lies in 0 to 1. With bq = 0 and a = 1 in mode 1, x =
            // 1/1.0001 ≈ 0.9999.
            const float x = a * a / (bq * bq + a * a + (mode == 3 ? 0.00001f : 0.0001f));
            float w = x;
            if (mode == 2) {
                w = 0.5034f + x * (0.0783f + x * (-0.1533f + x * (2.9357f + x * (-6.0816f + x * 30.9087f))));
            } else if (mode == 3) {
                const float c[16] = {0.5034f,   0.0783f,    0.1533f,   -2.9357f, -6.0816f,  30.9087f,
                                     68.5798f,  -124.5031f, -321.1395f, 191.2037f, 712.976f, -8.88f,
                                     -744.021f, -230.0377f, 293.4049f, 148.0401f};
                // Horner's rule from the highest coefficient down gives the sum of c[j]·x^j for j
                // from 0 to 15.
                w = c[15];
                for (int j = 14; j >= 0; --j) w = w * x + c[j];
            }
            const float v = k * w * a;
            // Negative weighted values, which the polynomials can produce, become 0.
            out[s] = v < 0.0f ? 0.0f : v;
        }
        // In mode 3 the last formed sample moves one place out to index n, and index n-1 is
        // cleared.
        if (mode == 3) {
            out[n] = out[n - 1];
            out[n - 1] = 0.0f;
        }
    }
}

// FormBeams' steps with the reference image in place of the vectorised one.
void ReferenceFormBeams(SonarState& state, const ChannelSamples& input) {
    BeamFormingState& bf = state.beams;
    const Settings& s = state.settings;
    // Same order as FormBeams, with only the image step swapped, so that any difference comes from
    // the kernel alone.
    ComputeBeamFan(state);
    std::fill(bf.BeamImage.begin(), bf.BeamImage.end(), 0.0f);
    // The profile state is reset only when a filter or detection setting differs from the last
    // call. On the first ping the stored values differ, so the state resets there. Later pings
    // keep the Bottom Following gate.
    if (s.AvgFilterIndex != bf.PreviousAvgFilterIndex || s.ProfilePointDetection != bf.PreviousProfilePointDetection ||
        s.ProfilePointFilter != bf.PreviousProfilePointFilter) {
        bf.PreviousAvgFilterIndex = s.AvgFilterIndex;
        bf.PreviousProfilePointDetection = s.ProfilePointDetection;
        bf.PreviousProfilePointFilter = s.ProfilePointFilter;
        ResetProfileState(state);
    }
    ComputeSteeringWeights(state, input.channelCount);
    ComputeTvgTable(state, input.dataPoints);
    ScaleElementSamples(bf, input);
    ReferenceBeamImage(state);
    if (s.AvgFilter == 1) AveragePings(bf, bf.fan.ExtBeamCount, bf.SampleCount, s.AvgFilterIndex);
    if (s.ProfilePointDetection == 1) RunProfilePointDetection(state);
    ShiftToDisplayedBeams(state);
}

// A beam sample as the display and the beam output count it.
int Count(float v) { return v > 0.0f ? int(std::min(v + 0.5f, 255.0f)) : 0; }

struct Case {
    int beams;
    int mode;
};

class BeamFormingEquivalence : public testing::TestWithParam<Case> {};

TEST_P(BeamFormingEquivalence, PointsAndMagnitudesDifferOnlyByRounding) {
    const Case c = GetParam();
    headsim::HeadModel model;
    model.scene.depthMeters = 20.0;
    model.scene.slopeDegrees = 8.0;
    model.scene.seabedDb = 20.0;
    headsim::PingSettings settings;
    settings.dataPoints = 500;
    settings.rangeMeters = 30.0;

    // Two separate states receive the same pings, so the bottom-following history builds up alike
    // in both.
    auto fast = DetectingState(c.beams, c.mode, model, settings);
    auto reference = DetectingState(c.beams, c.mode, model, settings);
    long points = 0, closePoints = 0, found = 0, samples = 0, closeSamples = 0, exact = 0;
    for (int p = 0; p < kPings; ++p) {
        // Seeds 500 to 505 give six different pings, and each seed is reused for both formers.
        const ElementPing ping = headsim::SimulatedElementPing(model, settings, 500 + uint64_t(p));
        FormBeams(*fast, ping.view);
        ReferenceFormBeams(*reference, ping.view);

        for (int d = 0; d < c.beams; ++d) {
            const float a = fast->points.ProfileSample[size_t(d)], b = reference->points.ProfileSample[size_t(d)];
            ++points;
            // Counts reference beams that found a point. A point counts as close when it is within
            // 0.1 of the reference.
            found += b > 0.0f;
            closePoints += std::fabs(a - b) <= 0.1f;
            const float* x = BeamImageRow(fast->beams, d);
            const float* y = BeamImageRow(reference->beams, d);
            for (int s = 0; s < settings.dataPoints; ++s) {
                ++samples;
                // A sample counts as close when its displayed counts differ by at most one. The
                // exact tally is only reported and is not asserted.
                closeSamples += std::abs(Count(x[s]) - Count(y[s])) <= 1;
                exact += x[s] == y[s];
            }
        }
    }
    // The scene gives points in most beams, so the comparison has something to compare.
    EXPECT_GT(found, points / 2);
    // At most 0.5% of the points and 0.1% of the samples may fall outside these tolerances.
    EXPECT_GE(double(closePoints), 0.995 * double(points)) << closePoints << " of " << points;
    EXPECT_GE(double(closeSamples), 0.999 * double(samples)) << closeSamples << " of " << samples;
    RecordProperty("close_points_percent", std::to_string(100.0 * double(closePoints) / double(points)));
    RecordProperty("close_samples_percent", std::to_string(100.0 * double(closeSamples) / double(samples)));
    RecordProperty("identical_samples_percent", std::to_string(100.0 * double(exact) / double(samples)));
}

std::vector<Case> AllCases() {
    std::vector<Case> cases;
    // Three fans times four modes give twelve cases.
    for (int beams : {120, 240, 480})
        for (int mode = 0; mode <= 3; ++mode) cases.push_back({beams, mode});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryFanAndMode, BeamFormingEquivalence, testing::ValuesIn(AllCases()),
                         [](const testing::TestParamInfo<Case>& info) {
                             // Names each case by its fan and mode, as in 240Beams_Mode2.
                             return std::to_string(info.param.beams) + "Beams_Mode" + std::to_string(info.param.mode);
                         });

}  // namespace
}  // namespace varnok
