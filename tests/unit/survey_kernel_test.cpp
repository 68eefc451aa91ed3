// The survey kernel against independent computations: ray tracing through a
// constant-gradient layer, the frames and signs of the georeferencing, the
// IHO S-44 limits, the readers of profile and tide files.

#include <numbers>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <GeographicLib/Geodesic.hpp>
#include <GeographicLib/UTMUPS.hpp>

#include "core/settings_file.h"
#include "core/timing.h"
#include "engine/survey_ping.h"
#include "state/sonar_model.h"
#include "state/sonar_state.h"
#include "survey/georeference.h"
#include "survey/projection.h"
#include "survey/sound_velocity_profile.h"
#include "survey/tide.h"
#include "survey/uncertainty.h"

namespace varnok {
namespace {

constexpr double kRad = std::numbers::pi / 180.0;

TEST(SoundVelocityProfile, ConstantGradientLayerGivesTheKnownTimeAndDistance) {
    SoundVelocityProfile p;
    std::string error;
    ASSERT_TRUE(ParseSoundVelocityProfile("0 1500\n100 1505\n", "check.svp", p, error)) << error;
    // Through the whole layer: the time is 0.10378885 s, the distance 119.658 m.
    double x = 0, dz = 0;
    const double t = 0.10378885;
    ASSERT_TRUE(TraceRay(p, 0.0, 1500.0, 50.0 * kRad, t, x, dz));
    EXPECT_NEAR(dz, 100.0, 0.001);
    EXPECT_NEAR(x, 119.658, 0.001);
    // Half way in time lies inside the layer: a fine numerical march agrees.
    ASSERT_TRUE(TraceRay(p, 0.0, 1500.0, 50.0 * kRad, 0.05, x, dz));
    const double sinT0 = std::sin(50.0 * kRad) / 1500.0;
    double z = 0, xs = 0, time = 0;
    const double step = 1e-4;
    while (time < 0.05) {
        const double c = 1500.0 + 0.05 * (z + 0.5 * step);
        const double s = sinT0 * c, cs = std::sqrt(1 - s * s);
        const double dt = step / (c * cs);
        if (time + dt > 0.05) {
            const double f = (0.05 - time) / dt;
            xs += f * step * s / cs;
            z += f * step;
            break;
        }
        time += dt;
        xs += step * s / cs;
        z += step;
    }
    EXPECT_NEAR(dz, z, 1e-4);
    EXPECT_NEAR(x, xs, 1e-4);
}

TEST(SoundVelocityProfile, UniformWaterIsAStraightRay) {
    SoundVelocityProfile p;
    std::string error;
    ASSERT_TRUE(ParseSoundVelocityProfile("# cast\n0, 1480 # surface\n\n50 1480\n", "uniform.svp", p, error));
    double x = 0, dz = 0;
    ASSERT_TRUE(TraceRay(p, 2.0, 1480.0, 30.0 * kRad, 0.02, x, dz));
    EXPECT_NEAR(x, 1480 * 0.02 * 0.5, 1e-9);
    EXPECT_NEAR(dz, 1480 * 0.02 * std::cos(30 * kRad), 1e-9);
}

TEST(SoundVelocityProfile, DamagedFilesAreRefusedNamingFileAndLine) {
    const struct {
        const char* text;
        const char* where;
    } cases[] = {
        {"0 1500\n10 1490\nten 1480\n", "bad.svp:3:"},
        {"0 1500\n10 1490\n10 1480\n", "bad.svp:3:"},
        {"0 1500\n5 2500\n", "bad.svp:2:"},
        {"0 1500 3\n", "bad.svp:1:"},
        {"# nothing\n\n", "bad.svp:2:"},
    };
    for (const auto& c : cases) {
        SoundVelocityProfile p;
        std::string error;
        EXPECT_FALSE(ParseSoundVelocityProfile(c.text, "bad.svp", p, error)) << c.text;
        EXPECT_EQ(error.rfind(c.where, 0), 0u) << error;
    }
    SoundVelocityProfile p;
    std::string error;
    EXPECT_FALSE(ReadSoundVelocityProfile("/nonexistent/cast.svp", p, error));
    EXPECT_NE(error.find("/nonexistent/cast.svp"), std::string::npos);
}

TEST(Tide, InterpolatesLinearlyAndRefusesDamagedLines) {
    TideTable t;
    std::string error;
    ASSERT_TRUE(ParseTideTable("# gauge\n2026-03-01T10:00:00Z 1.00\n2026-03-01 10:10:00.5 1.60\n", "t.txt", t, error))
        << error;
    double h = 0;
    ASSERT_TRUE(TideHeightAt(t, UtcSeconds(2026, 3, 1, 10, 5, 0.25), h));
    EXPECT_NEAR(h, 1.30, 1e-9);
    EXPECT_FALSE(TideHeightAt(t, UtcSeconds(2026, 3, 1, 9, 59, 0), h));
    EXPECT_DOUBLE_EQ(UtcSeconds(1970, 1, 1, 0, 0, 0), 0.0);
    EXPECT_DOUBLE_EQ(UtcSeconds(2026, 3, 1, 0, 0, 0), 1772323200.0);
    const struct {
        const char* text;
        const char* where;
    } cases[] = {
        {"2026-03-01T10:00:00Z 1.0\n2026-03-01T09:00:00Z 1.1\n", "t.txt:2:"},
        {"2026-03-01T10:00:00Z high\n", "t.txt:1:"},
        {"2026-13-01T10:00:00Z 1.0\n", "t.txt:1:"},
        {"2026-03-01T10:00Z 1.0\n", "t.txt:1:"},
        {"", "t.txt:1:"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(ParseTideTable(c.text, "t.txt", t, error)) << c.text;
        EXPECT_EQ(error.rfind(c.where, 0), 0u) << error;
    }
}

TEST(IhoOrders, LimitsAtTwentyMetres) {
    EXPECT_NEAR(MaxTvu(IhoOrder::Exclusive, 20), 0.212, 0.001);
    EXPECT_NEAR(MaxTvu(IhoOrder::Special, 20), 0.292, 0.001);
    EXPECT_NEAR(MaxTvu(IhoOrder::Order1a, 20), 0.564, 0.001);
    EXPECT_NEAR(MaxThu(IhoOrder::Order1b, 20), 6.0, 1e-9);
    EXPECT_NEAR(MaxThu(IhoOrder::Order2, 20), 22.0, 1e-9);
    IhoOrder o;
    EXPECT_TRUE(ParseIhoOrder("Exclusive", o));
    EXPECT_EQ(o, IhoOrder::Exclusive);
    EXPECT_TRUE(ParseIhoOrder("1b", o));
    EXPECT_EQ(o, IhoOrder::Order1b);
    EXPECT_FALSE(ParseIhoOrder("specials", o));
}

TEST(Uncertainty, GrowsWithTheBeamAngleAndTheSensorErrors) {
    SensorSigmas s;
    SoundingGeometry g;
    g.SampleSpacing = 0.08;
    const auto at = [&](double deg) {
        g.SinTheta = std::sin(deg * kRad);
        g.CosTheta = std::cos(deg * kRad);
        g.Range = 20 / g.CosTheta;
        g.Across = 20 * g.SinTheta / g.CosTheta;
        g.Down = 20;
        g.FromAntenna = g.Across;
        return SoundingUncertainty(s, g);
    };
    const Uncertainty95 nadir = at(0), outer = at(60);
    EXPECT_GT(outer.Tvu, nadir.Tvu);
    EXPECT_GT(outer.Thu, nadir.Thu);
    s.RollDegrees = 1.0;
    EXPECT_GT(at(60).Tvu, 1.5 * outer.Tvu);
    EXPECT_NEAR(at(0).Tvu, nadir.Tvu, 1e-3);  // roll does not reach nadir depths
    EXPECT_DOUBLE_EQ(PositionSigma(4, 1.0, 0.7), 0.02);
    EXPECT_DOUBLE_EQ(PositionSigma(1, 2.0, 0.7), 3.0);
    EXPECT_DOUBLE_EQ(PositionSigma(0, 1.0, 0.7), 0.7);
}

TEST(Uncertainty, FirstReturnCarriesTheLeadingEdgeOfItsMainLobe) {
    // The main lobe of a 16-element half-wave array spans the directions whose
    // sine lies within λ / (N d) of the steering's: over a flat seabed 20 m
    // down the nearest of them is heard first, and the echo's centre may lie
    // up to halfway to the farthest. The bias is the larger depth offset of
    // those two on the beam's axis, found here by scanning the lobe.
    const double nullSine = 1500.0 / 260000.0 / (16 * 0.0028702);
    SensorSigmas s;
    for (double deg : {0.0, 3.0, 10.0, 30.0, 50.0, -45.0}) {
        SoundingGeometry g;
        g.SampleSpacing = 0.05;
        g.SinTheta = std::sin(deg * kRad);
        g.CosTheta = std::cos(deg * kRad);
        g.Range = 20 / g.CosTheta;
        g.Across = 20 * std::fabs(g.SinTheta) / g.CosTheta;
        g.Down = 20;
        g.FromAntenna = g.Across;
        const Uncertainty95 plain = SoundingUncertainty(s, g);
        g.FirstNullSine = nullSine;
        g.SteerSine = g.SinTheta;
        double nearest = 1e9, farthest = 0;
        for (double u = g.SinTheta - nullSine; u <= g.SinTheta + nullSine; u += 1e-5) {
            if (std::fabs(u) >= 1.0) continue;
            const double range = 20 / std::sqrt(1 - u * u);
            nearest = std::min(nearest, range);
            farthest = std::max(farthest, range);
        }
        const double shortBy = 20 - nearest * g.CosTheta;
        const double deepBy = 0.5 * (nearest + farthest) * g.CosTheta - 20;
        const double bias = std::max(shortBy, deepBy);
        EXPECT_NEAR(FirstReturnDepthBias(g), bias, 2e-3) << deg;
        const Uncertainty95 first = SoundingUncertainty(s, g);
        // Systematic: added to the 95 % figure, not in quadrature.
        EXPECT_NEAR(first.Tvu - plain.Tvu, bias, 2e-3) << deg;
        EXPECT_NEAR(first.Thu - plain.Thu, bias * std::fabs(g.SinTheta) / g.CosTheta, 2e-3) << deg;
        if (std::fabs(deg) >= 30) {
            EXPECT_GT(shortBy, 1.0) << deg;  // metres at 30°+: no Special Order sounding
        }
    }
}

// ---------------------------------------------------------------- frames and signs

// Elementary rotations, written out on their own: roll about x (forward),
// pitch about y (starboard), yaw about z (down).
struct M3 {
    double a[3][3];
};
M3 Mul(const M3& x, const M3& y) {
    M3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) r.a[i][j] += x.a[i][k] * y.a[k][j];
    return r;
}
M3 Rx(double d) {
    const double c = std::cos(d * kRad), s = std::sin(d * kRad);
    return {{{1, 0, 0}, {0, c, -s}, {0, s, c}}};
}
M3 Ry(double d) {
    const double c = std::cos(d * kRad), s = std::sin(d * kRad);
    return {{{c, 0, s}, {0, 1, 0}, {-s, 0, c}}};
}
M3 Rz(double d) {
    const double c = std::cos(d * kRad), s = std::sin(d * kRad);
    return {{{c, -s, 0}, {s, c, 0}, {0, 0, 1}}};
}
void Apply(const M3& m, const double v[3], double out[3]) {
    for (int i = 0; i < 3; ++i) out[i] = m.a[i][0] * v[0] + m.a[i][1] * v[1] + m.a[i][2] * v[2];
}

struct Case {
    double roll, pitch, heading, heave;  // sensor values
    double rollOffset, pitchOffset, headingOffset;
    double x, y, depth, antennaHeight;
    double angle, range;  // beam
};

// Where the point lies, worked out with the geodesic and UTM of GeographicLib:
// north, east from the antenna in metres, depth below the water line.
struct Expected {
    double latitude, longitude, easting, northing, depth;
};
Expected Independent(const Case& c, double lat0, double lon0) {
    const M3 vessel = Mul(Rz(c.heading), Mul(Ry(c.pitch), Rx(c.roll)));
    const M3 head = Mul(Mul(Rz(c.heading), Mul(Ry(c.pitch + c.pitchOffset), Rx(c.roll + c.rollOffset))),
                        Rz(c.headingOffset));
    const double arm[3] = {c.x, c.y, c.depth}, up[3] = {0, 0, c.antennaHeight};
    double h[3], a[3];
    Apply(vessel, arm, h);
    Apply(vessel, up, a);
    const double beam[3] = {0, std::sin(c.angle * kRad) * c.range, std::cos(c.angle * kRad) * c.range};
    double b[3];
    Apply(head, beam, b);
    const double north = h[0] + a[0] + b[0], east = h[1] + a[1] + b[1];
    const double down = h[2] - c.heave + b[2];
    Expected e{};
    const double distance = std::hypot(north, east);
    const double azimuth = std::atan2(east, north) / kRad;
    GeographicLib::Geodesic::WGS84().Direct(lat0, lon0, azimuth, distance, e.latitude, e.longitude);
    int zone;
    bool northp;
    GeographicLib::UTMUPS::Forward(e.latitude, e.longitude, zone, northp, e.easting, e.northing, 31);
    e.depth = down;
    return e;
}

TEST(Georeference, AgreesWithAnIndependentComputationAndEverySignMatters) {
    const double lat0 = 59.27, lon0 = 1.83;
    RunCrs crs;
    std::string error;
    ASSERT_TRUE(MakeRunCrs(UtmEpsgFor(lat0, lon0), crs, error)) << error;
    ASSERT_EQ(crs.Epsg, 32631);
    SurveyRun run;
    run.Crs = &crs;

    const Case base{4.0, -2.5, 37.0, 0.6, 1.3, -0.7, 2.2, 3.1, -1.9, 1.4, 6.0, 38.0, 30.0};
    // Each variant flips one sign; the comparison at 1 mm tells them apart.
    std::vector<Case> cases{base};
    for (int k = 0; k < 12; ++k) {
        Case c = base;
        double* fields[] = {&c.roll, &c.pitch, &c.heading, &c.heave, &c.rollOffset, &c.pitchOffset,
                            &c.headingOffset, &c.x, &c.y, &c.depth, &c.antennaHeight, &c.angle};
        *fields[k] = -*fields[k];
        cases.push_back(c);
    }
    cases.push_back(Case{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -55.0, 25.0});
    cases.push_back(Case{0, 0, 271.0, -0.3, 0, 0, 0, 0, 0, 2.0, 0, 0.0, 18.0});

    for (const Case& c : cases) {
        SurveyPose pose;
        pose.PositionValid = true;
        pose.Latitude = lat0;
        pose.Longitude = lon0;
        pose.RollDegrees = c.roll + c.rollOffset;  // as the program applies them
        pose.PitchDegrees = c.pitch + c.pitchOffset;
        pose.HeadingDegrees = c.heading;
        pose.HeaveMeters = c.heave;
        SurveyInstallation inst;
        inst.X = c.x;
        inst.Y = c.y;
        inst.Depth = c.depth;
        inst.RollOffsetDegrees = c.rollOffset;
        inst.PitchOffsetDegrees = c.pitchOffset;
        inst.HeadingOffsetDegrees = c.headingOffset;
        inst.AntennaHeight = c.antennaHeight;
        SurveyPingFrame frame;
        PrepareSurveyPing(run, inst, pose, 1500.0, 0.08, frame);
        Sounding s;
        ASSERT_TRUE(GeoreferenceBeam(run, frame, c.range / 1500.0, c.angle, s));
        const Expected e = Independent(c, lat0, lon0);
        const std::string label = "roll " + std::to_string(c.roll) + " pitch " + std::to_string(c.pitch) +
                                  " heading " + std::to_string(c.heading) + " angle " + std::to_string(c.angle);
        EXPECT_NEAR(s.Depth, e.depth, 0.001) << label;
        EXPECT_NEAR(s.Easting, e.easting, 0.002) << label;
        EXPECT_NEAR(s.Northing, e.northing, 0.002) << label;
        EXPECT_NEAR(s.Latitude, e.latitude, 2e-8) << label;
        EXPECT_NEAR(s.Longitude, e.longitude, 4e-8) << label;
    }
}

// The motion sensor's signs seen from the seabed: a vessel heading north.
TEST(Georeference, PortUpRollBowUpPitchAndUpwardHeave) {
    RunCrs crs;
    std::string error;
    ASSERT_TRUE(MakeRunCrs(32631, crs, error));
    SurveyRun run;
    run.Crs = &crs;
    const auto place = [&](double roll, double pitch, double heave, double angle) {
        SurveyPose pose;
        pose.PositionValid = true;
        pose.Latitude = 59.0;
        pose.Longitude = 3.0;  // the central meridian: grid north is true north
        pose.RollDegrees = roll;
        pose.PitchDegrees = pitch;
        pose.HeaveMeters = heave;
        SurveyPingFrame frame;
        PrepareSurveyPing(run, SurveyInstallation{}, pose, 1500.0, 0.08, frame);
        Sounding s;
        EXPECT_TRUE(GeoreferenceBeam(run, frame, 20.0 / 1500.0, angle, s));
        return s;
    };
    const Sounding level = place(0, 0, 0, 0);
    EXPECT_LT(place(5, 0, 0, 0).Easting, level.Easting - 1.0);     // port up: nadir beam looks to port (west)
    EXPECT_GT(place(0, 5, 0, 0).Northing, level.Northing + 1.0);   // bow up: it looks ahead (north)
    EXPECT_NEAR(place(0, 0, 0.5, 0).Depth, level.Depth - 0.5, 1e-9);  // heave up: shallower
    EXPECT_GT(place(0, 0, 0, 30).Easting, level.Easting + 5.0);    // positive angles to starboard (east)
}

// The pipeline's side: the displayed beam number and angle of each point
// record, and a ping without a position gives no sounding.
TEST(PingSoundings, StarboardBeamsLieToStarboardAndNeedAPosition) {
    auto state = std::make_unique<SonarState>();
    LoadFactoryValues(*state);
    SonarState& s = *state;
    s.settings.RunMode = kFileRunMode;
    s.settings.AvgFilter = 0;
    s.settings.DataPoints = 500;
    s.range.RangeMeters = 40.0f;
    s.geometry.BeamCount = 240;
    s.recording.playback.file = {};
    ProfilePoints& p = s.points;
    p.PointRecordCount = 240;
    for (int b = 0; b < 240; ++b) {
        p.ProfileSample[size_t(b)] = 250.0f;  // 20 m slant
        const int record = 239 - b;
        s.beams.fan.BeamAngle[size_t(b + s.beams.fan.BeamMargin)] = (-59.75 + 0.5 * b) * kRad;
        // The record's own angle field runs the other way; the soundings do not read it.
        p.PointRecords[size_t(record)].Angle = 59.75f - 0.5f * float(b);
        p.PointRecords[size_t(record)].Intensity = b;
    }
    ComputePingSoundings(s);
    EXPECT_EQ(s.survey.SoundingCount, 0);
    EXPECT_EQ(s.survey.PingsWithoutPosition, 1u);

    s.sensors.gps.PositionReceived = true;
    s.sensors.gps.FixParsed = true;
    s.sensors.gps.LatitudeDegrees = 59.0;
    s.sensors.gps.LongitudeDegrees = 3.0;
    s.sensors.gps.GPSHeadingValid = true;
    s.ret.attitude.Heading = 0.0f;
    ComputePingSoundings(s);
    ASSERT_EQ(s.survey.SoundingCount, 240);
    for (int k = 0; k < 240; ++k) {
        const Sounding& d = s.survey.Soundings[size_t(k)];
        EXPECT_EQ(int(d.Intensity), d.Beam);
        EXPECT_FLOAT_EQ(float(d.AngleDegrees), -59.75f + 0.5f * float(d.Beam));
    }
    const Sounding& port = s.survey.Soundings[239];
    const Sounding& starboard = s.survey.Soundings[0];
    EXPECT_GT(starboard.AngleDegrees, 0.0);
    EXPECT_GT(starboard.Easting, port.Easting + 20.0);
    // The echo's centre lies a quarter of the pulse beyond the seabed.
    const double slant = 20.0 - 0.25 * 1500.0 * s.settings.PulseLength * 1e-6;
    EXPECT_NEAR(starboard.Depth, slant * std::cos(59.75 * kRad), 1e-6);
}

}  // namespace
}  // namespace varnok

