/*
 * Tests for the profile-point filters: the sector outlier filter, the flat-bottom running mean,
 * the main window filter, the marking of removed points in the beam image, filling gaps between
 * beams, along-track averaging over pings and the artificial bottom. Each test builds a fresh
 * SonarState through FilterState, which loads factory values, sets a 120° fan and a 30 m range,
 * applies the requested beam count, step size and sample count, and then rebuilds the fan. Helpers
 * write synthetic points into the ProfilePoints arrays the way detection leaves them, so that the
 * along-beam sample, the vertical depth and the across-track distance agree through the beam
 * angle. Each test then calls one stage, often over a table of boundary cases, and checks chosen
 * beams.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "beamforming/along_track.h"
#include "beamforming/artificial_bottom.h"
#include "beamforming/profile_detection.h"
#include "beamforming/profile_filters.h"
#include "beamforming/profile_state.h"
#include "state/sonar_model.h"
#include "state/sonar_state.h"

namespace varnok {
namespace {

// The defaults are 240 beams, step size 1 and 500 samples. With these the fan has 252 working
// beams (ExtBeamCount), which is why the sector tests below index up to beam 251.
std::unique_ptr<SonarState> FilterState(int beamCount = 240, int stepSize = 1, int n = 500) {
    auto state = std::make_unique<SonarState>();
    LoadFactoryValues(*state);
    state->geometry.SectorAngle = 120.0f;
    state->geometry.BeamCount = beamCount;
    state->range.RangeMeters = 30.0f;
    state->settings.StepSize = stepSize;
    state->settings.DataPoints = n;
    state->settings.ProfileMinDepthBelowSonar = 0.1f;
    state->settings.ProfileMaxDepthBelowSonar = 30.0f;
    // The fan is rebuilt after every geometry and setting it reads has been set. The helpers below
    // then take ExtBeamCount and BeamAngle from the rebuilt fan.
    ReinitialiseBeamFan(*state);
    return state;
}

int Ext(const SonarState& state) { return state.beams.fan.ExtBeamCount; }
// Angles are in radians, since they go straight into std::cos and std::sin. Working beam j indexes
// the fan directly.
double Angle(const SonarState& state, int j) { return state.beams.fan.BeamAngle[size_t(j)]; }

// A point in working beam j at a vertical depth, as detection leaves it.
void SetPointAtDepth(SonarState& state, int j, float down, int intensity = 100) {
    ProfilePoints& p = state.points;
    const double theta = Angle(state, j);
    // This is the along-beam distance of a point at vertical depth down. At 60° a depth of 100
    // lies at sample 200. At 0° the sample equals the depth.
    const float sample = float(down / std::cos(theta));
    p.ProfileSample[size_t(j)] = sample;
    // EchoCentre starts equal to the sample. The outlier test overwrites it afterwards to check
    // what RemovedSample records.
    p.EchoCentre[size_t(j)] = sample;
    p.ProfileDown[size_t(j)] = down;
    // The across-track offset is sin θ × sample, which equals down × tan θ. The fill tests rely on
    // this.
    p.ProfileAcross[size_t(j)] = float(std::sin(theta) * sample);
    p.ProfileIntensity[size_t(j)] = intensity;
}

// The same along-beam sample in working beam j.
void SetPointAtSample(SonarState& state, int j, float sample, int intensity = 100) {
    // This goes through the depth, so the stored sample is sample·cos θ / cos θ after float
    // rounding and may differ in the last bit. Callers therefore compare with EXPECT_FLOAT_EQ or a
    // tolerance.
    SetPointAtDepth(state, j, float(sample * std::cos(Angle(state, j))), intensity);
}

void ClearPoint(SonarState& state, int j) {
    ProfilePoints& p = state.points;
    // The point is emptied but its intensity is kept.
    p.ProfileSample[size_t(j)] = p.EchoCentre[size_t(j)] = p.ProfileDown[size_t(j)] = p.ProfileAcross[size_t(j)] = 0.0f;
}

void FlatBottom(SonarState& state, float down) {
    // The loop starts at working beam 1, so beam 0 is left untouched. The cursor test shows that
    // beam 0's depth is still read by sectors that run past the fan.
    for (int j = 1; j < Ext(state); ++j) SetPointAtDepth(state, j, down);
}

// --- sector outlier filter ----------------------------------------------------

TEST(FilterSectorOutliers, RemovesPointsFarAboveOrBelowTheSectorsTypicalDepth) {
    // Each row puts the tested beam at the outlier depth inside a floor of equal depths, with the
    // switches and outlier distance given in that row.
    struct Case {
        const char* name;
        int n;
        float floor;    // vertical depth of every other point
        float outlier;  // vertical depth of the tested point
        int shortSwitch, deepSwitch, outlierDistance;
        bool removed;
    };
    const Case cases[] = {
        // Floor 275 lies in bin 5: mode centre 275, deep limit 100.
        {"5 above", 500, 275, 270, 1, 1, 50, false},
        {"49 above", 500, 275, 226, 1, 1, 50, false},
        {"50 above", 500, 275, 225, 1, 1, 50, true},
        {"60 above", 500, 275, 215, 1, 1, 50, true},
        {"60 above, short outliers off", 500, 275, 215, 0, 1, 50, false},
        {"60 above, distance 100", 500, 275, 215, 1, 1, 100, false},
        {"100 below", 500, 275, 375, 1, 1, 50, false},
        {"101 below", 500, 275, 376, 1, 1, 50, true},
        {"150 below, deep outliers off", 500, 275, 425, 1, 0, 50, false},
        // Centre 25: 0.33 × 25 × 0.5 = 4, raised to 100.
        {"150 below a centre of 25", 500, 25, 175, 1, 1, 50, true},
        {"100 below a centre of 25", 500, 25, 125, 1, 1, 50, false},
        // Centre 475: 78, raised to 100 as well.
        {"101 below a centre of 475", 500, 475, 576, 1, 1, 50, true},
        {"100 below a centre of 475", 500, 475, 575, 1, 1, 50, false},
        // 1000 samples: bins twice as wide, centre 350, deep limit 100.
        {"101 below a centre of 350", 1000, 350, 451, 1, 1, 50, true},
        {"50 above a centre of 350", 1000, 350, 300, 1, 1, 50, true},
        {"49 above a centre of 350", 1000, 350, 301, 1, 1, 50, false},
    };
    // With a distance of 50, a point 50 above is removed and one 49 above is kept, so the shallow
    // side removes at equality. On the deep side 100 below stays and 101 goes, so the deep limit
    // must be exceeded.
    for (const Case& c : cases) {
        auto state = FilterState(240, 1, c.n);
        state->settings.ProfilePointFilter_g_short_outliers_sw = c.shortSwitch;
        state->settings.ProfilePointFilter_g_ol_fil_val = c.outlierDistance;
        state->points.DeepOutlierSwitch = c.deepSwitch;
        FlatBottom(*state, c.floor);
        // Beam 126 lies in the middle of the 252 working beams, away from the edge beams.
        const int k = 126;
        SetPointAtDepth(*state, k, c.outlier, 77);
        // A fractional centre shows that RemovedSample takes the echo centre truncated to an
        // integer (188.7 gives 188), not the profile sample.
        state->points.EchoCentre[k] = 188.7f;
        // This copy is taken before filtering so that kept points and untouched neighbours can be
        // compared exactly.
        const ProfilePoints before = state->points;
        FilterSectorOutliers(*state);
        const ProfilePoints& p = state->points;
        if (c.removed) {
            EXPECT_EQ(p.ProfileSample[k], 0.0f) << c.name;
            EXPECT_EQ(p.ProfileDown[k], 0.0f) << c.name;
            EXPECT_EQ(p.ProfileAcross[k], 0.0f) << c.name;
            EXPECT_EQ(p.ProfileIntensity[k], 0) << c.name;
            EXPECT_EQ(p.RemovedSample[k], 188) << c.name;
        } else {
            EXPECT_EQ(p.ProfileSample[k], before.ProfileSample[k]) << c.name;
            EXPECT_EQ(p.ProfileIntensity[k], 77) << c.name;
            EXPECT_EQ(p.RemovedSample[k], 0) << c.name;
        }
        // The neighbours on both sides of k, and the last working beam 251, must keep their points
        // in every case, so a single outlier never takes its neighbours with it.
        for (int j : {1, 60, 125, 127, 200, 251}) {
            ASSERT_EQ(p.ProfileSample[size_t(j)], before.ProfileSample[size_t(j)]) << c.name << ", beam " << j;
        }
    }
}

TEST(FilterSectorOutliers, DepthsBetweenTheBinsCountNowhere) {
    // A floor whose depth falls between two bins leaves every bin empty: the
    // mode is then the shallowest bin and the whole floor lies too deep.
    struct Case {
        int n;
        float floor;
        bool removed;
    };
    // With 500 samples, 250.5 is removed and 251 is kept. With 1000 samples, both 199.5 and 200.5
    // are removed and 201 is kept.
    for (const Case c : {Case{500, 250.5f, true}, Case{500, 251.0f, false}, Case{1000, 199.5f, true},
                         Case{1000, 200.5f, true}, Case{1000, 201.0f, false}}) {
        auto state = FilterState(240, 1, c.n);
        FlatBottom(*state, c.floor);
        FilterSectorOutliers(*state);
        for (int j : {10, 126, 240})
            EXPECT_EQ(state->points.ProfileSample[size_t(j)] == 0.0f, c.removed)
                << c.n << " samples, floor " << c.floor << ", beam " << j;
    }
}

TEST(FilterSectorOutliers, SectorsFollowAnAcrossTrackCursor) {
    auto state = FilterState(240, 1);
    ProfilePoints& p = state->points;
    // This loop starts at beam 0, so every working beam carries depth 275, and the across distance
    // grows by 10 per beam.
    for (int j = 0; j < Ext(*state); ++j) {
        SetPointAtDepth(*state, j, 275.0f);
        p.ProfileAcross[size_t(j)] = 10.0f * float(j);
    }
    // Extent 0..2500: sector width 277, cursor step 2500 / 252 = 9 per beam.
    FilterSectorOutliers(*state);
    // Successive sectors take 31 beams each, one of them 30, and sector 9 ends at working beam
    // 251.
    const int last[] = {30, 61, 92, 123, 153, 184, 215, 246, 251};
    for (int q = 1; q <= 9; ++q) {
        EXPECT_EQ(p.Sectors[size_t(q)].LastBeam, last[q - 1]) << "sector " << q;
        EXPECT_FLOAT_EQ(p.Sectors[size_t(q)].ModeCentre, 275.0f) << "sector " << q;
    }

    // A narrow extent gives a cursor step of 0: the first sector takes every
    // beam and the others one place each past the fan, where a beam counts
    // with the depth of working beam 0.
    for (int j = 0; j < Ext(*state); ++j) p.ProfileAcross[size_t(j)] = float(j);
    FilterSectorOutliers(*state);
    EXPECT_EQ(p.Sectors[1].LastBeam, 251);
    for (int q = 2; q <= 9; ++q) EXPECT_EQ(p.Sectors[size_t(q)].LastBeam, 250 + q) << "sector " << q;
    EXPECT_FLOAT_EQ(p.Sectors[9].ModeCentre, 275.0f);
    // Emptying only beam 0's depth moves sector 9's mode to centre 25, the shallowest bin. This
    // shows that the slots past the fan read beam 0.
    p.ProfileDown[0] = 0.0f;
    FilterSectorOutliers(*state);
    EXPECT_FLOAT_EQ(p.Sectors[9].ModeCentre, 25.0f);
    // Beam 100 still holds the sample written before both runs, so sector 1 kept its points.
    EXPECT_EQ(p.ProfileSample[100], float(275.0 / std::cos(Angle(*state, 100))));
}

TEST(FilterSectorOutliers, SectorsWithManyPointsOfLittleSpreadAreFlat) {
    struct Case {
        int n;
        float base, spread;
        int flat;
    };
    for (const Case c : {Case{500, 260, 39, 1}, Case{1000, 310, 45, 1}, Case{1000, 310, 49, 1},
                         Case{1000, 310, 50, 0}, Case{1000, 310, 60, 0}}) {
        auto state = FilterState(240, 1, c.n);
        ProfilePoints& p = state->points;
        for (int j = 0; j < Ext(*state); ++j) {
            // Odd beams lie deeper than even ones by the spread, so each sector sees two depths.
            SetPointAtDepth(*state, j, c.base + float(j % 2) * c.spread);
            p.ProfileAcross[size_t(j)] = 10.0f * float(j);
        }
        FilterSectorOutliers(*state);
        // With 1000 samples, a spread of 49 is still flat and 50 is not. With 500 samples, a
        // spread of 39 is flat.
        for (int q = 1; q <= 8; ++q)
            EXPECT_EQ(p.Sectors[size_t(q)].Flat, c.flat) << c.n << " samples, spread " << c.spread << ", sector " << q;
        // The ninth sector holds five beams: too few to be flat.
        EXPECT_EQ(p.Sectors[9].PointCount, 5);
        EXPECT_EQ(p.Sectors[9].Flat, 0);
    }
}

// --- flat bottom filter -------------------------------------------------------

// 120 beams (126 working, half-width 1) in nine sectors of 14 beams, all flat
// unless said otherwise.
std::unique_ptr<SonarState> FlatSectorsState() {
    // Step size 2 at 120 beams gives 126 working beams, so beams 0 and 125 are the outermost.
    auto state = FilterState(120, 2);
    for (int q = 1; q <= 9; ++q) {
        // Sector q ends at beam 14q − 1, so the sectors end at 13, 27, …, 125 and together cover
        // every working beam.
        state->points.Sectors[size_t(q)].LastBeam = 14 * q - 1;
        state->points.Sectors[size_t(q)].Flat = 1;
    }
    FlatBottom(*state, 200.0f);
    return state;
}

TEST(FilterFlatBottom, ReplacesEachPointByTheRunningMeanOfItsNeighbours) {
    auto state = FlatSectorsState();
    ProfilePoints& p = state->points;
    // Only the depth is changed. The result below follows from this depth, and the sample is
    // rewritten from the new depth.
    p.ProfileDown[11] = 230.0f;
    FilterFlatBottom(*state);
    // Beam 10: (200 + 200 + 230) / 3; every later beam sees the new depth of the one before.
    float expected[5] = {200.0f, 210.0f, 640.0f / 3.0f, 0.0f, 0.0f};
    // Beam 11 gets (210 + 230 + 200) / 3 = 640/3 ≈ 213.3. Beams 12 and 13 each average the new
    // value before them with two depths of 200.
    expected[3] = (expected[2] + 400.0f) / 3.0f;
    expected[4] = (expected[3] + 400.0f) / 3.0f;
    for (int k = 0; k < 5; ++k) {
        const int b = 9 + k;
        EXPECT_NEAR(p.ProfileDown[size_t(b)], expected[k], 1e-3) << b;
        // Each sample is the new depth divided by cos θ, truncated toward zero.
        EXPECT_EQ(p.ProfileSample[size_t(b)], float(std::trunc(p.ProfileDown[size_t(b)] / std::cos(Angle(*state, b)))))
            << b;
    }
}

TEST(FilterFlatBottom, RemovesPointsThirtyOffTheMeanAndLeavesOtherSectorsAlone) {
    auto state = FlatSectorsState();
    ProfilePoints& p = state->points;
    p.Sectors[5].Flat = 0;  // beams 56..69
    p.ProfileDown[30] = 300.0f;
    // This second spike lies inside the sector that is not flat, where it must survive.
    p.ProfileDown[62] = 300.0f;
    const ProfilePoints before = p;
    FilterFlatBottom(*state);
    // Beam 29 is pulled 33 down by the spike and goes; beam 30 then sees (300 + 200) / 2.
    EXPECT_EQ(p.ProfileSample[29], 0.0f);
    EXPECT_EQ(p.ProfileDown[29], 0.0f);
    EXPECT_EQ(p.ProfileSample[30], 0.0f);
    // With beam 30 emptied, beam 31 is compared with the depths of 200 around it and keeps a point
    // at 200.
    EXPECT_NEAR(p.ProfileDown[31], 200.0f, 1e-3);
    EXPECT_GT(p.ProfileSample[31], 0.0f);
    // The sector that is not flat keeps its points, spike included.
    for (int b = 56; b <= 69; ++b) {
        ASSERT_EQ(p.ProfileSample[size_t(b)], before.ProfileSample[size_t(b)]) << b;
        ASSERT_EQ(p.ProfileDown[size_t(b)], before.ProfileDown[size_t(b)]) << b;
    }
    // The outermost beams are never filtered.
    EXPECT_EQ(p.ProfileSample[0], before.ProfileSample[0]);
    EXPECT_EQ(p.ProfileSample[125], before.ProfileSample[125]);
}

TEST(FilterFlatBottom, CapsSamplesAtTheLastSampleAndDropsBeamsAboveTheHorizon) {
    auto state = FlatSectorsState();
    state->settings.ProfileTiltAngle = 70.0f;  // outer beams look above the horizon
    ReinitialiseBeamFan(*state);
    // The flags are set again after the fan is rebuilt, so that every sector is filtered.
    for (int q = 1; q <= 9; ++q) state->points.Sectors[size_t(q)].Flat = 1;
    ProfilePoints& p = state->points;
    for (int j = 1; j < Ext(*state); ++j) {
        // Sample and depth disagree on purpose. The checks below depend only on the depth of 200.
        p.ProfileSample[size_t(j)] = 300.0f;
        p.ProfileDown[size_t(j)] = 200.0f;
    }
    FilterFlatBottom(*state);
    // The outermost working beams are skipped because they are never filtered.
    for (int b = 1; b < Ext(*state) - 1; ++b) {
        const double theta = Angle(*state, b);
        if (theta >= 3.141592654 / 2) {
            ASSERT_EQ(p.ProfileSample[size_t(b)], 0.0f) << b;
        } else if (200.0 / std::cos(theta) >= 499.0) {
            ASSERT_EQ(p.ProfileSample[size_t(b)], 499.0f) << b;
        }
    }
}

// --- main filter ------------------------------------------------------------

TEST(FilterMain, ClearsTheFirstAndLastBeamsOfItsWindow) {
    struct Case {
        int beamCount, stepSize, maxPoints, window;
    };
    // The window widths by fan are: 480 beams at step 0 give 12, 240 at step 1 give 6, 120 at step
    // 2 give 3, and 60 at step 3 give 6. Lowering MaxPoints to 2 keeps 12, while MaxPoints 1
    // shrinks the window to 3.
    for (const Case c : {Case{480, 0, 10, 12}, Case{240, 1, 10, 6}, Case{120, 2, 10, 3}, Case{60, 3, 10, 6},
                         Case{480, 0, 2, 12}, Case{480, 0, 1, 3}, Case{240, 1, 1, 3}}) {
        auto state = FilterState(c.beamCount, c.stepSize);
        state->points.MaxPoints = c.maxPoints;
        for (int j = 0; j < Ext(*state); ++j) SetPointAtSample(*state, j, 200.0f);
        FilterMain(*state);
        const ProfilePoints& p = state->points;
        const int ext = Ext(*state);
        const std::string label = std::to_string(c.beamCount) + " beams, max points " + std::to_string(c.maxPoints);
        // The beam at index window − 1 from each end is cleared, while the next one inward keeps
        // its sample of 200.
        EXPECT_EQ(p.ProfileSample[size_t(c.window - 1)], 0.0f) << label;
        EXPECT_EQ(p.ProfileSample[size_t(ext - c.window)], 0.0f) << label;
        EXPECT_FLOAT_EQ(p.ProfileSample[size_t(c.window)], 200.0f) << label;
        EXPECT_FLOAT_EQ(p.ProfileSample[size_t(ext - c.window - 1)], 200.0f) << label;
        const int mid = ext / 2;
        // The middle beam's depth and across distance are recomputed from the kept sample as 200
        // cos θ and 200 sin θ.
        EXPECT_NEAR(p.ProfileDown[size_t(mid)], 200.0 * std::cos(Angle(*state, mid)), 1e-3) << label;
        EXPECT_NEAR(p.ProfileAcross[size_t(mid)], 200.0 * std::sin(Angle(*state, mid)), 1e-3) << label;
    }
}

TEST(FilterMain, PointsBecomeTheMeanOfBothSidesAndFarPointsGo) {
    struct Case {
        const char* name;
        int beam;
        float value;  // the tested beam's point; 0 leaves it empty
        std::vector<int> empty;  // neighbours without a point
        float expected;
    };
    // 240 beams, window 6. Beam 100 lies at −12.75°: 5 beams each side.
    const Case cases[] = {
        {"spike of 29: mean 204.83", 100, 229.0f, {}, 1229.0f / 6.0f},
        {"spike of 30: mean 205, 25 off", 100, 230.0f, {}, 0.0f},
        {"beam without a point", 100, 0.0f, {}, 0.0f},
        {"last sample does not count", 100, 499.0f, {}, 0.0f},
        {"two missing neighbours inside 45°", 150, 200.0f, {151, 152}, 200.0f},
        // Beam 220 lies at 47.25°: 4 beams each side, lopsided by two.
        {"two missing neighbours beyond 45°", 220, 200.0f, {221, 222}, 0.0f},
        {"one missing neighbour beyond 45°", 220, 200.0f, {221}, 200.0f},
    };
    for (const Case& c : cases) {
        auto state = FilterState(240, 1);
        // Every working beam starts at sample 200 before the case's own gaps and value are
        // written.
        for (int j = 0; j < Ext(*state); ++j) SetPointAtSample(*state, j, 200.0f);
        for (int j : c.empty) ClearPoint(*state, j);
        if (c.value > 0.0f)
            SetPointAtSample(*state, c.beam, c.value);
        else
            ClearPoint(*state, c.beam);
        FilterMain(*state);
        EXPECT_NEAR(state->points.ProfileSample[size_t(c.beam)], c.expected, 1e-3) << c.name;
        // A removed point must lose its depth and across distance as well as its sample.
        if (c.expected == 0.0f) {
            EXPECT_EQ(state->points.ProfileDown[size_t(c.beam)], 0.0f) << c.name;
            EXPECT_EQ(state->points.ProfileAcross[size_t(c.beam)], 0.0f) << c.name;
        }
    }
}

// --- show removed points ----------------------------------------------------

TEST(MarkRemovedPoints, DimsTheImageAndDrawsAStreakAtEachRemovedPoint) {
    // Point type 0 dims the rest of the image from 100 to 5, while type 1 leaves it at 100.
    for (int pointType : {0, 1}) {
        auto state = FilterState(240, 1, 1000);
        state->settings.ProfilePointType = pointType;
        std::fill(state->beams.BeamImage.begin(), state->beams.BeamImage.end(), 100.0f);
        ProfilePoints& p = state->points;
        // Working beam 0 is given a removed sample but must stay unmarked.
        p.RemovedSample[0] = 200;
        p.RemovedSample[50] = 200;
        // Samples 10 and 11 bound the shallow end: 10 draws nothing and 11 draws a streak. Samples
        // 994 and 993 bound the deep end the same way.
        p.RemovedSample[60] = 10;
        p.RemovedSample[61] = 11;
        p.RemovedSample[70] = 994;
        p.RemovedSample[80] = 993;
        MarkRemovedPoints(*state);
        const float dimmed = pointType == 0 ? 5.0f : 100.0f;
        // RemovedSample and the image rows share the same index here.
        auto row = [&](int j) { return BeamImageRow(state->beams, j); };
        EXPECT_EQ(row(0)[200], 100.0f) << "working beam 0 is left alone";
        EXPECT_FLOAT_EQ(row(50)[199], dimmed);
        // A streak covers the removed sample and the 20 samples after it (200..220), with 199 and
        // 221 dimmed.
        for (int s = 200; s <= 220; ++s) ASSERT_EQ(row(50)[s], 500.0f) << s;
        EXPECT_FLOAT_EQ(row(50)[221], dimmed);
        EXPECT_FLOAT_EQ(row(60)[10], dimmed);
        EXPECT_FLOAT_EQ(row(60)[11], dimmed);
        EXPECT_EQ(row(61)[11], 500.0f);
        EXPECT_FLOAT_EQ(row(70)[994], dimmed);
        // A streak near the end of a long beam stops at the end of its row.
        EXPECT_EQ(row(80)[993], 500.0f);
        // The streak that starts at 993 runs to sample 1009 of row 80 and does not spill into row
        // 81.
        EXPECT_EQ(row(80)[1009], 500.0f);
        EXPECT_FLOAT_EQ(row(81)[0], dimmed);
        EXPECT_FLOAT_EQ(row(100)[400], dimmed);
    }
}

TEST(MarkRemovedPoints, BottomFollowingShowsTheRemovedShallowEcho) {
    auto state = FilterState(240, 1);
    // Filter mode 2 is used with the outlier display on and the pre, main and fill stages switched
    // off.
    state->settings.ProfilePointFilter = 2;
    state->settings.ProfilePointFilter_g_show_outliers_sw = 1;
    state->settings.ProfilePointFilter_g_pre_filter_sw = 0;
    state->settings.ProfilePointFilter_g_main_filter_sw = 0;
    state->settings.ProfilePointFilter_g_fill_beams_sw = 0;
    // A seabed 275 samples deep and, in one beam, a stronger echo 60 samples above it.
    const int k = 130;
    for (int j = 0; j < Ext(*state); ++j) {
        // This is the rounded sample of depth 275 along beam j. Beams whose 5-sample echo would
        // reach sample 500 get no echo.
        const int centre = int(275.0 / std::cos(Angle(*state, j)) + 0.5);
        if (centre + 5 < 500) std::fill_n(BeamImageRow(state->beams, j) + centre - 2, 5, 200.0f);
    }
    // This echo covers samples 213..217, centred on 215, and is stronger than the 200 of the
    // seabed echo.
    std::fill_n(BeamImageRow(state->beams, k) + 213, 5, 250.0f);
    DetectProfilePoints(*state);
    // Profile arrays are indexed by working beam, so image row k maps to k − BeamMargin.
    // RemovedSample is indexed by the image row.
    EXPECT_EQ(state->points.ProfileSample[size_t(k - state->beams.fan.BeamMargin)], 0.0f);
    EXPECT_EQ(state->points.RemovedSample[k], 215);
    const float* row = BeamImageRow(state->beams, k);
    for (int s = 215; s <= 235; ++s) ASSERT_EQ(row[s], 500.0f) << s;
    // The seabed echo at 275 is dimmed from 200 to 10, just as 100 became 5 in the test above.
    EXPECT_FLOAT_EQ(row[275], 10.0f);
}

// --- beam filling ---------------------------------------------------------------

// 60 beams (63 working, 2° apart): working beam 31 looks straight down, where
// gaps of up to 10 beams are bridged.
std::unique_ptr<SonarState> FillState() {
    auto state = FilterState(60, 3);
    // The edge beams 0 and 62 get no point from this loop.
    for (int j = 1; j < Ext(*state) - 1; ++j) SetPointAtDepth(*state, j, 100.0f);
    // Only beam 31 carries intensity 77, so a filled beam shows which side it copied from.
    state->points.ProfileIntensity[31] = 77;
    return state;
}

TEST(FillBetweenBeams, BridgesGapsUpToTheLimitForTheAngle) {
    for (int gap : {2, 10, 11}) {
        auto state = FillState();
        ASSERT_NEAR(Angle(*state, 31), 0.0, 1e-9);
        // A gap of g clears g − 1 beams (32 to 30 + g). At g = 11, beams 31 and 42 are 11 beams
        // apart, past the limit of 10, so nothing is filled.
        for (int j = 32; j < 31 + gap; ++j) ClearPoint(*state, j);
        FillBetweenBeams(*state);
        const ProfilePoints& p = state->points;
        const bool filled = gap <= 10;
        for (int j = 32; j < 31 + gap; ++j) {
            if (filled) {
                // Filled points lie on the flat bottom: depth 100, sample 100 / cos θ and across
                // distance 100 tan θ.
                ASSERT_NEAR(p.ProfileSample[size_t(j)], 100.0 / std::cos(Angle(*state, j)), 1e-3) << gap << " " << j;
                ASSERT_NEAR(p.ProfileDown[size_t(j)], 100.0, 1e-4) << gap << " " << j;
                ASSERT_NEAR(p.ProfileAcross[size_t(j)], 100.0 * std::tan(Angle(*state, j)), 1e-2) << gap << " " << j;
                ASSERT_EQ(p.ProfileIntensity[size_t(j)], 77) << gap << " " << j;
            } else {
                ASSERT_EQ(p.ProfileSample[size_t(j)], 0.0f) << gap << " " << j;
            }
        }
    }
}

TEST(FillBetweenBeams, LeavesSteepGapsAndGapsWithoutAFarSide) {
    struct Case {
        const char* name;
        float slope;  // vertical per across-track sample from beam 31 to beam 34
        bool filled;
    };
    for (const Case c : {Case{"slope 1.2", 1.2f, true}, Case{"slope 1.3", 1.3f, false},
                         Case{"slope -1.3", -1.3f, false}}) {
        auto state = FillState();
        ProfilePoints& p = state->points;
        ClearPoint(*state, 32);
        ClearPoint(*state, 33);
        // Beam 31 looks straight down, so with beams 2° apart dx is 100 · tan 6° ≈ 10.5.
        const float dx = std::fabs(p.ProfileAcross[34] - p.ProfileAcross[31]);
        SetPointAtDepth(*state, 34, 100.0f + c.slope * dx);
        // SetPointAtDepth moved the across distance along with the depth. It is put back so that
        // the horizontal step stays dx and the slope is exactly c.slope.
        p.ProfileAcross[34] = p.ProfileAcross[31] + dx;
        FillBetweenBeams(*state);
        EXPECT_EQ(p.ProfileSample[32] > 0.0f, c.filled) << c.name;
        // For slope 1.2, beam 34 moves from about 100 + 1.2 × 10.5 ≈ 112.6 to 103.6.
        if (c.filled) {
            // The far point itself is rewritten: k × slope on from beam 31.
            for (int k = 1; k <= 3; ++k) {
                const double z = 100.0 + k * double(c.slope);
                EXPECT_NEAR(p.ProfileDown[size_t(31 + k)], z, 1e-3) << c.name << " " << k;
                EXPECT_NEAR(p.ProfileSample[size_t(31 + k)], z / std::cos(Angle(*state, 31 + k)), 1e-3) << c.name;
            }
        }
    }
    auto state = FillState();
    // Beams 40 to the end are empty, so the gap has no point on its far side and must stay
    // unfilled.
    for (int j = 40; j < Ext(*state); ++j) ClearPoint(*state, j);
    FillBetweenBeams(*state);
    for (int j = 40; j < Ext(*state); ++j) ASSERT_EQ(state->points.ProfileSample[size_t(j)], 0.0f) << j;
}

// --- along-track averaging -------------------------------------------------

struct AlongTrack {
    // Each object gets a fresh 240-beam state. The history of past pings lives in this state
    // between calls to Ping, which is why resetting the state clears it.
    std::unique_ptr<SonarState> state = FilterState(240, 1);
    AlongTrack(int avgFilter, int avgFilterIndex) {
        state->settings.AvgFilter = avgFilter;
        state->settings.AvgFilterIndex = avgFilterIndex;
    }
    float Ping(float point) {
        // Every entry is cleared first, so only beams 0..239 carry this ping's point.
        state->points.ProfileSample.fill(0.0f);
        std::fill_n(state->points.ProfileSample.begin(), 240, point);
        AverageAlongTrack(*state);
        // Beams 0 and 239 receive the same input, so they must come out alike.
        EXPECT_EQ(state->points.ProfileSample[0], state->points.ProfileSample[239]);
        return state->points.ProfileSample[100];
    }
};

TEST(AverageAlongTrack, WithoutPingAveragingEveryPointPasses) {
    AlongTrack t(0, 25);
    for (float point : {200.0f, 0.0f, 350.0f, 120.5f}) EXPECT_EQ(t.Ping(point), point);
}

TEST(AverageAlongTrack, KeepsSteadyPointsAsTheirMeanAndDropsUnsteadyOnes) {
    struct Case {
        const char* name;
        std::vector<float> pings;
        float last;
    };
    // With a window of 3, 200, 201 and 205 average to 202. For 200, 200 and 219 the mean 619/3 ≈
    // 206.33 is kept, while a spread of 20 drops the point. The last row drops its point because
    // the raw 260, not the dropped result, is still in the window, giving a spread of 60.
    const Case cases[] = {
        {"steady", {200, 201, 205}, 202.0f},
        {"spread of 19", {200, 200, 219}, 619.0f / 3.0f},
        {"spread of 20", {200, 200, 220}, 0.0f},
        {"no point two pings ago", {0, 200, 201}, 0.0f},
        {"back after three pings", {0, 200, 201, 202}, 201.0f},
        {"a dropped point still counts raw", {200, 260, 200, 200}, 0.0f},
    };
    for (const Case& c : cases) {
        AlongTrack t(1, 3);
        float out = -1.0f;
        for (float point : c.pings) out = t.Ping(point);
        EXPECT_NEAR(out, c.last, 1e-3) << c.name;
    }
}

TEST(AverageAlongTrack, WindowFollowsPingAveragingUpToNinePings) {
    struct Case {
        int index, window;
    };
    // AvgFilterIndex sets the window up to a maximum of 9, so 15 and 25 both give 9.
    for (const Case c : {Case{3, 3}, Case{5, 5}, Case{7, 7}, Case{9, 9}, Case{15, 9}, Case{25, 9}}) {
        AlongTrack t(1, c.index);
        int pings = 0;
        while (t.Ping(200.0f) == 0.0f && pings < 40) ++pings;
        EXPECT_EQ(pings + 1, c.window) << "index " << c.index;
    }
}

TEST(AverageAlongTrack, ResetClearsTheHistory) {
    AlongTrack t(1, 3);
    for (int i = 0; i < 3; ++i) t.Ping(200.0f);
    ASSERT_EQ(t.Ping(200.0f), 200.0f);
    ResetProfileState(*t.state);
    // After the reset, the next two pings return 0 and the third returns 200, as for a fresh
    // window of 3.
    EXPECT_EQ(t.Ping(200.0f), 0.0f);
    EXPECT_EQ(t.Ping(200.0f), 0.0f);
    EXPECT_EQ(t.Ping(200.0f), 200.0f);
}

TEST(AverageAlongTrack, WindowOfTheSettings) {
    // Averaging off gives a window of 1. Index 1 is raised to 3, and index 25 is capped at 9.
    EXPECT_EQ(AlongTrackWindow(0, 9), 1);
    EXPECT_EQ(AlongTrackWindow(1, 1), 3);
    EXPECT_EQ(AlongTrackWindow(1, 5), 5);
    EXPECT_EQ(AlongTrackWindow(1, 25), 9);
}

// --- artificial bottom --------------------------------------------------------

TEST(ApplyArtificialBottom, FadesTheRowsAndMarksTwoSamplesBelowEachPoint) {
    for (const float level : {0.1f, 1.0f}) {
        auto state = FilterState(240, 1, 1000);
        state->settings.ProfilePointFilter_g_bgd_lev = level;
        std::fill(state->beams.BeamImage.begin(), state->beams.BeamImage.end(), 100.0f);
        ProfilePoints& p = state->points;
        p.ProfileSample.fill(0.0f);
        // 200.6 marks samples 201 and 202, and 998.5 marks 999 and 1000 in a 1000-sample state. No
        // other beam holds a point.
        p.ProfileSample[10] = 200.6f;
        p.ProfileSample[20] = 998.5f;
        ApplyArtificialBottom(*state);
        const int margin = state->beams.fan.BeamMargin;
        // ProfileSample is indexed by displayed beam, and the image row adds BeamMargin to it.
        auto row = [&](int displayed) { return BeamImageRow(state->beams, displayed + margin); };
        // Every other sample in these rows is faded to 100 × level.
        EXPECT_FLOAT_EQ(row(10)[200], 100.0f * level);
        EXPECT_EQ(row(10)[201], kArtificialBottomMarker);
        EXPECT_EQ(row(10)[202], kArtificialBottomMarker);
        EXPECT_FLOAT_EQ(row(10)[203], 100.0f * level);
        EXPECT_EQ(row(20)[999], kArtificialBottomMarker);
        EXPECT_EQ(row(20)[1000], kArtificialBottomMarker);
        // Row 11 holds no point, so sample 201 there is faded rather than marked.
        EXPECT_FLOAT_EQ(row(11)[201], 100.0f * level);
        // The hidden edge rows are not displayed and stay as they are.
        EXPECT_FLOAT_EQ(BeamImageRow(state->beams, 0)[300], 100.0f);
        EXPECT_FLOAT_EQ(BeamImageRow(state->beams, margin + 240)[300], 100.0f);
    }
}

}  // namespace
}  // namespace varnok
