/*
 * Checks the beam-forming stage by building a sonar state with known geometry, feeding it
 * synthetic per-element complex samples such as plane waves from a chosen angle, and comparing the
 * resulting beam image with values worked out independently in the test. The helpers near the top
 * mirror the steering phase, the scaled Hamming window and the working-beam angles. Expected
 * values are therefore computed by hand and not taken from the code under test. The tests cover
 * the beam fan layout, the time-varied gain table, steering weights, gain equalisation, averaging
 * of formed and head-formed beams, clearing of stale samples, clamping of input counts, and
 * agreement of the kernel across register widths. Each test builds its own state, so the tests do
 * not depend on the order they run in.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "beamforming/artificial_bottom.h"
#include "beamforming/beam_fan.h"
#include "beamforming/form_beams.h"
#include "engine/ping_pipeline.h"
#include "beamforming/form_beams_kernel.h"
#include "beamforming/ping_averaging.h"
#include "beamforming/profile_filters.h"
#include "beamforming/profile_state.h"
#include "state/sonar_model.h"
#include "state/sonar_state.h"
#include "core/units.h"

namespace varnok {
namespace {


// A head of type code 4 at 260 kHz, 120° sector, with the processing steps that
// would blur a single ping switched off.
std::unique_ptr<SonarState> BeamState(int beamCount = 240, int mode = 1) {
    // Factory values are loaded first so that every field the fan and beam former read is defined.
    // The assignments that follow override only what these tests rely on. AvgFilter and
    // GainEqualization at 0 keep a single ping's image free of earlier pings and of per-beam
    // scaling.
    auto state = std::make_unique<SonarState>();
    LoadFactoryValues(*state);
    state->geometry.FrequencyHz = 260000.0f;
    state->geometry.ElementSpacing = 0.0028702f;
    state->geometry.SectorAngle = 120.0f;
    state->geometry.BeamCount = beamCount;
    state->settings.ProcessingMode = mode;
    state->settings.AvgFilter = 0;
    state->settings.ProfilePointDetection = 0;
    state->settings.GainEqualization = 0;
    state->settings.DisplayGain = 1;
    // The fan depends on the geometry set above, so it is computed last. Tests that later change
    // BeamCount or tilt call ComputeBeamFan again themselves.
    ComputeBeamFan(*state);
    return state;
}

struct ElementPing {
    int channels = 16;
    int samples = 500;
    int bits = 8;
    std::vector<float> i, q;

    // Both planes are value-initialised to zero, so samples past n and the unused rest of each
    // stride read as zero.
    ElementPing(int m, int n, int dataBits = 8)
        : channels(m), samples(n), bits(dataBits), i(size_t(m) * kSampleStride), q(size_t(m) * kSampleStride) {}
    // There is no bounds check: e must be below the channel count the buffers were sized for, and
    // s below kSampleStride.
    void Set(int e, int s, std::complex<double> v) {
        i[size_t(e) * kSampleStride + size_t(s)] = float(v.real());
        q[size_t(e) * kSampleStride + size_t(s)] = float(v.imag());
    }
    // The view only points into the vectors, so the ElementPing must outlive every FormBeams call
    // that uses it. The brace order is I, Q, channels, stride, samples, bits.
    ChannelSamples View() const { return {i.data(), q.data(), channels, kSampleStride, samples, bits}; }
};

// Phase of element e for a wave from angle theta, matching the beam former's steering.
double ElementPhase(const SonarState& state, int e, int m, double theta) {
    // The phase is omega times the travel-time difference (e − m/2)·spacing·sinθ / sound velocity.
    // It is measured from element m/2 (integer division), so for m = 16 element 8 has phase zero
    // and element 0 has the largest magnitude.
    const double omega = 2.0 * kPi * double(state.geometry.FrequencyHz);
    return -(e - m / 2) * std::sin(theta) * double(state.geometry.ElementSpacing) /
           double(state.settings.SoundVelocityMeters) * omega;
}

// Plane wave of constant amplitude on every element; the right half may carry an
// extra phase.
ElementPing PlaneWave(const SonarState& state, int m, int n, double theta, double amplitude,
                      double rightHalfPhase = 0.0) {
    ElementPing ping(m, n);
    for (int e = 0; e < m; ++e) {
        // Elements from m/2 upward receive the extra phase. This is how the split-aperture tests
        // make the two halves disagree while each half stays coherent.
        const double phase = ElementPhase(state, e, m, theta) + (e >= m / 2 ? rightHalfPhase : 0.0);
        // Every sample of an element gets the same value, so the expected image is constant along
        // range.
        for (int s = 0; s < n; ++s) ping.Set(e, s, std::polar(amplitude, phase));
    }
    return ping;
}

// Steering angle of working beam j of a 120° fan without roll.
double WorkingBeamAngle(int ext, int j) {
    // The displayed 120° is widened by 1.05 to 126°, so half is 63° in radians and each working
    // beam sits at the centre of its step. With ext = 252 the step is 0.5°, beam 0 lies at −62.75°
    // and beam 126 at +0.25°.
    const double half = 120.0 * 1.05 * 0.5 * kPi / 180.0;
    const double step = 2.0 * half / ext;
    return j * step - half + 0.5 * step;
}

// The window is 0.54 − 0.46·cos(2πe/(m−1)) times 1.3. Both end elements get 0.08·1.3 = 0.104,
// which the steering-weight test checks against the beam former's own window.
double Hamming13(int e, int m) { return (0.54 - 0.46 * std::cos(2.0 * kPi * e / (m - 1))) * 1.3; }

// Neither the row nor the sample is range-checked. Displayed rows correspond to working beam j at
// row j − margin.
float Image(const SonarState& state, int row, int sample) { return BeamImageRow(state.beams, row)[sample]; }

// Returns the lowest row holding the largest value at that sample, because the comparison is
// strict. An all-zero column therefore yields row 0.
int PeakRow(const SonarState& state, int sample) {
    int best = 0;
    for (int r = 1; r < state.geometry.BeamCount; ++r)
        if (Image(state, r, sample) > Image(state, best, sample)) best = r;
    return best;
}

TEST(BeamFan, WorkingBeamsMarginAndAnglesFollowTheDisplayedFan) {
    struct Case {
        int beamCount;
        int ext;
        int margin;
    };
    // The cases expect ExtBeamCount to be BeamCount·1.05 and the margin to be the truncated half
    // of the difference. For example, 240 gives 252 with (252 − 240)/2 = 6, and 60 gives 63 with
    // 3/2 truncated to 1.
    for (const Case c : {Case{480, 504, 12}, Case{240, 252, 6}, Case{120, 126, 3}, Case{60, 63, 1}}) {
        auto state = BeamState(c.beamCount);
        // A 10° tilt must shift every beam angle by the same amount while leaving the counts, the
        // margin, the half sector and the step unchanged.
        state->settings.ProfileTiltAngle = 10.0f;
        ComputeBeamFan(*state);
        const BeamFan& fan = state->beams.fan;
        EXPECT_EQ(fan.ExtBeamCount, c.ext) << c.beamCount;
        EXPECT_EQ(fan.BeamMargin, c.margin) << c.beamCount;
        const double half = 63.0 * kPi / 180.0;
        EXPECT_NEAR(fan.HalfExtSector, half, 1e-7);
        EXPECT_NEAR(fan.BeamAngleStep, 2.0 * half / c.ext, 1e-9);
        // 0.017453292 is π/180, so first is the centre of step 0 plus the tilt in radians.
        const double first = 0.5 * 2.0 * half / c.ext - half + 10.0 * 0.017453292;
        EXPECT_NEAR(fan.BeamAngle[0], first, 1e-7);
        // The last beam lies ext − 1 whole steps after the first, which confirms the fan is evenly
        // spaced.
        EXPECT_NEAR(fan.BeamAngle[size_t(c.ext - 1)], first + (c.ext - 1) * 2.0 * half / c.ext, 1e-7);
    }
}

TEST(BeamFan, ReinitialisationRecomputesTheFanAndRestartsAveraging) {
    auto state = BeamState(240);
    // Averaging is switched on so that one formed ping leaves a nonzero frame counter, giving the
    // reinitialisation something to undo.
    state->settings.AvgFilter = 1;
    const ElementPing ping = PlaneWave(*state, 16, 500, 0.0, 50.0);
    FormBeams(*state, ping.View());
    ASSERT_NE(state->beams.AveragingFrames.FrameCounter, 0);

    // Changing BeamCount alone does not move the fan. ReinitialiseBeamFan must recompute it (120
    // gives 126 working beams), count the call once and zero every stored averaging frame.
    state->geometry.BeamCount = 120;
    const int before = state->profile.Reinitialisations;
    ReinitialiseBeamFan(*state);
    EXPECT_EQ(state->profile.Reinitialisations, before + 1);
    EXPECT_EQ(state->beams.fan.ExtBeamCount, 126);
    EXPECT_EQ(state->beams.AveragingFrames.FrameCounter, 0);
    for (float v : state->beams.AveragingFrames.Frames) ASSERT_EQ(v, 0.0f);
}

// A plane wave from the angle of working beam j peaks in displayed beam j − margin,
// for every mode and for heads with 16, 32 and 64 channels.
TEST(FormBeams, PlaneWavePeaksInTheBeamOfItsAngle) {
    for (int mode = 0; mode <= 3; ++mode) {
        for (int channels : {16, 32, 64}) {
            auto state = BeamState(240, mode);
            const BeamFan& fan = state->beams.fan;
            // The working beams range from near the left edge to the last one that still maps to a
            // displayed row. With ext 252 and margin 6, beam 11 lands on row 5 and beam 245 on row
            // 239.
            for (int j : {fan.BeamMargin + 5, 60, fan.ExtBeamCount / 2, 200, fan.ExtBeamCount - fan.BeamMargin - 1}) {
                const ElementPing ping = PlaneWave(*state, channels, 500, WorkingBeamAngle(fan.ExtBeamCount, j), 20.0);
                FormBeams(*state, ping.View());
                EXPECT_EQ(PeakRow(*state, 250), j - fan.BeamMargin)
                    << "mode " << mode << ", " << channels << " channels, working beam " << j;
                // Requiring a positive value rules out a blank image, where PeakRow would fall
                // back to row 0.
                EXPECT_GT(Image(*state, j - fan.BeamMargin, 250), 0.0f);
            }
        }
    }
}

// Fifth-degree polynomial used here only to predict the expected mode-2 sample at x = 1. Its
// coefficients are used as they stand.
double Mode2Weight(double x) {
    return 0.5034 + 0.0783 * x - 0.1533 * x * x + 2.9357 * std::pow(x, 3) - 6.0816 * std::pow(x, 4) +
           30.9087 * std::pow(x, 5);
}
// Sixteen-coefficient polynomial for mode 3. At x = 1 every power is 1, so the result is simply
// the sum of c.
double Mode3Weight(double x) {
    const double c[16] = {0.5034,   0.0783,   0.1533,   -2.9357, -6.0816, 30.9087,   68.5798,  -124.5031,
                          -321.1395, 191.2037, 712.976, -8.88,   -744.021, -230.0377, 293.4049, 148.0401};
    double sum = 0.0;
    for (int k = 0; k < 16; ++k) sum += c[k] * std::pow(x, k);
    return sum;
}

// On the beam's own axis the half apertures agree (Q = 1): the sample is the
// product of the two half sums times the mode's weight at 1. With the halves 90°
// apart the sample is blank.
TEST(FormBeams, SplitApertureModesKeepCoherentAndBlankQuadratureEchoes) {
    struct Case {
        int mode;
        double scale;
        double weightAtOne;
    };
    const int m = 16;
    // left and right are the two half-aperture sums of the window weights times 0.01 (the
    // eight-bit input scale asserted in the sixteen-bit test) and the amplitude 40. On the beam's
    // axis the steering removes all phase, so both sums are real.
    double left = 0.0, right = 0.0;
    for (int e = 0; e < m; ++e) (e < m / 2 ? left : right) += 0.01 * 40.0 * Hamming13(e, m);
    // Each case gives the mode, the extra scale the expected value needs, and the mode's
    // polynomial weight at 1. Mode 1 uses a weight of exactly 1.
    for (const Case c : {Case{1, 30.0, 1.0}, Case{2, 0.6, Mode2Weight(1.0)}, Case{3, 6.0, Mode3Weight(1.0)}}) {
        auto state = BeamState(240, c.mode);
        state->settings.DisplayGain = 2;
        const int j = 100;
        const int row = j - state->beams.fan.BeamMargin;
        const double theta = WorkingBeamAngle(state->beams.fan.ExtBeamCount, j);

        FormBeams(*state, PlaneWave(*state, m, 500, theta, 40.0).View());
        // expected is the product of the two half sums, the mode's scale and weight, and 2.0;
        // DisplayGain is set to 2 just above.
        const double expected = 2.0 * c.scale * c.weightAtOne * left * right;
        // Samples 1 and 400 must both match, because the plane wave is identical at every sample.
        EXPECT_NEAR(Image(*state, row, 1), expected, expected * 1e-4) << "mode " << c.mode;
        EXPECT_NEAR(Image(*state, row, 400), expected, expected * 1e-4) << "mode " << c.mode;
        EXPECT_EQ(Image(*state, row, 0), 0.0f) << "sample 0 is never formed";

        // Shifting the right half by a quarter turn makes the product of the half sums purely
        // imaginary. Every split mode is expected to blank all samples below 499.
        FormBeams(*state, PlaneWave(*state, m, 500, theta, 40.0, kPi / 2).View());
        for (int s = 0; s < 499; ++s) ASSERT_NEAR(Image(*state, row, s), 0.0f, 1e-3) << "mode " << c.mode << " s " << s;
    }
    // The conventional beam does not tell the two apart.
    auto state = BeamState(240, 0);
    const int row = 100 - state->beams.fan.BeamMargin;
    // Mode 0 adds all sixteen elements as one sum, so a 90° shift of half of them only partly
    // cancels, and the beam stays well above 5.
    FormBeams(*state, PlaneWave(*state, m, 500, WorkingBeamAngle(252, 100), 40.0, kPi / 2).View());
    EXPECT_GT(Image(*state, row, 200), 5.0f);
}

TEST(FormBeams, ConventionalModeStaysBelow255AndSplitModesDoNot) {
    for (int mode = 0; mode <= 3; ++mode) {
        auto state = BeamState(240, mode);
        // Gain 50, equalisation and amplitude 127 drive every mode far past the top of the display
        // range.
        state->settings.DisplayGain = 50;
        state->settings.GainEqualization = 1;
        const ElementPing ping = PlaneWave(*state, 16, 500, 0.3, 127.0);
        FormBeams(*state, ping.View());
        float peak = 0.0f;
        for (int r = 0; r < 240; ++r)
            for (int s = 0; s < 500; ++s) peak = std::max(peak, Image(*state, r, s));
        if (mode == 0) {
            // Mode 0 is clipped at exactly 254 and leaves sample 499 of every row at zero. The
            // split modes are expected to exceed 254 unclipped.
            EXPECT_EQ(peak, 254.0f);
            for (int r = 0; r < 240; ++r) ASSERT_EQ(Image(*state, r, 499), 0.0f) << "last sample of row " << r;
        } else {
            EXPECT_GT(peak, 254.0f) << "mode " << mode;
        }
        if (mode == 3) {
            // The last sample of mode 3 lands beyond the shown samples.
            const int row = PeakRow(*state, 250);
            EXPECT_EQ(Image(*state, row, 499), 0.0f);
            EXPECT_GT(Image(*state, row, 500), 0.0f);
            EXPECT_GT(Image(*state, row, 498), 0.0f);
        }
    }
}

TEST(FormBeams, SixteenBitSamplesAreScaledByTheTvgTable) {
    auto state = BeamState(240, 0);
    ElementPing ping(16, 500, 16);
    for (int e = 0; e < 16; ++e)
        for (int s = 0; s < 500; ++s) ping.Set(e, s, {double(1000 + e), double(-2000 + s)});
    FormBeams(*state, ping.View());
    const BeamFormingState& bf = state->beams;
    for (int e : {0, 7, 15}) {
        for (int s : {0, 9, 10, 250, 499}) {
            // Sixteen-bit input is scaled by the TVG entry of its own sample times 1.25e-6.
            // Samples 0, 9 and 10 straddle the start of the table's gain.
            const float factor = bf.TvgTable[size_t(s)] * 1.25e-6f;
            EXPECT_FLOAT_EQ(bf.ElementRe[size_t(e) * kSampleStride + size_t(s)], factor * float(1000 + e));
            EXPECT_FLOAT_EQ(bf.ElementIm[size_t(e) * kSampleStride + size_t(s)], factor * float(-2000 + s));
        }
    }
    // The same buffers read as eight-bit are scaled by a flat 0.01 with no TVG factor. Element 3,
    // sample 100 gives 0.01·1003 and 0.01·(−2000 + 100).
    ping.bits = 8;
    FormBeams(*state, ping.View());
    EXPECT_FLOAT_EQ(bf.ElementRe[size_t(3) * kSampleStride + 100], 0.01f * 1003.0f);
    EXPECT_FLOAT_EQ(bf.ElementIm[size_t(3) * kSampleStride + 100], 0.01f * -1900.0f);
}

// Reference TVG value: the first int(0.02n) entries are unity. After that the gain in dB is
// two-way absorption over x·range/n, plus 20·log10(x/n0), plus the base, capped at 60 dB and
// turned into an amplitude with 10^(dB/20). For n = 500, n0 is 10, so x = 10 is the first entry
// with gain and its log term is zero.
double TvgEntry(double x, int n, double range, double absorptionOneWay, double base) {
    const double n0 = 0.02 * n;
    if (x < int(n0)) return 1.0;
    const double dB = std::min(x * 2.0 * absorptionOneWay * range / n + 20.0 * std::log10(x / n0) + base, 60.0);
    return std::pow(10.0, 0.05 * dB);
}

TEST(TvgTable, WithoutOffsetTheFirstTwoPercentAreUnityAndTheRestFollowsTheGainLaw) {
    for (int n : {500, 1000}) {
        auto state = BeamState();
        state->range.RangeMeters = 30.0f;
        state->settings.RangeOffset = 0;
        state->settings.Gain = 3;
        state->settings.AbsorptionOneWay = 0.065f;
        ComputeTvgTable(*state, n);
        const auto& table = state->beams.TvgTable;
        const int n0 = n / 50;
        for (int k = 0; k < n0; ++k) ASSERT_EQ(table[size_t(k)], 1.0f) << k;
        // The base is Gain + 6 plus 20·log10 of the range at the 2% point. Here 0.02·30 = 0.6
        // gives about −4.44 dB.
        const double base = 3.0 + 6.0 + 20.0 * std::log10(0.02 * 30.0);
        // Index n is read as well, so the table holds at least n + 1 entries.
        for (int k : {n0, n0 + 1, n / 4, n / 2, n - 1, n}) {
            const double expected = TvgEntry(k, n, 30.0, 0.065, base);
            EXPECT_NEAR(table[size_t(k)], expected, expected * 1e-5) << "n " << n << " k " << k;
        }
    }
}

TEST(TvgTable, GainIsLimitedTo60dB) {
    auto state = BeamState();
    // At the last entry the absorption term alone is 499·2·0.5·300/500 ≈ 299 dB, so the entry is
    // pinned at 10^(60/20) = 1000. Entry 10 is still below the cap.
    state->range.RangeMeters = 300.0f;
    state->settings.Gain = 0;
    state->settings.AbsorptionOneWay = 0.5f;
    ComputeTvgTable(*state, 500);
    EXPECT_FLOAT_EQ(state->beams.TvgTable[499], 1000.0f);
    EXPECT_LT(state->beams.TvgTable[10], 1000.0f);
}

TEST(TvgTable, SomeSerialNumbersUseAFixedBaseInsteadOfTheStartGain) {
    struct Case {
        int serial;
        bool fixed;
    };
    // The three serials marked true expect a fixed base of 26 in place of Gain + 6. A neighbouring
    // serial and 0 expect the usual base.
    for (const Case c : {Case{8897, true}, Case{8930, true}, Case{8957, true}, Case{8898, false}, Case{0, false}}) {
        auto state = BeamState();
        state->head.SerialNumber = c.serial;
        state->range.RangeMeters = 30.0f;
        state->settings.Gain = 7;
        state->settings.AbsorptionOneWay = 0.065f;
        ComputeTvgTable(*state, 500);
        const double base = (c.fixed ? 26.0 : 7.0 + 6.0) + 20.0 * std::log10(0.6);
        for (int k : {10, 100, 400}) {
            const double expected = TvgEntry(k, 500, 30.0, 0.065, base);
            EXPECT_NEAR(state->beams.TvgTable[size_t(k)], expected, expected * 1e-5) << c.serial << " k " << k;
        }
    }
}

// With a range offset the table of the whole path (offset + range) is stretched
// over the sampled window: entry k takes the path entry at trunc(u0 + k (N − u0)/N).
TEST(TvgTable, RangeOffsetResamplesThePathTableOntoTheWindow) {
    for (int n : {500, 1000}) {
        auto path = BeamState();
        path->range.RangeMeters = 40.0f;
        path->settings.RangeOffset = 0;
        ComputeTvgTable(*path, n);

        auto window = BeamState();
        window->range.RangeMeters = 30.0f;
        window->settings.RangeOffset = 10;
        ComputeTvgTable(*window, n);

        // u0 is the index in the 40 m path table where the 10 m offset begins, 10·n/40. For n =
        // 500 that is 125, so entry k takes path entry trunc(125 + k·375/500): k = 0 maps to 125
        // and k = 499 to 499.
        const double u0 = 10.0 * n / 40.0;
        for (int k = 0; k < n; ++k) {
            const int from = int(u0 + k * (n - u0) / n);
            ASSERT_EQ(window->beams.TvgTable[size_t(k)], path->beams.TvgTable[size_t(from)]) << "n " << n << " k " << k;
        }
        // u0 = 125 lies well past the ten unity entries of the 500-sample path table, so the first
        // window entry already carries gain.
        EXPECT_GT(window->beams.TvgTable[0], 1.0f) << "the window starts beyond the unity part";
    }
}

TEST(SteeringWeights, HammingWindowScaledAndPhaseReferencedToTheMiddleElement) {
    for (int m : {16, 32, 64}) {
        auto state = BeamState();
        ComputeSteeringWeights(*state, m);
        const BeamFormingState& bf = state->beams;
        EXPECT_NEAR(bf.ApertureWindow[0], 0.08 * 1.3, 1e-6);
        EXPECT_NEAR(bf.ApertureWindow[size_t(m - 1)], 0.08 * 1.3, 1e-6);
        for (int e = 0; e < m; ++e) ASSERT_NEAR(bf.ApertureWindow[size_t(e)], Hamming13(e, m), 1e-6);
        for (int b : {0, 77, bf.fan.ExtBeamCount - 1}) {
            const float* c = bf.SteeringCos.data() + size_t(b) * kMaxChannels;
            const float* s = bf.SteeringSin.data() + size_t(b) * kMaxChannels;
            // Element m/2 is the phase reference, so its cosine weight equals its window value and
            // its sine weight is zero.
            EXPECT_NEAR(c[m / 2], bf.ApertureWindow[size_t(m / 2)], 1e-6);
            EXPECT_NEAR(s[m / 2], 0.0f, 1e-6);
            for (int e = 0; e < m; ++e) {
                // The steering phase is the negated arrival phase. A complex multiply by (c, s)
                // therefore cancels the phase of a wave from beam b's angle, leaving only the
                // window weight.
                const double phi = -ElementPhase(*state, e, m, WorkingBeamAngle(bf.fan.ExtBeamCount, b));
                ASSERT_NEAR(c[e], std::cos(phi) * Hamming13(e, m), 1e-5) << "beam " << b << " element " << e;
                ASSERT_NEAR(s[e], std::sin(phi) * Hamming13(e, m), 1e-5) << "beam " << b << " element " << e;
            }
        }
    }
}

// Roll steers the fan only in Profile mode with roll correction on: a wave 5°
// beyond beam j then peaks in beam j; otherwise it peaks 10 beams (5°) further.
TEST(SteeringWeights, RollOffsetsTheFanOnlyInProfileModeWithRollCorrection) {
    struct Case {
        int displayType;
        int rollCorrection;
        int shift;
    };
    // With roll correction in display type 3 the fan follows the 5° roll. Otherwise the wave falls
    // 5° / 0.5° = 10 beams further along the fan.
    for (const Case c : {Case{3, 1, 0}, Case{3, 0, 10}, Case{0, 1, 10}}) {
        auto state = BeamState(240, 0);
        state->settings.DisplayType = c.displayType;
        state->settings.RollCorrection = c.rollCorrection;
        state->beams.RollCorrectionAngle = 5.0f;
        const int j = 100;
        const double theta = WorkingBeamAngle(252, j) + 5.0 * kPi / 180.0;
        FormBeams(*state, PlaneWave(*state, 16, 500, theta, 20.0).View());
        EXPECT_EQ(PeakRow(*state, 250), j + c.shift - state->beams.fan.BeamMargin)
            << "display type " << c.displayType << " roll correction " << c.rollCorrection;
    }
}

TEST(GainEqualisation, OutermostBeamsOfA120DegreeSectorGainAboutFivefold) {
    auto state = BeamState(240);
    state->settings.GainEqualization = 1;
    // Beam 0 is taken at −63°, the start of its step, and the factor is 1/cos²α, so 1/cos²(63°) ≈
    // 4.85.
    const double alpha0 = -63.0 * kPi / 180.0;
    EXPECT_NEAR(EqualisationFactor(*state, 0), 1.0 / (std::cos(alpha0) * std::cos(alpha0)), 1e-4);
    EXPECT_NEAR(EqualisationFactor(*state, 0), 4.9, 0.1);
    // Beam 251 starts at 251·0.5° − 63° = 62.5°, giving 1/cos² ≈ 4.69. Beam 126 starts exactly on
    // axis, so its factor is 1.
    EXPECT_NEAR(EqualisationFactor(*state, 251), 4.7, 0.1);
    EXPECT_NEAR(EqualisationFactor(*state, 126), 1.0, 1e-6);

    state->settings.DisplayType = 3;
    state->settings.RollCorrection = 1;
    state->beams.RollCorrectionAngle = 10.0f;
    // With roll correction active, the 10° roll moves beam 0 from −63° to −53°.
    const double alphaRolled = -53.0 * kPi / 180.0;
    EXPECT_NEAR(EqualisationFactor(*state, 0), 1.0 / (std::cos(alphaRolled) * std::cos(alphaRolled)), 1e-4);

    // With equalisation off the factor is exactly 1, even though roll correction is still active.
    state->settings.GainEqualization = 0;
    EXPECT_EQ(EqualisationFactor(*state, 0), 1.0f);
}

// The formed beams are multiplied by the equalisation of their working beam.
TEST(GainEqualisation, ScalesEachFormedBeamByItsFactor) {
    for (int mode : {0, 1}) {
        for (int row : {0, 60, 239}) {
            auto off = BeamState(240, mode);
            auto on = BeamState(240, mode);
            on->settings.GainEqualization = 1;
            const int margin = off->beams.fan.BeamMargin;
            const ElementPing ping = PlaneWave(*off, 16, 500, WorkingBeamAngle(252, row + margin), 20.0);
            FormBeams(*off, ping.View());
            FormBeams(*on, ping.View());
            // Working beam row + margin starts at 0.5° steps from −63°. Row 0 is beam 6, at −60°,
            // with factor 1/0.25 = 4.
            const double alpha = ((row + margin) * 126.0 / 252.0 - 63.0) * kPi / 180.0;
            const double factor = 1.0 / (std::cos(alpha) * std::cos(alpha));
            // Both states form the same ping, so their ratio cancels everything except the
            // equalisation factor.
            const double ratio = Image(*on, row, 300) / Image(*off, row, 300);
            EXPECT_NEAR(ratio, factor, factor * 1e-4) << "mode " << mode << " row " << row;
        }
    }
}

TEST(PingAveraging, WindowIsTheIndexLimitedToThreeToNine) {
    struct Case {
        int index;
        int pings;
    };
    // Odd indices inside 3–9 pass unchanged, 1 is raised to 3, and 15 and 25 are capped at 9.
    for (const Case c : {Case{1, 3}, Case{3, 3}, Case{5, 5}, Case{7, 7}, Case{9, 9}, Case{15, 9}, Case{25, 9}})
        EXPECT_EQ(AveragedPingCount(c.index), c.pings) << c.index;
}

// Each sample becomes (current + the previous L pings) / L.
TEST(PingAveraging, AveragesTheCurrentAndPreviousPingsOverNinePingsForIndex25) {
    for (int index : {3, 25}) {
        const int pings = AveragedPingCount(index);
        // A bare BeamFormingState of 3 beams × 4 samples exercises AveragePings without any beam
        // forming.
        BeamFormingState bf;
        std::vector<float> history;
        for (int k = 0; k < 14; ++k) {
            // Each ping gets a distinct value, a power of two plus k, so a wrong ping inside the
            // window changes the mean.
            const float value = float(1 << (k % 7)) + float(k);
            for (int b = 0; b < 3; ++b)
                for (int s = 0; s < 4; ++s) BeamImageRow(bf, b)[s] = value * float(b + 1) + float(s);
            AveragePings(bf, 3, 4, index);
            float earlier = 0.0f;
            // Sums up to `pings` earlier values, fewer at the start. history is appended only
            // after this, so it never holds the current ping.
            for (int p = 0; p < pings && p < int(history.size()); ++p) earlier += history[history.size() - 1 - size_t(p)];
            history.push_back(value);
            // The divisor is the full window even while fewer pings exist, so the first outputs
            // ramp up.
            const float expected = (value + earlier) / float(pings);
            ASSERT_NEAR(BeamImageRow(bf, 0)[0], expected, 1e-4f) << "index " << index << " ping " << k;
            // Row 2, sample 3 is 3·value + 3 on every ping. The constant 3 enters once for the
            // current ping and once for each of the min(k, pings) earlier ones.
            const float expectedRow2 = (value * 3.0f + 3.0f + earlier * 3.0f + 3.0f * float(std::min(k, pings))) / float(pings);
            ASSERT_NEAR(BeamImageRow(bf, 2)[3], expectedRow2, 1e-3f) << "index " << index << " ping " << k;
            // The frame counter counts pings modulo the window length.
            EXPECT_EQ(bf.AveragingFrames.FrameCounter, (k + 1) % pings);
        }
    }
}

TEST(PingAveraging, FormBeamsRestartsAveragingWhenTheSettingsChange) {
    auto state = BeamState(240, 0);
    state->settings.AvgFilter = 1;
    state->settings.AvgFilterIndex = 3;
    const ElementPing ping = PlaneWave(*state, 16, 500, 0.1, 20.0);
    const int row = 120;

    auto single = BeamState(240, 0);
    FormBeams(*single, ping.View());
    // x is the single-ping value at row 120, sample 200 with averaging off.
    const float x = Image(*single, row, 200);
    ASSERT_GT(x, 1.0f);

    // With a constant ping and window 3 the output climbs by x/3 per ping. It settles at 4x/3,
    // because the current ping and three earlier ones are summed and divided by 3.
    const float expected[] = {x / 3, 2 * x / 3, x, 4 * x / 3, 4 * x / 3};
    for (float e : expected) {
        FormBeams(*state, ping.View());
        EXPECT_NEAR(Image(*state, row, 200), e, 1e-4f * x);
    }
    // A new index restarts the ring, so the next output is x/5.
    state->settings.AvgFilterIndex = 5;
    FormBeams(*state, ping.View());
    EXPECT_NEAR(Image(*state, row, 200), x / 5, 1e-4f * x);
    // Changing ProfilePointFilter restarts the ring again, giving x/5 once more instead of 2x/5.
    state->settings.ProfilePointFilter = 1;
    FormBeams(*state, ping.View());
    EXPECT_NEAR(Image(*state, row, 200), x / 5, 1e-4f * x);
    // With averaging off the ping passes through unaveraged.
    state->settings.AvgFilter = 0;
    FormBeams(*state, ping.View());
    EXPECT_NEAR(Image(*state, row, 200), x, 1e-4f * x);
}

// Head-formed beams: scaled by DisplayGain × 0.02, then the mean of the last L
// pings through the running sum.
TEST(PingAveraging, HeadFormedBeamsAreScaledAndAveragedThroughTheRunningSum) {
    struct Case {
        int index;
        int pings;
        int gain;
    };
    // Head-formed beams limit the index differently from formed beams: 25 stays 25 and 40 is
    // capped at 29.
    for (const Case c : {Case{3, 3, 50}, Case{25, 25, 100}, Case{40, 29, 50}}) {
        auto state = BeamState(256);
        state->settings.AvgFilterIndex = c.index;
        state->settings.DisplayGain = c.gain;
        state->settings.DataPoints = 500;
        std::vector<float> history;
        for (int k = 0; k < c.pings + 4; ++k) {
            const float value = float(k % 5 + 1);
            for (int b = 0; b < 256; ++b)
                for (int s = 0; s < 500; ++s) BeamImageRow(state->beams, b)[s] = value;
            AverageHeadBeams(*state);
            // Each ping is scaled by DisplayGain·0.02, so value 1 at gain 50 contributes 1.
            history.push_back(value * float(c.gain) * 0.02f);
            float sum = 0.0f;
            for (int p = 0; p < c.pings && p < int(history.size()); ++p) sum += history[history.size() - 1 - size_t(p)];
            // Here the mean is taken over exactly the last L pings, the current one included,
            // divided by L.
            ASSERT_NEAR(Image(*state, 0, 0), sum / float(c.pings), 1e-4f) << "index " << c.index << " ping " << k;
            ASSERT_NEAR(Image(*state, 255, 499), sum / float(c.pings), 1e-4f);
        }
    }
}

// A ping of fewer samples or beams after one whose beams, markers or streaks
// reached further leaves nothing of them behind.
TEST(FormBeams, NothingOfAnEarlierPingIsLeftPastTheFormedSamples) {
    // A first ping of 1000 samples in mode 3 fills rows far past anything the later, smaller pings
    // form.
    auto state = BeamState(240, 3);
    state->settings.DataPoints = 1000;
    FormBeams(*state, PlaneWave(*state, 16, 1000, 0.3, 40.0).View());

    struct Case {
        int beams;
        int samples;
    };
    for (const Case c : {Case{120, 200}, Case{240, 37}, Case{240, 500}, Case{240, 300}}) {
        state->geometry.BeamCount = c.beams;
        state->settings.DataPoints = c.samples;
        ComputeBeamFan(*state);
        FormBeams(*state, PlaneWave(*state, 16, c.samples, 0.3, 40.0).View());
        const int ext = state->beams.fan.ExtBeamCount;
        // Every row up to kMaxWorkingBeams is checked, including rows beyond ext that the current
        // ping never forms.
        for (int b = 0; b < kMaxWorkingBeams; ++b) {
            // A formed row holds its padding to whole vectors and one sample more.
            const int from = b < ext ? c.samples + 17 : 0;
            for (int s = from; s < kSampleStride; ++s)
                ASSERT_EQ(Image(*state, b, s), 0.0f) << c.beams << " beams, " << c.samples << " samples: row " << b
                                                     << ", sample " << s;
        }
        // Bottom markers or a removed point's streak, far past this ping's samples.
        state->settings.DataPoints = 1000;
        state->settings.ProfilePointType = 0;
        if (c.samples != 37) {
            // A profile point at sample 900 of beam 3 writes near sample 901 of row 3 + margin,
            // beyond the 200–500 samples just formed. The next iteration then checks that
            // FormBeams clears it.
            state->points.ProfileSample[3] = 900.0f;
            ApplyArtificialBottom(*state);
            ASSERT_NE(Image(*state, 3 + state->beams.fan.BeamMargin, 901), 0.0f);
        } else {
            // For the 37-sample case a removed point at sample 980 leaves a value at sample 1000
            // of row 5 instead.
            state->points.RemovedSample[5] = 980;
            MarkRemovedPoints(*state);
            ASSERT_NE(Image(*state, 5, 1000), 0.0f);
        }
    }
}

// Formed and head-formed beams keep their rings apart: a change of source
// averages from a fresh start, as a new state would.
TEST(PingAveraging, AChangeBetweenFormedAndHeadFormedBeamsStartsTheRingAgain) {
    // fresh never forms beams, so its head-beam ring starts empty. state first runs seven formed
    // pings with averaging on, filling its formed ring.
    auto fresh = BeamState(256);
    auto state = BeamState(240, 0);
    state->settings.AvgFilter = 1;
    state->settings.AvgFilterIndex = 5;
    const ElementPing wave = PlaneWave(*state, 16, 500, 0.2, 30.0);
    for (int k = 0; k < 7; ++k) FormBeams(*state, wave.View());

    for (SonarState* s : {fresh.get(), state.get()}) {
        s->geometry.BeamCount = 256;
        s->settings.AvgFilterIndex = 5;
        s->settings.DisplayGain = 50;
        s->settings.DataPoints = 500;
    }
    // Every head-formed output must equal fresh's bit for bit, so nothing from the seven formed
    // pings may leak in.
    for (int k = 0; k < 3; ++k) {
        for (SonarState* s : {fresh.get(), state.get()}) {
            for (int b = 0; b < 256; ++b)
                for (int n = 0; n < 500; ++n) BeamImageRow(s->beams, b)[n] = float(k + 1);
            AverageHeadBeams(*s);
        }
        for (int b : {0, 100, 239, 255})
            ASSERT_EQ(Image(*state, b, 250), Image(*fresh, b, 250)) << "ping " << k << ", row " << b;
    }
    // And back: the formed beams average as from a fresh start.
    auto formedFresh = BeamState(240, 0);
    // Both states return to 240 formed beams with the same settings. The fan must be recomputed
    // because BeamCount changed.
    for (SonarState* s : {formedFresh.get(), state.get()}) {
        s->geometry.BeamCount = 240;
        s->settings.DisplayGain = 1;
        s->settings.AvgFilter = 1;
        s->settings.AvgFilterIndex = 5;
        ComputeBeamFan(*s);
    }
    FormBeams(*formedFresh, wave.View());
    FormBeams(*state, wave.View());
    for (int b : {0, 120, 239}) ASSERT_EQ(Image(*state, b, 300), Image(*formedFresh, b, 300)) << "row " << b;
}

// Damaged or oversized input never reads past its buffers: counts are cut to what fits.
TEST(FormBeams, InputCountsAreCutToTheBuffers) {
    // The reference forms a 64-channel, 1000-sample ping with full stride, for comparison with the
    // clamped cases.
    auto reference = BeamState(240, 1);
    const ElementPing wave = PlaneWave(*reference, 64, 1000, 0.25, 20.0);
    FormBeams(*reference, wave.View());

    struct Case {
        const char* name;
        int channels;
        int samples;
        int stride;
        bool nullData;
        int expectChannels;
        int expectSamples;
    };
    // Channels are cut to 64 and samples to 1000, negative counts become 0, and samples are cut to
    // the stride when rows are shorter. Null data yields no channels but keeps the sample count.
    const Case cases[] = {
        {"too many channels", 200, 1000, kSampleStride, false, 64, 1000},
        {"too many samples", 64, 5000, kSampleStride, false, 64, 1000},
        {"negative counts", -3, -10, kSampleStride, false, 0, 0},
        {"short rows", 64, 1000, 600, false, 64, 600},
        {"no data", 16, 500, kSampleStride, true, 0, 500},
    };
    // big holds 200 channels, each a copy of channel e mod 64 of the wave, so its first 64
    // channels match the reference input exactly.
    ElementPing big(200, 1000);
    for (int e = 0; e < 200; ++e)
        for (int s = 0; s < kSampleStride; ++s) {
            big.i[size_t(e) * kSampleStride + size_t(s)] = wave.i[size_t(e % 64) * kSampleStride + size_t(s)];
            big.q[size_t(e) * kSampleStride + size_t(s)] = wave.q[size_t(e % 64) * kSampleStride + size_t(s)];
        }
    for (const Case& c : cases) {
        auto state = BeamState(240, 1);
        ChannelSamples view{c.nullData ? nullptr : big.i.data(), c.nullData ? nullptr : big.q.data(), c.channels,
                            c.stride, c.samples, 8};
        FormBeams(*state, view);
        EXPECT_EQ(state->beams.ChannelCount, c.expectChannels) << c.name;
        EXPECT_EQ(state->beams.SampleCount, c.expectSamples) << c.name;
        // Without channels every displayed row must be blank at sample 100.
        if (c.expectChannels == 0) {
            for (int r = 0; r < 240; ++r) ASSERT_EQ(Image(*state, r, 100), 0.0f) << c.name;
        } else if (c.stride == kSampleStride) {
            EXPECT_EQ(Image(*state, 100, 300), Image(*reference, 100, 300)) << c.name;
        }
    }
}

// The kernel's versions for each register width, on noise: the two that fuse
// multiply-adds agree to the bit, and the baseline, which rounds each product,
// within a count. An odd beam count takes the single-beam tail as well.
TEST(FanKernel, EveryWidthFormsTheSameBeams) {
    // An odd beam count and a sample count of 491, which is not a multiple of any vector width,
    // drive the kernel into its tail paths.
    constexpr int kBeams = 37, kChannels = 16, kSamples = 491;
    // The fixed seed keeps the noise and the weights identical on every run.
    std::mt19937 random(3);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    std::uniform_real_distribution<float> phase(0.0f, 6.2831853f);
    std::vector<float> re(size_t(kChannels) * kSampleStride), im(re.size());
    for (size_t k = 0; k < re.size(); ++k) {
        re[k] = noise(random);
        im[k] = noise(random);
    }
    // Weights use kMaxChannels as the per-beam stride, like the steering tables. Equalisation
    // rises with the beam index, so a beam mix-up changes the output.
    std::vector<float> cosW(size_t(kBeams) * kMaxChannels), sinW(cosW.size()), equalisation(kBeams);
    for (int b = 0; b < kBeams; ++b) {
        equalisation[size_t(b)] = 1.0f + 0.1f * float(b);
        for (int e = 0; e < kChannels; ++e) {
            const float p = phase(random);
            cosW[size_t(b) * kMaxChannels + size_t(e)] = 0.5f * std::cos(p);
            sinW[size_t(b) * kMaxChannels + size_t(e)] = 0.5f * std::sin(p);
        }
    }
    auto form = [&](FanWidth width, int mode) {
        // The image starts at −1, so any sample the kernel leaves unwritten fails the non-negative
        // check below.
        std::vector<float> image(size_t(kBeams) * kSampleStride, -1.0f);
        FanPass pass{re.data(), im.data(), cosW.data(), sinW.data(), equalisation.data(), kChannels, 4.0f,
                     image.data(), kSamples};
        FormFanAtWidth(width, pass, mode, kBeams);
        return image;
    };
    // Rounds a value to its displayed step: non-positive values become 0, others the nearest
    // integer capped at 255. Baseline and widest may differ by at most one step.
    auto count = [](float v) { return v > 0.0f ? int(std::min(v + 0.5f, 255.0f)) : 0; };
    ASSERT_TRUE(ProcessorRunsFanWidth(WidestFanWidth()));
    for (int mode = 0; mode < 4; ++mode) {
        const std::vector<float> widest = form(WidestFanWidth(), mode);
        // AVX2 is compared bit for bit only when the processor runs it and it is not already the
        // widest width.
        if (ProcessorRunsFanWidth(FanWidth::Avx2) && WidestFanWidth() != FanWidth::Avx2) {
            EXPECT_EQ(form(FanWidth::Avx2, mode), widest) << "mode " << mode;
        }
        const std::vector<float> baseline = form(FanWidth::Baseline, mode);
        int apart = 0, formed = 0;
        for (int b = 0; b < kBeams; ++b)
            for (int s = 0; s < kSamples + 1; ++s) {
                const size_t k = size_t(b) * kSampleStride + size_t(s);
                ASSERT_GE(widest[k], 0.0f) << "mode " << mode << " beam " << b << " sample " << s;
                // A sample counts as apart only when the two displayed steps differ by more than
                // one.
                apart += std::abs(count(baseline[k]) - count(widest[k])) > 1;
                formed += widest[k] > 0.0f;
            }
        EXPECT_EQ(apart, 0) << "mode " << mode;
        // The split-aperture modes give 0 where the halves disagree in sign.
        EXPECT_GT(formed, kBeams * kSamples / 3) << "mode " << mode;
    }
}

}  // namespace
}  // namespace varnok
