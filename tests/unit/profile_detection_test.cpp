/*
 * Tests profile-point detection on a sonar beam image. Helpers build a SonarState with a 120° fan
 * and paint synthetic echoes into the beam-image rows of working beams. They then run one of three
 * detection methods and read the points back by displayed-beam index, where displayed beam d is
 * working beam d + Margin. Later groups drive run segmentation, the tracking gate over successive
 * pings, the chain inside FormBeams fed with synthetic element samples, point intensity, point
 * records and the settings that bound the detection window. Each test builds its own state, so
 * only what a single test carries from call to call links results (gate history, averaging rings).
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "beamforming/beam_fan.h"
#include "beamforming/form_beams.h"
#include "beamforming/ping_averaging.h"
#include "beamforming/point_intensity.h"
#include "beamforming/profile_detection.h"
#include "beamforming/profile_filters.h"
#include "beamforming/profile_state.h"
#include "state/sonar_model.h"
#include "state/sonar_state.h"

namespace varnok {
namespace {

// A ten-digit π used for every angle and phase in these tests; comparisons against it allow for
// the small difference from the exact value.
constexpr double kPi = 3.141592654;
// Method codes written to settings.ProfilePointFilter by Detect; they also index kMethodNames for
// failure messages.
constexpr int kFirstReturn = 0;
constexpr int kMaximumReturn = 1;
constexpr int kBottomFollowing = 2;
const char* const kMethodNames[] = {"First Return", "Maximum Return", "Bottom Following"};

// A 120° fan over a 30 m range, the depth window open over the whole range, the
// optional filters off.
std::unique_ptr<SonarState> DetectionState(int beamCount = 240, int stepSize = 1, int n = 500) {
    // Factory values are loaded first and then overridden, so any setting not named here keeps its
    // factory value.
    auto state = std::make_unique<SonarState>();
    LoadFactoryValues(*state);
    Settings& s = state->settings;
    state->geometry.SectorAngle = 120.0f;
    state->geometry.BeamCount = beamCount;
    state->range.RangeMeters = 30.0f;
    // The displayed beam spacing is 0.25° × 2^StepSize, as the FirstPointRecordAngle cases show,
    // so the pairs used here (480/0, 240/1, 120/2, 60/3) all cover 120°.
    s.StepSize = stepSize;
    s.DataPoints = n;
    s.RangeOffset = 0;
    // A window of 0.1–30 m below the sonar spans the whole 30 m range, so only the minimum range
    // can cut echoes off.
    s.ProfileMinDepthBelowSonar = 0.1f;
    s.ProfileMaxDepthBelowSonar = 30.0f;
    // Every optional filter is switched off so that detection results can be compared exactly with
    // the painted echoes.
    s.ProfilePointFilter_g_pre_filter_sw = 0;
    s.ProfilePointFilter_g_main_filter_sw = 0;
    s.ProfilePointFilter_g_fill_beams_sw = 0;
    s.ProfilePointFilter_g_along_track_avg_sw = 0;
    s.ProfilePointFilter_g_show_outliers_sw = 0;
    // Type 1 writes a marker value into the image (see ArtificialBottomMarksTheDisplayedRows); 0
    // leaves the painted image as it is.
    s.ProfilePointType = 0;
    // Called last so the fan (working-beam count, margin, angles) is built from the values just
    // set; tests that later change tilt or sample count call it again.
    ReinitialiseBeamFan(*state);
    return state;
}

// Called by tests that check a single beam or a spike, so that short- and deep-outlier removal
// cannot drop the point being checked.
void SwitchOutlierRemovalOff(SonarState& state) {
    state.settings.ProfilePointFilter_g_short_outliers_sw = 0;
    state.points.DeepOutlierSwitch = 0;
}

// Working beams are the displayed beams plus Margin extra beams on each side; BeamAngle is in
// radians and indexed by working beam.
int Ext(const SonarState& state) { return state.beams.fan.ExtBeamCount; }
int Margin(const SonarState& state) { return state.beams.fan.BeamMargin; }
double Angle(const SonarState& state, int workingBeam) { return state.beams.fan.BeamAngle[size_t(workingBeam)]; }

// Used between two detections in one test so that echoes painted for the first do not leak into
// the second.
void ClearImage(SonarState& state) { std::fill(state.beams.BeamImage.begin(), state.beams.BeamImage.end(), 0.0f); }

// An echo of 2 × half + 1 samples centred on `centre`; echo runs put their centre there.
void PaintEcho(SonarState& state, int beam, int centre, float amplitude, int half = 2) {
    // The row is that of a working beam; the loop clips the echo at sample 0 and at kSampleStride,
    // and std::max keeps the stronger value where echoes overlap. Example: centre 150, half 1
    // paints samples 149–151.
    float* row = BeamImageRow(state.beams, beam);
    for (int s = std::max(centre - half, 0); s <= centre + half && s < kSampleStride; ++s)
        row[s] = std::max(row[s], amplitude);
}

// Along-beam sample of a vertical depth in beam j, rounded.
int SlantSample(const SonarState& state, int j, double verticalSamples) {
    // The vertical depth divided by cos(angle) gives the slant sample; at 60° a depth of 160
    // becomes 320. Adding 0.5 before truncation rounds positive values.
    return int(verticalSamples / std::cos(Angle(state, j)) + 0.5);
}

// A flat layer at a vertical depth on every working beam that can hold it.
void PaintLayer(SonarState& state, double verticalSamples, float amplitude, int half = 2) {
    // Beams pointing horizontally or upward (cos ≤ 0) get no layer. A layer is painted only where
    // at least three zero samples follow it, so its run ends inside the beam rather than reaching
    // the beam end, where segmentation behaves differently.
    for (int j = 0; j < Ext(state); ++j) {
        const double c = std::cos(Angle(state, j));
        if (c <= 0.0) continue;
        const int centre = SlantSample(state, j, verticalSamples);
        if (centre + half + 3 < state.settings.DataPoints) PaintEcho(state, j, centre, amplitude, half);
    }
}

// The same along-beam sample in every working beam.
void PaintArc(SonarState& state, int sample, float amplitude, int half = 2) {
    // Unlike PaintLayer this ignores the beam angle: every working beam gets its echo at the same
    // along-beam sample, an arc round the head.
    for (int j = 0; j < Ext(state); ++j) PaintEcho(state, j, sample, amplitude, half);
}

// The method is chosen through ProfilePointFilter, so it must be set before every detection.
void Detect(SonarState& state, int method) {
    state.settings.ProfilePointFilter = method;
    DetectProfilePoints(state);
}

// ProfileSample holds the along-beam sample of the point, 0 meaning none; after detection it is
// indexed by displayed beam.
float Point(const SonarState& state, int displayed) { return state.points.ProfileSample[size_t(displayed)]; }

// With no tilt this displayed beam looks almost straight down, e.g. beam 120 of 240.
int NadirDisplayedBeam(const SonarState& state) { return state.geometry.BeamCount / 2; }

// --- every method finds a flat seabed -------------------------------------

TEST(ProfileDetection, EveryMethodFindsAFlatSeabedInEveryDisplayedBeam) {
    struct Case {
        int beamCount;
        int stepSize;
        int n;
        // A vertical depth in samples; SlantSample turns it into the along-beam sample each beam
        // should report.
        double depth;  // vertical samples
    };
    // 60 beams are 2° apart: a deep seabed jumps by the jump limit between
    // the outer beams, so that fan looks at a shallow one.
    const Case cases[] = {{480, 0, 500, 160}, {240, 1, 500, 160}, {120, 2, 500, 160},
                          {60, 3, 500, 60},   {240, 1, 1000, 320}};
    // Each case is run with each method on a fresh state, so no tracking history carries over
    // between methods.
    for (const Case& c : cases) {
        for (int method : {kFirstReturn, kMaximumReturn, kBottomFollowing}) {
            auto state = DetectionState(c.beamCount, c.stepSize, c.n);
            PaintLayer(*state, c.depth, 200.0f);
            Detect(*state, method);
            const std::string label = std::string(kMethodNames[method]) + ", " + std::to_string(c.beamCount) +
                                      " beams, " + std::to_string(c.n) + " samples";
            for (int d = 0; d < c.beamCount; ++d) {
                const int j = d + Margin(*state);
                // Exact equality holds because the painted echo is symmetric about its centre, so
                // the run centre falls on the painted sample.
                ASSERT_EQ(Point(*state, d), float(SlantSample(*state, j, c.depth))) << label << ", beam " << d;
                // The intensity is the painted peak of 200.
                ASSERT_EQ(state->points.ProfileIntensity[size_t(d)], 200) << label << ", beam " << d;
            }
            // ProfileDown and ProfileAcross are checked only for the two methods other than First
            // Return; they are indexed by working beam.
            if (method != kFirstReturn) {
                const int j = Ext(*state) / 2;
                // Down is the vertical depth in samples, within 0.5 because the slant sample was
                // rounded; Across is sin(angle) times the slant sample.
                EXPECT_NEAR(state->points.ProfileDown[size_t(j)], c.depth, 0.5) << label;
                EXPECT_NEAR(state->points.ProfileAcross[size_t(j)],
                            std::sin(Angle(*state, j)) * SlantSample(*state, j, c.depth), 1e-3)
                    << label;
            }
        }
    }
}

TEST(ProfileDetection, BottomFollowingWithTheWholeFilterChainStaysOnTheSeabed) {
    auto state = DetectionState(240, 1, 500);
    Settings& s = state->settings;
    // Pre-filter, main filter and beam filling are all on, so detection output goes through the
    // whole chain.
    s.ProfilePointFilter_g_pre_filter_sw = 1;
    s.ProfilePointFilter_g_main_filter_sw = 1;
    s.ProfilePointFilter_g_fill_beams_sw = 1;
    PaintLayer(*state, 160, 200.0f);
    // A few beams lose their echo; filling bridges them.
    for (int j : {100, 101, 102, 180}) std::fill_n(BeamImageRow(state->beams, j), kSampleStride, 0.0f);
    Detect(*state, kBottomFollowing);
    for (int d = 0; d < 240; ++d) {
        const int j = d + Margin(*state);
        // A tolerance of 2 samples allows the filters to move points slightly.
        ASSERT_NEAR(Point(*state, d), SlantSample(*state, j, 160), 2.0) << "beam " << d;
    }
}

// --- the detection window -------------------------------------------------

TEST(ProfileDetection, OnlyEchoesInsideTheDepthWindowAndBeyondTheMinimumRangeCount) {
    // 500 samples over 30 m: 1 m is 16.7 samples. Layer A lies at 2 m and is
    // weak, layer B at 6 m and strong, both as wide; C is a wider echo at 0.36 m.
    constexpr double kA = 33, kB = 100, kC = 6;
    // At 500 samples over 30 m, kA = 33 is 2 m, kB = 100 is 6 m and kC = 6 is 0.36 m.
    struct Case {
        const char* name;
        float minDepth, maxDepth;
        int minRange;  // metres, as external control sets it
        int rangeOffset;
        bool withC;
        // 0 means no point is expected at nadir: in "window between the layers" 3–5 m excludes A
        // at 2 m and B at 6 m.
        double firstReturn, strongest;  // vertical depth expected at nadir; 0 = no point
    };
    // The minimum-range cases follow the start samples of the next test: 3 m starts at sample 50
    // and drops A at 33; an offset of 2 moves the start to 17 and A returns; 1 m with offset 5
    // starts at 0, so First Return finds C.
    const Case cases[] = {
        {"whole range", 0.1f, 30.0f, 0, 0, false, kA, kB},
        {"minimum depth below A", 3.0f, 30.0f, 0, 0, false, kB, kB},
        {"maximum depth above B", 0.1f, 4.0f, 0, 0, false, kA, kA},
        {"window between the layers", 3.0f, 5.0f, 0, 0, false, 0, 0},
        {"minimum range beyond A", 0.1f, 30.0f, 3, 0, false, kB, kB},
        {"range offset brings A back inside the minimum range", 0.1f, 30.0f, 3, 2, false, kA, kB},
        {"near echo outside a minimum range of 1 m", 0.1f, 30.0f, 1, 0, true, kA, kB},
        {"minimum range below the range offset starts at sample 0", 0.1f, 30.0f, 1, 5, true, kC, kB},
    };
    for (const Case& c : cases) {
        for (int method : {kFirstReturn, kMaximumReturn, kBottomFollowing}) {
            auto state = DetectionState();
            // Outlier removal is off so the strong deep layer B cannot be rejected as an outlier.
            SwitchOutlierRemovalOff(*state);
            Settings& s = state->settings;
            s.ProfileMinDepthBelowSonar = c.minDepth;
            s.ProfileMaxDepthBelowSonar = c.maxDepth;
            s.RangeOffset = c.rangeOffset;
            ASSERT_TRUE(SetProfileMinRange(*state, c.minRange));
            // A is weaker (150) than B (250) at equal width; C is wider (7 samples) but as weak as
            // A.
            PaintLayer(*state, kA, 150.0f, 2);
            PaintLayer(*state, kB, 250.0f, 2);
            if (c.withC) PaintLayer(*state, kC, 150.0f, 3);
            Detect(*state, method);
            // First Return expects the first echo in the window; the other two methods expect the
            // strongest one.
            const double expected = method == kFirstReturn ? c.firstReturn : c.strongest;
            const int d = NadirDisplayedBeam(*state);
            const float want = expected > 0 ? float(SlantSample(*state, d + Margin(*state), expected)) : 0.0f;
            EXPECT_EQ(Point(*state, d), want) << c.name << ", " << kMethodNames[method];
        }
    }
}

TEST(ProfileDetection, StartSampleFollowsMinimumRangeAndRangeOffset) {
    struct Case {
        int minRange, rangeOffset;
        int start;
    };
    // 500 samples over 30 m.
    for (const Case c : {Case{0, 0, 2}, Case{3, 0, 50}, Case{3, 2, 17}, Case{1, 5, 0}, Case{100, 0, 500}}) {
        auto state = DetectionState();
        ASSERT_TRUE(SetProfileMinRange(*state, c.minRange));
        state->settings.RangeOffset = c.rangeOffset;
        const DetectionWindow w = DetectionWindowFor(*state);
        EXPECT_TRUE(w.Valid);
        EXPECT_EQ(w.StartSample, c.start) << c.minRange << " m, offset " << c.rangeOffset;
    }
    auto state = DetectionState();
    // A zero range makes the window invalid, since no sample count per metre can be derived.
    state->range.RangeMeters = 0.0f;
    EXPECT_FALSE(DetectionWindowFor(*state).Valid);
}

TEST(ProfileDetection, MaximumReturnDropsPointsBeyondNinetyFivePercentOfTheBeam) {
    // At nadir an echo at sample 480 lies beyond 0.95 × 500; Bottom Following
    // keeps points up to the last sample, First Return has no cut-off.
    struct Case {
        int method;
        int sample;
        bool kept;
    };
    // 0.95 × 500 = 475, so Maximum Return keeps 474 and drops 476.
    for (const Case c : {Case{kMaximumReturn, 474, true}, Case{kMaximumReturn, 476, false},
                         Case{kBottomFollowing, 480, true}, Case{kFirstReturn, 480, true}}) {
        auto state = DetectionState();
        SwitchOutlierRemovalOff(*state);
        // The vertical depth is chosen so that SlantSample in the nadir working beam rounds back
        // to exactly c.sample.
        PaintLayer(*state, c.sample * std::cos(Angle(*state, Ext(*state) / 2)), 200.0f);
        Detect(*state, c.method);
        // The displayed index of working beam Ext/2.
        const int d = Ext(*state) / 2 - Margin(*state);
        EXPECT_EQ(Point(*state, d), c.kept ? float(c.sample) : 0.0f) << kMethodNames[c.method] << " " << c.sample;
        // A dropped point also leaves its intensity at 0.
        if (!c.kept) {
            EXPECT_EQ(state->points.ProfileIntensity[size_t(d)], 0);
        }
    }
}

// --- choice between echoes ---------------------------------------------------

TEST(ProfileDetection, OfTwoEqualEchoesMaximumReturnAndBottomFollowingTakeTheDeeper) {
    for (int method : {kFirstReturn, kMaximumReturn, kBottomFollowing}) {
        auto state = DetectionState();
        SwitchOutlierRemovalOff(*state);
        PaintLayer(*state, 100, 200.0f);
        // Two equal layers at 100 and 160; the first is the first return, the second the deeper.
        PaintLayer(*state, 160, 200.0f);
        Detect(*state, method);
        const double expected = method == kFirstReturn ? 100 : 160;
        // Beams 10, 120 and 230 sample both edges of the fan and its middle.
        for (int d : {10, 120, 230})
            EXPECT_EQ(Point(*state, d), float(SlantSample(*state, d + Margin(*state), expected)))
                << kMethodNames[method] << ", beam " << d;
    }
}

TEST(ProfileDetection, FirstReturnYieldsAnEchoThatRunsToTheEndOfTheBeam) {
    auto state = DetectionState();
    // Every beam is loud from sample 300 to its last sample: the first echo has
    // end 0, the second search starts beyond the beam, so no point remains.
    for (int j = 0; j < Ext(*state); ++j) std::fill_n(BeamImageRow(state->beams, j) + 300, 200, 180.0f);
    Detect(*state, kFirstReturn);
    // The check runs over the displayed beams only.
    for (int d = 0; d < 240; ++d) ASSERT_EQ(Point(*state, d), 0.0f) << d;
}

TEST(ProfileDetection, FirstReturnTakesAWiderWeakerSecondEcho) {
    auto state = DetectionState();
    // The threshold is read from the window so that the echoes can be set relative to it.
    const float threshold = DetectionWindowFor(*state).Threshold;
    // A narrow echo above the threshold, then a wide one above half of it.
    PaintArc(*state, 150, threshold + 20.0f, 1);
    PaintArc(*state, 250, threshold * 0.75f, 6);
    Detect(*state, kFirstReturn);
    EXPECT_EQ(Point(*state, 120), 250.0f);
    // The intensity is the wide echo's truncated peak: 0.75 × 63.75 = 47.81 gives 47.
    EXPECT_EQ(state->points.ProfileIntensity[120], int(threshold * 0.75f));

    // Equal widths: the first echo stays.
    ClearImage(*state);
    // Both echoes are now 7 samples wide, so the narrower-first case no longer applies.
    PaintArc(*state, 150, threshold + 20.0f, 3);
    PaintArc(*state, 250, threshold * 0.75f, 3);
    Detect(*state, kFirstReturn);
    EXPECT_EQ(Point(*state, 120), 150.0f);
}

TEST(ProfileDetection, FirstReturnFollowsThePreviousBeamsPoint) {
    // Two equal echoes in every beam; in working beam 0 only the deeper one.
    // Beam 0 takes it, and from then on each beam takes the echo nearer the
    // point of the beam before it.
    auto state = DetectionState();
    PaintArc(*state, 100, 200.0f);
    PaintArc(*state, 200, 200.0f);
    // Samples 90–109 of working beam 0 are cleared, removing its echo at 98–102 and leaving only
    // the one at 200.
    std::fill_n(BeamImageRow(state->beams, 0) + 90, 20, 0.0f);
    Detect(*state, kFirstReturn);
    // The first choice propagates across the fan: every displayed beam follows the deeper echo.
    for (int d = 0; d < 240; ++d) ASSERT_EQ(Point(*state, d), 200.0f) << d;

    // With both echoes in beam 0 the chain starts from 0 and keeps the first.
    ClearImage(*state);
    PaintArc(*state, 100, 200.0f);
    PaintArc(*state, 200, 200.0f);
    Detect(*state, kFirstReturn);
    for (int d = 0; d < 240; ++d) ASSERT_EQ(Point(*state, d), 100.0f) << d;
}

TEST(ProfileDetection, NeighbourJumpLimitRemovesASpikeAndBothNeighbours) {
    struct Case {
        int beamCount, stepSize, limit;
    };
    // The jump limit in samples at which a spike is removed: 10, 20 and 40 for 480, 240 and 120
    // beams, and 10 again for 60 beams.
    for (const Case c : {Case{480, 0, 10}, Case{240, 1, 20}, Case{120, 2, 40}, Case{60, 3, 10}}) {
        for (int method : {kFirstReturn, kMaximumReturn}) {
            // One sample below the limit the spike is kept; at the limit it is removed.
            for (int jump : {c.limit - 1, c.limit}) {
                auto state = DetectionState(c.beamCount, c.stepSize);
                SwitchOutlierRemovalOff(*state);
                const int spike = c.beamCount / 2;  // displayed
                for (int j = 0; j < Ext(*state); ++j)
                    PaintEcho(*state, j, j == spike + Margin(*state) ? 200 + jump : 200, 200.0f);
                Detect(*state, method);
                const bool removed = jump >= c.limit;
                for (int d = spike - 3; d <= spike + 3; ++d) {
                    // A removed spike takes both neighbours with it: the spike and beams spike ± 1
                    // lose their points, while beams two or three away keep 200.
                    const bool gone = removed && std::abs(d - spike) <= 1;
                    const float want = gone ? 0.0f : d == spike ? float(200 + jump) : 200.0f;
                    EXPECT_EQ(Point(*state, d), want) << kMethodNames[method] << ", " << c.beamCount
                                                       << " beams, jump " << jump << ", beam " << d;
                    if (gone) {
                        EXPECT_EQ(state->points.ProfileIntensity[size_t(d)], 0);
                    }
                }
            }
        }
    }
}

TEST(ProfileDetection, EdgeWorkingBeamsNeverKeepAPoint) {
    for (int method : {kFirstReturn, kMaximumReturn, kBottomFollowing}) {
        auto state = DetectionState(240, 1);
        SwitchOutlierRemovalOff(*state);
        PaintArc(*state, 200, 200.0f);
        // Before the shift the first working beam never keeps a point; after it,
        // entries from `BeamCount` on still hold the last working beams.
        Detect(*state, method);
        // Entry Ext − 1 lies beyond BeamCount, so it still holds the last working beam as it stood
        // before the shift.
        const int last = Ext(*state) - 1;
        // The last working beam keeps its point only under Bottom Following; First and Maximum
        // Return leave it at 0.
        const float want = method == kBottomFollowing ? 200.0f : 0.0f;
        EXPECT_EQ(Point(*state, last), want) << kMethodNames[method];
        // The working beam before it keeps its point under every method.
        EXPECT_EQ(Point(*state, last - 1), 200.0f) << kMethodNames[method];
    }
}

TEST(ProfileDetection, NoEchoAboveThresholdGivesNoPointsAndNoIntensities) {
    for (int method : {kFirstReturn, kMaximumReturn, kBottomFollowing}) {
        auto state = DetectionState();
        const float threshold = DetectionWindowFor(*state).Threshold;
        for (int j = 0; j < Ext(*state); ++j) {
            float* row = BeamImageRow(state->beams, j);
            // Values run from 0 to 0.9 of the threshold, varying with sample and beam so that no
            // pattern forms a run.
            for (int s = 0; s < 500; ++s) row[s] = threshold * float((s * 7 + j) % 10) / 10.0f;
            row[250] = threshold;  // at the threshold, not above it
        }
        Detect(*state, method);
        // The whole working range is checked, including the entries beyond BeamCount.
        for (int d = 0; d < Ext(*state); ++d) {
            ASSERT_EQ(state->points.ProfileSample[size_t(d)], 0.0f) << kMethodNames[method] << " " << d;
            ASSERT_EQ(state->points.ProfileIntensity[size_t(d)], 0) << kMethodNames[method] << " " << d;
        }
    }
}

TEST(ProfileDetection, IntensityIsTheTruncatedPeakCappedAt255) {
    for (int method : {kFirstReturn, kMaximumReturn, kBottomFollowing}) {
        for (const float peak : {200.7f, 4000.0f}) {
            auto state = DetectionState();
            SwitchOutlierRemovalOff(*state);
            // An arc of 150 over samples 198–202, with sample 201 raised to the peak under test.
            PaintArc(*state, 200, 150.0f);
            for (int j = 0; j < Ext(*state); ++j) BeamImageRow(state->beams, j)[201] = peak;
            Detect(*state, method);
            // 200.7 truncates to 200 and 4000 caps at 255.
            EXPECT_EQ(state->points.ProfileIntensity[120], std::min(int(peak), 255)) << kMethodNames[method];
        }
    }
}

TEST(ProfileDetection, ThresholdFollowsThePercentageOfFullScale) {
    auto state = DetectionState();
    // 63.75 is 25 % of 255.
    EXPECT_FLOAT_EQ(DetectionWindowFor(*state).Threshold, 63.75f);
    PaintArc(*state, 200, 100.0f);
    Detect(*state, kMaximumReturn);
    EXPECT_EQ(Point(*state, 120), 200.0f);
    // 40 % of 255 is 102, above the painted 100.
    ASSERT_TRUE(SetProfileThresholdPercent(*state, 40));  // 102: the echo no longer exceeds it
    Detect(*state, kMaximumReturn);
    EXPECT_EQ(Point(*state, 120), 0.0f);
    // 9 and 91 are rejected and leave the stored 40 unchanged.
    EXPECT_FALSE(SetProfileThresholdPercent(*state, 9));
    EXPECT_FALSE(SetProfileThresholdPercent(*state, 91));
    EXPECT_EQ(state->points.ProfileThresholdPercent, 40);
}

TEST(ProfileDetection, OddSettingsAndImagesNeverReachOutsideTheBuffers) {
    struct Case {
        const char* name;
        int beamCount, n;
        float range, tilt, minDepth, maxDepth;
        float fill;
    };
    // NaN and infinity fill the image in two cases, and infinity also serves as a window depth.
    const float nan = std::nanf("");
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {"no beams", 0, 500, 30.0f, 0.0f, 0.1f, 30.0f, 200.0f},
        {"no samples", 240, 0, 30.0f, 0.0f, 0.1f, 30.0f, 200.0f},
        {"no range", 240, 500, 0.0f, 0.0f, 0.1f, 30.0f, 200.0f},
        {"most beams", 600, 1000, 30.0f, 0.0f, 0.1f, 30.0f, 200.0f},
        {"loud everywhere, long beams", 600, 1000, 0.5f, 90.0f, 0.0f, 1.0e9f, 1.0e9f},
        {"tilted beyond the horizon", 480, 500, 30.0f, -90.0f, 0.1f, 30.0f, 150.0f},
        {"not-a-number image", 240, 500, 30.0f, 0.0f, 0.1f, 30.0f, nan},
        {"infinite image", 240, 1000, 30.0f, 0.0f, 0.1f, 30.0f, inf},
        {"window of infinite depth", 240, 500, 1.0e-6f, 0.0f, -5.0f, inf, 200.0f},
    };
    for (const Case& c : cases) {
        for (int method : {kFirstReturn, kMaximumReturn, kBottomFollowing}) {
            // Step size 0 in every case; the beam count and sample count come from the case,
            // including zero.
            auto state = DetectionState(c.beamCount, 0, c.n);
            Settings& s = state->settings;
            s.ProfileTiltAngle = c.tilt;
            // The fan is rebuilt after the tilt changes, then the range is set, so a zero range
            // reaches the later calls.
            ReinitialiseBeamFan(*state);
            state->range.RangeMeters = c.range;
            s.ProfileMinDepthBelowSonar = c.minDepth;
            s.ProfileMaxDepthBelowSonar = c.maxDepth;
            s.ProfilePointFilter = method;
            // Every filter, the marker type and along-track averaging are on, so the odd inputs
            // pass through every stage.
            s.ProfilePointFilter_g_pre_filter_sw = s.ProfilePointFilter_g_main_filter_sw = 1;
            s.ProfilePointFilter_g_fill_beams_sw = s.ProfilePointFilter_g_show_outliers_sw = 1;
            s.ProfilePointFilter_g_along_track_avg_sw = 1;
            s.ProfilePointType = 1;
            // The pattern repeats over the whole stride, beyond DataPoints too: 7 samples of
            // `fill`, then 14 zeros.
            for (int j = 0; j < Ext(*state); ++j)
                for (int k = 0; k < kSampleStride; ++k)
                    BeamImageRow(state->beams, j)[k] = (k / 7) % 3 == 0 ? c.fill : 0.0f;
            // Three pings, so stages that keep history see data from earlier pings.
            for (int ping = 0; ping < 3; ++ping) {
                RunProfilePointDetection(*state);
                ComputePointIntensity(*state);
                BuildPointRecords(*state);
            }
            // Besides completing on these inputs, every record intensity must stay within 0–255.
            for (int d = 0; d < state->points.PointRecordCount; ++d) {
                ASSERT_GE(state->points.PointIntensity[size_t(d)], 0) << c.name;
                ASSERT_LE(state->points.PointIntensity[size_t(d)], 255) << c.name;
                ASSERT_LE(state->points.ProfileIntensity[size_t(d)], 255) << c.name;
            }
        }
    }
}

// --- echo segmentation ----------------------------------------------------

struct RunCase {
    const char* name;
    // Samples not listed stay 0; a later entry for the same sample overwrites an earlier one.
    std::vector<std::pair<int, float>> samples;  // sample, magnitude
    int n;
    int start;
    bool bottomFollowing;
    // The number of runs CutEchoRuns returns.
    int cut;
    // Fields in order Sum, Count, Peak, Centre. The cases fit a run counting from its first sample
    // above the threshold to its first below, and a centre at their integer midpoint: samples 3–5
    // give count 4 and centre (3 + 6) / 2 = 4.
    std::vector<EchoRun> runs;  // the first runs expected
};

TEST(EchoSegmentation, RunsHoldSumCountPeakAndCentre) {
    auto echo = [](int from, int to, float v) {
        std::vector<std::pair<int, float>> out;
        for (int s = from; s <= to; ++s) out.push_back({s, v});
        return out;
    };
    // `a` is taken by value and appended to, so the inputs are left unchanged.
    auto join = [](std::vector<std::pair<int, float>> a, const std::vector<std::pair<int, float>>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // In "peak of a run" sample 4 is overwritten with 90, giving a sum of 50 + 90 + 50 = 190 and a
    // peak of 90.
    const RunCase cases[] = {
        // One echo: the end is the first sample below the threshold. The beam's
        // end then cuts one more run that takes the sample after the last.
        {"one echo, Maximum Return", echo(3, 5, 50.0f), 20, 0, false, 2,
         {{150.0f, 4.0f, 50.0f, 4.0f}, {0.0f, 2.0f, 0.0f, 4.0f}}},
        {"one echo, Bottom Following", echo(3, 5, 50.0f), 20, 0, true, 2,
         {{150.0f, 4.0f, 50.0f, 4.0f}, {0.0f, 2.0f, 0.0f, 12.0f}}},
        {"echo before the start sample", join(echo(3, 5, 50.0f), echo(9, 10, 40.0f)), 20, 6, false, 2,
         {{80.0f, 3.0f, 40.0f, 10.0f}, {0.0f, 2.0f, 0.0f, 10.0f}}},
        {"peak of a run", join(echo(3, 5, 50.0f), {{4, 90.0f}}), 20, 0, false, 2,
         {{190.0f, 4.0f, 90.0f, 4.0f}}},
        // An echo reaching the last sample reads sample N as well; Maximum
        // Return keeps the previous end (0), Bottom Following ends at N.
        {"echo to the end, Maximum Return", join(echo(17, 19, 50.0f), {{20, 30.0f}}), 20, 0, false, 1,
         {{180.0f, 4.0f, 50.0f, 8.0f}}},
        {"echo to the end, Bottom Following", join(echo(17, 19, 50.0f), {{20, 30.0f}}), 20, 0, true, 1,
         {{180.0f, 4.0f, 50.0f, 18.0f}}},
        // Bottom Following starts no run in the last two samples; the cleared
        // run still takes one sample.
        {"late echo, Maximum Return", echo(18, 19, 50.0f), 20, 0, false, 1, {{100.0f, 3.0f, 50.0f, 9.0f}}},
        {"late echo, Bottom Following", echo(18, 19, 50.0f), 20, 0, true, 1, {{50.0f, 3.0f, 50.0f, 10.0f}}},
    };
    for (const RunCase& c : cases) {
        std::vector<float> row(kSampleStride, 0.0f);
        for (const auto& [s, v] : c.samples) row[size_t(s)] = v;
        EchoRun runs[kEchoRunsPerBeam];
        // Threshold 25 throughout; the start sample skips earlier echoes, as with samples 3–5 when
        // the start is 6.
        EXPECT_EQ(CutEchoRuns(row.data(), c.n, c.start, 25.0f, c.bottomFollowing, runs), c.cut) << c.name;
        for (size_t k = 0; k < c.runs.size(); ++k) {
            EXPECT_FLOAT_EQ(runs[k].Sum, c.runs[k].Sum) << c.name << ", run " << k;
            EXPECT_FLOAT_EQ(runs[k].Count, c.runs[k].Count) << c.name << ", run " << k;
            EXPECT_FLOAT_EQ(runs[k].Peak, c.runs[k].Peak) << c.name << ", run " << k;
            EXPECT_FLOAT_EQ(runs[k].Centre, c.runs[k].Centre) << c.name << ", run " << k;
        }
        // Every run slot past the returned count has a zero sum, so stale runs cannot be read.
        for (int k = c.cut; k < kEchoRunsPerBeam; ++k) ASSERT_EQ(runs[k].Sum, 0.0f) << c.name << ", run " << k;
    }
}

// The first run starts at the first sample above the threshold wherever it
// lies; a sample equal to the threshold starts none.
TEST(EchoSegmentation, TheFirstRunStartsAtTheFirstSampleAboveTheThreshold) {
    // Positions run from 1 to 989 of a 1000-sample beam, so that the sample before the echo always
    // exists.
    for (int at = 1; at < 990; ++at) {
        std::vector<float> row(kSampleStride, 0.0f);
        // The sample before is exactly at the threshold 50, so the run must start at `at`.
        row[size_t(at - 1)] = 50.0f;
        row[size_t(at)] = 60.0f;
        EchoRun runs[kEchoRunsPerBeam];
        CutEchoRuns(row.data(), 1000, 0, 50.0f, false, runs);
        // The run ends at at + 1, so its centre is (at + at + 1) / 2.
        ASSERT_FLOAT_EQ(runs[0].Centre, float((2 * at + 1) / 2)) << "echo at " << at;
        ASSERT_FLOAT_EQ(runs[0].Sum, 60.0f) << "echo at " << at;
    }
}

TEST(EchoSegmentation, ABeamIsCutIntoAtMost41Runs) {
    std::vector<float> row(kSampleStride, 0.0f);
    // 49 single-sample echoes at 20, 40, …, 980.
    for (int k = 0; k < 49; ++k) row[size_t(20 + 20 * k)] = 100.0f;
    EchoRun runs[kEchoRunsPerBeam];
    // Only the first 41 are kept; run 40 is the echo at 20 + 20 × 40 = 820.
    EXPECT_EQ(CutEchoRuns(row.data(), 1000, 0, 50.0f, false, runs), 41);
    EXPECT_FLOAT_EQ(runs[40].Centre, float((820 + 821) / 2));
    EXPECT_FLOAT_EQ(runs[40].Sum, 100.0f);
}

TEST(ProfileDetection, BottomFollowingNeverChoosesTheFortyFirstRun) {
    for (int method : {kMaximumReturn, kBottomFollowing}) {
        auto state = DetectionState(240, 1, 1000);
        SwitchOutlierRemovalOff(*state);
        // Runs 0..40, each stronger than the one before.
        for (int k = 0; k <= 40; ++k) PaintArc(*state, 20 + 20 * k, 100.0f + k, 1);
        Detect(*state, method);
        // Maximum Return takes run 40 at 820; Bottom Following takes run 39 at 800 instead.
        EXPECT_EQ(Point(*state, 120), method == kMaximumReturn ? 820.0f : 800.0f) << kMethodNames[method];
    }
}

// --- tracking gate ----------------------------------------------------------

TEST(TrackGate, IsAThirdBeyondTheRecentMeanPointOrTheWholeBeam) {
    struct Case {
        const char* name;
        int n;
        std::vector<float> pings;  // the point of every beam in successive pings
        // The cases fit a gate of 1.33 × the mean of the nonzero points from the last five pings:
        // 200 gives 266 and 76 gives 101.08. When that is below 100 or beyond the last sample, the
        // gate is the whole beam, n − 1: 75 gives 99.75, so 499.
        float gate;
    };
    const Case cases[] = {
        {"one ping", 500, {200}, 266.0f},
        {"missing points do not count", 500, {200, 0}, 266.0f},
        {"mean of the points", 500, {200, 300}, 332.5f},
        {"five pings remembered", 500, {200, 0, 0, 0, 0}, 266.0f},
        {"the sixth ping forgets the first", 500, {200, 0, 0, 0, 0, 0}, 499.0f},
        {"shorter than 100 samples", 500, {70}, 499.0f},
        {"75 gives 99.75", 500, {75}, 499.0f},
        {"76 gives 101.08", 500, {76}, 101.08f},
        {"longer than the beam", 500, {380}, 499.0f},
        {"long beams", 1000, {700}, 931.0f},
        {"longer than a long beam", 1000, {760}, 999.0f},
        {"no points at all", 1000, {0, 0}, 999.0f},
    };
    for (const Case& c : cases) {
        auto state = DetectionState(240, 1, c.n);
        for (float point : c.pings) {
            // Every beam reports the same point for this ping, then one gate update follows per
            // ping.
            state->points.ProfileSample.fill(point);
            UpdateTrackGate(*state);
        }
        // Gates are indexed by working beam; both ends and an inner beam are checked.
        for (int i : {0, 100, Ext(*state) - 1})
            EXPECT_NEAR(state->points.TrackGate[size_t(i)], c.gate, 1e-3) << c.name << ", beam " << i;
    }
}

TEST(TrackGate, BeamsLookingAboveTheHorizonSearchTheWholeBeam) {
    auto state = DetectionState();
    // A tilt of 80° turns many working beams to angles of π/2 or more, which point above the
    // horizon.
    state->settings.ProfileTiltAngle = 80.0f;
    ReinitialiseBeamFan(*state);
    state->points.ProfileSample.fill(200.0f);
    UpdateTrackGate(*state);
    int above = 0;
    for (int i = 0; i < Ext(*state); ++i) {
        const bool beyond = std::fabs(Angle(*state, i)) >= kPi / 2;
        above += beyond;
        // Beams above the horizon get the whole beam, 499; the rest get 1.33 × 200 = 266.
        EXPECT_FLOAT_EQ(state->points.TrackGate[size_t(i)], beyond ? 499.0f : 266.0f) << i;
    }
    EXPECT_GT(above, 50);
}

TEST(TrackGate, ResetAndReinitialisationRestartTheGate) {
    auto state = DetectionState(240, 1, 1000);
    state->points.ProfileSample.fill(300.0f);
    UpdateTrackGate(*state);
    // 1.33 × 300 = 399.
    ASSERT_FLOAT_EQ(state->points.TrackGate[50], 399.0f);
    // After the reset only the zero ping counts, so the gate reverts to the whole beam of 999.
    ResetProfileState(*state);
    state->points.ProfileSample.fill(0.0f);
    UpdateTrackGate(*state);
    EXPECT_FLOAT_EQ(state->points.TrackGate[50], 999.0f) << "history cleared";

    state->points.ProfileSample.fill(300.0f);
    UpdateTrackGate(*state);
    state->settings.DataPoints = 500;
    // Rebuilding the fan for 500 samples resets every gate to the new whole beam, 499, dropping
    // the history that held 300.
    ReinitialiseBeamFan(*state);
    for (int i = 0; i < Ext(*state); ++i) ASSERT_EQ(state->points.TrackGate[size_t(i)], 499.0f);
}

TEST(TrackGate, BottomFollowingIgnoresEchoesBeyondTheGate) {
    auto state = DetectionState();
    SwitchOutlierRemovalOff(*state);
    // Pings with the bottom at 150 set a gate of 199.5 samples.
    PaintArc(*state, 150, 200.0f);
    // Each ping detects and then updates the gate, so later pings are detected through the gate
    // that earlier ones set.
    for (int ping = 0; ping < 3; ++ping) {
        Detect(*state, kBottomFollowing);
        UpdateTrackGate(*state);
    }
    // Now a weak echo at 180 and a strong one at 300.
    ClearImage(*state);
    PaintArc(*state, 180, 100.0f);
    PaintArc(*state, 300, 250.0f);
    const int d = NadirDisplayedBeam(*state);
    Detect(*state, kBottomFollowing);
    // The weak echo at 180 lies inside the gate and is taken; the strong one at 300 lies beyond
    // it.
    EXPECT_EQ(Point(*state, d), 180.0f);

    ResetTrackGates(*state);
    Detect(*state, kBottomFollowing);
    // With the gates reset the strongest echo at 300 is chosen.
    EXPECT_EQ(Point(*state, d), 300.0f);
}

TEST(TrackGate, WorkingBeamReadsTheGateOneMarginFurtherOn) {
    auto state = DetectionState();
    SwitchOutlierRemovalOff(*state);
    PaintArc(*state, 300, 200.0f);
    const int margin = Margin(*state);
    const int g = 120;
    // Only entry 120 is lowered below the echo at 300; the other entries keep the gates the state
    // started with.
    state->points.TrackGate[size_t(g)] = 150.0f;
    Detect(*state, kBottomFollowing);
    // Working beam g − margin (displayed g − 2 × margin) reads entry g.
    EXPECT_EQ(Point(*state, g - 2 * margin), 0.0f);
    // Displayed beam g − margin is working beam g, which reads entry g + margin, so it is
    // unaffected.
    EXPECT_EQ(Point(*state, g - margin), 300.0f);
    EXPECT_EQ(Point(*state, g - 2 * margin - 1), 300.0f);
    EXPECT_EQ(Point(*state, g - 2 * margin + 1), 300.0f);
}

TEST(TrackGate, EdgeBeamsIgnoreTheGateAndWithLongBeamsSearchTo998) {
    // Tilted 50° to port, the starboard edge beams look almost straight down;
    // their echo at sample 650 lies 633 samples deep, beyond a gate of 499.
    auto state = DetectionState(240, 1, 1000);
    SwitchOutlierRemovalOff(*state);
    state->settings.ProfileTiltAngle = -50.0f;
    ReinitialiseBeamFan(*state);
    // Every gate is set to 150, far above the echo at 650.
    state->points.TrackGate.fill(150.0f);
    PaintArc(*state, 650, 200.0f);
    Detect(*state, kBottomFollowing);
    const int ext = Ext(*state);
    const int margin = Margin(*state);
    // Entries from `BeamCount` on still hold working beams.
    for (int j = ext - margin; j < ext; ++j) EXPECT_EQ(Point(*state, j), 650.0f) << "edge beam " << j;
    // Inner beams keep to the gate of 150; beams looking almost sideways see
    // the echo shallower than that.
    int gated = 0;
    for (int j = margin; j < ext - margin; ++j) {
        // Beams where the echo's vertical depth, cos(angle) × 650, is at most 150 fall inside the
        // gate and are skipped.
        if (std::cos(Angle(*state, j)) * 650.0 <= 150.0) continue;
        ++gated;
        // EchoCentre is indexed by working beam; 0 means that no echo was chosen.
        ASSERT_EQ(state->points.EchoCentre[size_t(j)], 0.0f) << j;
    }
    EXPECT_GT(gated, 150);
}

// --- the per-ping chain inside FormBeams -----------------------------------

constexpr double kSoundVelocity = 1500.0;

// Element samples of a flat seabed `depth` metres below the head: from every
// range past the depth, two plane waves arrive from ±acos(depth / range), with
// a steady phase along the range so the echo forms a clean run.
struct ElementPing {
    int channels, samples;
    std::vector<float> i, q;
    ElementPing(int m, int n) : channels(m), samples(n), i(size_t(m) * kSampleStride), q(size_t(m) * kSampleStride) {}
    ChannelSamples View() const { return {i.data(), q.data(), channels, kSampleStride, samples, 8}; }
};

// The phase of element e for a plane wave from angle theta: its distance from the centre element m
// / 2 times sin θ, divided by the sound speed and multiplied by ω.
double ElementPhase(const SonarState& state, int e, int m, double theta) {
    const double omega = 2.0 * kPi * double(state.geometry.FrequencyHz);
    return -(e - m / 2) * std::sin(theta) * double(state.geometry.ElementSpacing) / kSoundVelocity * omega;
}

ElementPing SeabedPing(const SonarState& state, double depthMetres, double amplitude) {
    const int m = 16;
    const int n = state.settings.DataPoints;
    ElementPing ping(m, n);
    for (int s = 0; s < n; ++s) {
        // At 30 m over 500 samples, sample 160 lies at 9.6 m.
        const double range = double(s) * state.range.RangeMeters / n;
        // Before the depth of the floor no echo has arrived, so those samples stay 0.
        if (range < depthMetres) continue;
        // The angle at which a flat floor lies at this range: cos θ = depth / range, so 19.2 m at
        // a depth of 9.6 m gives 60°.
        const double theta = std::acos(depthMetres / range);
        for (int e = 0; e < m; ++e) {
            std::complex<double> v = std::polar(amplitude, ElementPhase(state, e, m, theta));
            // The mirrored wave is added only off nadir, so that the wave straight down is not
            // counted twice.
            if (theta > 0.0) v += std::polar(amplitude, ElementPhase(state, e, m, -theta));
            ping.i[size_t(e) * kSampleStride + size_t(s)] = float(v.real());
            ping.q[size_t(e) * kSampleStride + size_t(s)] = float(v.imag());
        }
    }
    return ping;
}

// DetectionState extended with the array and processing settings that FormBeams needs.
std::unique_ptr<SonarState> FormingState(int method) {
    auto state = DetectionState();
    state->geometry.FrequencyHz = 260000.0f;
    state->geometry.ElementSpacing = 0.0028702f;
    state->settings.SoundVelocityMeters = float(kSoundVelocity);
    state->settings.ProcessingMode = 3;
    // No ping averaging, so each formed ping is detected on its own.
    state->settings.AvgFilter = 0;
    state->settings.GainEqualization = 1;
    state->settings.DisplayGain = 50;
    // Detection runs inside FormBeams, so each call also updates the points.
    state->settings.ProfilePointDetection = 1;
    state->settings.ProfilePointFilter = method;
    return state;
}

TEST(ProfileDetectionInFormBeams, FormedSeabedIsFoundAtTheSlantRangeOfEveryBeam) {
    // 9.6 × 500 / 30 = 160 samples.
    const double depth = 9.6;  // metres: 160 samples
    for (int method : {kFirstReturn, kMaximumReturn, kBottomFollowing}) {
        auto state = FormingState(method);
        // The whole filter chain is switched on only for Bottom Following.
        if (method == kBottomFollowing) {
            state->settings.ProfilePointFilter_g_pre_filter_sw = 1;
            state->settings.ProfilePointFilter_g_main_filter_sw = 1;
            state->settings.ProfilePointFilter_g_fill_beams_sw = 1;
        }
        const ElementPing ping = SeabedPing(*state, depth, 20.0);
        FormBeams(*state, ping.View());
        int found = 0;
        for (int d = 0; d < 240; ++d) {
            const double theta = Angle(*state, d + Margin(*state));
            // Only working beams within 45° of nadir are checked.
            if (std::fabs(theta) > 45.0 * kPi / 180.0) continue;
            const double expected = 160.0 / std::cos(theta);
            // Well inside the spread of a beam width: the outer beams would
            // show a point taken from the neighbouring beam's angle.
            const double tolerance = 0.015 * expected + 1.5;
            const float point = Point(*state, d);
            // Beams without a point are skipped; the count below bounds how many may be missing.
            if (point == 0.0f) continue;
            ++found;
            EXPECT_NEAR(point, expected, tolerance) << kMethodNames[method] << ", beam " << d;
        }
        // Over 160 of the checked beams must report a point.
        EXPECT_GT(found, 160) << kMethodNames[method];
    }
}

TEST(ProfileDetectionInFormBeams, ArtificialBottomMarksTheDisplayedRows) {
    auto state = FormingState(kMaximumReturn);
    state->settings.ProfilePointType = 1;
    // Type 1 writes a marker into the image rows at each point.
    state->settings.ProfilePointFilter_g_bgd_lev = 0.5f;
    const ElementPing ping = SeabedPing(*state, 9.6, 20.0);
    FormBeams(*state, ping.View());
    const int d = NadirDisplayedBeam(*state);
    const float point = Point(*state, d);
    ASSERT_GT(point, 150.0f);
    const float* row = BeamImageRow(state->beams, d);
    // The marker value is written just below the point, at point + 1 and point + 2, in the row of
    // the displayed beam.
    EXPECT_EQ(row[int(point + 1.0f)], 14211288.0f);
    EXPECT_EQ(row[int(point + 2.0f)], 14211288.0f);
    // Five samples above the point the row holds beam data below the marker value.
    EXPECT_LT(row[int(point) - 5], 14211288.0f);
}

TEST(ProfileDetectionInFormBeams, ChangingTheMethodRestartsTheHistory) {
    auto state = FormingState(kBottomFollowing);
    const ElementPing ping = SeabedPing(*state, 9.6, 20.0);
    FormBeams(*state, ping.View());
    FormBeams(*state, ping.View());
    // Each formed ping advances the gate slot by one.
    ASSERT_EQ(state->points.GateSlot, 2);
    // Changing the method makes the next FormBeams restart the history: it sets the slot to 1 and
    // leaves every slot from 1 on zero.
    state->settings.ProfilePointFilter = kMaximumReturn;
    FormBeams(*state, ping.View());
    EXPECT_EQ(state->points.GateSlot, 1);
    for (int s = 1; s < kGateHistorySlots; ++s)
        for (float v : state->points.GateHistory[size_t(s)]) ASSERT_EQ(v, 0.0f);
}

// --- which ping an averaged profile belongs to -------------------------------

// A reflector straight below the head whose echo moves 2 samples deeper every
// ping: the samples [centre - 10, centre + 10] of every element, in phase.
ElementPing MovingReflectorPing(const SonarState& state, int centre, double amplitude) {
    ElementPing ping(16, state.settings.DataPoints);
    for (int e = 0; e < 16; ++e)
        for (int s = centre - 10; s <= centre + 10; ++s) {
            // All 16 elements carry the same real value, so the echo is strongest in the beam
            // steered straight down.
            ping.i[size_t(e) * kSampleStride + size_t(s)] = float(amplitude);
            ping.q[size_t(e) * kSampleStride + size_t(s)] = 0.0f;
        }
    return ping;
}

TEST(ProfileEpoch, AveragedPointsLieAtTheDepthOfTheLaggedPing) {
    constexpr int kStep = 2;  // samples per ping
    struct Case {
        int avgFilter, avgFilterIndex, alongTrack;
        // The number of pings the reported profile trails the newest ping, given averaging on or
        // off, its window and along-track averaging.
        double lag;  // pings, worked out by hand from the two rings
    };
    const Case cases[] = {
        {0, 3, 0, 0.0}, {0, 5, 1, 0.0}, {1, 1, 0, 1.5}, {1, 3, 0, 1.5}, {1, 5, 0, 2.5},
        {1, 7, 0, 3.5}, {1, 25, 0, 4.5}, {1, 3, 1, 2.5}, {1, 5, 1, 4.5}, {1, 9, 1, 8.5},
    };
    for (int method : {kMaximumReturn, kBottomFollowing}) {
        for (const Case& c : cases) {
            auto state = FormingState(method);
            SwitchOutlierRemovalOff(*state);
            state->settings.AvgFilter = c.avgFilter;
            state->settings.AvgFilterIndex = c.avgFilterIndex;
            state->settings.ProfilePointFilter_g_along_track_avg_sw = c.alongTrack;
            const std::string label = std::string(kMethodNames[method]) + ", averaging " +
                                      std::to_string(c.avgFilter) + "/" + std::to_string(c.avgFilterIndex) +
                                      ", along track " + std::to_string(c.alongTrack);
            // ProfileEpochLagPings must agree with the hand-worked lag.
            EXPECT_DOUBLE_EQ(ProfileEpochLagPings(*state), c.lag) << label;
            // Past the warm-up of both rings (at most 9 + 9 pings).
            int centre = 100;
            // 24 pings move the reflector from 100 to 146, more than the warm-up of both rings.
            for (int k = 0; k < 24; ++k, centre += kStep) {
                const ElementPing ping = MovingReflectorPing(*state, centre, 20.0);
                FormBeams(*state, ping.View());
            }
            const int newest = centre - kStep;
            // The newest ping is at 146; a lag of 1.5 pings puts the point at 146 − 2 × 1.5 = 143.
            const double expected = newest - kStep * ProfileEpochLagPings(*state);
            const int d = NadirDisplayedBeam(*state);
            // Nadir and both its neighbours must lie within half a sample of that depth.
            for (int b = d - 1; b <= d + 1; ++b)
                EXPECT_NEAR(Point(*state, b), expected, 0.51) << label << ", beam " << b;
        }
    }
}

TEST(ProfileEpoch, HeadFormedBeamsLagByHalfTheirWindowLessOne) {
    auto state = FormingState(kBottomFollowing);
    state->head.EchoedDataFormat = 4;
    state->settings.AvgFilter = 1;
    state->settings.AvgFilterIndex = 25;
    // (25 − 1) / 2 = 12 pings for a window of 25.
    EXPECT_DOUBLE_EQ(ProfileEpochLagPings(*state), 12.0);
    state->settings.AvgFilter = 0;
    // With averaging off there is no lag.
    EXPECT_DOUBLE_EQ(ProfileEpochLagPings(*state), 0.0);
}

// --- point intensity and point records --------------------------------------

TEST(PointIntensity, IsTheReformedBeamAtThePointCorrectedForTheBeamAngle) {
    auto state = FormingState(kMaximumReturn);
    // Detection is off so that FormBeams leaves ProfileSample for the test to set.
    state->settings.ProfilePointDetection = 0;
    state->settings.DisplayGain = 1;
    const int m = 16;
    double apertureSum = 0.0;
    // The sum over 16 elements of a Hamming weight times 1.3; the expected intensity is
    // proportional to it.
    for (int e = 0; e < m; ++e) apertureSum += (0.54 - 0.46 * std::cos(2.0 * kPi * e / (m - 1))) * 1.3;

    struct Case {
        int beam;  // displayed; formed with the steering of the same index
        float point;
        double amplitude;
        int expected;  // -1: from the formula
    };
    const Case cases[] = {
        {120, 250.3f, 500.0, -1},  // 0° display angle
        {30, 251.0f, 500.0, -1},   // −45°: doubled
        {200, 245.0f, 200.0, -1},
        {120, 300.0f, 500.0, 0},   // no echo at the point
        {120, 0.0f, 500.0, 0},     // no point
        {30, 250.0f, 5000.0, 255},
    };
    for (const Case& c : cases) {
        // The steering angle of working index c.beam in a ±63° fan cut into Ext steps, taken at
        // the centre of its step.
        const double half = 63.0 * kPi / 180.0;
        const double step = 2.0 * half / Ext(*state);
        const double theta = c.beam * step - half + 0.5 * step;
        ElementPing ping(m, 500);
        // An echo on samples 240–259, phased to arrive from that angle.
        for (int s = 240; s < 260; ++s)
            for (int e = 0; e < m; ++e) {
                const std::complex<double> v = std::polar(c.amplitude, ElementPhase(*state, e, m, theta));
                ping.i[size_t(e) * kSampleStride + size_t(s)] = float(v.real());
                ping.q[size_t(e) * kSampleStride + size_t(s)] = float(v.imag());
            }
        FormBeams(*state, ping.View());
        // Only c.beam gets a point. Intensities are prefilled with 77, so entry c.beam + 1, which
        // has no point, must be overwritten with 0.
        state->points.ProfileSample.fill(0.0f);
        state->points.ProfileSample[size_t(c.beam)] = c.point;
        state->points.PointIntensity.fill(77);
        ComputePointIntensity(*state);

        int expected = c.expected;
        if (expected < 0) {
            // The display angle of beam d is 0.5 × d − 60°: beam 120 is 0° and beam 30 is −45°,
            // where cos² = 0.5 doubles the value.
            const double display = (c.beam * 0.5 - 60.0) * kPi / 180.0;
            const double v = 0.01 * c.amplitude * apertureSum * 2.0 / (std::cos(display) * std::cos(display));
            // Truncated and capped at 255, as in the case with amplitude 5000.
            expected = std::min(int(v), 255);
        }
        EXPECT_NEAR(state->points.PointIntensity[size_t(c.beam)], expected, 1)
            << "beam " << c.beam << ", point " << c.point;
        EXPECT_EQ(state->points.PointIntensity[size_t(c.beam + 1)], 0);
    }
}

TEST(PointRecords, RunFromTheLastDisplayedBeamWithRangeAngleAndTenths) {
    auto state = DetectionState(240, 1);
    state->settings.RangeOffset = 2;
    state->settings.ProfileTiltAngle = 5.0f;
    for (int d = 0; d < 240; ++d) {
        // Every third beam has no point; the others lie at d + 0.25 or d + 0.75.
        state->points.ProfileSample[size_t(d)] = d % 3 == 0 ? 0.0f : float(d) + 0.25f + float(d % 2) * 0.5f;
        state->points.PointIntensity[size_t(d)] = (d * 7) % 256;
    }
    BuildPointRecords(*state);
    // One record for each displayed beam, those without a point included.
    ASSERT_EQ(state->points.PointRecordCount, 240);
    for (int i = 0; i < 240; ++i) {
        // Records run backward: record i is displayed beam 239 − i.
        const int d = 239 - i;
        const float sample = state->points.ProfileSample[size_t(d)];
        const PointRecord& r = state->points.PointRecords[size_t(i)];
        // Range is 10 × sample × range / samples plus the offset: sample 1.75 gives 10 × 1.75 ×
        // 0.06 + 2 = 3.05.
        EXPECT_NEAR(r.Range, 10.0 * sample * 30.0 / 500.0 + 2.0, 1e-3) << i;
        // The first record lies half a beam (0.25°) inside −60°, plus the 5° tilt, and each later
        // record adds 0.5°.
        EXPECT_NEAR(r.Angle, -60.0 + 0.25 + 5.0 + i * 0.5, 1e-3) << i;
        EXPECT_EQ(r.Intensity, (d * 7) % 256) << i;
        // Tenths round 10 × sample: 1.75 gives 17.5 + 0.5, so 18.
        EXPECT_EQ(state->points.PointTenths[size_t(i)], int(10.0 * double(sample) + 0.5)) << i;
    }
    EXPECT_EQ(state->points.PointTenths[239], 0);          // displayed beam 0 has no point
    EXPECT_EQ(state->points.PointTenths[238], 18);         // displayed beam 1 at 1.75
    // A beam without a point keeps only the range offset.
    EXPECT_FLOAT_EQ(state->points.PointRecords[239].Range, 2.0f);
}

TEST(PointRecords, FirstAngleIsHalfADisplayedBeamInsideTheSector) {
    struct Case {
        int beamCount, stepSize;
        float sector;
        float first;
    };
    // The first angle is −sector / 2 plus half a displayed beam of 0.25° × 2^step: 15 beams at
    // step 3 over 30° give −15 + 1 = −14.
    for (const Case c : {Case{480, 0, 120.0f, -59.875f}, Case{240, 1, 120.0f, -59.75f},
                         Case{120, 2, 120.0f, -59.5f}, Case{60, 3, 120.0f, -59.0f}, Case{15, 3, 30.0f, -14.0f}}) {
        EXPECT_FLOAT_EQ(FirstPointRecordAngle(c.stepSize, c.sector, c.beamCount), c.first) << c.beamCount;
    }
}

// --- settings of the detection window -------------------------------------

TEST(DetectionWindowSettings, DepthLimitFollowsTheHighestRangeIndex) {
    const float limits[] = {1.5f, 3, 5, 10, 20, 30, 40, 50, 60, 80, 100, 150, 200, 250, 300, 400, 500};
    // Range indices 0–16 map to the table in order.
    for (int i = 0; i <= 16; ++i) EXPECT_FLOAT_EQ(ProfileMaxDepthLimitFor(i), limits[i]) << i;
    // Indices are clamped: −3 gives the first limit and 40 the last.
    EXPECT_FLOAT_EQ(ProfileMaxDepthLimitFor(-3), 1.5f);
    EXPECT_FLOAT_EQ(ProfileMaxDepthLimitFor(40), 500.0f);

    auto state = DetectionState();
    state->head.MaxRangeIndex = 14;
    state->profile.ProfileMinRange = 7.0f;
    state->points.DeepOutlierSwitch = 0;
    // Preparing a load sets the depth limit for index 14 (300 m), resets the minimum range to 0.1
    // m and turns the deep-outlier switch on.
    PrepareProfileSettingsLoad(*state);
    EXPECT_FLOAT_EQ(state->profile.ProfileMaxDepthLimit, 300.0f);
    EXPECT_FLOAT_EQ(state->profile.ProfileMinRange, 0.1f);
    EXPECT_EQ(state->points.DeepOutlierSwitch, 1);
}

TEST(DetectionWindowSettings, LoadedDepthsOutsideTheirLimitsFallBack) {
    // Limit 150 m, range 30 m: minimum within 0.1 .. 148.5, maximum at least
    // minimum + 1.5 and at most 150.
    struct Case {
        float minimum, maximum;
        float loadedMinimum, loadedMaximum;
    };
    for (const Case c : {Case{0.1f, 150.0f, 0.1f, 150.0f}, Case{0.05f, 20.0f, 0.2f, 20.0f},
                         Case{148.5f, 150.0f, 148.5f, 150.0f}, Case{148.6f, 150.0f, 0.2f, 150.0f},
                         Case{10.0f, 11.4f, 10.0f, 150.0f}, Case{10.0f, 11.5f, 10.0f, 11.5f},
                         Case{1.0f, 150.1f, 1.0f, 150.0f}}) {
        auto state = DetectionState();
        state->head.MaxRangeIndex = 11;
        // The limit must be computed before the loads, since both depth checks use it.
        ComputeProfileMaxDepthLimit(*state);
        // The minimum is loaded before the maximum; the check of the maximum against minimum + 1.5
        // uses the loaded minimum, as the case with 11.4 < 10 + 1.5 shows by falling back to 150.
        state->settings.ProfileMinDepthBelowSonar = ProfileMinDepthAtLoad(*state, c.minimum);
        state->settings.ProfileMaxDepthBelowSonar = ProfileMaxDepthAtLoad(*state, c.maximum);
        EXPECT_FLOAT_EQ(state->settings.ProfileMinDepthBelowSonar, c.loadedMinimum) << c.minimum;
        EXPECT_FLOAT_EQ(state->settings.ProfileMaxDepthBelowSonar, c.loadedMaximum) << c.maximum;
    }
}

TEST(DetectionWindowSettings, MinimumRangeFromExternalControl) {
    auto state = DetectionState();
    struct Case {
        int metres;
        bool accepted;
        float stored;
    };
    // The cases share one state and run in order: 0 m is accepted and stored as 0.1, and after the
    // accepted 100 the rejected 101 and −1 leave 100 stored.
    for (const Case c : {Case{0, true, 0.1f}, Case{1, true, 1.0f}, Case{100, true, 100.0f}, Case{101, false, 100.0f},
                         Case{-1, false, 100.0f}}) {
        EXPECT_EQ(SetProfileMinRange(*state, c.metres), c.accepted) << c.metres;
        EXPECT_FLOAT_EQ(state->profile.ProfileMinRange, c.stored) << c.metres;
    }
}

}  // namespace
}  // namespace varnok
