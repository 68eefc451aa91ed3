/*
 * Tests how the sidescan and echo-sounder traces are cut from formed beams. TraceState gives a 260
 * kHz head with a fixed geometry. PlaneWave builds element samples that arrive from one angle.
 * SubApertureMagnitude adds up six weighted elements directly to give the magnitude each trace is
 * expected to hold. Each test runs FormBeams first and only then FormSidescanTrace or
 * FormEchoSounderTrace, because the traces are read from the beams of the last FormBeams call.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <vector>

#include "beamforming/beam_fan.h"
#include "beamforming/form_beams.h"
#include "engine/ping_pipeline.h"
#include "beamforming/side_traces.h"
#include "state/sonar_model.h"
#include "state/sonar_state.h"
#include "core/units.h"

namespace varnok {
namespace {

// Six symmetric weights, one for each element of the sub-aperture that SubApertureMagnitude sums.
constexpr double kTaper[6] = {0.33, 0.67, 1.0, 1.0, 0.67, 0.33};

// Averaging, profile detection and extra gain are switched off, so a trace sample depends only on
// the beam magnitude. ComputeBeamFan runs last so that the fan fields match the geometry set just
// above it.
std::unique_ptr<SonarState> TraceState(int beamCount = 120) {
    auto state = std::make_unique<SonarState>();
    LoadFactoryValues(*state);
    state->geometry.FrequencyHz = 260000.0f;
    state->geometry.ElementSpacing = 0.0028702f;
    state->geometry.SectorAngle = 120.0f;
    state->geometry.BeamCount = beamCount;
    state->settings.AvgFilter = 0;
    state->settings.ProfilePointDetection = 0;
    state->settings.DisplayGain = 1;
    ComputeBeamFan(*state);
    return state;
}

// Phase step per element per unit of sine, 2π·d·f/c, taken in double precision so the expected
// values do not add float rounding of their own.
double Kappa(const SonarState& state) {
    return double(state.geometry.ElementSpacing) / double(state.settings.SoundVelocityMeters) * 2.0 * kPi *
           double(state.geometry.FrequencyHz);
}

// Gives the centre of a beam: it starts at the fan edge, adds one step per beam and then adds half
// a step, so beam 0 sits half a step inside the sector.
double SteeringAngle(const SonarState& state, int beam) {
    const BeamFan& fan = state.beams.fan;
    return beam * fan.BeamAngleStep - fan.HalfExtSector + 0.5 * fan.BeamAngleStep;
}

// Gives a value from 2 to 102 that jumps between neighbouring samples (s=3 gives 2+111%101=12), so
// a trace written in the wrong order or at an offset fails the comparison.
double Amplitude(int s) { return 2.0 + (s * 37 % 101); }

// 8-bit element samples of a plane wave from angle theta with a range-varying amplitude.
struct Wave {
    int channels, samples;
    std::vector<float> i, q;
    // The rows are kSampleStride floats apart, one per channel, and the data is tagged as 8-bit
    // samples.
    ChannelSamples View() const { return {i.data(), q.data(), channels, kSampleStride, samples, 8}; }
};

Wave PlaneWave(const SonarState& state, double theta, int m = 16, int n = 500, double scale = 1.0) {
    // The buffers are zero-filled to a full stride, so samples past n read as silence.
    Wave w{m, n, std::vector<float>(size_t(m) * kSampleStride), std::vector<float>(size_t(m) * kSampleStride)};
    for (int e = 0; e < m; ++e) {
        // The phase is measured from the centre element m/2. For a beam steered to theta it
        // cancels the steering phase, so that beam sums coherently.
        const double phase = -(e - m / 2) * std::sin(theta) * Kappa(state);
        for (int s = 0; s < n; ++s) {
            const auto v = std::polar(scale * Amplitude(s), phase);
            w.i[size_t(e) * kSampleStride + size_t(s)] = float(v.real());
            w.q[size_t(e) * kSampleStride + size_t(s)] = float(v.imag());
        }
    }
    return w;
}

// Sub-aperture magnitude of working beam b at sample s for a wave from theta.
double SubApertureMagnitude(const SonarState& state, int b, double theta, int s, int m = 16, double scale = 1.0) {
    std::complex<double> sum;
    // When theta equals the beam's steering angle, delta is 0 and the sum is just the sum of the
    // weights.
    const double delta = (std::sin(SteeringAngle(state, b)) - std::sin(theta)) * Kappa(state);
    for (int e = 0; e < 6; ++e) {
        // The window is indexed over m−1, so its value changes with the channel count. For that
        // reason the echo-sounder test passes c.channels.
        const double window = (0.54 - 0.46 * std::cos(2.0 * kPi * e / (m - 1))) * 1.3;
        sum += window * kTaper[e] * std::polar(1.0, (e - m / 2) * delta);
    }
    return 0.01 * scale * Amplitude(s) * std::abs(sum);
}

TEST(SideTraces, SidescanBeamsFollowTheBeamAngleAndTheTilt) {
    struct Case {
        int beamCount;
        float angle;
        float tilt;
        int port, starboard;
        bool portFormed, starboardFormed;
    };
    // In every row the starboard index is beamCount minus the port index (120 beams: 15 and 105).
    // A tilt of +20° or more leaves port unformed and −20° or less leaves starboard unformed,
    // while 19.9° keeps both.
    const Case cases[] = {
        {120, 22.5f, 0.0f, 15, 105, true, true},    {120, 45.0f, 0.0f, 30, 90, true, true},
        {240, 22.5f, 0.0f, 30, 210, true, true},    {480, 75.0f, 0.0f, 200, 280, true, true},
        {120, 22.5f, 30.0f, 15, 105, false, true},  {120, 22.5f, -30.0f, 15, 105, true, false},
        {120, 22.5f, 19.9f, 15, 105, true, true},   {120, 22.5f, 20.0f, 15, 105, false, true},
        {120, 22.5f, -20.0f, 15, 105, true, false},
    };
    for (const Case& c : cases) {
        auto state = TraceState(c.beamCount);
        state->beams.SidescanBeamAngle = c.angle;
        state->settings.ProfileTiltAngle = c.tilt;
        const SidescanBeams beams = SidescanBeamsFor(*state);
        EXPECT_EQ(beams.port, c.port) << c.beamCount << " " << c.angle << " " << c.tilt;
        EXPECT_EQ(beams.starboard, c.starboard) << c.beamCount << " " << c.angle << " " << c.tilt;
        EXPECT_EQ(beams.portFormed, c.portFormed) << c.tilt;
        EXPECT_EQ(beams.starboardFormed, c.starboardFormed) << c.tilt;
    }
}

TEST(SideTraces, EchoSounderBeamLeansAgainstTheTilt) {
    struct Case {
        int beamCount;
        float tilt;
        int beam;
    };
    // At zero tilt the beam is 63 of 120, not the centre 60. A positive tilt moves it toward beam
    // 0 and a negative tilt toward higher beams. Tilts outside the fan are clamped to 0 or to 125.
    const Case cases[] = {
        {120, 0.0f, 63}, {120, 60.0f, 0}, {120, -30.0f, 94}, {240, 10.0f, 105}, {60, 0.0f, 31},
        {120, -90.0f, 125},  // beyond the fan: the last working beam
        {120, 90.0f, 0},
    };
    for (const Case& c : cases) {
        auto state = TraceState(c.beamCount);
        state->settings.ProfileTiltAngle = c.tilt;
        // Runs again because the tilt was set after TraceState had already computed the fan.
        ComputeBeamFan(*state);
        EXPECT_EQ(EchoSounderBeam(*state), c.beam) << c.beamCount << " tilt " << c.tilt;
    }
}

// Port: beam 15 reversed, far range first; starboard: beam 105 in natural order.
TEST(SideTraces, SidescanTraceHoldsPortReversedThenStarboard) {
    // Two sample counts check that the trace is 2n long and split at n.
    for (int n : {500, 1000}) {
        auto state = TraceState(120);
        // Aims the wave at the port beam so that the two halves differ clearly.
        const double theta = SteeringAngle(*state, 15);
        FormBeams(*state, PlaneWave(*state, theta, 16, n).View());
        FormSidescanTrace(*state);
        const auto& trace = state->beams.SidescanTrace;
        for (int s = 0; s < n; ++s) {
            // The sidescan scale is 20 times the sub-aperture magnitude, truncated and capped at
            // 255. A tolerance of one count allows for float rounding in the beamformer.
            const double port = 20.0 * SubApertureMagnitude(*state, 15, theta, s);
            const double starboard = 20.0 * SubApertureMagnitude(*state, 105, theta, s);
            // Port occupies the first half in reverse order (far range at index 0). Starboard
            // starts at index n in range order.
            ASSERT_NEAR(trace[size_t(n - 1 - s)], std::min(std::trunc(port), 255.0), 1.0) << "n " << n << " s " << s;
            ASSERT_NEAR(trace[size_t(n + s)], std::min(std::trunc(starboard), 255.0), 1.0) << "n " << n << " s " << s;
        }
        EXPECT_GT(trace[size_t(n - 1 - 50)], trace[size_t(n + 50)] + 5) << "the wave comes from the port beam";
    }
}

// A single looking side fills the whole trace at half resolution.
TEST(SideTraces, OneSidedTiltStretchesThatSideOverTheTrace) {
    // The level run with both sides gives the reference halves. The ±30° runs reuse the same wave,
    // so any difference comes from the tilt alone.
    const int n = 500;
    auto level = TraceState(120);
    const Wave wave = PlaneWave(*level, SteeringAngle(*level, 100), 16, n, 0.2);
    FormBeams(*level, wave.View());
    FormSidescanTrace(*level);
    const auto both = level->beams.SidescanTrace;

    auto starboard = TraceState(120);
    starboard->settings.ProfileTiltAngle = 30.0f;
    FormBeams(*starboard, wave.View());
    FormSidescanTrace(*starboard);
    auto port = TraceState(120);
    port->settings.ProfileTiltAngle = -30.0f;
    FormBeams(*port, wave.View());
    FormSidescanTrace(*port);
    // Each one-sided sample appears twice (at 2j and 2j+1). Because port's reference half is
    // stored reversed, the port-only trace is reversed as well.
    for (int j = 0; j < n; ++j) {
        ASSERT_EQ(starboard->beams.SidescanTrace[size_t(2 * j)], both[size_t(n + j)]) << j;
        ASSERT_EQ(starboard->beams.SidescanTrace[size_t(2 * j + 1)], both[size_t(n + j)]) << j;
        ASSERT_EQ(port->beams.SidescanTrace[size_t(2 * j)], both[size_t(j)]) << j;
        ASSERT_EQ(port->beams.SidescanTrace[size_t(2 * j + 1)], both[size_t(j)]) << j;
    }
    // Proves the reference is not all zeros, since equal zero traces would pass the loops above
    // trivially.
    EXPECT_GT(both[size_t(n + 10)], 0);
}

// A gain of 50 on a wave 100 times stronger drives every echo-sounder sample to the cap. The
// sidescan trace is only checked to stay within range.
TEST(SideTraces, TraceValuesAreLimitedTo255) {
    auto state = TraceState(120);
    state->settings.DisplayGain = 50;
    const double theta = SteeringAngle(*state, 63);
    FormBeams(*state, PlaneWave(*state, theta, 16, 500, 100.0).View());
    FormSidescanTrace(*state);
    FormEchoSounderTrace(*state);
    int saturated = 0;
    for (int v : state->beams.SidescanTrace) {
        ASSERT_GE(v, 0);
        ASSERT_LE(v, 255);
    }
    for (int v : state->beams.EchoSounderTrace) {
        ASSERT_GE(v, 0);
        ASSERT_LE(v, 255);
        saturated += v == 255;
    }
    EXPECT_EQ(saturated, 500);
}

// The echo-sounder trace uses scale 3 on the sub-aperture magnitude of the beam EchoSounderBeam
// picks. Trying 16, 32 and 64 channels changes the window weights.
TEST(SideTraces, EchoSounderTraceIsTheVerticalSubApertureBeam) {
    struct Case {
        float tilt;
        int beam;
        int channels;
    };
    for (const Case c : {Case{0.0f, 63, 16}, Case{60.0f, 0, 16}, Case{0.0f, 63, 32}, Case{-30.0f, 94, 64}}) {
        auto state = TraceState(120);
        state->settings.ProfileTiltAngle = c.tilt;
        const double theta = SteeringAngle(*state, c.beam);
        FormBeams(*state, PlaneWave(*state, theta, c.channels, 500, 0.5).View());
        FormEchoSounderTrace(*state);
        for (int s = 0; s < 500; ++s) {
            const double expected = std::min(std::trunc(3.0 * SubApertureMagnitude(*state, c.beam, theta, s, c.channels, 0.5)), 255.0);
            ASSERT_NEAR(state->beams.EchoSounderTrace[size_t(s)], expected, 1.0) << "tilt " << c.tilt << " s " << s;
        }
    }
}

// Traces pre-filled with 77 must come back all zero, so no earlier data survives a ping that has
// no elements.
TEST(SideTraces, NoElementDataGivesEmptyTraces) {
    auto state = TraceState(120);
    state->beams.SidescanTrace.fill(77);
    state->beams.EchoSounderTrace.fill(77);
    FormBeams(*state, ChannelSamples{});
    FormSidescanTrace(*state);
    FormEchoSounderTrace(*state);
    for (int v : state->beams.SidescanTrace) ASSERT_EQ(v, 0);
    for (int v : state->beams.EchoSounderTrace) ASSERT_EQ(v, 0);
}

}  // namespace
}  // namespace varnok