namespace varnok {
namespace {

TEST(SurveySettingsFile, WrittenOnlyWhenPresentAndReadBack) {
    auto state = std::make_unique<SonarState>();
    LoadFactoryValues(*state);
    LoadSettingsText(*state, "");
    const std::string plain = FormatSettingsText(*state);
    EXPECT_EQ(plain.find("[Survey]"), std::string::npos);
    EXPECT_FALSE(state->survey.settings.Present);

    LoadSettingsText(*state, plain + "\n[Survey]\nOrder=Exclusive\nCRS=EPSG:32632\nMaxBeamAngle=55\n"
                                     "BeamAngleSigma=0.4\nTideFile=/data/tide.txt\nRollSigma=abc\n");
    const SurveySettings& s = state->survey.settings;
    EXPECT_TRUE(s.Present);
    EXPECT_EQ(s.Order, IhoOrder::Exclusive);
    EXPECT_EQ(s.CrsEpsg, 32632);
    EXPECT_DOUBLE_EQ(s.MaxBeamAngleDegrees, 55.0);
    EXPECT_DOUBLE_EQ(s.Sigmas.BeamAngleDegrees, 0.4);
    EXPECT_DOUBLE_EQ(s.Sigmas.RollDegrees, SensorSigmas{}.RollDegrees);  // refused: the default stays
    EXPECT_EQ(s.TideFile, "/data/tide.txt");
    const std::string written = FormatSettingsText(*state);
    ASSERT_NE(written.find("[Survey]\nOrder=exclusive\nMaxBeamAngle=55\nCRS=EPSG:32632\n"), std::string::npos)
        << written;
    // Read back, the same text again.
    LoadSettingsText(*state, written);
    EXPECT_EQ(FormatSettingsText(*state), written);
    EXPECT_EQ(CountUnusedSettingsLines(written), 0);
    EXPECT_EQ(CountUnusedSettingsLines(written + "Unknown=1\n"), 1);
    EXPECT_EQ(CountUnusedSettingsLines(written + "order=special\n"), 1);  // the first line of a key counts
}

}  // namespace
}  // namespace varnok

