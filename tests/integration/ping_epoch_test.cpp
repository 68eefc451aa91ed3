// Time and pose of the profile in the S7P, judged against simulated scenes:
// a head rolling over a flat seabed, and a seabed moving under averaging.
// Pings are made by the head simulator's packet builder and collected into
// the per-ping record as the link would, then run through the live pipeline.

#include <numbers>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/byte_order.h"
#include "core/host.h"
#include "core/settings_file.h"
#include "core/timing.h"
#include "engine/apply_range_frequency.h"
#include "engine/ping_pipeline.h"
#include "engine/outputs/s7p.h"
#include "formats/s7p_output.h"
#include "link/return_decoding.h"
#include "state/sonar_model.h"
#include "state/sonar_state.h"
#include "tests/support/qgk_test_support.h"
#include "tools/headsim/collect.h"

namespace varnok {
namespace {

constexpr double kDegrees = std::numbers::pi / 180.0;
constexpr int kProfileMode = 3;
constexpr int kSectorMode = 0;
constexpr double kPingSeconds = 0.1;  // 10 pings a second

// An attitude record of a sensor without sign rules (source type 3).
AttitudeBytes AttitudeRecord(double rollDegrees) {
    AttitudeBytes r{};
    r[0] = 3;
    bytes::PutI16LE(r, 3, int16_t(std::lround(rollDegrees * 65536.0 / 360.0)));
    return r;
}

// The live pipeline fed ping by ping, its S7P written to a file; the clocks
// advance one ping period per ping.
class PingDriver {
public:
    PingDriver() {
        LoadFactoryValues(*state_);
        LoadSettingsText(*state_, "");
        state_->host = host_.MakeHost();
        Settings& s = state_->settings;
        s.RunMode = 0;
        s.OverlappedIO = 0;
        s.DataOutputType = 0;  // the packets go to the file only
        s.ProfilePointDetection = 1;
        s.ProfilePointFilter = 2;
        s.ProcessingMode = 3;
        s.ProfileTiltAngle = 0.0f;
        s.IntegratedRoll = 0;
        s.RollOffset = 0.0f;
        state_->display.NoDisplay = true;
        state_->timing.UtcNow = [this] { return now_; };
        state_->timing.Clock = [this] { return clock_; };
    }

    SonarState& State() { return *state_; }

    void Start() {
        ForceApplyRangeAndFrequency(*state_, float(state_->settings.Frequency));
        ASSERT_TRUE(OpenS7pFile(*state_, dir_.File("out.s7p")));
    }

