/*
 * Tests the display lookup tables, which map each image pixel to a display line, sample and beam,
 * along with the rebuild and start-up routines that produce them. Built fills a fresh SonarState
 * from a TableSetup and rebuilds the tables. At reads the parallel per-pixel arrays. LineAngle and
 * ExpectedPixel work out on their own where a line's sample should land in sector, profile and
 * perspective modes, so the tables can be checked against that geometry. Each test makes its own
 * state with make_unique, so nothing carries over from one test to the next.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <tuple>

#include "core/host.h"
#include "state/sonar_state.h"
#include "imaging/color_tables.h"
#include "imaging/display_tables.h"

namespace varnok {
namespace {

// Degrees-to-radians factor: multiply degrees by it for sin and cos, and divide atan2 results by
// it to get degrees back, as ExpectNoHoles does.
constexpr double kDeg = 3.141592654 / 180.0;

// Defaults describe a 120 degree sector of 240 beams. Tests use designated initialisers to
// override only the fields a case needs, e.g. {.beams = 480, .stepSize = 0}.
struct TableSetup {
    int mode = kSectorMode;
    float sector = 120.0f;
    int beams = 240;
    int stepSize = 1;
    int rangeOffset = 0;  // metres at a 50 m range: E = 10 x offset
    float tilt = 0.0f;
};

// Range is pinned at 50 m so the offset-to-pixel scaling noted on rangeOffset holds in every test.
// The tables are rebuilt exactly once before the state is returned.
std::unique_ptr<SonarState> Built(const TableSetup& setup) {
    auto state = std::make_unique<SonarState>();
    state->settings.DisplayType = setup.mode;
    state->geometry.SectorAngle = setup.sector;
    state->geometry.BeamCount = setup.beams;
    state->settings.StepSize = setup.stepSize;
    state->range.RangeMeters = 50.0f;
    state->settings.RangeOffset = setup.rangeOffset;
    state->settings.ProfileTiltAngle = setup.tilt;
    RebuildDisplayTables(*state);
    return state;
}

// Head-formed beams: 256 beams at arcsin((i - 128) / 128 x sin 60°).
void UseHeadFormedBeams(SonarState& state) {
    // Format 4 is what the head-formed cases rely on. BeamCount is forced to 256 whatever the
    // caller set before.
    state.head.EchoedDataFormat = 4;
    state.geometry.BeamCount = 256;
    // Index 0 gives arcsin(-sin 60°) = -60°, index 128 gives 0°, and index 255 falls just short of
    // +60°.
    for (int i = 0; i < 256; ++i)
        state.geometry.HeadBeamAngles[size_t(i)] = float(std::asin((i - 128) * std::sin(60.0 * kDeg) / 128.0));
}

struct Cell {
    int line, sample, beam;
};
// PixelIndex turns (column, row) into one flat index, and the three arrays are read at that same
// index.
Cell At(const SonarState& state, int column, int row) {
    const DisplayTables& t = state.imaging.tables;
    const size_t at = PixelIndex(column, row);
    return {t.PixelLine[at], t.PixelSample[at], t.PixelBeam[at]};
}

// Angle of display line L from straight up, degrees, clockwise.
double LineAngle(const SonarState& state, int line) {
    const DisplayTables& t = state.imaging.tables;
    const double s = state.geometry.SectorAngle;
    return -s / 2.0 + t.HalfSpacing + line * s / t.LineCount;
}

// Where a line's sample should land, from the geometry of each mode.
std::pair<int, int> ExpectedPixel(const SonarState& state, int mode, int line, int sample) {
    const DisplayTables& t = state.imaging.tables;
    const double a = LineAngle(state, line) * kDeg;
    // E pushes every sample outward along its line by the offset, in pixels.
    const double e = t.OffsetPixels;
    const double d = sample + e;
    // Apex at (505, 541), and +0.5 rounds. The +e on the row cancels the offset on the centre
    // line: at angle 0, sample 250 lands on row 541 - 250 = 291 for any E.
    if (mode == kSectorMode) return {int(505 + d * std::sin(a) + 0.5), int(541 - d * std::cos(a) + 0.5 + e)};
    if (mode == kProfileMode) {
        // Down from the top edge, tilted, line 0 on the right.
        const double from_down = state.settings.ProfileTiltAngle * kDeg - a;
        return {int(505 + t.ProfileCentreShift + d * std::sin(from_down) + 0.5), int(d * std::cos(from_down) + 0.5 - e)};
    }
    // Perspective in closed form (the view angles reduce to a tilt by C about the x axis).
    const double x = d * std::sin(a) + 0.5, y = -d * std::cos(a) + 0.5 + e;
    // Depth grows as y becomes more negative, i.e. farther from the apex, so far samples shrink
    // toward the centre. Traced at the apex with e = 0: x = y = 0.5, depth ≈ 349.6, and both
    // integer casts give 0, so the pixel is (505, 541).
    const double c = 0.867198, depth = 350.0 - std::sin(c) * y;
    return {505 + int(630.0 * x / depth), 541 + int(1000.0 * std::cos(c) * y / depth)};
}

// Across the 20 entries prev falls and next rises in steps of about 6.4, while centre stays at
// 134. For example, entry 0 is 121 + 134 + 0 = 255 and entry 2 is 108 + 134 + 12 = 254.
TEST(BeamWeightTable, MatchesTheFixedTriples) {
    const int prev[20] = {121, 115, 108, 102, 96, 89, 83, 76, 70, 64, 57, 51, 44, 38, 32, 25, 19, 12, 6, 0};
    const int next[20] = {0, 6, 12, 19, 25, 32, 38, 44, 51, 57, 64, 70, 76, 83, 89, 96, 102, 108, 115, 121};
    const auto table = BuildBeamWeightTable();
    for (int n = 0; n < 20; ++n) {
        EXPECT_EQ(table[size_t(n)].prev, prev[n]) << n;
        EXPECT_EQ(table[size_t(n)].centre, 134) << n;
        EXPECT_EQ(table[size_t(n)].next, next[n]) << n;
        const int sum = prev[n] + 134 + next[n];
        EXPECT_TRUE(sum == 254 || sum == 255) << n;
    }
}

TEST(DisplayTables, LinesPerBeamAndLineCount) {
    struct Case {
        float sector;
        int beams;
        bool headFormed;
        // In every case lineCount equals beams x lines, e.g. 60 beams x 20 = 1200. Head-formed
        // beams take 20 lines each.
        int lines, lineCount;
    } cases[] = {
        {120, 480, false, 4, 1920}, {120, 240, false, 8, 1920}, {120, 120, false, 16, 1920},
        {120, 60, false, 20, 1200},  // 30 capped at 20
        {30, 15, false, 20, 300},     {77.3f, 309, false, 4, 1236},  // 3.75 rounds to 4
        {120, 256, true, 20, 5120},
    };
    for (const Case& c : cases) {
        auto state = std::make_unique<SonarState>();
        state->settings.DisplayType = kSectorMode;
        state->geometry.SectorAngle = c.sector;
        state->geometry.BeamCount = c.beams;
        if (c.headFormed) UseHeadFormedBeams(*state);
        RebuildDisplayTables(*state);
        EXPECT_EQ(state->imaging.tables.LinesPerBeam, c.lines) << c.sector << " " << c.beams;
        EXPECT_EQ(state->imaging.tables.LineCount, c.lineCount) << c.sector << " " << c.beams;
        // The standalone function must agree with the value the rebuild stored.
        EXPECT_EQ(LinesPerBeamFor(c.sector, c.beams, c.headFormed), c.lines);
    }
}

// The distinct weight triples a Sector table uses, as BeamWeightTable entries.
std::set<int> WeightEntriesUsed(const SonarState& state) {
    // Pixels whose centre weight is zero are treated as unsampled and skipped. Each remaining
    // pixel's (prev, next) pair is matched against all 20 table entries.
    const DisplayTables& t = state.imaging.tables;
    std::set<int> used;
    for (size_t at = 0; at < t.PixelSample.size(); ++at) {
        if (t.PixelWeightCentre[at] == 0) continue;
        for (int n = 0; n < 20; ++n) {
            const BeamWeights& w = state.imaging.BeamWeightTable[size_t(n)];
            if (w.prev == t.PixelWeightPrev[at] && w.next == t.PixelWeightNext[at]) used.insert(n);
        }
    }
    return used;
}

// With 4 lines per beam only four sub-line positions occur, and they map to the middle entries 8
// to 11, where prev and next are close. Head-formed beams have 20 lines per beam and must reach
// every entry.
TEST(DisplayTables, WeightEntriesFollowTheSubLine) {
    auto four = Built({.beams = 480, .stepSize = 0});
    EXPECT_EQ(WeightEntriesUsed(*four), (std::set<int>{8, 9, 10, 11}));

    auto head = std::make_unique<SonarState>();
    head->settings.DisplayType = kSectorMode;
    head->geometry.SectorAngle = 120.0f;
    UseHeadFormedBeams(*head);
    RebuildDisplayTables(*head);
    std::set<int> all;
    for (int n = 0; n < 20; ++n) all.insert(n);
    EXPECT_EQ(WeightEntriesUsed(*head), all);
}

// At the 50 m range OffsetPixels is ten times RangeOffset: 3 gives 30, and 10 gives 100.
TEST(DisplayTables, OffsetPixelsFromRangeOffset) {
    EXPECT_EQ(Built({.rangeOffset = 0})->imaging.tables.OffsetPixels, 0);
    EXPECT_EQ(Built({.rangeOffset = 10})->imaging.tables.OffsetPixels, 100);
    EXPECT_EQ(Built({.rangeOffset = 3})->imaging.tables.OffsetPixels, 30);
}

// A line's sample lands on its pixel: the table there names that line (or one
// of its immediate neighbours that hits the same pixel), the sample and the slot.
TEST(DisplayTables, LinesAndSamplesLandOnTheirPixels) {
    struct Case {
        TableSetup setup;
        int slot, sample;
    } cases[] = {
        {{.mode = kSectorMode}, 0, 400},
        {{.mode = kSectorMode}, 119, 300},
        {{.mode = kSectorMode}, 239, 499},
        {{.mode = kSectorMode, .beams = 480, .stepSize = 0}, 100, 450},
        {{.mode = kSectorMode, .sector = 60, .beams = 120}, 30, 350},
        {{.mode = kSectorMode, .rangeOffset = 10}, 119, 200},  // E = 100
        {{.mode = kSectorMode, .rangeOffset = 10}, 20, 300},
        {{.mode = kProfileMode}, 0, 400},
        {{.mode = kProfileMode}, 200, 350},
        {{.mode = kProfileMode, .tilt = 60}, 120, 400},
        {{.mode = kProfileMode, .tilt = -30}, 30, 450},
        {{.mode = kProfileMode, .rangeOffset = 5}, 100, 300},
        {{.mode = kPerspectiveMode}, 0, 450},
        {{.mode = kPerspectiveMode}, 120, 250},
        {{.mode = kPerspectiveMode}, 230, 480},
    };
    for (const Case& c : cases) {
        auto state = Built(c.setup);
        const int l = state->imaging.tables.LinesPerBeam;
        // Picks the middle line of the slot: slot 119 with 8 lines per beam gives 952 + 4 = 956.
        const int line = c.slot * l + l / 2;
        const auto [column, row] = ExpectedPixel(*state, c.setup.mode, line, c.sample);
        bool found = false;
        // The perspective closed form is double precision; the tables single.
        const int slack = c.setup.mode == kPerspectiveMode ? 1 : 0;
        for (int dc = -slack; dc <= slack && !found; ++dc) {
            for (int dr = -slack; dr <= slack && !found; ++dr) {
                const Cell cell = At(*state, column + dc, row + dr);
                // The line may be off by up to 3 because neighbouring lines overwrite a shared
                // pixel, and the sample by 1 for rounding. The beam must be the line's own slot,
                // line / l.
                found = std::abs(cell.line - line) <= 3 && std::abs(cell.sample - c.sample) <= 1 && cell.beam == cell.line / l;
            }
        }
        // The message reads the exact expected pixel, not whichever slack neighbour was tried
        // last.
        EXPECT_TRUE(found) << "mode " << c.setup.mode << " slot " << c.slot << " sample " << c.sample << " at (" << column
                           << ", " << row << "): line " << At(*state, column, row).line << " sample "
                           << At(*state, column, row).sample;
    }
}

TEST(DisplayTables, CentreLineStartsOnTheApexRowWhateverTheOffset) {
    for (int offset : {0, 10}) {
        auto state = Built({.rangeOffset = offset});
        // The apex pixel holds sample 0 even when E = 100 shifts every sample outward.
        const Cell apex = At(*state, 505, 541);
        EXPECT_EQ(apex.sample, 0) << offset;
        // Sample 250 of the centre line lies 250 rows above the apex whatever the offset, as
        // ExpectedPixel's row formula shows.
        EXPECT_EQ(At(*state, 505, 541 - 250).sample, 250) << offset;
        EXPECT_NEAR(LineAngle(*state, At(*state, 505, 541 - 250).line), 0.0, 0.2) << offset;
    }
    // With E = 100 only the lines near the centre reach the apex pixel.
    auto offset = Built({.rangeOffset = 10});
    EXPECT_NEAR(LineAngle(*offset, At(*offset, 505, 541).line), 0.0, 0.3);
}

// Rows 330 and 211 sit well inside each fan, so columns 200 and 810 fall near its left and right
// edges.
TEST(DisplayTables, SlotZeroIsOnTheLeftInSectorAndOnTheRightInProfile) {
    auto sector = Built({.mode = kSectorMode});
    auto profile = Built({.mode = kProfileMode});
    EXPECT_LT(At(*sector, 200, 330).beam, 40);
    EXPECT_GT(At(*sector, 810, 330).beam, 200);
    // Profile reverses the order because ExpectedPixel subtracts the line angle from the tilt.
    EXPECT_GT(At(*profile, 200, 211).beam, 200);
    EXPECT_LT(At(*profile, 810, 211).beam, 40);
}

TEST(ProfileCentreShift, CentresTheFanExtent) {
    struct Case {
        float sector, tilt;
        int shift;
    } cases[] = {
        {120, 0, 0},    {120, 60, -216}, {120, -60, 217}, {60, 0, 0},
        {140, 30, -125},  // the sector counts as 120
        {120, 80, -160}, {120, -80, 161},
    };
    // The shift is zero with no tilt and has the opposite sign to the tilt.
    for (const Case& c : cases) EXPECT_EQ(ComputeProfileCentreShift(c.sector, c.tilt), c.shift) << c.sector << " " << c.tilt;

    auto tilted = Built({.mode = kProfileMode, .tilt = 60});
    EXPECT_EQ(tilted->imaging.tables.ProfileCentreShift, -216);
    // The first sample of every line sits on the apex, moved left to column 289.
    EXPECT_EQ(At(*tilted, 289, 0).sample, 0);
    EXPECT_NE(At(*tilted, 289, 1).sample, 0);
}

TEST(DisplayTables, SectorRowSpansLieInsideTheOutline) {
    auto state = Built({.mode = kSectorMode});
    const DisplayTables& t = state->imaging.tables;
    // Edge rays at +-60 degrees cross row 300 at radius 482: columns 505 -+ 417.4.
    EXPECT_NEAR(t.RowStart[300], 89, 1);
    EXPECT_NEAR(t.RowEnd[300], 922, 1);
    // Above the outer arc nothing is rendered, and row 541 has an empty span.
    for (int r : {0, 20, 41, 541}) {
        EXPECT_EQ(t.RowStart[size_t(r)], 505) << r;
        EXPECT_EQ(t.RowEnd[size_t(r)], 505) << r;
    }
    // Row 42 holds the top of the outer arc, within 2.56 degrees of the centre.
    EXPECT_NEAR(t.RowStart[42], 484, 1);
    EXPECT_NEAR(t.RowEnd[42], 527, 1);
}

TEST(DisplayTables, ProfileRowSpansFallBackToTheApexColumn) {
    // Tilted profile puts the apex at column 289, so rows without an outline collapse to an empty
    // span there instead of at 505.
    auto state = Built({.mode = kProfileMode, .tilt = 60});
    const DisplayTables& t = state->imaging.tables;
    // The fan reaches row 499 at most; below it no row has an outline.
    for (int r : {510, 530, 541}) {
        EXPECT_EQ(t.RowStart[size_t(r)], 289) << r;
        EXPECT_EQ(t.RowEnd[size_t(r)], 289) << r;
    }
    // A row inside the fan must still have a real span.
    EXPECT_LT(t.RowStart[200], t.RowEnd[200]);
}

// Inside the fan (away from its edges, the apex and beyond `farthest`) every
// pixel takes a sample.
void ExpectNoHoles(const SonarState& state, double farthest, const char* what) {
    const DisplayTables& t = state.imaging.tables;
    const double half = state.geometry.SectorAngle / 2.0;
    const double c = 0.867198;
    int holes = 0, checked = 0;
    for (int r = 0; r < 541; ++r) {
        for (int col = t.RowStart[size_t(r)]; col < t.RowEnd[size_t(r)]; ++col) {
            double d, a;
            if (state.settings.DisplayType == kPerspectiveMode) {
                // Invert the perspective at the pixel's centre.
                const double X = col - 505 + 0.5, Y = r - 541 + 0.5;
                // Inverts ExpectedPixel's perspective row formula with e = 0. From Y (350 - y sin
                // c) = 1000 y cos c, this gives y = 350 Y / (1000 cos c + Y sin c).
                const double y = 350.0 * Y / (1000.0 * std::cos(c) + Y * std::sin(c));
                const double x = X * (350.0 - std::sin(c) * y) / 630.0;
                // Removes the +0.5 shift applied before projection, so d and a are relative to the
                // true apex.
                d = std::hypot(x - 0.5, 0.5 - y);
                a = std::atan2(x - 0.5, 0.5 - y) / kDeg;
            } else {
                d = std::hypot(col - 505.0, 541.0 - r);
                a = std::atan2(col - 505.0, 541.0 - r) / kDeg;
            }
            // A pixel near the apex spans several degrees; keep clear of the edges by that much.
            if (d < 5 || d > farthest || std::abs(a) > half - 1.0 - 60.0 / d) continue;
            ++checked;
            if (t.PixelSample[PixelIndex(col, r)] == 0) ++holes;
        }
    }
    // Requiring over 10000 checked pixels stops the test passing on an empty or mis-cut region.
    EXPECT_GT(checked, 10000) << what;
    EXPECT_EQ(holes, 0) << what;
}

TEST(DisplayTables, NoHolesInsideTheFan) {
    // Perspective stretches rows near the apex; the filling pass closes the gaps.
    ExpectNoHoles(*Built({.mode = kPerspectiveMode}), 490, "perspective 240");
    ExpectNoHoles(*Built({.mode = kPerspectiveMode, .beams = 120, .stepSize = 2}), 490, "perspective 120");
    ExpectNoHoles(*Built({.mode = kPerspectiveMode, .beams = 480, .stepSize = 0}), 490, "perspective 480");
    // The flat fan has no filling pass; its lines are dense enough over most of the radius.
    ExpectNoHoles(*Built({.mode = kSectorMode}), 400, "sector 240");
    ExpectNoHoles(*Built({.mode = kSectorMode, .beams = 480, .stepSize = 0}), 400, "sector 480");
}

TEST(ProjectPerspective, ApexAndFarArc) {
    // Each projected point is an offset from the apex pixel (505, 541) plus a valid flag.
    const PerspectiveView view = ComputePerspectiveView();
    auto pixel = [&](double angle, double d) {
        const PerspectivePoint p =
            ProjectPerspective(view, float(d * std::sin(angle * kDeg) + 0.5), float(-d * std::cos(angle * kDeg) + 0.5));
        EXPECT_TRUE(p.valid);
        return std::pair{505 + p.X, 541 + p.Y};
    };
    // The apex maps onto itself.
    EXPECT_EQ(pixel(0, 0), (std::pair{505, 541}));
    const auto far = pixel(0, 499);
    EXPECT_EQ(far.first, 505);
    EXPECT_NEAR(far.second, 100, 1);
    // The ±60° ends of the far arc should sit symmetrically about column 505 and 143 rows below
    // the arc's centre.
    const auto left = pixel(-60, 499), right = pixel(60, 499);
    EXPECT_NEAR(left.first, 2, 2);
    EXPECT_NEAR(left.second, 243, 2);
    EXPECT_NEAR(right.first, 1009, 2);
    EXPECT_NEAR(right.second, 243, 2);
    // Points on or behind the eye plane are not projected.
    EXPECT_FALSE(ProjectPerspective(view, 0.0f, 460.0f).valid);
}

TEST(DisplayTables, PerspectiveRowSpans) {
    auto state = Built({.mode = kPerspectiveMode});
    const DisplayTables& t = state->imaging.tables;
    // From row 201 to the apex row the span covers the full width.
    for (int r : {201, 400, 541}) {
        EXPECT_EQ(t.RowStart[size_t(r)], 0) << r;
        EXPECT_EQ(t.RowEnd[size_t(r)], 1011) << r;
    }
    // Above the far arc no row has an outline.
    EXPECT_EQ(t.RowStart[50], 1011);
    EXPECT_EQ(t.RowEnd[50], 1011);
    // Row 150 lies between the far arc's top (row 100) and its ends (row 243).
    EXPECT_GT(t.RowStart[150], 200);
    EXPECT_LT(t.RowEnd[150], 811);
    EXPECT_LT(t.RowStart[150], 505);
    EXPECT_GT(t.RowEnd[150], 505);
}

// In every case the line is column - 217 and the sample is 541 - row: row 300 gives 241, and row
// 42 gives 499.
TEST(DisplayTables, BeamTestSlotsAndSpans) {
    auto state = Built({.mode = kBeamTestMode});
    const DisplayTables& t = state->imaging.tables;
    struct Case {
        int column, row, slot, sample;
    } cases[] = {{433, 541, 24, 0}, {441, 300, 24, 241}, {442, 300, 25, 241}, {576, 42, 39, 499}, {217, 500, 0, 41}, {792, 500, 63, 41}};
    for (const Case& c : cases) {
        const Cell cell = At(*state, c.column, c.row);
        EXPECT_EQ(cell.beam, c.slot) << c.column;
        EXPECT_EQ(cell.sample, c.sample) << c.column;
        EXPECT_EQ(cell.line, c.column - 217) << c.column;
    }
    for (int r = 0; r < kImageHeight; ++r) {
        // Every row shares the same span, from 433 up to but not including 577.
        ASSERT_EQ(t.RowStart[size_t(r)], 433) << r;
        ASSERT_EQ(t.RowEnd[size_t(r)], 577) << r;  // column 577 is not rendered
    }
}

TEST(DisplayTables, LinearOnlyClearsTheTables) {
    // Building sector first shows that linear mode actively clears filled tables, rather than
    // leaving them empty from the start.
    auto state = Built({.mode = kSectorMode});
    state->settings.DisplayType = kLinearMode;
    RebuildDisplayTables(*state);
    const DisplayTables& t = state->imaging.tables;
    for (size_t at = 0; at < t.PixelSample.size(); ++at) {
        ASSERT_EQ(t.PixelSample[at], 0);
        ASSERT_EQ(t.PixelLine[at], 0);
        ASSERT_EQ(t.PixelWeightCentre[at], 0);
    }
    // An empty span in every row means nothing is rendered from the tables.
    for (int r = 0; r < kImageHeight; ++r) ASSERT_EQ(t.RowEnd[size_t(r)], t.RowStart[size_t(r)]);
}

// While the busy flag is set, a rebuild leaves the counter, BuiltFor and the flag itself
// untouched. Once the flag is cleared the rebuild runs and leaves the flag false.
TEST(RebuildDisplayTables, IgnoresACallWhileBusy) {
    auto state = Built({.mode = kSectorMode});
    const int rebuilds = state->display.DisplayTableRebuilds;
    state->display.DisplayRebuildBusy = true;
    state->settings.DisplayType = kBeamTestMode;
    RebuildDisplayTables(*state);
    EXPECT_EQ(state->display.DisplayTableRebuilds, rebuilds);
    EXPECT_EQ(state->imaging.tables.BuiltFor, kSectorMode);
    EXPECT_TRUE(state->display.DisplayRebuildBusy);

    state->display.DisplayRebuildBusy = false;
    RebuildDisplayTables(*state);
    EXPECT_EQ(state->imaging.tables.BuiltFor, kBeamTestMode);
    EXPECT_FALSE(state->display.DisplayRebuildBusy);
}

TEST(RebuildDisplayTables, ClearsTheImageAndDrawsTheGridWhileBusy) {
    auto state = std::make_unique<SonarState>();
    state->settings.DisplayType = kSectorMode;
    state->range.RangeMeters = 50.0f;
    // The image and persistence buffer are filled with nonzero values so clearing can be seen.
    std::fill(state->imaging.MainImage.begin(), state->imaging.MainImage.end(), uint8_t(77));
    std::fill(state->imaging.PersistenceBuffer.begin(), state->imaging.PersistenceBuffer.end(), 9.0f);
    const int gridDraws = state->imaging.overlays.GridDraws;
    RebuildDisplayTables(*state);
    // The grid is drawn exactly once per rebuild.
    EXPECT_EQ(state->imaging.overlays.GridDraws, gridDraws + 1);
    // The grid is drawn over the cleared image: its lines are there, the old picture is not.
    EXPECT_TRUE(std::any_of(state->imaging.MainImage.begin(), state->imaging.MainImage.end(),
                            [](uint8_t v) { return v == kOverlayIndex; }));
    // Pixel (10, 10) is expected to be cleared and not overdrawn by the grid.
    EXPECT_EQ(state->imaging.MainImage[PixelIndex(10, 10)], 0);
    EXPECT_EQ(state->imaging.PersistenceBuffer[PixelIndex(10, 10)], 0.0f);
}

TEST(RebuildDisplayTables, ModeSettingsMenusAndAltitudeWindow) {
    // RecordingHost logs window and repaint requests, so the test can check which host calls the
    // mode switches make.
    RecordingHost recorder;
    auto state = std::make_unique<SonarState>();
    state->host = recorder.MakeHost();
    state->range.RangeMeters = 50.0f;
    // With the altitude window setting on, profile mode opens the Altitude window.
    state->settings.AltitudeWindow = 1;
    state->settings.Persistence = 5;
    state->display.PersistenceOn = true;
    state->settings.AvgFilterIndex = 15;
    state->settings.ProfileGrid = 0;

    state->settings.DisplayType = kSectorMode;
    RebuildDisplayTables(*state);
    EXPECT_EQ(state->imaging.Grid, GridStyle::Circular);
    EXPECT_EQ(state->settings.Persistence, 5);
    EXPECT_EQ(state->settings.AvgFilterIndex, 15);
    EXPECT_EQ(state->imaging.tables.BuiltFor, kSectorMode);

    // Entering profile turns persistence off and sets the averaging filter to 7. The grid follows
    // ProfileGrid, which is 0 here.
    state->settings.DisplayType = kProfileMode;
    RebuildDisplayTables(*state);
    EXPECT_EQ(state->imaging.Grid, GridStyle::Circular);  // the Grid Type setting
    EXPECT_EQ(state->settings.Persistence, 0);
    EXPECT_FALSE(state->display.PersistenceOn);
    EXPECT_EQ(state->settings.AvgFilterIndex, 7);
    EXPECT_EQ(state->imaging.tables.BuiltFor, kProfileMode);
    EXPECT_EQ(recorder.windows.back(), (std::pair<std::string, bool>{"Altitude", true}));

    // Leaving profile for perspective closes the Altitude window, and perspective always uses a
    // rectangular grid.
    state->settings.DisplayType = kPerspectiveMode;
    RebuildDisplayTables(*state);
    EXPECT_EQ(state->imaging.Grid, GridStyle::Rectangular);
    EXPECT_EQ(recorder.windows.back(), (std::pair<std::string, bool>{"Altitude", false}));
    // A second close is not sent, because the window is already closed.
    const size_t windowCalls = recorder.windows.size();
    state->settings.DisplayType = kSectorMode;
    RebuildDisplayTables(*state);
    EXPECT_EQ(recorder.windows.size(), windowCalls);  // already closed

    // ProfileGrid 1 switches profile to the rectangular grid and ends with a full repaint.
    state->settings.ProfileGrid = 1;
    state->settings.DisplayType = kProfileMode;
    RebuildDisplayTables(*state);
    EXPECT_EQ(state->imaging.Grid, GridStyle::Rectangular);
    EXPECT_FALSE(recorder.repaints.empty());
    EXPECT_EQ(recorder.repaints.back(), RepaintArea::Everything);
}

TEST(InitialiseImaging, StartUpOrder) {
    RecordingHost recorder;
    auto state = std::make_unique<SonarState>();
    state->host = recorder.MakeHost();
    // Reverse grey starts at white, which is checked below on ActiveColorTable[0].
    state->settings.Colors = kRevGreyTable;
    // A tilt of 60 must give the -216 shift at start-up, so the profile geometry is computed
    // before the first build.
    state->settings.ProfileTiltAngle = 60.0f;
    state->display.BeamRows[size_t(5) * kBeamRowLength] = 9;
    std::fill(state->imaging.MainImage.begin(), state->imaging.MainImage.end(), uint8_t(8));
    const int gridsBefore = state->imaging.overlays.GridDraws;
    InitialiseImaging(*state);
    // The grid is drawn exactly once during start-up, and the last repaint covers only the main
    // image.
    const int grids = state->imaging.overlays.GridDraws - gridsBefore;
    EXPECT_EQ(state->display.BeamRows[size_t(5) * kBeamRowLength], 0);
    EXPECT_EQ(state->imaging.ActiveColorTable[0], (Rgb{255, 255, 255}));
    EXPECT_EQ(state->imaging.tables.ProfileCentreShift, -216);
    EXPECT_EQ(state->imaging.MainImage[1000], 0);
    EXPECT_EQ(grids, 1);
    ASSERT_FALSE(recorder.repaints.empty());
    EXPECT_EQ(recorder.repaints.back(), RepaintArea::MainImage);
}

TEST(ClearBeamRows, ClearsEveryRowAfterTheGuardRow) {
    auto state = std::make_unique<SonarState>();
    std::vector<uint8_t>& rows = state->display.BeamRows;
    std::fill(rows.begin(), rows.end(), uint8_t(9));
    ClearBeamRows(*state);
    // Row 0 acts as a guard row. Clearing starts at offset kBeamRowLength, and row 600, column 499
    // checks the far end of the buffer.
    EXPECT_EQ(rows[0], 9);  // row 0 is never written, so it is left alone
    EXPECT_EQ(rows[kBeamRowLength], 0);
    EXPECT_EQ(rows[size_t(600) * kBeamRowLength + 499], 0);
    EXPECT_TRUE(std::all_of(rows.begin() + kBeamRowLength, rows.end(), [](uint8_t v) { return v == 0; }));
}

}  // namespace
}  // namespace varnok