namespace varnok {
namespace {

// One CRS for the whole run: the zone of the first position, kept across the boundary.
TEST(PingSoundings, CrossingAZoneBoundaryKeepsTheRunsCrs) {
    auto state = std::make_unique<SonarState>();
    LoadFactoryValues(*state);
    SonarState& s = *state;
    s.settings.RunMode = kFileRunMode;
    s.settings.AvgFilter = 0;
    s.settings.DataPoints = 500;
    s.range.RangeMeters = 40.0f;
    s.points.PointRecordCount = 1;
    s.points.ProfileSample[0] = 250.0f;
    s.sensors.gps.PositionReceived = true;
    s.sensors.gps.FixParsed = true;
    s.sensors.gps.GPSHeadingValid = true;
    s.sensors.gps.LatitudeDegrees = 59.0;
    double previous = 0;
    for (double lon : {5.9990, 5.9995, 6.0000, 6.0005, 6.0010}) {
        s.sensors.gps.LongitudeDegrees = lon;
        ComputePingSoundings(s);
        ASSERT_EQ(s.survey.SoundingCount, 1);
        EXPECT_EQ(s.survey.Crs.Epsg, 32631);
        const double easting = s.survey.Soundings[0].Easting;
        if (previous != 0) {
            EXPECT_NEAR(easting - previous, 0.0005 * 57300.0, 1.0);  // 29 m a step, no jump
        }
        previous = easting;
    }
}

}  // namespace
}  // namespace varnok

