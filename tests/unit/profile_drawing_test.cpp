/*
 * Tests for drawing profile points onto the main sonar image. Each point list gives one entry per
 * beam, in tenths of a sample and in reverse beam order. The sector, profile and perspective
 * drawers put one pixel, or a dot, of kProfilePointIndex at that echo. They also fill
 * overlays.pointColumns and tone the rest of the drawable area by the effective mix. Points()
 * builds a state whose display tables are rebuilt from its settings and whose image is then
 * cleared. The tests check these drawers against rendered echoes, exact pixels, edge margins, gap
 * filling, toning and the mix label.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "state/sonar_state.h"
#include "imaging/display_tables.h"
#include "imaging/profile_drawing.h"
#include "imaging/render_ping.h"

namespace varnok {
namespace {

// Defaults give a 240-beam sector with no tilt, range offset or half range, 500 samples, High Mix
// and single-pixel points.
struct PointSetup {
    int mode = kSectorMode;
    // Only 480 and 120 map to their own StepSize in Points(); any other count gets StepSize 1
    // while BeamCount still takes this value.
    int beams = 240;
    float tilt = 0.0f;
    int offset = 0;
    int halfRange = 0;
    int points = 500;
    int mix = 0;  // High Mix: the image is left as it is
    // Nonzero gives a 3x3 dot instead of one pixel in the sector and profile drawers, as
    // LargeDotsAndOverlayPixels checks.
    int dots = 0;
};

// Builds a state for one draw. All settings must be set before RebuildDisplayTables, since the
// tables depend on mode, beams, range and sample count.
std::unique_ptr<SonarState> Points(const PointSetup& p = {}) {
    auto state = std::make_unique<SonarState>();
    Settings& s = state->settings;
    s.RunMode = 1;
    s.DisplayType = p.mode;
    s.StepSize = p.beams == 480 ? 0 : p.beams == 120 ? 2 : 1;
    s.ProfileTiltAngle = p.tilt;
    s.RangeOffset = p.offset;
    s.HalfRange = p.halfRange;
    s.DataPoints = p.points;
    s.DataBits = 16;
    s.ProfilePointDetection = 1;
    s.ProfileDisplayType = p.mix;
    s.ProfilePointDotSize = p.dots;
    s.ProfilePointType = 0;
    state->display.PersistenceOn = false;
    state->geometry.SectorAngle = 120.0f;
    state->geometry.BeamCount = p.beams;
    state->range.RangeMeters = 50.0f;
    state->exchange.ReturnType = 'M';
    state->head.EchoedDataFormat = 11;
    // Decoded samples match DataPoints, so a sample index maps onto the same scale the tables were
    // built for.
    state->ret.DecodedSamples = p.points;
    RebuildDisplayTables(*state);
    // These tests look at the rendered echo alone, without the grid the rebuild draws.
    std::fill(state->imaging.MainImage.begin(), state->imaging.MainImage.end(), uint8_t(0));
    return state;
}

// The tenths list with one point: displayed beam `beam` at `sample`.
std::vector<int32_t> OnePoint(const SonarState& state, int beam, double sample) {
    const int beams = state.geometry.BeamCount;
    std::vector<int32_t> tenths(size_t(beams), 0);
    // Entries run opposite to displayed beams: with 240 beams, displayed beam 120 is entry 119,
    // and sample 200.0 becomes 2000 tenths.
    tenths[size_t(beams - 1 - beam)] = int32_t(10.0 * sample + 0.5);
    return tenths;
}

// Mean pixel position of a set of pixels and how many there were.
struct Spot {
    double column = 0, row = 0;
    int count = 0;
};

// Scans the whole image for pixels equal to index and averages their positions; with no match,
// count stays 0 and the position stays 0,0.
Spot PixelsOf(const SonarState& state, uint8_t index) {
    Spot s;
    for (int r = 0; r < kImageHeight; ++r)
        for (int c = 0; c < kImageWidth; ++c)
            if (state.imaging.MainImage[PixelIndex(c, r)] == index) {
                s.column += c;
                s.row += r;
                ++s.count;
            }
    // Skipping the division on a zero count keeps an empty search from dividing by zero.
    if (s.count) {
        s.column /= s.count;
        s.row /= s.count;
    }
    return s;
}

// Centre of the brightest pixels of the rendered image.
Spot BrightestEcho(const SonarState& state) {
    const auto& image = state.imaging.MainImage;
    // The highest palette index in the image stands for the strongest echo.
    const uint8_t top = *std::max_element(image.begin(), image.end());
    return PixelsOf(state, top);
}

uint8_t Pixel(const SonarState& state, int column, int row) { return state.imaging.MainImage[PixelIndex(column, row)]; }

// For each case the echo is rendered first and located; then the image is cleared and one point
// with the same beam and sample is drawn. Both must land on the same spot.
TEST(DrawProfilePoints, PointsLandOnTheEchoOfTheirBeamAndSample) {
    struct Case {
        PointSetup setup;
        int beam;
        double sample;
    } cases[] = {
        {{}, 120, 200.0},
        {{}, 10, 450.0},
        {{}, 230, 300.0},
        {{.beams = 480}, 40, 350.0},
        {{.offset = 10}, 60, 300.0},
        {{.halfRange = 1}, 100, 150.0},
        {{.points = 1000}, 200, 800.0},
        {{.mode = kProfileMode}, 20, 400.0},
        {{.mode = kProfileMode}, 200, 250.0},
        {{.mode = kProfileMode, .tilt = 30.0f}, 50, 350.0},
        {{.mode = kProfileMode, .tilt = -45.0f}, 190, 300.0},
        {{.mode = kProfileMode, .offset = 10}, 150, 300.0},
        {{.mode = kPerspectiveMode}, 120, 300.0},
        {{.mode = kPerspectiveMode}, 30, 400.0},
        {{.mode = kPerspectiveMode}, 220, 250.0},
    };
    for (const Case& c : cases) {
        auto state = Points(c.setup);
        // Detection is off for the render so the image holds only the echo. It is turned back on
        // before the point is drawn.
        state->settings.ProfilePointDetection = 0;
        // The echo as the renderer shows it: a short run of bright samples around the point.
        const int first = int(c.sample) - 1;
        // Samples sample-1 to sample+1 are set, e.g. 199, 200 and 201 for sample 200.0, so the
        // echo spans a few pixels around the point.
        for (int j = first; j <= first + 2; ++j) BeamImageRow(state->beams, c.beam)[j] = 200.0f;
        RenderPing(*state);
        const Spot echo = BrightestEcho(*state);
        ASSERT_GT(echo.count, 0);

        state->settings.ProfilePointDetection = 1;
        std::fill(state->imaging.MainImage.begin(), state->imaging.MainImage.end(), uint8_t(0));
        DrawProfilePointsForMode(*state, OnePoint(*state, c.beam, c.sample));
        const Spot point = PixelsOf(*state, kProfilePointIndex);
        ASSERT_EQ(point.count, 1) << "mode " << c.setup.mode << " beam " << c.beam;
        // Perspective projection spreads the echo more, so its centre is allowed one pixel further
        // from the point.
        const double tolerance = c.setup.mode == kPerspectiveMode ? 3.0 : 2.0;
        EXPECT_NEAR(point.column, echo.column, tolerance) << "mode " << c.setup.mode << " beam " << c.beam;
        EXPECT_NEAR(point.row, echo.row, tolerance) << "mode " << c.setup.mode << " beam " << c.beam;
    }
}

// Exact pixels for entry 119 of 240. In sector mode column 505 is the centre and row 541 is sample
// 0: sample 200 of 500 lands on row 541-200=341. Half range or 1000 samples change the samples per
// pixel. In profile mode rows count down from the top edge. With tilt 60, sample 200 goes
// 200·sin60≈173 columns right of apex column 289 and 200·cos60=100 rows down.
TEST(DrawProfilePoints, PixelOfAPointByScaleAndOffset) {
    struct Case {
        PointSetup setup;
        int32_t tenths;  // of the straight-ahead entry 119 of 240
        int column, row;
    } cases[] = {
        {{}, 2000, 505, 341},                              // sample 200
        {{.halfRange = 1}, 1000, 505, 341},                // twice the pixels per sample
        {{.points = 1000}, 4000, 505, 341},                // half the pixels per sample
        {{.offset = 10}, 1000, 505, 441},                  // first sample on row 541
        {{.mode = kProfileMode}, 2000, 505, 200},          // down from the top edge
        {{.mode = kProfileMode, .offset = 10}, 1000, 505, 100},
        {{.mode = kProfileMode, .tilt = 60.0f}, 2000, 289 + 173, 100},  // apex moved left, beam tilted right
    };
    for (const Case& c : cases) {
        auto state = Points(c.setup);
        std::vector<int32_t> tenths(240, 0);
        tenths[119] = c.tenths;
        DrawProfilePoints(*state, tenths);
        const Spot point = PixelsOf(*state, kProfilePointIndex);
        ASSERT_EQ(point.count, 1) << c.tenths;
        EXPECT_EQ(int(point.column), c.column) << c.setup.mode << " " << c.tenths;
        EXPECT_EQ(int(point.row), c.row) << c.setup.mode << " " << c.tenths;
        // Besides the pixel, the draw records each drawn column's row, the first and last drawn
        // column, and the first column relative to the origin column.
        const ProfilePointColumns& columns = state->imaging.overlays.pointColumns;
        EXPECT_EQ(columns.Row[size_t(c.column)], c.row);
        EXPECT_EQ(columns.First, c.column);
        EXPECT_EQ(columns.Last, c.column);
        // In profile mode the origin column is 505 moved by the table's ProfileCentreShift; in
        // sector mode it is 505.
        const int origin = 505 + (c.setup.mode == kProfileMode ? state->imaging.tables.ProfileCentreShift : 0);
        EXPECT_EQ(columns.FirstOffset, c.column - origin);
    }
}

// A dot centred on 505,341 covers 504..506 by 340..342, but the overlay pixel at 506,340 is kept,
// leaving 8 point pixels.
TEST(DrawProfilePoints, LargeDotsAndOverlayPixels) {
    auto state = Points({.dots = 1});
    state->imaging.MainImage[PixelIndex(506, 340)] = kOverlayIndex;
    std::vector<int32_t> tenths(240, 0);
    tenths[119] = 2000;
    DrawProfilePoints(*state, tenths);
    for (int r = 340; r <= 342; ++r)
        for (int c = 504; c <= 506; ++c)
            EXPECT_EQ(Pixel(*state, c, r), c == 506 && r == 340 ? kOverlayIndex : kProfilePointIndex) << c << "," << r;
    EXPECT_EQ(PixelsOf(*state, kProfilePointIndex).count, 8);

    // A point under an overlay pixel leaves the overlay visible.
    auto small = Points();
    small->imaging.MainImage[PixelIndex(505, 341)] = kOverlayIndex;
    DrawProfilePoints(*small, tenths);
    EXPECT_EQ(Pixel(*small, 505, 341), kOverlayIndex);
    EXPECT_EQ(PixelsOf(*small, kProfilePointIndex).count, 0);
}

// RowStart and RowEnd of row 341 bound the drawable span. The point at column 505 is drawn only
// with at least 4 columns each side: start 501 and end 509 pass, 502 and 508 do not.
TEST(DrawProfilePoints, PointsNearTheDrawableEdgeAreLeftOut) {
    struct Case {
        int start, end;
        bool drawn;
    } cases[] = {{501, 600, true}, {502, 600, false}, {400, 509, true}, {400, 508, false}};
    for (const Case& c : cases) {
        auto state = Points();
        state->imaging.tables.RowStart[341] = int16_t(c.start);
        state->imaging.tables.RowEnd[341] = int16_t(c.end);
        std::vector<int32_t> tenths(240, 0);
        tenths[119] = 2000;  // column 505, row 341
        DrawProfilePoints(*state, tenths);
        EXPECT_EQ(Pixel(*state, 505, 341) == kProfilePointIndex, c.drawn) << c.start << " " << c.end;
        // First stays -1 when the point is left out, so a skipped point leaves no column entry.
        EXPECT_EQ(state->imaging.overlays.pointColumns.First, c.drawn ? 505 : -1);
    }
}

// A negative entry is not drawn, and the draw resets the whole column list, clearing the 7 set
// beforehand.
TEST(DrawProfilePoints, NothingToDrawLeavesAnEmptyColumnList) {
    auto state = Points();
    state->imaging.overlays.pointColumns.Row[300] = 7;
    std::vector<int32_t> tenths(240, 0);
    tenths[10] = -50;
    DrawProfilePoints(*state, tenths);
    const ProfilePointColumns& columns = state->imaging.overlays.pointColumns;
    EXPECT_EQ(columns.First, -1);
    EXPECT_EQ(columns.Last, -1);
    EXPECT_TRUE(std::all_of(columns.Row.begin(), columns.Row.end(), [](int r) { return r == 0; }));
    // A list shorter than the fan draws what it has.
    DrawProfilePoints(*state, std::vector<int32_t>(120, 2000));
    EXPECT_GT(PixelsOf(*state, kProfilePointIndex).count, 20);
}

// Two points at the same sample, some entries apart. Columns between them are filled with the left
// point's row only when the gap is below the limit; otherwise they stay 0.
TEST(DrawProfilePoints, ShortColumnGapsTakeTheRowBefore) {
    struct Case {
        int beams, limit;
        int near, far;  // entry distances that leave a gap below and at or above the limit
    } cases[] = {{240, 12, 3, 4}, {480, 6, 3, 4}, {120, 24, 3, 4}};
    for (const Case& c : cases) {
        for (int distance : {c.near, c.far}) {
            auto state = Points({.beams = c.beams});
            const int centre = c.beams / 2 - 1;
            std::vector<int32_t> tenths(size_t(c.beams), 0);
            tenths[size_t(centre)] = 4000;
            tenths[size_t(centre + distance)] = 4000;
            DrawProfilePoints(*state, tenths);
            const ProfilePointColumns& columns = state->imaging.overlays.pointColumns;
            ASSERT_EQ(PixelsOf(*state, kProfilePointIndex).count, 2);
            const int left = columns.First, right = columns.Last;
            const int gap = right - left - 1;
            if (distance == c.near) {
                EXPECT_LT(gap, c.limit) << c.beams;
            } else {
                EXPECT_GE(gap, c.limit) << c.beams;
            }
            for (int x = left + 1; x < right; ++x)
                EXPECT_EQ(columns.Row[size_t(x)], gap < c.limit ? columns.Row[size_t(left)] : 0) << c.beams << " " << x;
            EXPECT_NE(columns.Row[size_t(left)], 0);
            EXPECT_NE(columns.Row[size_t(right)], 0);
            // Columns just outside the two points are never filled.
            EXPECT_EQ(columns.Row[size_t(left - 1)], 0);
            EXPECT_EQ(columns.Row[size_t(right + 1)], 0);
        }
    }
}

// The mix is normally ProfileDisplayType. Point type 1 forces High Mix except for Points Only. So
// does showing removed points, but only in profile mode with filter 2. Toning a pixel of 201 keeps
// it at mix 0, halves it to 100 at mix 1, quarters it to 50 at mix 2 and zeroes it at mix 3.
TEST(ProfileMix, EffectiveMixAndToning) {
    struct Case {
        int displayType, pointType, mode, showRemoved, filter;
        int mix;
        uint8_t toned;  // of a pixel holding 201
    } cases[] = {
        {0, 0, kSectorMode, 0, 2, 0, 201},
        {1, 0, kSectorMode, 0, 2, 1, 100},
        {2, 0, kSectorMode, 0, 2, 2, 50},
        {3, 0, kSectorMode, 0, 2, 3, 0},
        {2, 1, kSectorMode, 0, 2, 0, 201},   // artificial bottom: High Mix
        {3, 1, kSectorMode, 0, 2, 3, 0},     // Points Only stays
        {2, 0, kProfileMode, 1, 2, 0, 201},  // Bottom Following showing removed points
        {2, 0, kSectorMode, 1, 2, 2, 50},    // ... only in Profile mode
        {2, 0, kProfileMode, 1, 1, 2, 50},   // ... only with Bottom Following
        {3, 0, kProfileMode, 1, 2, 3, 0},
    };
    for (const Case& c : cases) {
        auto state = Points({.mode = c.mode, .mix = c.displayType});
        Settings& s = state->settings;
        s.ProfilePointType = c.pointType;
        s.ProfilePointFilter_g_show_outliers_sw = c.showRemoved;
        s.ProfilePointFilter = c.filter;
        EXPECT_EQ(EffectiveProfileMix(*state), c.mix) << c.displayType << c.pointType << c.mode << c.showRemoved << c.filter;

        auto& image = state->imaging.MainImage;
        std::fill(image.begin(), image.end(), uint8_t(201));
        image[PixelIndex(505, 300)] = kOverlayIndex;
        DrawProfilePoints(*state, std::vector<int32_t>(240, 0));
        // A row inside the drawable area: 200 in profile mode, 341 in sector mode.
        const int row = c.mode == kProfileMode ? 200 : 341;
        EXPECT_EQ(Pixel(*state, 505, row), c.toned) << c.displayType << c.pointType << c.mode;
        EXPECT_EQ(Pixel(*state, 505, 300), kOverlayIndex);
        // Toning touches only the drawable area; overlay pixels and row 541 are also left as they
        // were.
        EXPECT_EQ(Pixel(*state, 0, 0), 201) << "outside the drawable area";
        EXPECT_EQ(Pixel(*state, 505, 541), 201) << "row 541 is never toned";
    }
}

// In perspective mode dots stay single pixels and point type 1 does not force High Mix, so Med Mix
// halves 201 to 100.
TEST(DrawProfilePointsPerspective, SinglePixelsAndThePlainMix) {
    auto state = Points({.mode = kPerspectiveMode, .mix = 1, .dots = 1});
    state->settings.ProfilePointType = 1;  // no override in perspective
    auto& image = state->imaging.MainImage;
    std::fill(image.begin(), image.end(), uint8_t(201));
    std::vector<int32_t> tenths(240, 0);
    tenths[119] = 3000;
    tenths[60] = 2500;
    DrawProfilePointsPerspective(*state, tenths);
    EXPECT_EQ(PixelsOf(*state, kProfilePointIndex).count, 2);
    EXPECT_EQ(Pixel(*state, 505, 400), 100) << "Med Mix halves";
    EXPECT_EQ(Pixel(*state, 0, 0), 201) << "outside the drawable area";
    // The expected pixel is the projected position offset from origin 505,541.
    const PerspectivePoint p = ProjectPerspective(state->imaging.perspective, 0.5f, -299.5f);
    EXPECT_EQ(Pixel(*state, 505 + p.X, 541 + p.Y), kProfilePointIndex);
    // The perspective drawer does not fill the column list, so First stays -1.
    EXPECT_EQ(state->imaging.overlays.pointColumns.First, -1);
}

// In perspective the projected point is drawn only when the row span starts at least one column
// left of it and ends at least three columns right of it.
TEST(DrawProfilePointsPerspective, PointsNearTheRightEdgeOfTheSpanAreLeftOut) {
    struct Case {
        int startShift, endShift;  // relative to the point's column
        bool drawn;
    } cases[] = {{-1, 3, true}, {0, 3, false}, {-1, 2, false}};
    for (const Case& c : cases) {
        auto state = Points({.mode = kPerspectiveMode});
        const PerspectivePoint p = ProjectPerspective(state->imaging.perspective, 0.5f, -299.5f);
        const int x = 505 + p.X, y = 541 + p.Y;
        state->imaging.tables.RowStart[size_t(y)] = int16_t(x + c.startShift);
        state->imaging.tables.RowEnd[size_t(y)] = int16_t(x + c.endShift);
        std::vector<int32_t> tenths(240, 0);
        tenths[119] = 3000;
        DrawProfilePointsPerspective(*state, tenths);
        EXPECT_EQ(Pixel(*state, x, y) == kProfilePointIndex, c.drawn) << c.startShift << " " << c.endShift;
    }
}

// Detection off gives an empty label; point type 1 with Low Mix adds the -A suffix. With Colors 4
// the label is darker grey (72) instead of 144.
TEST(ProfileMixLabel, TextAndColour) {
    struct Case {
        int detection, displayType, pointType, colors;
        std::string text;
        Rgb colour;
    } cases[] = {
        {1, 0, 0, 0, "High Mix", {144, 144, 144}}, {1, 1, 0, 0, "Med Mix", {144, 144, 144}},
        {1, 2, 1, 0, "Low Mix-A", {144, 144, 144}}, {1, 3, 0, 4, "Points Only", {72, 72, 72}},
        {0, 2, 0, 0, "", {144, 144, 144}},
    };
    for (const Case& c : cases) {
        auto state = std::make_unique<SonarState>();
        state->settings.ProfilePointDetection = c.detection;
        state->settings.ProfileDisplayType = c.displayType;
        state->settings.ProfilePointType = c.pointType;
        state->settings.Colors = c.colors;
        EXPECT_EQ(ProfileMixLabel(*state), c.text);
        EXPECT_EQ(ProfileMixLabelColor(*state), c.colour);
    }
}

// RenderPing draws points from state->points once PointRecordCount is set. With every sample
// bright, the point at 505,341 sits over the image.
TEST(DrawProfilePoints, TheRendererDrawsThePointsOverTheImage) {
    auto state = Points({.mix = 2});
    state->points.PointRecordCount = 240;
    state->points.PointTenths[119] = 2000;
    for (int b = 0; b < 240; ++b)
        for (int j = 0; j < 500; ++j) BeamImageRow(state->beams, b)[j] = 200.0f;
    RenderPing(*state);
    EXPECT_EQ(Pixel(*state, 505, 341), kProfilePointIndex);
    // Low Mix: the rendered echo is a quarter of its value.
    EXPECT_EQ(Pixel(*state, 505, 300), state->imaging.CleanImage[PixelIndex(505, 300)] >> 2);
}

}  // namespace
}  // namespace varnok