    // One ping of `model` with the attitude record `attitude`; returns its S7P.
    std::vector<uint8_t> Ping(const headsim::HeadModel& model, uint64_t index, const AttitudeBytes& attitude) {
        SonarState& s = *state_;
        UpdatePingStartClock(s);
        EXPECT_TRUE(headsim::CollectPing(s, model, index));
        s.navigation.attitude.TakeAttitudeRecord = attitude;
        TakeAttitude(s);
        EXPECT_TRUE(BuildReturnFrame(s));
        RunPingPipeline(s);
        clock_ += kPingSeconds;
        now_.Millisecond += int(kPingSeconds * 1000.0);
        if (now_.Millisecond >= 1000) {
            now_.Millisecond -= 1000;
            ++now_.Second;
        }
        const OutputState& out = s.outputs;
        EXPECT_TRUE(out.S7pBuilt);
        return {out.S7pPacket.begin(), out.S7pPacket.begin() + out.S7pLength};
    }

private:
    std::unique_ptr<SonarState> state_ = std::make_unique<SonarState>();
    RecordingHost host_;
    testing_qgk::TempDir dir_;
    UtcTime now_{2026, 12, 14, 10, 0, 0, 0};
    double clock_ = 1000.0;
};

// A profile point read back from the S7P alone.
struct S7pPoint {
    double angle;  // radians, positive to starboard (turned round from the S7P's)
    double range;  // metres along the beam
    double Across() const { return range * std::sin(angle); }
    double Depth() const { return range * std::cos(angle); }
};

std::vector<S7pPoint> S7pPoints(const std::vector<uint8_t>& p, double maxAngleDegrees) {
    std::vector<S7pPoint> points;
    const int beams = bytes::GetU16BE(p, s7p::BeamCount);
    const double start = bytes::GetU16BE(p, s7p::StartAngle) / 100.0 - 180.0;
    const double sector = bytes::GetU16BE(p, s7p::Sector);
    const double spacing = sector / beams;  // the byte at 78 is truncated to 0.01
    const double metresPerSample = bytes::GetU16BE(p, s7p::SampleSpacing) / 100.0;  // 10 mm resolution
    const uint32_t rangeOffset = (uint32_t(p[s7p::RangeOffset]) << 16) | (uint32_t(p[s7p::RangeOffset + 1]) << 8) |
                                 p[s7p::RangeOffset + 2];
    for (int i = 0; i < beams; ++i) {
        // Entry 0 is the starboard edge: the S7P's angles grow towards port.
        const double angle = -(start + i * spacing);
        const int tenths = bytes::GetU16BE(p, size_t(kS7pHeaderLength + 2 * i));
        if (tenths == 0 || std::fabs(angle) > maxAngleDegrees) continue;
        points.push_back({angle * kDegrees, tenths / 10.0 * metresPerSample + rangeOffset / 1000.0});
    }
    return points;
}

// Least-squares slope of depth over across-track distance, degrees (positive:
// deeper to starboard), and the mean depth.
struct Fit {
    double slopeDegrees = 0.0, meanDepth = 0.0;
    size_t points = 0;
};

Fit FitPlane(const std::vector<S7pPoint>& points) {
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    const double n = double(points.size());
    for (const S7pPoint& p : points) {
        sx += p.Across();
        sy += p.Depth();
        sxx += p.Across() * p.Across();
        sxy += p.Across() * p.Depth();
    }
    Fit f;
    f.points = points.size();
    if (points.size() < 2) return f;
    f.slopeDegrees = std::atan((n * sxy - sx * sy) / (n * sxx - sx * sx)) / kDegrees;
    f.meanDepth = sy / n;
    return f;
}

// A flat seabed `depth` metres below a head rolled port up by `rollDegrees`,
// seen from the head: the head's own frame sees it sloping down to port.
headsim::HeadModel RolledHeadOverFlatSeabed(double depth, double rollDegrees) {
    headsim::HeadModel model;
    model.seed = 11;
    model.scene.slopeDegrees = -rollDegrees;
    model.scene.depthMeters = depth / std::cos(rollDegrees * kDegrees);
    model.scene.seabedDb = 20.0;
    return model;
}

struct RollRun {
    Fit fit;
    bool correctedBit = false;
};

RollRun RunRolled(double sceneRoll, double sensorRoll, int rollCorrection, int displayType) {
    constexpr double kDepth = 12.0;
    PingDriver driver;
    driver.State().settings.RollCorrection = rollCorrection;
    driver.State().settings.DisplayType = displayType;
    driver.State().settings.AvgFilter = 0;
    driver.Start();
    const headsim::HeadModel model = RolledHeadOverFlatSeabed(kDepth, sceneRoll);
    std::vector<uint8_t> packet;
    for (uint64_t k = 0; k < 6; ++k) packet = driver.Ping(model, k, AttitudeRecord(sensorRoll));
    RollRun run;
    run.fit = FitPlane(S7pPoints(packet, 40.0));
    run.correctedBit = (packet.at(s7p::Flags) & 1) != 0;
    std::printf("head rolled %+.1f°, sensor %+.1f°, correction %d, mode %d: %zu points, slope %+.2f°, depth %.3f m,"
                " bit %d\n",
                sceneRoll, sensorRoll, rollCorrection, displayType, run.fit.points, run.fit.slopeDegrees,
                run.fit.meanDepth, run.correctedBit ? 1 : 0);
    return run;
}

// With roll correction in Profile mode the fan is steered against the ping's
// roll: over a flat seabed the profile points in the S7P lie flat at the
// seabed's depth for any roll within ±15°, and the S7P says they are corrected.
TEST(RollCorrection, ProfilePointsOfARollingHeadLieFlatWithin15Degrees) {
    for (double roll : {-12.0, -5.0, 0.0, 5.0, 12.0}) {
        SCOPED_TRACE(roll);
        const RollRun run = RunRolled(roll, roll, 1, kProfileMode);
        ASSERT_GT(run.fit.points, 100u);
        EXPECT_NEAR(run.fit.slopeDegrees, 0.0, 0.75);
        EXPECT_NEAR(run.fit.meanDepth, 12.0, 0.12);
        EXPECT_TRUE(run.correctedBit);
    }
}

// Without the correction, beyond 15° or outside Profile mode the points keep
// (some of) the roll, and the S7P bit says they are not corrected.
TEST(RollCorrection, PointsKeepTheRollAndTheBitIsClearWhenTheFanIsNotSteeredAgainstIt) {
    struct Case {
        const char* name;
        double sceneRoll, sensorRoll;
        int correction, mode;
        double slopeAtLeast;  // |fitted slope|, degrees
        bool bit;
    } cases[] = {
        {"correction off", 8.0, 8.0, 0, kProfileMode, 6.0, false},
        // The fan is steered by the roll it is given: a sensor of the other sign
        // doubles the tilt, and nothing in the ping can tell.
        {"roll of the wrong sign", 8.0, -8.0, 1, kProfileMode, 12.0, true},
        {"beyond 15 degrees", 20.0, 20.0, 1, kProfileMode, 3.5, false},
        {"Sector mode", 8.0, 8.0, 1, kSectorMode, 6.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RollRun run = RunRolled(c.sceneRoll, c.sensorRoll, c.correction, c.mode);
        ASSERT_GT(run.fit.points, 50u);
        EXPECT_GE(std::fabs(run.fit.slopeDegrees), c.slopeAtLeast);
        EXPECT_EQ(run.correctedBit, c.bit);
    }
    // Uncorrected, the head sees a port-up roll as a seabed deeper to port.
    EXPECT_LT(RunRolled(8.0, 8.0, 0, kProfileMode).fit.slopeDegrees, -6.0);
}

// A head tilted T towards starboard sees a flat seabed as a head rolled port
// down by T does. Its S7P points, read with the S7P's own angles, lie flat at
// the seabed's depth: the tilt turns the angles the way the fan is turned.
TEST(ProfileTilt, S7pPointsOfATiltedHeadLieFlat) {
    constexpr double kDepth = 12.0;
    for (double tilt : {-20.0, -8.0, 8.0, 20.0}) {
        SCOPED_TRACE(tilt);
        PingDriver driver;
        driver.State().settings.ProfileTiltAngle = float(tilt);
        driver.State().settings.RollCorrection = 0;
        driver.State().settings.DisplayType = kProfileMode;
        driver.State().settings.AvgFilter = 0;
        driver.Start();
        const headsim::HeadModel model = RolledHeadOverFlatSeabed(kDepth, -tilt);
        std::vector<uint8_t> packet;
        for (uint64_t k = 0; k < 6; ++k) packet = driver.Ping(model, k, AttitudeRecord(0.0));
        EXPECT_EQ(bytes::GetU16BE(packet, s7p::Tilt), uint16_t(std::lround(tilt) + 180));
        const Fit fit = FitPlane(S7pPoints(packet, 40.0));
        std::printf("head tilted %+.1f°: %zu points, slope %+.2f°, depth %.3f m\n", tilt, fit.points,
                    fit.slopeDegrees, fit.meanDepth);
        ASSERT_GT(fit.points, 100u);
        EXPECT_NEAR(fit.slopeDegrees, 0.0, 0.75);
        EXPECT_NEAR(fit.meanDepth, kDepth, 0.15);
    }
}

// The S7P's averaging-span field against the lag of its points, measured: the
// seabed holds still until the averaging has settled (which gives the
// detector's own depth bias), then sinks at a steady rate; the depth of the
// points then tells which ping they belong to.
TEST(ProfileEpoch, S7pAveragingSpanIsTheMeasuredLagOfThePoints) {
    constexpr double kDepth = 10.0;
    constexpr double kSinkPerPing = 0.2;  // metres
    constexpr int kStillPings = 16;
    constexpr int kSettled = 6;  // the averaging and the tracking gate have settled
    constexpr int kMeasured = 12;
    constexpr int kPings = kStillPings + 10 + kMeasured;
    struct Case {
        int avgFilter, shots;
        double expectedMs;
    } cases[] = {{0, 3, 0.0}, {1, 3, 150.0}, {1, 5, 250.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "averaging " << c.avgFilter << ", " << c.shots << " shots");
        PingDriver driver;
        driver.State().settings.DisplayType = kSectorMode;
        driver.State().settings.RollCorrection = 0;
        driver.State().settings.AvgFilter = c.avgFilter;
        driver.State().settings.AvgFilterIndex = c.shots;
        driver.Start();
        headsim::HeadModel model;
        model.seed = 5;
        model.scene.seabedDb = 20.0;
        // The detector's depth bias over a still seabed, from the mean of many pings.
        double bias = 0.0;
        std::vector<double> lagsMs, spansMs;
        for (int k = 0; k < kPings; ++k) {
            const int sinking = std::max(k - kStillPings, 0);
            model.scene.depthMeters = kDepth + kSinkPerPing * sinking;
            const std::vector<uint8_t> packet = driver.Ping(model, uint64_t(k), AttitudeRecord(0.0));
            const Fit fit = FitPlane(S7pPoints(packet, 10.0));
            ASSERT_GT(fit.points, 10u) << "ping " << k;
            if (k >= kSettled && k < kStillPings) bias += (fit.meanDepth - kDepth) / (kStillPings - kSettled);
            if (k < kPings - kMeasured) continue;
            // The ping whose seabed lies at the points' depth.
            const double pingOfPoints = kStillPings + (fit.meanDepth - bias - kDepth) / kSinkPerPing;
            lagsMs.push_back((k - pingOfPoints) * kPingSeconds * 1000.0);
            spansMs.push_back(bytes::GetU16BE(packet, s7p::LagSpan) / 10.0);
        }
        double measured = 0.0;
        for (double lag : lagsMs) measured += lag;
        measured /= double(lagsMs.size());
        std::printf("averaging %d (%d shots): points %.1f ms behind, span field %.1f ms\n", c.avgFilter, c.shots,
                    measured, spansMs.back());
        EXPECT_NEAR(measured, c.expectedMs, 20.0);
        for (double span : spansMs) EXPECT_NEAR(span, measured, 20.0);
        for (double span : spansMs) EXPECT_DOUBLE_EQ(span, c.expectedMs);
    }
}

}  // namespace
}  // namespace varnok