namespace varnok {
namespace {

// With the factory 3-shot averaging the profile lies 1.5 pings behind the
// newest: the sounding takes that epoch's time and the pose half way between
// the two pings either side.
TEST(PingSoundings, AnAveragedProfileTakesThePoseOfItsEpoch) {
    auto state = std::make_unique<SonarState>();
    LoadFactoryValues(*state);
    SonarState& s = *state;
    s.settings.RunMode = kFileRunMode;
    s.settings.AvgFilter = 1;
    s.settings.AvgFilterIndex = 3;
    s.settings.ProfilePointFilter_g_along_track_avg_sw = 0;
    s.settings.DataPoints = 500;
    s.range.RangeMeters = 40.0f;
    s.points.PointRecordCount = 1;
    s.points.ProfileSample[0] = 250.0f;
    s.sensors.gps.PositionReceived = true;
    s.sensors.gps.FixParsed = true;
    s.sensors.gps.GPSHeadingValid = true;
    s.sensors.motion.HeaveValid = true;
    for (int k = 0; k <= 5; ++k) {
        PushTimeStamp(s.timing, UtcTime{2026, 3, 1, 10, 0, 0, 100 * k});
        s.sensors.gps.LatitudeDegrees = 59.0 + 1e-5 * k;  // 1.1 m north a ping
        s.sensors.gps.LongitudeDegrees = 3.0;
        s.sensors.motion.Heave = float(0.1 * k);
        ComputePingSoundings(s);
    }
    ASSERT_DOUBLE_EQ(s.survey.EpochLagPings, 1.5);
    ASSERT_EQ(s.survey.SoundingCount, 1);
    const Sounding& d = s.survey.Soundings[0];
    EXPECT_NEAR(d.TimeUtc, UtcSeconds(2026, 3, 1, 10, 0, 0.35), 1e-6);
    EXPECT_NEAR(d.Latitude, 59.0 + 3.5e-5, 1e-9);
    const double slant = 20.0 - 0.25 * 1500.0 * s.settings.PulseLength * 1e-6;
    EXPECT_NEAR(d.Depth, slant - 0.35, 1e-6);  // heave of the epoch, not the newest 0.5 m
}

}  // namespace
}  // namespace varnok

namespace varnok {
namespace {

// A FIFO or a folder named as a profile or tide file is refused at once, naming it.
TEST(SurveyFiles, AFifoOrAFolderIsRefusedWithoutWaiting) {
    char folder[] = "/tmp/varnok-survey-files-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string fifo = std::string(folder) + "/cast.svp";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {fifo, std::string(folder)}) {
        SCOPED_TRACE(path);
        SoundVelocityProfile profile;
        TideTable tide;
        std::string error;
        EXPECT_FALSE(ReadSoundVelocityProfile(path, profile, error));
        EXPECT_EQ(error.rfind(path + ":0: ", 0), 0u) << error;
        EXPECT_FALSE(ReadTideTable(path, tide, error));
        EXPECT_EQ(error.rfind(path + ":0: ", 0), 0u) << error;
    }
    ::unlink(fifo.c_str());
    ::rmdir(folder);
}

}  // namespace
}  // namespace varnok
