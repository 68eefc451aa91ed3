// The outer beams of a window shorter than their slant range: the head rides
// the scenario's vessel (still water, flat seabed), the window ends before the
// outer beams reach the seabed, and the soundings of the program are compared
// with the scenario's seabed beam by beam. A beam whose seabed lies beyond the
// sampled window hears only the side lobes of nearer seabed: whatever it
// reports is no sounding to accept.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "core/host.h"
#include "core/settings_file.h"
#include "core/timing.h"
#include "engine/apply_range_frequency.h"
#include "engine/ping_pipeline.h"
#include "link/return_decoding.h"
#include "state/sonar_model.h"
#include "state/sonar_state.h"
#include "survey/uncertainty.h"
#include "tools/headsim/collect.h"
#include "tools/headsim/vessel_scene.h"
#include "tools/scenario/scenario.h"

namespace varnok {
namespace {

struct EdgeFigures {
    int accepted = 0, acceptedOff = 0;  // accepted soundings; of them more than 1 m off the seabed
    int acceptedBeyond = 0;             // accepted soundings of beams whose seabed lies beyond the window
    int outer = 0, acceptedOuter = 0;   // soundings beyond ±50°; of them accepted
    double worstAccepted = 0;           // m, the largest |error| of an accepted sounding
    int acceptedInside = 0, insideWithinTvu = 0;  // accepted inside the window; of them within their own TVU
};

// Pings of a still vessel over a flat seabed 20 m below the water line, the
// head 1 m down; `rangeIndex` picks the window; `filter` the detection.
EdgeFigures StillVessel(int rangeIndex, int filter, int pings, bool print) {
    scenario::Scenario sc;
    sc.track = {51.5, -7.675, 0.0, 0.0};
    sc.motion = {0.0, 6.5, 0.0, 0.0, 5.0, 0.0, 0.0, 8.0, 0.0};
    sc.seabed.Depth = 20.0;
    sc.head = {0.0, 0.0, 1.0};

    auto state = std::make_unique<SonarState>();
    RecordingHost host;
    state->host = host.MakeHost();
    LoadSettingsText(*state, std::string());
    SonarState& s = *state;
    s.settings.RunMode = 0;
    s.settings.OverlappedIO = 0;
    s.settings.AvgFilter = 0;
    s.settings.ProfilePointDetection = 1;
    s.settings.ProfilePointFilter = filter;
    s.settings.Range = rangeIndex;
    s.settings.SonarDepthMeters = float(sc.head.Z);
    s.survey.settings.Order = IhoOrder::Order1a;  // wide: only the quality rules stand between a bad beam and a sounding
    UtcTime now{2026, 3, 1, 10, 0, 0, 0};
    s.timing.UtcNow = [&now] { return now; };
    ForceApplyRangeAndFrequency(s, float(s.settings.Frequency));

    headsim::HeadModel model;
    model.seed = 3;
    model.vessel = sc;
    model.scene.seabedDb = 20.0;
    model.scene.seabedScatterers = 8000;
    EdgeFigures f;
    double maxAbsError[13] = {}, sumError[13] = {}, sumTvu[13] = {};
    int perBand[13] = {}, acceptedBand[13] = {}, offBand[13] = {}, withinTvuBand[13] = {};
    for (int ping = 0; ping < pings; ++ping) {
        UpdateWallClock(s);
        // The vessel scene of the head at this moment, for the window asked for.
        headsim::PingSettings ps;
        ps.rangeMeters = s.range.RangeMeters;
        ps.rangeOffset = float(s.settings.RangeOffset);
        model.scene.fan = headsim::SceneAt(model, ps, 0.1 * ping).fan;
        headsim::HeadModel posed = model;
        posed.vessel.reset();
        if (!headsim::CollectPing(s, posed, uint64_t(ping))) {
            ADD_FAILURE() << "ping " << ping;
            return f;
        }
        GpsState& gps = s.sensors.gps;
        gps.PositionReceived = gps.FixParsed = true;
        gps.LatitudeDegrees = sc.track.Latitude;
        gps.LongitudeDegrees = sc.track.Longitude;
        gps.GPSHeadingValid = true;
        gps.GPSTrueHeading = 0.0f;
        gps.FixQuality = 4;
        gps.HorizontalDilution = 0.7f;
        s.sensors.motion.MotionSensorActive = true;
        s.sensors.motion.HeaveValid = true;
        s.sensors.motion.Heave = 0.0f;
        AttitudeBytes rec{};
        rec[0] = 4;
        s.navigation.attitude.NewAttitudeRecord = rec;
        AttitudeHandOver(s.navigation.attitude, false);
        TakeAttitude(s);
        EXPECT_TRUE(BuildReturnFrame(s));
        RunPingPipeline(s);
        now.Millisecond += 100;
        if (now.Millisecond >= 1000) {
            now.Millisecond -= 1000;
            ++now.Second;
        }
        if (ping < 8) continue;  // the tracking gate settles
        for (int k = 0; k < s.survey.SoundingCount; ++k) {
            const Sounding& o = s.survey.Soundings[size_t(k)];
            const double error = o.Depth - sc.seabed.Depth;
            const int band = std::clamp(int(std::fabs(o.AngleDegrees) / 5.0), 0, 12);
            maxAbsError[band] = std::max(maxAbsError[band], std::fabs(error));
            sumError[band] += error;
            sumTvu[band] += double(o.Tvu);
            ++perBand[band];
            const bool outer = std::fabs(o.AngleDegrees) > 50.0;
            f.outer += outer;
            if (!o.Accepted) continue;
            f.acceptedOuter += outer;
            ++acceptedBand[band];
            ++f.accepted;
            if (std::fabs(error) > 1.0) ++f.acceptedOff, ++offBand[band];
            f.worstAccepted = std::max(f.worstAccepted, std::fabs(error));
            const bool withinTvu = std::fabs(error) <= double(o.Tvu);
            withinTvuBand[band] += withinTvu;
            // Still water, a flat seabed: the beam's true slant range.
            const double trueRange = (sc.seabed.Depth - sc.head.Z) / std::cos(double(o.AngleDegrees) * 3.14159265358979 / 180.0);
            if (trueRange > s.range.RangeMeters) {
                ++f.acceptedBeyond;
            } else {
                ++f.acceptedInside;
                f.insideWithinTvu += withinTvu;
            }
        }
    }
    if (print)
        for (int b = 0; b < 13; ++b)
            if (perBand[b])
                std::printf("range %.0f m, filter %d, %2d-%2d deg: %4d soundings, %4d accepted (%4d within own TVU, "
                            "%4d > 1 m off), mean error %+.2f m, worst %.2f m, mean TVU %.2f m\n",
                            double(s.range.RangeMeters), filter, 5 * b, 5 * b + 5, perBand[b], acceptedBand[b],
                            withinTvuBand[b], offBand[b], sumError[b] / perBand[b], maxAbsError[b],
                            sumTvu[b] / perBand[b]);
    return f;
}

TEST(SurveyWindowEdge, BeamsWhoseSeabedLiesBeyondTheWindowGiveNoAcceptedSounding) {
    // 30 m: the seabed 19 m below the head leaves the window beyond ±50.7°;
    // Maximum Return and Bottom Following.
    for (int filter : {1, 2}) {
        const EdgeFigures f = StillVessel(5, filter, 20, true);
        EXPECT_GT(f.accepted, 1000) << filter;
        EXPECT_EQ(f.acceptedBeyond, 0) << "filter " << filter;
        EXPECT_EQ(f.acceptedOff, 0) << "filter " << filter << ": worst accepted error " << f.worstAccepted;
    }
    // 50 m: the whole fan to ±60° inside the window; its outer beams are kept.
    const EdgeFigures wide = StillVessel(7, 2, 20, true);
    EXPECT_GT(wide.outer, 400);
    EXPECT_GE(wide.acceptedOuter, wide.outer * 95 / 100);
}

TEST(SurveyWindowEdge, FirstReturnSoundingsCarryTheirLeadingEdgeBiasOrAreNotAccepted) {
    // First Return hears the near edge of the footprint first: the point is
    // short of the beam's centre by a bias that grows with the angle. At 30 m
    // the window ends beyond ±50.7°, at 50 m the fan lies inside it.
    for (int rangeIndex : {5, 7}) {
        const EdgeFigures f = StillVessel(rangeIndex, 0, 20, true);
        EXPECT_GT(f.accepted, 500) << "range " << rangeIndex;
        EXPECT_EQ(f.acceptedBeyond, 0) << "range " << rangeIndex;
        EXPECT_EQ(f.acceptedOff, 0) << "range " << rangeIndex << ": worst accepted error " << f.worstAccepted;
        // The model is not optimistic for what it accepts.
        EXPECT_GE(f.insideWithinTvu, f.acceptedInside * 95 / 100) << "range " << rangeIndex;
    }
}

}  // namespace
}  // namespace varnok
