/*
 * Tests the track plotter and the GPS text display on a SensorTestState. AppendOffset turns metre
 * offsets near a fixed point into latitude and longitude and passes them to AppendTrackPosition.
 * That function projects to UTM and writes the ring of kTrackEntries entries at WriteIndex,
 * applying jump, zone and far-jump rules against the newest entry. Screen mapping uses the origin,
 * zoom scale, client size and pan, and BuildTrackPlotScene turns valid entries into track, swath
 * and grid lines. The display tests feed GGA sentences through GpsByteHandler and then check row
 * texts, lamps, ageing, the course dial and the compass card.
 */
#include "sensors/track.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/sensor_test_state.h"
#include "sensors/gps_display.h"
#include "sensors/nmea.h"

namespace varnok {
namespace {

using testing_support::SensorTestState;

constexpr double kMetresPerDegreeLatitude = 111320.0;  // near enough for offsets of metres

class TrackTest : public ::testing::Test {
protected:
    // The zoom setting and TrackPlotterScale are separate fields, so both are set together. Zoom 5
    // gives 0.5 pixels per metre and a 100 m grid.
    void SetUp() override {
        state->settings.TrackPlotterZoom = 5;
        state->TrackPlotterScale = TrackPlotterScaleForZoom(5);
        state->settings.TrackPlotterWindow = 1;
    }
    TrackState& track() { return state->sensors.track; }
    // A position `north` and `east` metres from a point near 51.5° N, 7.7° W.
    bool AppendOffset(double north, double east) {
        const double lat = kBaseLatitude + north / kMetresPerDegreeLatitude;
        // Metres per degree of longitude shrink with cos(latitude). At 51.5° that is about 111320
        // × 0.6225 ≈ 69300 m.
        const double lon = kBaseLongitude + east / (kMetresPerDegreeLatitude * std::cos(kBaseLatitude * M_PI / 180.0));
        return AppendTrackPosition(*state, lat, lon);
    }
    // kTrackEntries is added before the modulo so that a WriteIndex of 0 gives the last slot as
    // the newest.
    const TrackEntry& Newest() { return track().Entries[size_t((track().WriteIndex + kTrackEntries - 1) % kTrackEntries)]; }

