// Physics end to end: simulated scenes from the head simulator over loopback,
// through the link, decoding, beam forming and profile detection of the live
// pipeline, judged against the geometry of the scene.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>
#include <numbers>

#include "engine/acquisition.h"
#include "core/settings_file.h"
#include "state/sonar_model.h"
#include "engine/apply_range_frequency.h"
#include "state/sonar_state.h"
#include "loopback_state.h"
#include "tools/headsim/simulator.h"

namespace varnok {
namespace {

using namespace std::chrono_literals;

constexpr double kDegrees = std::numbers::pi / 180.0;
constexpr int kRange30m = 5;
constexpr int kRange40m = 6;
constexpr int kFirstReturn = 0;
constexpr int kMaximumReturn = 1;
constexpr int kBottomFollowing = 2;

const char* MethodName(int method) {
    return method == kFirstReturn ? "First Return" : method == kMaximumReturn ? "Maximum Return" : "Bottom Following";
}

int StepSizeFor(int beams) { return beams == 480 ? 0 : beams == 240 ? 1 : 2; }

struct LiveRun {
    int beams = 240;
    int method = kBottomFollowing;
    int rangeIndex = kRange30m;
    bool detect = true;
    int pings = 8;  // enough for the tracking gate to settle
    int pulseUs = 0;  // 0: the automatic pulse length of the range
    int averagedPings = 0;  // ping averaging over this many pings; 0: off
};

// Runs the live pipeline on the simulator's scene until `run.pings` pings were
// decoded; the state then holds the results of the last one.
std::unique_ptr<SonarState> RunLive(const headsim::Scene& scene, const LiveRun& run) {
    headsim::Config config;
    config.port = 0;
    config.head.scene = scene;
    headsim::Simulator simulator(config);
    const uint16_t port = simulator.Start();

    auto state = std::make_unique<SonarState>();
    // As at start-up without a settings file: factory values, then the load
    // rules (which set the depth window from the head's range limit).
    LoadFactoryValues(*state);
    LoadSettingsText(*state, "");
    Settings& s = state->settings;
    testing_loopback::UseLoopback(*state, port);
    s.DisplayType = 0;  // Sector: no roll steering
    s.Range = run.rangeIndex;
    s.StepSize = StepSizeFor(run.beams);
    s.ProcessingMode = 3;
    s.AvgFilter = run.averagedPings > 0 ? 1 : 0;
    if (run.averagedPings > 0) s.AvgFilterIndex = run.averagedPings;
    s.ProfilePointDetection = run.detect ? 1 : 0;
    s.ProfilePointFilter = run.method;
    s.ProfileTiltAngle = 0.0f;
    if (run.pulseUs > 0) {
        s.AutoPulseLength = 0;
        s.PulseLength = run.pulseUs;
    }
    ForceApplyRangeAndFrequency(*state, float(s.Frequency));

    StartAcquisition(*state);
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (state->link.PingsDecoded < run.pings && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(10ms);
    StopAcquisition(*state);
    simulator.Stop();
    return state;
}

double DisplayedBeamAngle(const SonarState& state, int beam) {
    return state.beams.fan.BeamAngle[size_t(beam + state.beams.fan.BeamMargin)];
}

struct Point {
    int beam;
    double angle;  // radians, positive to starboard
    double range;  // metres along the beam
    double Across() const { return range * std::sin(angle); }
    double Depth() const { return range * std::cos(angle); }
};

// The profile points of the displayed beams within `maxAngle` of nadir, and how
// many beams lie there.
struct Profile {
    std::vector<Point> points;
    int beams = 0;
};

Profile PointsWithin(const SonarState& state, double maxAngleDegrees, double maxRangeShare = 1.0) {
    Profile p;
    const double metresPerSample = double(state.range.RangeMeters) / state.settings.DataPoints;
    for (int b = 0; b < state.geometry.BeamCount; ++b) {
        const double angle = DisplayedBeamAngle(state, b);
        if (std::fabs(angle) > maxAngleDegrees * kDegrees) continue;
        ++p.beams;
        const float sample = state.points.ProfileSample[size_t(b)];
        if (sample > 0.0f && sample <= maxRangeShare * state.settings.DataPoints)
            p.points.push_back({b, angle, double(sample) * metresPerSample + state.settings.RangeOffset});
    }
    return p;
}

// Least-squares slope of depth over across-track distance, in degrees.
double FittedSlopeDegrees(const std::vector<Point>& points) {
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    const double n = double(points.size());
    for (const Point& p : points) {
        sx += p.Across();
        sy += p.Depth();
        sxx += p.Across() * p.Across();
        sxy += p.Across() * p.Depth();
    }
    return std::atan((n * sxy - sx * sy) / (n * sxx - sx * sx)) / kDegrees;
}

std::string Describe(const Profile& p) {
    std::string text;
    char line[96];
    for (const Point& q : p.points) {
        std::snprintf(line, sizeof line, "beam %d %.1f° range %.3f depth %.3f\n", q.beam, q.angle / kDegrees, q.range,
                      q.Depth());
        text += line;
    }
    return text;
}

// At the factory gains the simulator's default seabed echoes oblique beams
// below the 25 % detection threshold of the split-aperture image, whose values
// follow the echo power; the scenes of the detection tests reflect 20 dB more.
constexpr double kStrongSeabedDb = 20.0;

headsim::Scene Seabed(double depth, double slopeDegrees = 0.0) {
    headsim::Scene scene;
    scene.depthMeters = depth;
    scene.slopeDegrees = slopeDegrees;
    scene.seabedDb = kStrongSeabedDb;
    return scene;
}

// The detectors report the centre of an echo, which lies half the pulse's
// extent in range (c × τ / 4) behind the leading edge at the seabed.
double EchoCentreOffset(const SonarState& state) {
    return 0.25 * 1500.0 * state.settings.PulseLength * 1e-6;
}

struct DepthErrors {
    double median = 0.0;
    double p90 = 0.0;
    double worst = 0.0;
};

// |depth − expected| of every point, the echo-centre offset taken off along the beam.
DepthErrors DepthErrorsOf(const SonarState& state, const Profile& p, double depth) {
    std::vector<double> e;
    const double offset = EchoCentreOffset(state);
    for (const Point& q : p.points) e.push_back(std::fabs((q.range - offset) * std::cos(q.angle) - depth));
    if (e.empty()) return {1e9, 1e9, 1e9};
    std::sort(e.begin(), e.end());
    return {e[e.size() / 2], e[size_t(0.9 * double(e.size() - 1))], e.back()};
}

struct DetectionCase {
    int beams;
    int method;
    double coverage;      // least share of the beams within 45° with a point
    double medianPercent;  // of the depth
    double p90Percent;
    double worstPercent;
};

// Range 30 m and a seabed 20 m down: beams beyond acos(20/30) = 48° never reach
// it, so the swath judged is ±45°.
constexpr double kJudgedSwath = 45.0;

// Bottom Following with 240 beams is held to 0.5 % in the median; single pings
// of a speckled seabed move the centre of an oblique echo (1.3 m long at 40°)
// by up to a few decimetres, so single points get more room. First Return
// takes the first crossing of the threshold, which the near side of the beam
// pattern reaches early in oblique beams: its points lie shallower and scatter
// most. Maximum Return has no filter chain beyond the outlier removal.
const DetectionCase kFlatCases[] = {
    {240, kBottomFollowing, 0.90, 0.5, 1.0, 1.25},
    {480, kBottomFollowing, 0.90, 0.5, 1.0, 1.25},
    {120, kBottomFollowing, 0.90, 0.75, 1.25, 2.0},
    {240, kMaximumReturn, 0.85, 1.0, 2.0, 4.0},
    {480, kMaximumReturn, 0.85, 1.0, 2.0, 4.0},
    {120, kMaximumReturn, 0.85, 1.0, 2.0, 4.0},
    {240, kFirstReturn, 0.85, 2.0, 7.5, 12.0},
    {480, kFirstReturn, 0.85, 2.0, 7.5, 12.0},
    {120, kFirstReturn, 0.85, 2.0, 7.5, 12.0},
};

TEST(Physics, FlatSeabedIsFoundAtItsDepthAcrossTheSwath) {
    for (const DetectionCase& c : kFlatCases) {
        LiveRun run;
        run.beams = c.beams;
        run.method = c.method;
        auto state = RunLive(Seabed(20.0), run);
        ASSERT_GE(state->link.PingsDecoded, run.pings);
        ASSERT_EQ(state->geometry.BeamCount, c.beams);
        ASSERT_FLOAT_EQ(state->geometry.SectorAngle, 120.0f);
        const Profile p = PointsWithin(*state, kJudgedSwath);
        const DepthErrors e = DepthErrorsOf(*state, p, 20.0);
        const std::string name = std::string(MethodName(c.method)) + ", " + std::to_string(c.beams) + " beams";
        std::printf("%s: %zu of %d beams, depth error median %.3f m, 90 %% %.3f m, worst %.3f m\n", name.c_str(),
                    p.points.size(), p.beams, e.median, e.p90, e.worst);
        EXPECT_GE(double(p.points.size()), c.coverage * p.beams) << name;
        EXPECT_LE(e.median, 0.01 * c.medianPercent * 20.0) << name;
        EXPECT_LE(e.p90, 0.01 * c.p90Percent * 20.0) << name;
        EXPECT_LE(e.worst, 0.01 * c.worstPercent * 20.0) << name << "\n" << Describe(p);
    }
}

// At 40 m range the seabed lies within reach of every beam to ±55°; beyond 50°
// an echo spans some 3 m of range, and single points scatter accordingly.
TEST(Physics, AtFortyMetresBottomFollowingCoversFiftyFiveDegrees) {
    LiveRun run;
    run.rangeIndex = kRange40m;
    auto state = RunLive(Seabed(20.0), run);
    ASSERT_GE(state->link.PingsDecoded, run.pings);
    ASSERT_FLOAT_EQ(state->range.RangeMeters, 40.0f);
    const Profile p = PointsWithin(*state, 55.0);
    const DepthErrors e = DepthErrorsOf(*state, p, 20.0);
    std::printf("40 m: %zu of %d beams, depth error median %.3f m, 90 %% %.3f m, worst %.3f m\n", p.points.size(),
                p.beams, e.median, e.p90, e.worst);
    EXPECT_GE(double(p.points.size()), 0.9 * p.beams);
    EXPECT_LE(e.median, 0.005 * 20.0);
    EXPECT_LE(e.p90, 0.015 * 20.0);
    EXPECT_LE(e.worst, 0.05 * 20.0) << Describe(p);
}

// The slope is fitted to the points in the first 90 % of the range: near its
// end the main filter of Bottom Following averages only the shallower
// neighbours and bends the profile up. First Return's leading-edge points lie
// shallower the more oblique the beam, which flattens its slope a little.
TEST(Physics, SlopedSeabedGivesItsSlopeAndSide) {
    for (const DetectionCase& c : kFlatCases) {
        for (double slope : {10.0, -10.0}) {
            LiveRun run;
            run.beams = c.beams;
            run.method = c.method;
            auto state = RunLive(Seabed(20.0, slope), run);
            ASSERT_GE(state->link.PingsDecoded, run.pings);
            const Profile p = PointsWithin(*state, kJudgedSwath, 0.9);
            const double fitted = FittedSlopeDegrees(p.points);
            const std::string name = std::string(MethodName(c.method)) + ", " + std::to_string(c.beams) +
                                     " beams, slope " + std::to_string(slope);
            std::printf("%s: %zu points, fitted slope %.2f°\n", name.c_str(), p.points.size(), fitted);
            ASSERT_GE(double(p.points.size()), 0.5 * p.beams) << name;
            const double tolerance = c.method == kFirstReturn ? 2.0 : 1.0;
            EXPECT_NEAR(fitted, slope, tolerance) << name << "\n" << Describe(p);
        }
    }
}

// A small target in the water column, 12 m out at 30° to starboard, above a
// seabed 20 m down: in the formed beams at its range the strongest displayed
// beam is the one looking at 30°.
TEST(Physics, WaterColumnTargetPeaksInTheBeamOfItsAngle) {
    for (int beams : {240, 480, 120}) {
        headsim::Scene scene;
        scene.depthMeters = 20.0;
        scene.targets.push_back({12.0, 30.0, 0.0});
        LiveRun run;
        run.beams = beams;
        run.detect = false;
        run.pings = 3;
        auto state = RunLive(scene, run);
        ASSERT_GE(state->link.PingsDecoded, run.pings);

        const int n = state->settings.DataPoints;
        const int at = int(12.0 / state->range.RangeMeters * n + 0.5);
        int best = -1;
        float peak = 0.0f;
        for (int b = 0; b < state->geometry.BeamCount; ++b) {
            const float* row = state->beams.BeamImage.data() + size_t(b) * kSampleStride;
            for (int k = at - 3; k <= at + 6; ++k)
                if (row[k] > peak) peak = row[k], best = b;
        }
        ASSERT_GE(best, 0) << beams;
        const double angle = DisplayedBeamAngle(*state, best) / kDegrees;
        const double spacing = state->beams.fan.BeamAngleStep / kDegrees;
        std::printf("%d beams: target peak %.1f in beam %d at %.2f° (spacing %.2f°)\n", beams, peak, best, angle,
                    spacing);
        EXPECT_NEAR(angle, 30.0, spacing) << beams << " beams";
        // Away from its range and angle the water is quiet.
        const float* mirror = state->beams.BeamImage.data() + size_t(state->geometry.BeamCount - 1 - best) * kSampleStride;
        EXPECT_LT(*std::max_element(mirror + at - 3, mirror + at + 7), 0.1f * peak) << beams << " beams, port mirror";
    }
}

}  // namespace
}  // namespace varnok