    static constexpr double kBaseLatitude = 51.5;
    static constexpr double kBaseLongitude = -7.7;
    SensorTestState state;
};

// ---------------------------------------------------------------------------
// Zoom, scale and grid

TEST_F(TrackTest, ZoomGivesScaleAndGridSpacing) {
    // Zoom is clamped to 0..11 (-3 acts as 0, 40 as 11). Scale runs 0.05, then 0.1 to 0.5 in
    // tenths, then 1 to 4, and 10 at zoom 11. Grid spacing falls as scale rises: 500, 200, 100,
    // 50, 20, 10. The pair at 1.49 and 1.5 shows the step from 50 to 20 happens at exactly 1.5.
    const struct {
        int zoom;
        float scale;
        int spacing;
    } cases[] = {{0, 0.05f, 500}, {1, 0.1f, 200}, {4, 0.4f, 200}, {5, 0.5f, 100}, {6, 1.0f, 50},
                 {7, 2.0f, 20},   {8, 3.0f, 20},  {9, 4.0f, 10},  {11, 10.0f, 10}, {-3, 0.05f, 500}, {40, 10.0f, 10}};
    for (const auto& c : cases) {
        EXPECT_FLOAT_EQ(TrackPlotterScaleForZoom(c.zoom), c.scale) << c.zoom;
        EXPECT_EQ(TrackGridSpacing(TrackPlotterScaleForZoom(c.zoom)), c.spacing) << c.zoom;
    }
    EXPECT_EQ(TrackGridSpacing(1.49), 50);
    EXPECT_EQ(TrackGridSpacing(1.5), 20);
}

// Each click moves the zoom by one within 0..11 and updates the scale with it: 10 plus two clicks
// stops at 11, and fifteen clicks down stop at 0.
TEST_F(TrackTest, ClicksChangeTheZoomWithinItsRange) {
    state->settings.TrackPlotterZoom = 10;
    TrackPlotterClick(*state, true);
    TrackPlotterClick(*state, true);
    EXPECT_EQ(state->settings.TrackPlotterZoom, 11);
    EXPECT_FLOAT_EQ(state->TrackPlotterScale, 10.0f);
    for (int i = 0; i < 15; ++i) TrackPlotterClick(*state, false);
    EXPECT_EQ(state->settings.TrackPlotterZoom, 0);
    EXPECT_FLOAT_EQ(state->TrackPlotterScale, 0.05f);
}

TEST_F(TrackTest, TheLabelNamesTheGridSpacing) {
    // A position is appended first so the scene has something to label. The label number is the
    // grid spacing for the current zoom.
    AppendOffset(0, 0);
    EXPECT_EQ(BuildTrackPlotScene(*state).Label, "100 M/DIV");
    SetTrackPlotterZoom(*state, 11);
    EXPECT_EQ(BuildTrackPlotScene(*state).Label, "10 M/DIV");
}

// ---------------------------------------------------------------------------
// UTM

TEST_F(TrackTest, ZoneRuleWithItsExceptions) {
    // The normal zone is floor((lon + 180) / 6) + 1. For example, Ireland gives 172.325/6 ≈ 28.7,
    // so zone 29. Longitude 180 wraps to zone 1, and 190 acts as -170. Near Norway, 3 E and beyond
    // is zone 32, while 55.99 N and 64 N follow the normal rule. At 78 N the zones run 31, 33, 35,
    // 37, with 33 starting at 9 E, 35 at 21 E, and the normal rule back at 42 E and at 84 N.
    const struct {
        const char* name;
        double lat, lon;
        int zone;
    } cases[] = {
        {"Greenwich", 51.5, 0.0, 31},
        {"Ireland", 51.5, -7.675, 29},
        {"Sydney", -33.86, 151.21, 56},
        {"west edge", 0.0, -180.0, 1},
        {"east edge wraps", 0.0, 180.0, 1},
        {"just below 180", 0.0, 179.99, 60},
        {"longitude beyond 180", 10.0, 190.0, 2},
        {"Norway 32 from 3 E", 60.0, 3.0, 32},
        {"Norway below 3 E", 60.0, 2.99, 31},
        {"Norway at 64 N is normal again", 64.0, 5.0, 31},
        {"below 56 N is normal", 55.99, 5.0, 31},
        {"Svalbard 31", 78.0, 8.0, 31},
        {"Svalbard 33", 78.0, 9.0, 33},
        {"Svalbard 33 up to 21", 78.0, 20.9, 33},
        {"Svalbard 35", 78.0, 21.0, 35},
        {"Svalbard 37", 78.0, 41.9, 37},
        {"Svalbard ends at 42 E", 78.0, 42.0, 38},
        {"Svalbard ends at 84 N", 84.0, 8.0, 32},
        {"Svalbard west of 0", 78.0, -1.0, 30},
    };
    for (const auto& c : cases) EXPECT_EQ(UtmZoneFor(c.lat, c.lon), c.zone) << c.name;
}

TEST_F(TrackTest, ProjectionMatchesThePublishedSeries) {
    // Reference values from the USGS series (WGS-84, k0 0.9996) evaluated independently.
    const struct {
        const char* name;
        double lat, lon;
        int zone;
        double easting, northing;
    } cases[] = {
        {"Ireland", 51.5041666667, -7.675, 29, 591961.657, 5706724.845},
        {"Paris", 48.8583, 2.2945, 31, 448251.898, 5411943.794},
        {"Sydney", -33.8568, 151.2153, 56, 334900.570, 6252288.753},
        {"Yucatan", 20.6287983333, -87.0680796667, 16, 492907.214, 2281068.108},
        {"southern Norway", 60.0, 5.0, 32, 276979.926, 6658157.203},
        {"Svalbard", 78.0, 15.0, 33, 500000.000, 8658369.587},
        {"equator", 0.0, 3.0, 31, 500000.000, 0.000},
        {"south of the equator", -0.5, -179.5, 1, 221734.222, 9944681.960},
    };
    // Tolerance is 1 cm. Points on a zone's central meridian have an easting of exactly 500000.
    // Southern latitudes get the usual UTM false northing, so -0.5 gives about 10000000 minus 55
    // km.
    for (const auto& c : cases) {
        const auto p = PositionToUtm(c.lat, c.lon);
        ASSERT_TRUE(p.has_value()) << c.name;
        EXPECT_EQ(p->Zone, c.zone) << c.name;
        EXPECT_NEAR(p->Easting, c.easting, 0.01) << c.name;
        EXPECT_NEAR(p->Northing, c.northing, 0.01) << c.name;
    }
}

TEST_F(TrackTest, PositionsThatCannotBeProjectedAreNotAppended) {
    // Latitudes beyond ±90 and NaN give no projection and are refused. An infinite longitude is
    // refused too, and no refusal moves WriteIndex.
    for (double lat : {91.0, -90.5, std::nan("")}) {
        EXPECT_FALSE(PositionToUtm(lat, 0.0).has_value()) << lat;
        EXPECT_FALSE(AppendTrackPosition(*state, lat, 0.0)) << lat;
    }
    EXPECT_FALSE(AppendTrackPosition(*state, 10.0, INFINITY));
    EXPECT_EQ(track().WriteIndex, 0);
    // The poles themselves still project.
    EXPECT_TRUE(PositionToUtm(90.0, 0.0).has_value());
}

// ---------------------------------------------------------------------------
// Append and the jump rules

TEST_F(TrackTest, TheFirstPositionClearsAndBecomesTheOrigin) {
    // The first entry becomes the origin. NegatedEasting holds minus the easting, so it is
    // negative, and the origin stores the same negated form.
    ASSERT_TRUE(AppendOffset(0, 0));
    const TrackEntry& e = track().Entries[0];
    EXPECT_EQ(e.Valid, 1);
    EXPECT_EQ(e.Zone, 29);
    EXPECT_DOUBLE_EQ(track().OriginNorthing, e.Northing);
    EXPECT_DOUBLE_EQ(track().OriginNegatedEasting, e.NegatedEasting);
    EXPECT_LT(e.NegatedEasting, 0.0);
    EXPECT_EQ(track().WriteIndex, 1);
}

TEST_F(TrackTest, JumpsAreReplacedUntilTheLimitLiveAndInPlayback) {
    // A fresh state per run mode keeps the modes apart. Each 30 m move beyond the threshold is
    // replaced by a copy of the last accepted entry, up to the mode's limit. The next one after
    // the limit is taken and the counter returns to 0.
    for (const int runMode : {0, 1}) {
        SCOPED_TRACE(runMode == 0 ? "live" : "playback");
        SensorTestState fresh;
        fresh->settings.RunMode = runMode;
        const int limit = runMode == 0 ? kLiveJumpLimit : kPlaybackJumpLimit;
        const double lat0 = 51.5, lat30 = 51.5 + 30.0 / kMetresPerDegreeLatitude;
        AppendTrackPosition(*fresh, lat0, -7.7);
        const TrackEntry first = fresh->sensors.track.Entries[0];
        for (int i = 1; i <= limit; ++i) {
            AppendTrackPosition(*fresh, lat30, -7.7);
            EXPECT_DOUBLE_EQ(fresh->sensors.track.Entries[size_t(i)].Northing, first.Northing) << i;
        }
        AppendTrackPosition(*fresh, lat30, -7.7);
        EXPECT_NEAR(fresh->sensors.track.Entries[size_t(limit + 1)].Northing - first.Northing, 30.0, 0.5);
        EXPECT_EQ(fresh->sensors.track.JumpCounter, 0);
    }
}

// A normal position between jumps is stored but does not reset JumpCounter. Jumps are measured
// from the newest stored entry, so 40 after 10 is a 30 m jump, and the count continues 4, 5, then
// the sixth is accepted.
TEST_F(TrackTest, JumpsSeparatedByNormalPositionsAddUp) {
    AppendOffset(0, 0);
    const double n0 = Newest().Northing;
    for (int i = 0; i < 3; ++i) AppendOffset(40, 0);  // replaced
    AppendOffset(10, 0);  // within 25 m: taken, counter kept
    EXPECT_NEAR(Newest().Northing - n0, 10.0, 0.5);
    EXPECT_EQ(track().JumpCounter, 3);
    AppendOffset(40, 0);
    AppendOffset(40, 0);
    EXPECT_NEAR(Newest().Northing - n0, 10.0, 0.5);
    AppendOffset(40, 0);  // the sixth jump is accepted
    EXPECT_NEAR(Newest().Northing - n0, 40.0, 0.5);
    EXPECT_EQ(track().JumpCounter, 0);
}

// A 6 km move invalidates all earlier entries, moves the origin to the new entry and clears the
// pan. The ring position is not reset: the new entry goes to slot 20, and WriteIndex becomes 21.
TEST_F(TrackTest, AFarJumpClearsTheTrackAndRecentres) {
    for (int i = 0; i < 20; ++i) AppendOffset(i * 5.0, 0);
    track().PanX = 12;
    track().PanY = -7;
    AppendOffset(6000, 0);
    int valid = 0;
    for (const TrackEntry& e : track().Entries) valid += e.Valid;
    EXPECT_EQ(valid, 1);
    EXPECT_EQ(track().Entries[19].Valid, 0);
    EXPECT_EQ(track().Entries[19].Zone, 31);
    EXPECT_EQ(track().Entries[20].Valid, 1);
    EXPECT_DOUBLE_EQ(track().OriginNorthing, track().Entries[20].Northing);
    EXPECT_EQ(track().PanX, 0);
    EXPECT_EQ(track().PanY, 0);
    EXPECT_EQ(track().WriteIndex, 21);
}

// A change of zone clears earlier entries even though the points are only metres apart.
TEST_F(TrackTest, AnotherZoneClearsTheTrack) {
    AppendTrackPosition(*state, 51.5, -6.01);  // zone 29
    AppendTrackPosition(*state, 51.5, -6.0001);
    AppendTrackPosition(*state, 51.5, -5.9999);  // zone 30, 14 m further east
    EXPECT_EQ(track().Entries[0].Valid, 0);
    EXPECT_EQ(track().Entries[1].Valid, 0);
    EXPECT_EQ(track().Entries[2].Zone, 30);
}

// The range, GPS speed and course, attitude heading and the current Coverage are copied into the
// entry at append time.
TEST_F(TrackTest, EntriesCarryRangeSpeedCourseHeadingAndCoverage) {
    state->range.RangeMeters = 50.0f;
    state->sensors.gps.SpeedOverGround = 4.5f;
    state->sensors.gps.CourseOverGround = 123.0f;
    state->ret.attitude.Heading = 118.0f;
    track().Coverage = {1, 180, -220};
    AppendOffset(0, 0);
    const TrackEntry& e = Newest();
    EXPECT_FLOAT_EQ(e.Range, 50.0f);
    EXPECT_FLOAT_EQ(e.Speed, 4.5f);
    EXPECT_FLOAT_EQ(e.Course, 123.0f);
    EXPECT_FLOAT_EQ(e.Heading, 118.0f);
    EXPECT_EQ(e.CoverageValid, 1);
    EXPECT_EQ(e.RightExtent, 180);
    EXPECT_EQ(e.LeftExtent, -220);
}

TEST_F(TrackTest, TheRingWraps) {
    track().WriteIndex = kTrackEntries - 1;
    AppendOffset(0, 0);
    EXPECT_EQ(track().WriteIndex, 0);
    AppendOffset(1, 0);
    EXPECT_EQ(track().WriteIndex, 1);
    EXPECT_EQ(track().Entries[0].Valid, 1);
    EXPECT_EQ(track().Entries[kTrackEntries - 1].Valid, 1);
}

// After StartNewTrackLine in playback, a 1000 m move skips the jump rule. Entries 3 and 4 are
// marked invalid, so no line joins entry 2 to the new entry 5.
TEST_F(TrackTest, ANewLineFromPlaybackIsNotJoined) {
    state->settings.RunMode = 1;
    for (int i = 0; i < 5; ++i) AppendOffset(i, 0);
    StartNewTrackLine(*state);
    AppendOffset(1000, 0);  // far, but no jump: the line starts afresh
    EXPECT_EQ(track().Entries[3].Valid, 0);
    EXPECT_EQ(track().Entries[4].Valid, 0);
    EXPECT_EQ(track().Entries[5].Valid, 1);
    EXPECT_NEAR(track().Entries[5].Northing - track().Entries[2].Northing, 998.0, 5.0);
    EXPECT_EQ(track().JumpCounter, 0);
    // No track line joins the old place and the new one.
    for (const PlotLine& line : BuildTrackPlotScene(*state).Track)
        EXPECT_LT(std::abs(line.To.Y - line.From.Y), 10) << "a line across the discontinuity";
}

// Besides clearing Valid, initialisation puts RightExtent at -2000 and LeftExtent at 2000 on each
// entry.
TEST_F(TrackTest, InitialiseResetsEverything) {
    for (int i = 0; i < 5; ++i) AppendOffset(i, 0);
    track().PanX = 5;
    InitialiseTrack(*state);
    EXPECT_EQ(track().WriteIndex, 0);
    EXPECT_EQ(track().PanX, 0);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(track().Entries[size_t(i)].Valid, 0);
        EXPECT_EQ(track().Entries[size_t(i)].RightExtent, -2000);
        EXPECT_EQ(track().Entries[size_t(i)].LeftExtent, 2000);
    }
}

// ---------------------------------------------------------------------------
// Plotting

TEST_F(TrackTest, NorthIsUpAndEastIsRight) {
    // Half of 268 × 206 gives the centre (134, 103). At 0.5 pixels per metre, 20 m north is 10
    // pixels up, and a NegatedEasting 20 lower (east) is 10 pixels right. PanX and PanY are added
    // straight to x and y.
    AppendOffset(0, 0);
    const TrackEntry origin = Newest();
    SetTrackPlotterClientSize(*state, 268, 206);
    const ScreenPoint centre = TrackScreenPoint(*state, origin.Northing, origin.NegatedEasting);
    EXPECT_EQ(centre, (ScreenPoint{134, 103}));
    // 20 m north and 20 m east at 0.5 pixels per metre.
    EXPECT_EQ(TrackScreenPoint(*state, origin.Northing + 20.0, origin.NegatedEasting), (ScreenPoint{134, 93}));
    EXPECT_EQ(TrackScreenPoint(*state, origin.Northing, origin.NegatedEasting - 20.0), (ScreenPoint{144, 103}));
    track().PanX = 3;
    track().PanY = -4;
    EXPECT_EQ(TrackScreenPoint(*state, origin.Northing, origin.NegatedEasting), (ScreenPoint{137, 99}));
}

// PlotCurrentPoint returns true when it recentres. At 10 pixels per metre the marker sits at 134 +
// 10 × metres, so 13 m is the first whole metre inside the 10-pixel margin. After recentring, the
// origin becomes the newest entry and the marker returns to the centre.
TEST_F(TrackTest, AVesselDriftingOutIsRecentred) {
    SetTrackPlotterZoom(*state, 11);  // 10 pixels per metre
    SetTrackPlotterClientSize(*state, 268, 206);
    AppendOffset(0, 0);
    EXPECT_FALSE(PlotCurrentPoint(*state));
    EXPECT_EQ(track().MarkerX, 134);
    int recentredAt = -1;
    for (int metres = 1; metres <= 20 && recentredAt < 0; ++metres) {
        AppendOffset(0, metres);
        if (PlotCurrentPoint(*state)) recentredAt = metres;
    }
    // The marker reaches x = 258 (within 10 pixels of 268) after 12.4 m.
    EXPECT_EQ(recentredAt, 13);
    EXPECT_DOUBLE_EQ(track().OriginNegatedEasting, Newest().NegatedEasting);
    EXPECT_EQ(track().MarkerX, 134);
    EXPECT_EQ(track().MarkerY, 103);
}

// SwathEnds holds pairs of northing and NegatedEasting, right end first. A range of 100 over 500
// columns is 0.2 m per column, so 250 columns is 50 m right and -200 columns is 40 m left. The
// right end lies to the right of the chosen direction: east of a north heading, and south of an
// easterly course.
TEST_F(TrackTest, SwathEndsLieAcrossTheChosenDirection) {
    TrackEntry e;
    e.Northing = 1000.0;
    e.NegatedEasting = -2000.0;
    e.Range = 100.0f;  // 500 columns span 100 m: 0.2 m per column
    e.RightExtent = 250;
    e.LeftExtent = -200;
    e.Heading = 0.0f;
    e.Course = 90.0f;
    state->settings.SwathCoverageHeading = 1;  // across the heading (north): ends east and west
    ComputeSwathEnds(*state, e);
    EXPECT_NEAR(e.SwathEnds[0], 1000.0, 1e-6);
    EXPECT_NEAR(e.SwathEnds[1], -2050.0, 1e-6);  // 50 m east
    EXPECT_NEAR(e.SwathEnds[2], 1000.0, 1e-6);
    EXPECT_NEAR(e.SwathEnds[3], -1960.0, 1e-6);  // 40 m west
    state->settings.SwathCoverageHeading = 0;  // across the course (east): ends south and north
    ComputeSwathEnds(*state, e);
    EXPECT_NEAR(e.SwathEnds[0], 950.0, 1e-6);
    EXPECT_NEAR(e.SwathEnds[1], -2000.0, 1e-6);
    EXPECT_NEAR(e.SwathEnds[2], 1040.0, 1e-6);
    EXPECT_NEAR(e.SwathEnds[3], -2000.0, 1e-6);
}

// Ten points 10 m apart at 1 pixel per metre give nine green track lines of width 3, each about 10
// pixels long. Coverage of ±100 columns at a range of 100 is 20 m a side.
TEST_F(TrackTest, SceneHoldsTrackSwathsGridAndMarker) {
    SetTrackPlotterClientSize(*state, 268, 206);
    SetTrackPlotterZoom(*state, 6);  // 1 pixel per metre, grid 50 m
    state->range.RangeMeters = 100.0f;
    track().Coverage = {1, 100, -100};
    for (int i = 0; i < 10; ++i) {
        AppendOffset(i * 10.0, 0);
        PlotCurrentPoint(*state);
    }

    state->settings.DisplaySwathCoverage = 0;
    TrackPlotScene scene = BuildTrackPlotScene(*state);
    EXPECT_EQ(scene.Track.size(), 9u);
    // Grid north and true north differ by the meridian convergence: a pixel.
    for (const PlotLine& l : scene.Track) {
        EXPECT_EQ(l.Colour, kTrackGreen);
        EXPECT_EQ(l.Width, 3);
        EXPECT_NEAR(l.From.X, l.To.X, 1);
        EXPECT_NEAR(l.From.Y - l.To.Y, 10, 1);
    }
    EXPECT_TRUE(scene.Swaths.empty());
    EXPECT_TRUE(scene.MarkerShown);
    EXPECT_EQ(scene.Marker, TrackScreenPoint(*state, Newest().Northing, Newest().NegatedEasting));

    state->settings.DisplaySwathCoverage = 1;
    scene = BuildTrackPlotScene(*state);
    ASSERT_EQ(scene.Swaths.size(), 9u);
    for (const PlotLine& l : scene.Swaths) {
        EXPECT_EQ(l.Colour, kSwathBlue);
        EXPECT_NEAR(l.From.Y, l.To.Y, 1);
        EXPECT_NEAR(l.From.X - l.To.X, 40, 1);  // 20 m to each side at 1 pixel per metre
    }
    state->settings.ProfilePointDetection = 0;
    // Swaths are left out when ProfilePointDetection is 0, even while DisplaySwathCoverage is 1.
    EXPECT_TRUE(BuildTrackPlotScene(*state).Swaths.empty());

    // Grid lines every 50 pixels, dotted, inside the edges, through the
    // newest position cut to whole minutes.
    std::set<int> rows, columns;
    // Horizontal grid lines run from x 1 to 266 and vertical lines from y 1 to 204, one pixel
    // inside a 268 × 206 client.
    for (const PlotLine& l : scene.Grid) {
        EXPECT_TRUE(l.Dotted);
        EXPECT_EQ(l.Colour, kGridGrey);
        if (l.From.Y == l.To.Y) {
            rows.insert(l.From.Y);
            EXPECT_EQ(l.From.X, 1);
            EXPECT_EQ(l.To.X, 266);
        } else {
            columns.insert(l.From.X);
            EXPECT_EQ(l.From.Y, 1);
            EXPECT_EQ(l.To.Y, 204);
        }
    }
    ASSERT_GE(rows.size(), 4u);
    ASSERT_GE(columns.size(), 5u);
    for (auto it = std::next(rows.begin()); it != rows.end(); ++it) EXPECT_NEAR(*it - *std::prev(it), 50, 1);
    for (auto it = std::next(columns.begin()); it != columns.end(); ++it) EXPECT_NEAR(*it - *std::prev(it), 50, 1);
    const double lat = track().NewestLatitude, lon = track().NewestLongitude;
    // The degrees are kept and the fraction is cut to whole minutes. For example, 51.5008 gives
    // 30.05 minutes, cut to 30, which is 51.5. Longitude is cut on its negated value so west
    // positions cut toward zero.
    const double cutLat = std::floor(lat) + std::floor((lat - std::floor(lat)) * 60.0) / 60.0;
    const double cutLon = -(std::floor(-lon) + std::floor((-lon - std::floor(-lon)) * 60.0) / 60.0);
    const auto anchor = PositionToUtm(cutLat, cutLon);
    ASSERT_TRUE(anchor.has_value());
    const ScreenPoint a = TrackScreenPoint(*state, anchor->Northing, -anchor->Easting);
    // Offsets are taken modulo 50 and made non-negative, so an anchor within a pixel of any grid
    // line passes.
    const int rowOffset = ((a.Y - *rows.begin()) % 50 + 50) % 50;
    const int columnOffset = ((a.X - *columns.begin()) % 50 + 50) % 50;
    EXPECT_TRUE(rowOffset <= 1 || rowOffset >= 49) << rowOffset;
    EXPECT_TRUE(columnOffset <= 1 || columnOffset >= 49) << columnOffset;
}

TEST_F(TrackTest, PointsOnTheSamePixelAreNotJoined) {
    // At zoom 0 a pixel spans 20 m. The first four points share one pixel and give no lines, while
    // each 20 m step after that lands on a new pixel and gives one track and one swath line.
    SetTrackPlotterZoom(*state, 0);  // 20 m to the pixel
    state->settings.DisplaySwathCoverage = 1;
    track().Coverage = {1, 100, -100};
    // On the central meridian of zone 29, going south from the origin's pixel
    // row, so that no point sits on a pixel boundary.
    const auto southOf = [this](double metres) {
        AppendTrackPosition(*state, 51.5 - metres / kMetresPerDegreeLatitude, -9.0);
    };
    for (double south : {0.0, 1.0, 2.0, 3.0}) southOf(south);
    TrackPlotScene scene = BuildTrackPlotScene(*state);
    EXPECT_TRUE(scene.Track.empty());
    EXPECT_TRUE(scene.Swaths.empty());
    for (double south : {23.0, 43.0, 63.0}) southOf(south);
    scene = BuildTrackPlotScene(*state);
    EXPECT_EQ(scene.Track.size(), 3u);
    EXPECT_EQ(scene.Swaths.size(), 3u);
}

TEST_F(TrackTest, PlottingStoresThePreviousEntrysSwathEnds) {
    state->settings.DisplaySwathCoverage = 1;
    track().Coverage = {1, 100, -100};
    AppendOffset(0, 0);
    AppendOffset(5, 0);
    // Plotting computes the swath ends of the entry before the newest and leaves the newest
    // entry's ends at 0.
    PlotCurrentPoint(*state);
    const TrackEntry& previous = track().Entries[0];
    EXPECT_NE(previous.SwathEnds[1], 0.0);
    EXPECT_DOUBLE_EQ(track().Entries[1].SwathEnds[1], 0.0);
}

// ---------------------------------------------------------------------------
// GPS display

class GpsDisplayTest : public TrackTest {
protected:
    GpsDisplayState& display() { return state->sensors.display; }
    // Sentence builds a complete sentence from the fields, and the bytes go through the same
    // handler as port input.
    void Gga(const char* fields) {
        const std::string s = testing_support::Sentence(std::string("GPGGA,") + fields);
        GpsByteHandler(*state, reinterpret_cast<const uint8_t*>(s.data()), s.size());
    }
};

TEST_F(GpsDisplayTest, RowsBeforeAnyPositionShowNotAvailable) {
    for (const GpsDisplayRow* row : {&display().Latitude, &display().Longitude, &display().Speed,
                                     &display().Satellites, &display().Hdop, &display().Quality}) {
        EXPECT_EQ(row->Text, "n/a");
        EXPECT_TRUE(row->NotAvailable);
    }
}

// Quality 0 is named Invalid and shown red. Qualities 1 to 5 have names, and 6 has an empty name.
// Satellites of 4 or fewer light red, 5 to 6 amber, and 7 or more green. HDOP up to 2.5 lights
// green, up to 5.0 amber, and above 5.0 red.
TEST_F(GpsDisplayTest, QualityNamesAndLamps) {
    const struct {
        int quality;
        const char* name;
        bool red;
    } qualities[] = {{0, "Invalid", true}, {1, "GPS (SPS)", false}, {2, "DGPS", false}, {3, "PPS", false},
                     {4, "RTK (Fixed)", false}, {5, "RTK (Float)", false}, {6, "", false}};
    for (const auto& q : qualities) {
        Gga(("120000,5130.00,N,00740.00,W," + std::to_string(q.quality) + ",08,1.0,0,M,0,M,,").c_str());
        EXPECT_EQ(display().Quality.Text, std::to_string(q.quality));
        EXPECT_EQ(display().QualityName, q.name);
        EXPECT_EQ(display().QualityNameRed, q.red);
    }
    const struct {
        int satellites;
        GpsLamp lamp;
    } satellites[] = {{0, GpsLamp::Red}, {4, GpsLamp::Red}, {5, GpsLamp::Amber}, {6, GpsLamp::Amber}, {7, GpsLamp::Green}};
    for (const auto& s : satellites) EXPECT_EQ(SatellitesLamp(s.satellites), s.lamp) << s.satellites;
    const struct {
        float hdop;
        GpsLamp lamp;
    } hdops[] = {{0.9f, GpsLamp::Green}, {2.5f, GpsLamp::Green}, {2.6f, GpsLamp::Amber}, {5.0f, GpsLamp::Amber},
                 {5.1f, GpsLamp::Red}};
    for (const auto& h : hdops) EXPECT_EQ(HdopLamp(h.hdop), h.lamp) << h.hdop;
}

TEST_F(GpsDisplayTest, PositionRowsAndTheAsteriskOnEverySecondRefresh) {
    // Latitude 5130.25 is shown as degrees, minutes and three decimals of minutes, " 51.30.250 N".
    // Longitude keeps three degree digits. The asterisk flips on each sentence: off, on, off.
    Gga("120000,5130.25,N,00740.5,W,1,08,1.25,0,M,0,M,,");
    EXPECT_EQ(display().Latitude.Text, " 51.30.250 N");
    EXPECT_EQ(display().Longitude.Text, "007.40.500 W");
    EXPECT_FALSE(display().Latitude.NotAvailable);
    EXPECT_EQ(display().Hdop.Text, "1.2");
    EXPECT_EQ(display().HdopLamp, GpsLamp::Green);
    EXPECT_EQ(display().Satellites.Text, "8");
    EXPECT_FALSE(display().Asterisk);
    Gga("120001,5130.25,N,00740.5,W,1,08,1.25,0,M,0,M,,");
    EXPECT_TRUE(display().Asterisk);
    Gga("120002,5130.25,N,00740.5,W,1,08,1.25,0,M,0,M,,");
    EXPECT_FALSE(display().Asterisk);
}

TEST_F(GpsDisplayTest, PlaybackShowsNoFixRows) {
    // In playback the rows are built from the stored integer parts, so missing decimals show as
    // .000. Satellites and quality stay n/a.
    state->settings.RunMode = 1;
    state->sensors.gps.LatitudeIntegerPart = "5130";
    state->sensors.gps.LongitudeIntegerPart = "00740";
    state->sensors.gps.LatitudeHemisphere = 'N';
    state->sensors.gps.LongitudeHemisphere = 'W';
    state->sensors.gps.SpeedOverGround = 3.25f;
    PositionUpdate(*state);
    RefreshGpsPositionDisplay(*state);
    RefreshGpsSpeedCourseDisplay(*state);
    EXPECT_EQ(display().Latitude.Text, " 51.30.000 N");
    EXPECT_EQ(display().Speed.Text, "3.2  KTS");
    EXPECT_TRUE(display().Satellites.NotAvailable);
    EXPECT_TRUE(display().Quality.NotAvailable);
}

// Each tick adds one to GPSAge. Nine ticks leave the rows shown. The tenth sets every row to n/a,
// zeroes the speed and empties the stored position strings.
TEST_F(GpsDisplayTest, TenSecondsWithoutAPositionTurnTheDisplayToNotAvailable) {
    Gga("120000,5130.25,N,00740.5,W,1,08,1.2,0,M,0,M,,");
    state->sensors.gps.SpeedOverGround = 4.0f;
    RefreshGpsSpeedCourseDisplay(*state);
    for (int second = 1; second < 10; ++second) {
        GpsAgeTick(*state);
        EXPECT_FALSE(display().Latitude.NotAvailable) << second;
    }
    GpsAgeTick(*state);
    EXPECT_EQ(state->sensors.gps.GPSAge, 10);
    for (const GpsDisplayRow* row : {&display().Latitude, &display().Longitude, &display().Speed,
                                     &display().Satellites, &display().Hdop, &display().Quality})
        EXPECT_EQ(row->Text, "n/a");
    EXPECT_FLOAT_EQ(state->sensors.gps.SpeedOverGround, 0.0f);
    EXPECT_TRUE(state->sensors.gps.LatitudeIntegerPart.empty());
    EXPECT_TRUE(state->sensors.gps.LongitudeDecimals.empty());

    // The next position brings the rows back, fix rows included.
    Gga("120011,5130.25,N,00740.5,W,1,08,1.2,0,M,0,M,,");
    EXPECT_EQ(display().Latitude.Text, " 51.30.250 N");
    EXPECT_EQ(display().Satellites.Text, "8");
}

// With the port disabled, live ticks leave the age at 0, while in playback the tick counts anyway.
// A playback record with no position sets the age straight to 10.
TEST_F(GpsDisplayTest, TheAgeTicksLiveOnlyWhileTheGpsPortIsEnabled) {
    state->settings.ComPortGPSEnable = 0;
    for (int i = 0; i < 12; ++i) GpsAgeTick(*state);
    EXPECT_EQ(state->sensors.gps.GPSAge, 0);
    state->settings.RunMode = 1;
    GpsAgeTick(*state);
    EXPECT_EQ(state->sensors.gps.GPSAge, 1);
    // A played-back record without a position ages the display at once.
    PlaybackRecordWithoutPosition(*state);
    EXPECT_EQ(state->sensors.gps.GPSAge, 10);
    EXPECT_TRUE(display().Speed.NotAvailable);
}

TEST_F(GpsDisplayTest, ResetForgetsTheFixRows) {
    Gga("120000,5130.25,N,00740.5,W,4,12,0.7,0,M,0,M,,");
    // The reset also forgets the remembered satellite value, so an identical next sentence is
    // redrawn.
    ResetGpsDisplay(*state);
    EXPECT_EQ(display().Satellites.Text, "n/a");
    EXPECT_FALSE(display().SatellitesRemembered);
    // The same values are drawn again by the next live position.
    Gga("120001,5130.25,N,00740.5,W,4,12,0.7,0,M,0,M,,");
    EXPECT_EQ(display().Satellites.Text, "12");
    EXPECT_EQ(display().QualityName, "RTK (Fixed)");
}

TEST_F(GpsDisplayTest, ValueColourAndCourseDial) {
    // Colors 4 switches the value text to dark grey. The dial end lies 8 pixels from (971, 652):
    // course 0 points up and the angle turns clockwise.
    EXPECT_EQ(GpsValueTextColour(*state), kGpsLightGrey);
    state->settings.Colors = 4;
    EXPECT_EQ(GpsValueTextColour(*state), kGpsDarkGrey);
    EXPECT_EQ(CourseDialEnd(0.0f), (ScreenPoint{971, 644}));
    EXPECT_EQ(CourseDialEnd(90.0f), (ScreenPoint{979, 652}));
    EXPECT_EQ(CourseDialEnd(180.0f), (ScreenPoint{971, 660}));
    EXPECT_EQ(CourseDialEnd(270.0f), (ScreenPoint{963, 652}));
}

// ---------------------------------------------------------------------------
// Heading compass

TEST_F(GpsDisplayTest, CompassHeadingIsRoundedToWholeDegrees) {
    const struct {
        float heading;
        int shown;
    } cases[] = {{0.0f, 0}, {89.5f, 90}, {89.4f, 89}, {359.4f, 359}, {359.6f, 0}, {360.0f, 0}, {-0.4f, 0}};
    for (const auto& c : cases) EXPECT_EQ(CompassHeading(c.heading), c.shown) << c.heading;
    EXPECT_EQ(MakeCompassCard(CompassHeading(359.6f)).HeadingText, "000");
}

TEST_F(GpsDisplayTest, TheCardTurnsSoThatTheHeadingIsAtTheTop) {
    // The card is turned by minus the heading. At 90, N moves to the left of the centre and E to
    // the top.
    const CompassCard card = MakeCompassCard(90);
    EXPECT_EQ(card.HeadingText, "090");
    const CompassLetter& n = card.Letters[0];
    const CompassLetter& e = card.Letters[1];
    EXPECT_EQ(n.Letter, 'N');
    EXPECT_NEAR(n.X, kCompassCentreX - kCompassLetterRadius, 1e-6);  // left of the centre
    EXPECT_NEAR(n.Y, kCompassCentreY, 1e-6);
    EXPECT_EQ(e.Letter, 'E');
    EXPECT_NEAR(e.X, kCompassCentreX, 1e-6);  // at the top, under the lubber mark
    EXPECT_NEAR(e.Y, kCompassCentreY - kCompassLetterRadius, 1e-6);

    int longTicks = 0;
    // Every tick ends on a radius of 38. The four at 45, 135, 225 and 315 are 8 pixels long, and
    // the rest are 4.
    for (const CompassTick& t : card.Ticks) {
        const double outer = std::hypot(t.OuterX - kCompassCentreX, t.OuterY - kCompassCentreY);
        const double inner = std::hypot(t.InnerX - kCompassCentreX, t.InnerY - kCompassCentreY);
        EXPECT_NEAR(outer, 38.0, 1e-6);
        const bool isLong = t.CardAngle == 45 || t.CardAngle == 135 || t.CardAngle == 225 || t.CardAngle == 315;
        EXPECT_NEAR(outer - inner, isLong ? 8.0 : 4.0, 1e-6) << t.CardAngle;
        longTicks += isLong;
    }
    EXPECT_EQ(longTicks, 4);
    // The tick of card angle 90 (east) stands at the top.
    EXPECT_NEAR(card.Ticks[6].OuterX, kCompassCentreX, 1e-6);
    EXPECT_NEAR(card.Ticks[6].OuterY, kCompassCentreY - 38.0, 1e-6);
}

// Switching to the head closes the plotter only when the GPS port is disabled;
// in playback the plotter stays whatever the port.
TEST(TrackPlotterWithoutGps, ClosedOnlyLiveWithTheGpsPortDisabled) {
    struct Case {
        int runMode;
        int gpsEnable;
        bool closed;
    } cases[] = {{0, 0, true}, {0, 1, false}, {1, 0, false}, {1, 1, false}};
    // Each case builds its own state. When the plotter is closed, TrackPlotterWindow drops to 0
    // and the host gets a single call hiding the Track Plotter window. Otherwise the host gets no
    // window calls.
    for (const Case& c : cases) {
        SCOPED_TRACE("RunMode " + std::to_string(c.runMode) + ", GPS enable " + std::to_string(c.gpsEnable));
        SensorTestState state;
        state->settings.RunMode = c.runMode;
        state->settings.ComPortGPSEnable = c.gpsEnable;
        state->settings.TrackPlotterWindow = 1;
        EXPECT_EQ(CloseTrackPlotterWithoutGps(*state), c.closed);
        EXPECT_EQ(state->settings.TrackPlotterWindow, c.closed ? 0 : 1);
        using Calls = std::vector<std::pair<std::string, bool>>;
        const Calls windows = c.closed ? Calls{{"Track Plotter", false}} : Calls{};
        EXPECT_EQ(state.host.windows, windows);
    }
}

}  // namespace
}  // namespace varnok
