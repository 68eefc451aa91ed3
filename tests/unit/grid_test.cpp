/*
 * Tests the overlay drawn onto the sonar image: the digit font, label placement and colour, ring
 * and label spacing, the grid of each display mode, the range text, fixed-width number formatting,
 * and the Profile detection window with its press and drag handling. Most tests build a state
 * through Gridded, which fills in the settings and geometry, calls RefreshRangeState and then,
 * unless told not to, RebuildDisplayTables, which also draws the grid. The tests then read palette
 * indices out of MainImage. Grid lines use index 255. Labels use 216, or 72 for the reversed grey
 * palette, or 255 with a range offset and in the Perspective and Beam Test modes. The detection
 * window uses 56.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "core/range_table.h"
#include "state/sonar_state.h"
#include "engine/commands.h"
#include "imaging/cursor_readout.h"
#include "imaging/display_tables.h"
#include "imaging/grid.h"
#include "imaging/png_writer.h"
#include "imaging/render_ping.h"

namespace varnok {
namespace {

// Converts degrees to radians for the expected pixel positions the tests compute with std::sin and
// std::cos. Each of those positions is rounded with +0.5 before truncation, as the drawing code is
// expected to do.
constexpr double kDeg = 3.141592654 / 180.0;

// Inputs for Gridded. The defaults give a 50 m Sector view at 1500 m/s in metres, with the grid
// on, 16 channels and 240 beams. Tests override fields with designated initializers, which C++
// requires in declaration order, so any new field must go where its callers expect it.
struct GridSetup {
    int mode = kSectorMode;
    int range = 7;  // 50 m
    int units = 0;
    float velocity = 1500.0f;
    int offset = 0;
    int halfRange = 0;
    int minRange = 2;
    int resolution = 0;
    int grid = 1;
    int colors = 0;
    int profileGrid = 1;
    int waterfall = 0;
    float tilt = 0.0f;
    int channels = 16;
    int beams = 240;
    // With false, only the settings and range state are prepared and the image stays as SonarState
    // leaves it. The label and colour tests use this to draw on an empty image.
    bool tables = true;  // build the display tables (and so the grid) of the mode
};

// Builds a ready state in the same order the live range change uses further down: settings, then
// RefreshRangeState, then RebuildDisplayTables. RunMode 1 lets the detection window draw without a
// connection, as DrawnOnlyInPlaybackOrWhileConnected shows. DataPoints 500 sets the 500-sample fan
// that the pixel positions assume.
std::unique_ptr<SonarState> Gridded(const GridSetup& g = {}) {
    auto state = std::make_unique<SonarState>();
    Settings& s = state->settings;
    s.RunMode = 1;
    s.DisplayType = g.mode;
    s.Range = g.range;
    s.Units = g.units;
    s.SoundVelocityMeters = g.velocity;
    s.RangeOffset = g.offset;
    s.HalfRange = g.halfRange;
    s.SampleResolution = g.resolution;
    s.Grid = g.grid;
    s.Colors = g.colors;
    s.ProfileGrid = g.profileGrid;
    s.ProfileWaterfall = g.waterfall;
    s.ProfileTiltAngle = g.tilt;
    s.StepSize = 1;
    s.DataPoints = 500;
    state->head.MinRangeIndex = g.minRange;
    state->geometry.SectorAngle = 120.0f;
    state->geometry.BeamCount = g.beams;
    state->geometry.ChannelCount = g.channels;
    RefreshRangeState(*state);
    if (g.tables) RebuildDisplayTables(*state);
    return state;
}

// Palette index at a column and row of the main image, addressed through the same PixelIndex
// mapping the drawing code uses.
uint8_t Pixel(const SonarState& state, int column, int row) { return state.imaging.MainImage[PixelIndex(column, row)]; }

// Counts how many pixels of the whole image hold one palette index. The tests use it to confirm
// that something was drawn, or that nothing else was.
int CountIndex(const SonarState& state, uint8_t index) {
    return int(std::count(state.imaging.MainImage.begin(), state.imaging.MainImage.end(), index));
}

// True when `text` is written with the digit font at (x, y), the top-left corner
// after alignment: every set bit of each glyph holds `colour`; with `strict`,
// no clear bit of a glyph cell does.
::testing::AssertionResult LabelAt(const SonarState& state, int x, int y, const std::string& text, uint8_t colour,
                                   bool rightAligned, bool strict = true) {
    // Blanks have no glyph and only move the pen. They advance 8 in right-aligned labels and 4
    // otherwise, matching the rule the DrawGridLabel cases pin down.
    for (char ch : text) {
        if (ch == ' ') {
            x += rightAligned ? 8 : 4;
            continue;
        }
        const GridGlyph* glyph = GridDigitGlyph(ch);
        if (!glyph) return ::testing::AssertionFailure() << "no glyph for " << ch;
        // Glyphs are 16 rows tall. Bit 0 is the most significant bit of a row byte, so 0x80 >> bit
        // walks left to right over the glyph's advance.
        for (int row = 0; row < 16; ++row) {
            for (int bit = 0; bit < glyph->advance; ++bit) {
                const int c = x + bit, r = y + row;
                // Cells outside the image are not checked. This lets labels clipped at an edge
                // pass, as PixelsOutsideTheImageAreSkipped needs.
                if (c < 0 || c >= kImageWidth || r < 0 || r >= kImageHeight) continue;
                const bool set = glyph->rows[size_t(row)] & (0x80 >> bit);
                const uint8_t v = Pixel(state, c, r);
                if (set && v != colour)
                    return ::testing::AssertionFailure() << "'" << ch << "' of " << text << " misses (" << c << "," << r << ")";
                // Callers pass strict = false where grid lines of the same index may run through a
                // glyph cell.
                if (!set && strict && v == colour)
                    return ::testing::AssertionFailure() << "'" << ch << "' of " << text << " has extra (" << c << "," << r << ")";
            }
        }
        x += glyph->advance;
    }
    return ::testing::AssertionSuccess();
}

// Pins a sample of glyph bitmaps. Digits are 8 pixels wide and the point is 4. Blank, minus,
// letters and NUL have no glyph, so labels skip them or only advance over them.
TEST(GridDigitFont, GlyphRowsAndAdvances) {
    struct Case {
        char ch;
        std::array<uint8_t, 16> rows;
        int advance;
    } cases[] = {
        {'0', {0, 0, 0, 0x3c, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x3c, 0, 0, 0}, 8},
        {'4', {0, 0, 0, 0x06, 0x0e, 0x1e, 0x1e, 0x36, 0x36, 0x66, 0x7e, 0x06, 0x06, 0, 0, 0}, 8},
        {'7', {0, 0, 0, 0x7e, 0x06, 0x0c, 0x0c, 0x18, 0x18, 0x18, 0x30, 0x30, 0x30, 0, 0, 0}, 8},
        {'9', {0, 0, 0, 0x3c, 0x66, 0x66, 0x66, 0x66, 0x3e, 0x06, 0x06, 0x66, 0x3c, 0, 0, 0}, 8},
        {'.', {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x60, 0x60, 0, 0, 0}, 4},
    };
    for (const Case& c : cases) {
        const GridGlyph* glyph = GridDigitGlyph(c.ch);
        ASSERT_NE(glyph, nullptr) << c.ch;
        EXPECT_EQ(glyph->rows, c.rows) << c.ch;
        EXPECT_EQ(glyph->advance, c.advance) << c.ch;
    }
    for (char ch : {' ', '-', 'M', '\0'}) EXPECT_EQ(GridDigitGlyph(ch), nullptr) << int(ch);
}

// Each case draws one label at (100, 50). A right-aligned label starts at x + 2 minus 8 per
// character, so "12.5" starts at 70. A centred four-character label starts 18 left of x.
TEST(DrawGridLabel, AlignmentBlanksAndUnknownCharacters) {
    struct Case {
        LabelAlign align;
        int mode, offset;
        std::string text;
        int x, y;            // where the first character lands
        std::string drawn;   // what is drawn there, blanks as the label advances them
    } cases[] = {
        {LabelAlign::Left, kSectorMode, 0, "12.5", 100, 50, "12.5"},
        {LabelAlign::Right, kSectorMode, 0, "12.5", 100 + 2 - 32, 50, "12.5"},
        {LabelAlign::Centre, kSectorMode, 0, "12.5", 100 - 18, 50, "12.5"},
        // A blank advances 8 in right-aligned labels and 4 otherwise; unknown characters are skipped.
        {LabelAlign::Right, kSectorMode, 0, " 5.0", 100 + 2 - 32, 50, " 5.0"},
        {LabelAlign::Left, kSectorMode, 0, " 5.0", 100, 50, " 5.0"},
        {LabelAlign::Left, kSectorMode, 0, "1x2", 100, 50, "12"},
        // With a range offset: (-4, +4) in Sector mode, (-4, -4) in Profile mode, none in Perspective.
        {LabelAlign::Left, kSectorMode, 10, "3", 96, 54, "3"},
        {LabelAlign::Left, kProfileMode, 10, "3", 96, 46, "3"},
        {LabelAlign::Left, kPerspectiveMode, 10, "3", 100, 50, "3"},
    };
    for (const Case& c : cases) {
        // tables = false leaves no grid on the image, and the fill clears it anyway, so only label
        // pixels carry the label colour.
        auto state = Gridded({.mode = c.mode, .offset = c.offset, .tables = false});
        std::fill(state->imaging.MainImage.begin(), state->imaging.MainImage.end(), uint8_t(0));
        DrawGridLabel(*state, 100, 50, c.align, c.text);
        const uint8_t colour = GridLabelColorIndex(*state);
        EXPECT_TRUE(LabelAt(*state, c.x, c.y, c.drawn, colour, c.align == LabelAlign::Right)) << c.text;
        // Nothing else was drawn: the label's own pixels are all there is.
        int bits = 0;
        // Sums the set bits of every glyph actually drawn. The colour count must equal this sum,
        // which proves that the unknown 'x' in "1x2" drew nothing and nothing else was drawn.
        for (char ch : c.drawn)
            if (const GridGlyph* g = GridDigitGlyph(ch))
                for (uint8_t row : g->rows) bits += std::popcount(row);
        EXPECT_EQ(CountIndex(*state, colour), bits) << c.text;
    }
}

// One label hangs off the left edge near the bottom and the other off the right edge above the
// top. Drawing must clip them and not write outside MainImage. The visible parts must still be
// exact.
TEST(DrawGridLabel, PixelsOutsideTheImageAreSkipped) {
    auto state = Gridded();
    std::fill(state->imaging.MainImage.begin(), state->imaging.MainImage.end(), uint8_t(0));
    DrawGridLabel(*state, -4, 535, LabelAlign::Left, "88");
    DrawGridLabel(*state, 1008, -6, LabelAlign::Left, "88");
    EXPECT_TRUE(LabelAt(*state, -4, 535, "88", kGridLabelIndex, false));
    EXPECT_TRUE(LabelAt(*state, 1008, -6, "88", kGridLabelIndex, false));
    EXPECT_GT(CountIndex(*state, kGridLabelIndex), 0);
}

// Grid off gives index 0 for both lines and labels. Colours 4 turns the label to 72. A range
// offset, Perspective mode and Beam Test all put labels in 255. Linear labels follow the Sector
// rule.
TEST(GridColors, LineAndLabelIndexBySettings) {
    struct Case {
        int grid, colors, offset, mode;
        uint8_t line, label;
    } cases[] = {
        {1, 0, 0, kSectorMode, 255, 216},       {1, 4, 0, kSectorMode, 255, 72},
        {1, 4, 10, kSectorMode, 255, 255},      {1, 0, 0, kPerspectiveMode, 255, 255},
        {1, 0, 10, kProfileMode, 255, 255},     {0, 0, 0, kSectorMode, 0, 0},
        {0, 4, 10, kPerspectiveMode, 0, 0},
        // Linear labels stand beside the beams; Beam Test's lie in the rendered rows.
        {1, 4, 0, kLinearMode, 255, 72},        {1, 0, 0, kBeamTestMode, 255, 255},
        {0, 0, 0, kBeamTestMode, 0, 0},
    };
    for (const Case& c : cases) {
        auto state = Gridded({.mode = c.mode, .offset = c.offset, .grid = c.grid, .colors = c.colors, .tables = false});
        EXPECT_EQ(GridColorIndex(*state), c.line) << c.grid << " " << c.colors << " " << c.offset << " " << c.mode;
        EXPECT_EQ(GridLabelColorIndex(*state), c.label) << c.grid << " " << c.colors << " " << c.offset << " " << c.mode;
    }
}

// At 1500 m/s in metres a ring is 100 pixels, which is 10 m at 10 pixels per metre. In feet the
// step is 30 ft = 9.144 m, and in yards 10 yd is the same distance, hence 91.44. At 1400 m/s the
// scale grows by 1500/1400 to 107.142857. The half-range and resolution cases check the small
// steps and their two-decimal labels.
TEST(GridScale, RingStepAndLabelStep) {
    struct Case {
        int units;
        float velocity;
        int range, halfRange, minRange, resolution;
        double ring, step;
        std::string text;  // label of ring 1
    } cases[] = {
        {0, 1500.0f, 7, 0, 2, 0, 100.0, 10.0, "10.0"},
        {1, 1500.0f, 7, 0, 2, 0, 91.44, 30.0, "30.0"},
        {2, 1500.0f, 7, 0, 2, 0, 91.44, 10.0, "10.0"},
        {0, 1400.0f, 7, 0, 2, 0, 107.142857, 10.0, "10.0"},
        {0, 1500.0f, 5, 0, 2, 1, 100.0, 0.6, " 0.6"},  // 1 mm: 3 m range
        {0, 1500.0f, 0, 1, 0, 0, 100.0, 0.15, "0.15"},
        {1, 1500.0f, 0, 1, 0, 0, 91.44, 0.45, "0.45"},
        {2, 1500.0f, 0, 1, 0, 0, 91.44, 0.15, "0.15"},
        {0, 1500.0f, 2, 1, 2, 0, 100.0, 0.5, "0.50"},
        {0, 1500.0f, 2, 1, 2, 1, 100.0, 0.05, "0.05"},
        {1, 1500.0f, 2, 1, 2, 0, 91.44, 1.5, "1.50"},
        {2, 1500.0f, 2, 1, 2, 1, 91.44, 0.05, "0.05"},
    };
    for (const Case& c : cases) {
        auto state = Gridded({.range = c.range, .units = c.units, .velocity = c.velocity, .halfRange = c.halfRange,
                              .minRange = c.minRange, .resolution = c.resolution, .tables = false});
        EXPECT_NEAR(RingStepPixels(*state), c.ring, 1e-5) << c.units << " " << c.velocity;
        EXPECT_NEAR(GridLabelStep(*state), c.step, 1e-6) << c.units << " " << c.range << " " << c.halfRange;
        EXPECT_EQ(GridLabelText(*state, GridLabelStep(*state)), c.text);
    }
}

// Position of ring i on a Sector edge at angle a (degrees from straight up).
std::pair<int, int> SectorLabelPoint(double f, int i, double a) {
    return {int(505 + i * f * std::sin(a * kDeg) + 0.5), int(541 - i * f * std::cos(a * kDeg) + 0.5)};
}

// Labels run down both fan edges at ±60 degrees. On the left edge they are right-aligned so they
// end at the edge, and on the right edge they are left-aligned so they start at it.
TEST(SectorGrid, LabelsAlongBothEdgesPerUnit) {
    struct Case {
        int units, colors;
        double f;
        std::array<const char*, 5> labels;
        uint8_t index;
    } cases[] = {
        {0, 0, 100.0, {"10.0", "20.0", "30.0", "40.0", "50.0"}, 216},
        {1, 0, 91.44, {"30.0", "60.0", "90.0", "120.0", "150.0"}, 216},
        {2, 0, 91.44, {"10.0", "20.0", "30.0", "40.0", "50.0"}, 216},
        // Rev Grey: the digits turn dark so that they show on the white background.
        {0, kRevGreyTable, 100.0, {"10.0", "20.0", "30.0", "40.0", "50.0"}, 72},
    };
    for (const Case& c : cases) {
        auto state = Gridded({.units = c.units, .colors = c.colors});
        for (int i = 1; i <= 5; ++i) {
            const std::string text = c.labels[size_t(i - 1)];
            const int length = int(text.size());
            const auto [lx, ly] = SectorLabelPoint(c.f, i, -60.0);
            const auto [rx, ry] = SectorLabelPoint(c.f, i, 60.0);
            EXPECT_TRUE(LabelAt(*state, lx + 2 - 8 * length, ly, text, c.index, true)) << text << " colours " << c.colors;
            EXPECT_TRUE(LabelAt(*state, rx, ry, text, c.index, false)) << text << " colours " << c.colors;
        }
    }
    // The first metre label in absolute terms: ring 1 on the left edge at (418, 491).
    auto state = Gridded();
    // Worked case: ring 1 at -60 degrees lies at 505 - 86.6 + 0.5 → 418 and 541 - 50 + 0.5 → 491.
    // Right alignment of four characters gives 418 + 2 - 32 = 388.
    EXPECT_TRUE(LabelAt(*state, 388, 491, "10.0", 216, true));
}

// Checks ring pixels at ±25 degrees for 1500 and 1400 m/s. It checks both edges sampled every 7
// pixels, skipping rows above the image, then the centre line from the apex to the outer ring, and
// one empty pixel inside the fan.
TEST(SectorGrid, RingsEdgesAndCentreLine) {
    struct Case {
        float velocity;
        double f;
    } cases[] = {{1500.0f, 100.0}, {1400.0f, 1500.0 * 100.0 / 1400.0}};
    for (const Case& c : cases) {
        auto state = Gridded({.velocity = c.velocity});
        for (int k = 1; k <= 5; ++k) {
            const int radius = int(k * c.f);
            // Ring points at 25 degrees either side of the centre line.
            for (double a : {-25.0, 25.0})
                EXPECT_EQ(Pixel(*state, int(505 + radius * std::sin(a * kDeg) + 0.5), int(541 - radius * std::cos(a * kDeg) + 0.5)), 255)
                    << c.velocity << " ring " << k;
        }
        for (int d = 0; d < int(5 * c.f); d += 7)
            for (double a : {-60.0, 60.0}) {
                const int column = int(505 + d * std::sin(a * kDeg) + 0.5), row = int(541 - d * std::cos(a * kDeg) + 0.5);
                if (row >= 0) {
                    EXPECT_EQ(Pixel(*state, column, row), 255) << d << " " << a;
                }
            }
        // At 1500 m/s the outer ring reaches row 41. At 1400 m/s it reaches 541 - 535.7, so ceil
        // gives row 6. The max guards any top above row 0.
        const int top = int(std::ceil(541 - 5 * c.f));
        EXPECT_EQ(Pixel(*state, 505, 541), 255);
        EXPECT_EQ(Pixel(*state, 505, std::max(top, 0)), 255);
        // Between rings and edges the fan is empty.
        EXPECT_EQ(Pixel(*state, 555, 391), 0);
    }
    // At 1400 m/s the outer ring lies past the 500-sample fan, at radius 535.
    auto slow = Gridded({.velocity = 1400.0f});
    // At 1400 m/s ring 5 has radius int(5 × 107.14) = 535, so it is drawn at 535 while radius 500
    // stays empty.
    EXPECT_EQ(Pixel(*slow, int(505 + 535 * std::sin(20 * kDeg) + 0.5), int(541 - 535 * std::cos(20 * kDeg) + 0.5)), 255);
    EXPECT_EQ(Pixel(*slow, int(505 + 500 * std::sin(20 * kDeg) + 0.5), int(541 - 500 * std::cos(20 * kDeg) + 0.5)), 0);
}

// With a 10 m offset the apex drops by 100 pixels (10 m at 10 pixels per metre) to row 641, so
// ring 0 is the near edge of the fan. The ring labels therefore read one step higher: labels[i] is
// used for ring i.
TEST(SectorGrid, RangeOffsetLabelsOnTheCentreLine) {
    // 10 m offset at 50 m: labels 10.0 at ring 0 to 60.0 at ring 5, in the overlay index,
    // right-aligned on the centre line and moved by (-4, +4).
    auto state = Gridded({.offset = 10});
    const char* labels[] = {"10.0", "20.0", "30.0", "40.0", "50.0", "60.0"};
    // Right-aligned at x = 505 + 2 - 32, then moved by (-4, +4), which gives 471 and row 541 -
    // 100i + 4. Strict is off because lines may cross the glyph cells.
    for (int i = 1; i <= 5; ++i)
        EXPECT_TRUE(LabelAt(*state, 505 + 2 - 32 - 4, 541 - 100 * i + 4, labels[i], 255, true, false)) << labels[i];
    // No labels on the right-hand edge with an offset: ring 1's spot there is empty.
    const auto [rx, ry] = SectorLabelPoint(100.0, 1, 60.0);
    EXPECT_FALSE(LabelAt(*state, rx, ry, "20.0", 255, false, false));
    // Ring 0 is the near edge of the fan at radius E = 100 from the lowered apex.
    EXPECT_EQ(Pixel(*state, int(505 + 100 * std::sin(5 * kDeg) + 0.5), int(641 - 100 * std::cos(5 * kDeg) + 0.5)), 255);
    EXPECT_EQ(Pixel(*state, int(505 + 200 * std::sin(45 * kDeg) + 0.5), int(641 - 200 * std::cos(45 * kDeg) + 0.5)), 255);
}

// Rectangular Profile grid with the apex at the top. Lines are dashed every other pixel, and the
// waterfall setting flips the dash phase: row 100 lights column 101 without waterfall and 102 with
// it. Column 605 is the first vertical line, 100 pixels right of centre.
TEST(ProfileGrid, RectangularLinesDashesAndLabels) {
    struct Case {
        int waterfall;
        int onColumn, offColumn;  // along row 100
        int onRow, offRow;        // along column 605
    } cases[] = {{0, 101, 102, 51, 52}, {1, 102, 101, 50, 52}};
    for (const Case& c : cases) {
        auto state = Gridded({.mode = kProfileMode, .waterfall = c.waterfall});
        ASSERT_EQ(state->imaging.tables.ProfileCentreShift, 0);
        EXPECT_EQ(Pixel(*state, c.onColumn, 100), 255) << c.waterfall;
        EXPECT_EQ(Pixel(*state, c.offColumn, 100), 0) << c.waterfall;
        EXPECT_EQ(Pixel(*state, 605, c.onRow), 255) << c.waterfall;
        EXPECT_EQ(Pixel(*state, 605, c.offRow), 0) << c.waterfall;
        EXPECT_EQ(Pixel(*state, 605, 501), 0) << "vertical lines stop at 5f";
        EXPECT_EQ(Pixel(*state, 5, 200), 0) << "horizontal lines start at column 7";
        EXPECT_EQ(Pixel(*state, 7, 200), 255);
    }
    // Labels sit 8 rows above each line so the 16-row glyphs are centred on it. They start at
    // column 8 on the left and end at column 1003 on the right.
    auto state = Gridded({.mode = kProfileMode});
    // Edge rays every 4th radius: 204 is on the ray, 202 is not.
    EXPECT_EQ(Pixel(*state, 682, 102), 255);
    EXPECT_EQ(Pixel(*state, 680, 101), 0);
    const char* labels[] = {"10.0", "20.0", "30.0", "40.0", "50.0"};
    for (int i = 1; i <= 5; ++i) {
        EXPECT_TRUE(LabelAt(*state, 8, 100 * i - 8, labels[i - 1], 216, false, false)) << i;
        EXPECT_TRUE(LabelAt(*state, 1003 + 2 - 32, 100 * i - 8, labels[i - 1], 216, true, false)) << i;
    }
}

// A 60-degree tilt shifts the apex column by -216 to 289. Labels then right-align at c0 + 2, move
// by (-4, -4), and start at row 0 for the offset value itself.
TEST(ProfileGrid, RectangularWithRangeOffsetLabelsBesideTheApexColumn) {
    auto state = Gridded({.mode = kProfileMode, .offset = 10, .tilt = 60.0f});
    const int c0 = 505 + state->imaging.tables.ProfileCentreShift;
    ASSERT_EQ(c0, 289);
    const char* labels[] = {"10.0", "20.0", "30.0", "40.0", "50.0", "60.0"};
    for (int i = 0; i <= 5; ++i)
        EXPECT_TRUE(LabelAt(*state, c0 + 2 + 2 - 32 - 4, 100 * i + 6 - 4, labels[i], 255, true, false)) << i;
    // Vertical lines follow the apex column, horizontal ones stay centred on 505.
    EXPECT_EQ(Pixel(*state, c0 + 100, 51), 255);
    EXPECT_EQ(Pixel(*state, 1003, 300), 255);
}

// The circular Profile grid centres rings of radius 100k on (505, 0). Labels sit at ±60 degrees,
// 16 rows above the ring point at row radius × cos 60 = radius / 2.
TEST(ProfileGrid, CircularRingsAndLabels) {
    auto state = Gridded({.mode = kProfileMode, .profileGrid = 0});
    ASSERT_EQ(state->imaging.Grid, GridStyle::Circular);
    for (int k = 1; k <= 5; ++k) {
        const int radius = 100 * k;
        EXPECT_EQ(Pixel(*state, 505, radius), 255) << k;
        EXPECT_EQ(Pixel(*state, int(505 + radius * std::sin(40 * kDeg) + 0.5), int(radius * std::cos(40 * kDeg) + 0.5)), 255)
            << k;
        const std::string text = FormatFixed(10.0 * k, 4, 1);
        const int lx = int(505 - radius * std::sin(60 * kDeg) + 0.5), rx = int(505 + radius * std::sin(60 * kDeg) + 0.5);
        const int row = int(radius * 0.5 + 0.5) - 16;
        EXPECT_TRUE(LabelAt(*state, lx + 2 - 32, row, text, 216, true)) << text;
        EXPECT_TRUE(LabelAt(*state, rx, row, text, 216, false)) << text;
    }
    // Tilted: the figure turns by the tilt angle around the shifted apex.
    auto tilted = Gridded({.mode = kProfileMode, .profileGrid = 0, .tilt = 20.0f});
    const int cx = 505 + tilted->imaging.tables.ProfileCentreShift;
    ASSERT_EQ(cx, 420);
    EXPECT_EQ(Pixel(*tilted, int(cx + 300 * std::sin(20 * kDeg) + 0.5), int(300 * std::cos(20 * kDeg) + 0.5)), 255);
    EXPECT_EQ(Pixel(*tilted, int(cx + 300 * std::sin(-25 * kDeg) + 0.5), int(300 * std::cos(-25 * kDeg) + 0.5)), 255)
        << "ring 3 at the tilt - 45 degrees";
}

// With an offset, the circular grid puts all six labels on the vertical through 505, right-aligned
// and moved by (-4, -4), with ring 0 at the top.
TEST(ProfileGrid, CircularWithRangeOffsetLabelsOnTheVertical) {
    auto state = Gridded({.mode = kProfileMode, .offset = 10, .profileGrid = 0});
    const char* labels[] = {"10.0", "20.0", "30.0", "40.0", "50.0", "60.0"};
    for (int i = 0; i <= 5; ++i)
        EXPECT_TRUE(LabelAt(*state, 505 + 2 - 32 - 4, 100 * i + 6 - 4, labels[i], 255, true, false)) << i;
}

// The half width is (beams + 1) / 2, so 240 gives 120, 241 gives 121 and 60 gives 30. Vertical
// lines at the two outer columns and the centre run to row 500 but not 501. Horizontal lines every
// 100 rows reach just inside the outer lines.
TEST(LinearGrid, ThreeColumnsAndSixRows) {
    struct Case {
        int beams, w;
    } cases[] = {{240, 120}, {241, 121}, {60, 30}};
    for (const Case& c : cases) {
        auto state = Gridded({.mode = kLinearMode, .beams = c.beams});
        for (int column : {505 - c.w, 505, 505 + c.w}) {
            EXPECT_EQ(Pixel(*state, column, 250), 255) << c.beams;
            EXPECT_EQ(Pixel(*state, column, 500), 255) << c.beams;
            EXPECT_EQ(Pixel(*state, column, 501), 0) << c.beams;
        }
        for (int row = 0; row <= 500; row += 100) {
            EXPECT_EQ(Pixel(*state, 505 - c.w + 1, row), 255) << c.beams << " " << row;
            EXPECT_EQ(Pixel(*state, 505 + c.w - 1, row), 255) << c.beams << " " << row;
            EXPECT_EQ(Pixel(*state, 505 + c.w + 1, row), 0) << c.beams << " " << row;
        }
        EXPECT_EQ(Pixel(*state, 505 + 10, 150), 0);
        // The range labels stay outside the outer lines, off every beam column.
        EXPECT_GT(CountIndex(*state, 216), 0);
        // The 216-index range labels must never fall between the outer lines, where they would
        // cover beam data.
        for (int row = 0; row < kImageHeight; ++row)
            for (int column = 505 - c.w; column <= 505 + c.w; ++column)
                ASSERT_NE(Pixel(*state, column, row), 216) << c.beams << " " << column << "," << row;
    }
}

// The value of a cursor readout text ("10.00 M"), for comparing with a label.
double ReadoutValue(const std::string& text) { return std::stod(text); }

// Lines stay 100 rows apart whatever the units, so their labels are 10 m converted: 32.8 ft and
// 10.9 yd. At 1400 m/s a line spans 10 × 1400 / 1500 = 9.33 m.
TEST(LinearGrid, RangeLabelsOnEveryLinePerUnitAndSoundVelocity) {
    struct Case {
        int units, colors;
        float velocity;
        int beams;
        std::array<const char*, 5> labels;
        uint8_t index;
    } cases[] = {
        {0, 0, 1500.0f, 240, {"10.0", "20.0", "30.0", "40.0", "50.0"}, 216},
        // The lines stay 100 rows (10 m) apart: in feet and yards they read 10 m converted.
        {1, 0, 1500.0f, 240, {"32.8", "65.6", "98.4", "131.2", "164.0"}, 216},
        {2, 0, 1500.0f, 240, {"10.9", "21.9", "32.8", "43.7", "54.7"}, 216},
        // Slower sound: 100 rows span less water.
        {0, 0, 1400.0f, 60, {" 9.3", "18.7", "28.0", "37.3", "46.7"}, 216},
        {0, kRevGreyTable, 1500.0f, 480, {"10.0", "20.0", "30.0", "40.0", "50.0"}, 72},
    };
    for (const Case& c : cases) {
        auto state = Gridded({.mode = kLinearMode, .units = c.units, .velocity = c.velocity, .colors = c.colors,
                              .beams = c.beams});
        const int w = (c.beams + 1) / 2;
        for (int i = 1; i <= 5; ++i) {
            const std::string text = c.labels[size_t(i - 1)];
            const int length = int(text.size());
            const int row = 100 * i;
            // Left labels end at the outer line and leave no 2-pixel margin, unlike Sector. Right
            // labels start 4 pixels past the line.
            EXPECT_TRUE(LabelAt(*state, 505 - w - 8 * length, row - 8, text, c.index, true)) << text << " " << c.units;
            EXPECT_TRUE(LabelAt(*state, 505 + w + 4, row - 8, text, c.index, false)) << text << " " << c.units;
            // The label reads what the cursor readout shows on its line.
            const CursorReadout readout = ComputeCursorReadout(*state, 505 + 2, row + 61);
            EXPECT_EQ(FormatFixed(ReadoutValue(readout.first), 4, 1), text) << readout.first;
        }
    }
}

TEST(LinearGrid, RangeOffsetLabelsStartAtTheTopLine) {
    auto state = Gridded({.mode = kLinearMode, .offset = 10});
    const char* labels[] = {"10.0", "20.0", "30.0", "40.0", "50.0", "60.0"};
    for (int i = 0; i <= 5; ++i) {
        // The label of the top line would start at row -8, so it is expected clamped to row 0.
        const int y = std::max(100 * i - 8, 0);
        EXPECT_TRUE(LabelAt(*state, 505 - 120 - 32, y, labels[i], 255, true, false)) << i;
        EXPECT_TRUE(LabelAt(*state, 505 + 120 + 4, y, labels[i], 255, false, false)) << i;
    }
}

// The digits of a channel number stacked in the slot above the top line.
::testing::AssertionResult ChannelLabelAt(const SonarState& state, int slot, const std::string& number) {
    // Slot s begins at column 217 + 9s. The digits are stacked downward so the last one ends just
    // above row 41, the top grid line.
    const int x = 217 + 9 * slot;
    int y = 40 - 16 * int(number.size());
    for (char digit : number) {
        if (auto r = LabelAt(state, x, y, std::string(1, digit), 255, false); !r) return r << " in slot " << slot;
        y += 16;
    }
    return ::testing::AssertionSuccess();
}

// Sixteen channels fill slots 24 to 39. With Xdcr 0 the numbering runs right to left, from 16 down
// to 1, and Xdcr 1 reverses it. The readout at the slot's middle column must name the same beam.
TEST(BeamTestGrid, ChannelNumbersAboveTheSlotsAsTheReadoutNamesThem) {
    struct Case {
        int channels, xdcr, slot;
        const char* number;
    } cases[] = {
        {16, 0, 24, "16"}, {16, 0, 39, "1"}, {16, 0, 30, "10"}, {16, 1, 24, "1"},  {16, 1, 39, "16"},
        {32, 0, 16, "32"}, {32, 0, 47, "1"}, {64, 0, 0, "64"},  {64, 0, 63, "1"},  {64, 1, 0, "1"},
        {64, 1, 63, "64"},
    };
    for (const Case& c : cases) {
        auto state = Gridded({.mode = kBeamTestMode, .tables = false});
        state->geometry.ChannelCount = c.channels;
        state->settings.Xdcr = c.xdcr;
        RebuildDisplayTables(*state);
        EXPECT_TRUE(ChannelLabelAt(*state, c.slot, c.number)) << c.channels << " xdcr " << c.xdcr;
        const int column = 217 + 9 * c.slot + 4;
        const CursorReadout readout = ComputeCursorReadout(*state, column + 2, 300 + 60);
        EXPECT_EQ(readout.second, std::string("Beam ") + c.number) << c.channels << " slot " << c.slot;
    }
    // Above the top line, nothing is written beside the 16 slots of a 16-channel head.
    auto state = Gridded({.mode = kBeamTestMode});
    for (int column = 0; column < kImageWidth; ++column) {
        // Columns 433 to 576 are the 16 slots 24 to 39, at 217 + 9s. Everything else above the top
        // line stays blank.
        if (column >= 433 && column < 577) continue;
        for (int row = 0; row < 41; ++row) ASSERT_EQ(Pixel(*state, column, row), 0) << column << "," << row;
    }
}

// Every path that clears the image redraws the grid, and the labels with it.
TEST(DrawGrid, LinearAndBeamTestLabelsSurviveEveryRedraw) {
    auto state = Gridded({.mode = kSectorMode});
    auto linearMetres = [&] { return LabelAt(*state, 505 + 120 + 4, 92, "10.0", 216, false); };
    auto beamTest = [&] { return ChannelLabelAt(*state, 24, "16"); };

    ASSERT_TRUE(ApplyOperatorCommand(*state, {OperatorSetting::DisplayMode, kLinearMode}));
    EXPECT_TRUE(linearMetres());
    ASSERT_TRUE(ApplyOperatorCommand(*state, {OperatorSetting::Units, 1}));
    EXPECT_TRUE(LabelAt(*state, 505 + 120 + 4, 92, "32.8", 216, false));
    ASSERT_TRUE(ApplyOperatorCommand(*state, {OperatorSetting::Units, 0}));
    EXPECT_TRUE(linearMetres());
    ASSERT_TRUE(ApplyOperatorCommand(*state, {OperatorSetting::ClearImage, 0}));
    EXPECT_TRUE(linearMetres());
    ASSERT_TRUE(ApplyOperatorCommand(*state, {OperatorSetting::Persistence, 5}));
    ASSERT_TRUE(ApplyOperatorCommand(*state, {OperatorSetting::Persistence, 0}));
    EXPECT_TRUE(linearMetres());
    // A new range (80 m) relabels the lines.
    state->settings.Range = 9;
    RefreshRangeState(*state);
    RebuildDisplayTables(*state);
    EXPECT_TRUE(LabelAt(*state, 505 + 120 + 4, 92, "16.0", 216, false));

    ASSERT_TRUE(ApplyOperatorCommand(*state, {OperatorSetting::DisplayMode, kBeamTestMode}));
    EXPECT_TRUE(beamTest());
    ASSERT_TRUE(ApplyOperatorCommand(*state, {OperatorSetting::ClearImage, 0}));
    EXPECT_TRUE(beamTest());
    ASSERT_TRUE(ApplyOperatorCommand(*state, {OperatorSetting::Units, 2}));
    EXPECT_TRUE(beamTest());
    // Turning the transducer over renumbers the slots.
    ASSERT_TRUE(ApplyOperatorCommand(*state, {OperatorSetting::Xdcr, 1}));
    EXPECT_TRUE(ChannelLabelAt(*state, 24, "1"));
    ASSERT_TRUE(ApplyOperatorCommand(*state, {OperatorSetting::Persistence, 5}));
    ASSERT_TRUE(ApplyOperatorCommand(*state, {OperatorSetting::Persistence, 0}));
    EXPECT_TRUE(ChannelLabelAt(*state, 39, "16"));
}

TEST(BeamTestGrid, ChannelSlotLinesPerChannelCount) {
    struct Case {
        int channels, firstSlot, lastSlot, half;
    } cases[] = {{16, 24, 40, 72}, {32, 16, 48, 144}, {64, 0, 64, 288}};
    for (const Case& c : cases) {
        auto state = Gridded({.mode = kBeamTestMode, .channels = c.channels});
        for (int i : {c.firstSlot, (c.firstSlot + c.lastSlot) / 2, c.lastSlot}) {
            EXPECT_EQ(Pixel(*state, 216 + 9 * i, 43), 255) << c.channels << " " << i;
            EXPECT_EQ(Pixel(*state, 216 + 9 * i, 541), 255) << c.channels << " " << i;
            EXPECT_EQ(Pixel(*state, 216 + 9 * i, 42), 0) << c.channels << " " << i;
        }
        if (c.firstSlot > 0) {
            EXPECT_EQ(Pixel(*state, 216 + 9 * (c.firstSlot - 1), 300), 0) << c.channels;
        }
        EXPECT_EQ(Pixel(*state, 216 + 9 * (c.lastSlot + 1), 300), 0) << c.channels;
        for (int row : {41, 541}) {
            EXPECT_EQ(Pixel(*state, 505 - c.half, row), 255) << c.channels;
            EXPECT_EQ(Pixel(*state, 505 + c.half - 1, row), 255) << c.channels;
            EXPECT_EQ(Pixel(*state, 505 - c.half - 2, row), 0) << c.channels;
            EXPECT_EQ(Pixel(*state, 505 + c.half, row), 0) << c.channels;
        }
        EXPECT_EQ(Pixel(*state, 505 + 4, 300), 0);
    }
}

TEST(PerspectiveGrid, FloorLinesEdgesAndLabels) {
    auto state = Gridded({.mode = kPerspectiveMode});
    const PerspectiveView& view = state->imaging.perspective;
    // Maps a floor point through ProjectPerspective to an image pixel, with the projected origin
    // at column 506, row 541.
    auto at = [&](float x, float y) {
        const PerspectivePoint p = ProjectPerspective(view, x, y);
        return std::pair<int, int>{506 + p.X, 541 + p.Y};
    };
    // Lines of constant x: the centre line and x = +-200 run from y = 0 to -499.
    for (float x : {0.0f, 200.0f, -200.0f})
        for (float y : {0.0f, -100.0f, -499.0f}) {
            const auto [c, r] = at(x, y);
            EXPECT_EQ(Pixel(*state, c, r), 255) << x << " " << y;
        }
    // Lines of constant y: 0, -100, ..., -500 across the floor.
    for (float y : {-100.0f, -500.0f})
        for (float x : {-300.0f, 150.0f}) {
            const auto [c, r] = at(x, y);
            EXPECT_EQ(Pixel(*state, c, r), 255) << x << " " << y;
        }
    // The right-hand sector edge, a flat point at d = 300.
    const auto [ec, er] = at(float(300 * std::sin(60 * kDeg)), float(-300 * std::cos(60 * kDeg)));
    EXPECT_EQ(Pixel(*state, ec, er), 255);
    // Labels in the overlay index: the offset at (503, 524), then the rings below their centre point.
    EXPECT_TRUE(LabelAt(*state, 503 + 2 - 32, 524, " 0.0", 255, true, false));
    const char* labels[] = {"10.0", "20.0", "30.0", "40.0", "50.0"};
    for (int i = 1; i <= 5; ++i) {
        const PerspectivePoint p = ProjectPerspective(view, 0.0f, float(-i * 100 + 0.5));
        EXPECT_TRUE(LabelAt(*state, 503 + 2 - 32, 534 + p.Y + 10, labels[i - 1], 255, true, false)) << i;
    }
}

// With Grid 0, DrawGrid must leave every pixel at 0. Turned on again, it must rebuild exactly the
// image a fresh state gets, so the overlay depends only on the settings and tables.
TEST(DrawGrid, GridOffErasesEveryOverlayPixel) {
    for (int mode : {kSectorMode, kLinearMode, kPerspectiveMode, kProfileMode, kBeamTestMode}) {
        auto state = Gridded({.mode = mode});
        ASSERT_GT(CountIndex(*state, 255), 0) << mode;
        state->settings.Grid = 0;
        DrawGrid(*state);
        EXPECT_EQ(CountIndex(*state, 0), kImagePixels) << mode;
        // Toggled back on, the same overlay returns.
        state->settings.Grid = 1;
        DrawGrid(*state);
        auto fresh = Gridded({.mode = mode});
        EXPECT_EQ(state->imaging.MainImage, fresh->imaging.MainImage) << mode;
    }
}

TEST(DrawGrid, LabelsAndLinesSurviveRendering) {
    struct Case {
        int mode, offset;
    } cases[] = {{kSectorMode, 0},      {kSectorMode, 10},   {kProfileMode, 0},
                 {kPerspectiveMode, 0}, {kLinearMode, 0},    {kLinearMode, 10},
                 {kBeamTestMode, 0}};
    for (const Case& c : cases) {
        auto state = Gridded({.mode = c.mode, .offset = c.offset});
        // Snapshot of the grid alone, taken before rendering, so every overlay pixel can be
        // compared afterwards.
        const std::vector<uint8_t> grid(state->imaging.MainImage.begin(), state->imaging.MainImage.end());
        state->exchange.ReturnType = 'M';
        state->settings.DataBits = 16;
        state->settings.ProfilePointDetection = 0;
        // Fills every beam's 500 samples with 180 so that rendering colours most of the fan. Beam
        // Test instead reads the bytes in display.BeamRows.
        for (int b = 0; b < state->geometry.BeamCount; ++b)
            for (int j = 0; j < 500; ++j) BeamImageRow(state->beams, b)[j] = 180.0f;
        // Beam Test shows the channel magnitudes the decoder leaves in the beam rows.
        if (c.mode == kBeamTestMode) std::fill(state->display.BeamRows.begin(), state->display.BeamRows.end(), uint8_t(180));
        RenderPing(*state);
        int rendered = 0;
        // Every non-zero grid pixel must survive RenderPing unchanged, and more than 10000 pixels
        // that were empty must now hold data.
        for (size_t at = 0; at < grid.size(); ++at) {
            if (grid[at] != 0) {
                ASSERT_EQ(state->imaging.MainImage[at], grid[at]) << c.mode << " pixel " << at;
            }
            if (grid[at] == 0 && state->imaging.MainImage[at] != 0) ++rendered;
        }
        EXPECT_GT(rendered, 10000) << c.mode;
        // Writes the rendered image to a relative file named by mode and offset, for viewing.
        WriteMainImagePng(*state, "grid_mode" + std::to_string(c.mode) + "_offset" + std::to_string(c.offset) + ".png");
    }
}

// Expected strings include their trailing blanks, since RangeText pads some results. With any
// offset the text is always "start to end M", in metres, and the end's decimals follow the range
// and half-range.
TEST(RangeText, LabelsHalfRangeAndOffsets) {
    struct Case {
        int range, units, resolution, halfRange, minRange, offset;
        std::string text;
    } cases[] = {
        {7, 0, 0, 0, 2, 0, "50 M  "},
        {7, 1, 0, 0, 2, 0, "150 FT  "},
        {7, 2, 0, 0, 2, 0, "50 YDS   "},
        {5, 0, 1, 0, 2, 0, "3 M   "},
        {0, 1, 1, 0, 0, 0, "0.375 FT"},
        {0, 0, 0, 1, 0, 0, "0.75 M"},
        {0, 1, 0, 1, 0, 0, "2.25 FT"},
        {0, 2, 0, 1, 0, 0, "0.75 YDS"},
        {2, 0, 0, 1, 2, 0, "2.5 M"},
        {2, 0, 1, 1, 2, 0, "0.25 M"},
        {2, 1, 0, 1, 2, 0, "7.5 FT"},
        {2, 2, 0, 1, 2, 0, "2.5 YDS"},
        {7, 0, 0, 0, 2, 10, "10 to 60 M"},
        {7, 1, 0, 0, 2, 10, "10 to 60 M"},  // always metres with an offset
        {7, 0, 1, 0, 2, 10, "10 to 15 M"},
        {2, 0, 0, 0, 2, 10, "10 to 15.0 M"},
        {2, 0, 0, 1, 2, 10, "10 to 12.50 M"},
        {0, 0, 0, 1, 0, 10, "10 to 10.75 M"},
    };
    for (const Case& c : cases) {
        auto state = Gridded({.range = c.range, .units = c.units, .offset = c.offset, .halfRange = c.halfRange,
                              .minRange = c.minRange, .resolution = c.resolution, .tables = false});
        EXPECT_EQ(RangeText(*state), c.text) << c.range << " " << c.units << " " << c.offset;
    }
}

// The width is a minimum and never truncates, as 150.0 at width 4 shows. Values are rounded to the
// precision, so 359.96 becomes 360.0. With zero set, the padding is zeros after the sign.
TEST(FormatFixed, MatchesPrintfFormats) {
    struct Case {
        double v;
        int width, precision;
        bool zero;
        std::string text;
    } cases[] = {
        {5.0, 4, 1, false, " 5.0"},      {150.0, 4, 1, false, "150.0"}, {0.15, 4, 2, false, "0.15"},
        {-9.9, 5, 2, false, "-9.90"},    {0.0, 5, 2, false, " 0.00"},   {0.0, 5, 1, true, "000.0"},
        {-5.0, 5, 1, true, "-05.0"},     {359.96, 5, 1, true, "360.0"}, {10.0, 3, 2, false, "10.00"},
        {1e30, 3, 1, false, "1000000000000000.0"},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatFixed(c.v, c.width, c.precision, c.zero), c.text) << c.v;
}

// 5 m to 40 m window at 50 m and 1500 m/s: k = 10 pixels per metre.
std::unique_ptr<SonarState> WithWindow(float minDepth, float maxDepth, int halfRange = 0) {
    // Profile mode with detection on. The image is cleared so that only the window's pixels remain
    // to be counted.
    auto state = Gridded({.mode = kProfileMode, .halfRange = halfRange});
    state->settings.ProfilePointDetection = 1;
    state->settings.ProfileMinDepthBelowSonar = minDepth;
    state->settings.ProfileMaxDepthBelowSonar = maxDepth;
    std::fill(state->imaging.MainImage.begin(), state->imaging.MainImage.end(), uint8_t(0));
    return state;
}

// Whether a column lies in the row's drawn span, from RowStart inclusive to RowEnd exclusive.
bool InSpan(const SonarState& state, int column, int row) {
    const DisplayTables& t = state.imaging.tables;
    return column >= t.RowStart[size_t(row)] && column < t.RowEnd[size_t(row)];
}

// Rows are depth × 10 pixels per metre: 5 and 40 m give 50 and 400. Half range doubles them. At
// 1400 m/s the scale is 1500/1400, so 5 m gives 53.6 → 54 and 40 m gives 428.6 → 429, and the fan
// bottom moves to 535.
TEST(DetectionWindow, RowsFromDepthsScaleAndHalfRange) {
    struct Case {
        float minDepth, maxDepth, velocity;
        int halfRange;
        int m, M, n;
    } cases[] = {
        {5.0f, 40.0f, 1500.0f, 0, 50, 400, 500},
        {5.0f, 40.0f, 1500.0f, 1, 100, 800, 500},
        {5.0f, 40.0f, 1400.0f, 0, 54, 429, 535},
        {0.1f, 50.0f, 1500.0f, 0, 1, 500, 500},
    };
    for (const Case& c : cases) {
        auto state = Gridded({.mode = kProfileMode, .velocity = c.velocity, .halfRange = c.halfRange});
        state->settings.ProfileMinDepthBelowSonar = c.minDepth;
        state->settings.ProfileMaxDepthBelowSonar = c.maxDepth;
        const DetectionWindowRows w = ComputeDetectionWindowRows(*state);
        EXPECT_EQ(w.minimum, c.m);
        EXPECT_EQ(w.maximum, c.M);
        EXPECT_EQ(w.fanBottom, c.n);
    }
}

TEST(DetectionWindow, HatchingAndDottedLinesInsideTheSpans) {
    auto state = WithWindow(5.0f, 40.0f);
    state->link.Connected = 1;
    DrawDetectionWindow(*state);
    const DisplayTables& t = state->imaging.tables;
    // Hatching is a diagonal on even rows, one pixel every 30 columns where column - row + 1015 is
    // a multiple of 30.
    auto hatched = [](int column, int row) { return row % 2 == 0 && (column - row + 1015) % 30 == 0; };
    // Above the minimum row everything is hatched. The minimum row is dotted every other column
    // from its span start. The maximum row is dotted and hatched, and rows 401 to 500 are hatched.
    // Nothing falls outside a row's span.
    for (int row = 0; row < 541; ++row) {
        for (int c = 0; c < kImageWidth; ++c) {
            const bool inSpan = InSpan(*state, c, row);
            bool expected = false;
            if (row < 50) expected = hatched(c, row);
            if (row == 50) expected = (c - t.RowStart[size_t(row)]) % 2 == 0;
            // The lower hatching starts on the maximum line itself.
            if (row == 400) expected = (c - t.RowStart[size_t(row)]) % 2 == 0 || hatched(c, row);
            if (row > 400 && row <= 500) expected = hatched(c, row);
            const uint8_t v = Pixel(*state, c, row);
            ASSERT_EQ(v == 56, inSpan && expected) << c << "," << row;
        }
    }
    EXPECT_EQ(Pixel(*state, t.RowStart[50], 50), 56);
    // With the maximum at or beyond the fan bottom there is neither a lower line nor hatching.
    auto deep = WithWindow(5.0f, 60.0f);
    deep->link.Connected = 1;
    DrawDetectionWindow(*deep);
    int below = 0;
    for (int row = 51; row < 541; ++row)
        for (int c = 0; c < kImageWidth; ++c) below += Pixel(*deep, c, row) == 56;
    EXPECT_EQ(below, 0);
}

// The window draws only in Profile mode with detection on, and then only in playback (RunMode 1)
// or while connected.
TEST(DetectionWindow, DrawnOnlyInPlaybackOrWhileConnected) {
    struct Case {
        int runMode, connected, detection, mode;
        bool drawn;
    } cases[] = {
        {1, 0, 1, kProfileMode, true},  {0, 1, 1, kProfileMode, true},   {0, 0, 1, kProfileMode, false},
        {1, 0, 0, kProfileMode, false}, {1, 0, 1, kSectorMode, false},
    };
    for (const Case& c : cases) {
        auto state = WithWindow(5.0f, 40.0f);
        state->settings.RunMode = c.runMode;
        state->link.Connected = c.connected;
        state->settings.ProfilePointDetection = c.detection;
        state->settings.DisplayType = c.mode;
        DrawDetectionWindow(*state);
        EXPECT_EQ(CountIndex(*state, 56) > 0, c.drawn) << c.runMode << c.connected << c.detection << c.mode;
    }
}

// ShowMainImage must draw the window too, not only a direct DrawDetectionWindow call.
TEST(DetectionWindow, ShownThroughTheImageHook) {
    auto state = WithWindow(5.0f, 40.0f);
    state->link.Connected = 1;
    ShowMainImage(*state);
    EXPECT_GT(CountIndex(*state, 56), 0);
}

// A press grabs a line within a band of window rows around it: image row 50 answers to rows 105 to
// 115. Columns may reach one pixel past either end of the row's span, after the 2-column window
// offset.
TEST(DetectionWindow, PressGrabsTheNearLine) {
    struct Case {
        float maxDepth;
        int x, y;
        DetectionLine line;
    } cases[] = {
        // Minimum line at image row 50: window rows 105 to 115.
        {40.0f, 507, 105, DetectionLine::Minimum},
        {40.0f, 507, 115, DetectionLine::Minimum},
        {40.0f, 507, 104, DetectionLine::None},
        {40.0f, 507, 116, DetectionLine::None},
        // Maximum line at image row 400: window rows 455 to 465.
        {40.0f, 507, 460, DetectionLine::Maximum},
        {40.0f, 507, 466, DetectionLine::None},
        // Far outside the row's span.
        {40.0f, 10, 110, DetectionLine::None},
        // A maximum beyond the range: the fan bottom (row 500) grabs it.
        {60.0f, 507, 560, DetectionLine::Maximum},
        {40.0f, 507, 560, DetectionLine::None},
    };
    for (const Case& c : cases) {
        auto state = WithWindow(5.0f, c.maxDepth);
        EXPECT_EQ(DetectionLineAt(*state, c.x, c.y), c.line) << c.maxDepth << " " << c.x << "," << c.y;
    }
    auto state = WithWindow(5.0f, 40.0f);
    // The span ends are probed one and two columns outside, shifted by the 2-column window offset.
    const int start = state->imaging.tables.RowStart[50], end = state->imaging.tables.RowEnd[50];
    EXPECT_EQ(DetectionLineAt(*state, start - 1 + 2, 110), DetectionLine::Minimum);
    EXPECT_EQ(DetectionLineAt(*state, start - 2 + 2, 110), DetectionLine::None);
    EXPECT_EQ(DetectionLineAt(*state, end + 1 + 2, 110), DetectionLine::Minimum);
    EXPECT_EQ(DetectionLineAt(*state, end + 2 + 2, 110), DetectionLine::None);
}

// The depth is (y - 61) / 10. The minimum must stay above 0 and below maximum - 2.5. The maximum
// must stay at most 0.95 × range and above minimum + 2.5. A refused drag returns false and leaves
// the setting as it was.
TEST(DetectionWindow, DragLimits) {
    struct Case {
        DetectionLine line;
        int y;  // window row; depth = (y - 61) / 10
        bool moved;
    } cases[] = {
        {DetectionLine::Minimum, 62, true},    // 0.1 m
        {DetectionLine::Minimum, 61, false},   // 0 m
        {DetectionLine::Minimum, 435, true},   // 37.4 m, below 40 - 2.5
        {DetectionLine::Minimum, 436, false},  // 37.5 m: not below
        {DetectionLine::Maximum, 536, true},   // 47.5 m = 0.95 x range
        {DetectionLine::Maximum, 537, false},  // 47.6 m
        {DetectionLine::Maximum, 137, true},   // 7.6 m, above 5 + 2.5
        {DetectionLine::Maximum, 136, false},  // 7.5 m
    };
    for (const Case& c : cases) {
        auto state = WithWindow(5.0f, 40.0f);
        state->imaging.overlays.dragging = c.line;
        EXPECT_EQ(DragDetectionLine(*state, c.y), c.moved) << int(c.line) << " " << c.y;
        const double depth = (c.y - 61) / 10.0;
        const Settings& s = state->settings;
        if (c.line == DetectionLine::Minimum)
            EXPECT_FLOAT_EQ(s.ProfileMinDepthBelowSonar, c.moved ? float(depth) : 5.0f);
        else
            EXPECT_FLOAT_EQ(s.ProfileMaxDepthBelowSonar, c.moved ? float(depth) : 40.0f);
    }
    // The minimum may not pass 0.9 x range even below a deep maximum.
    auto state = WithWindow(5.0f, 60.0f);
    state->imaging.overlays.dragging = DetectionLine::Minimum;
    EXPECT_TRUE(DragDetectionLine(*state, 61 + 450));
    EXPECT_FALSE(DragDetectionLine(*state, 61 + 451));
    // Without a grabbed line nothing moves; release ends the drag.
    EndDetectionDrag(*state);
    EXPECT_FALSE(DragDetectionLine(*state, 200));
    // After the drag the minimum sits at 45 m, image row 450. Pressing at window row 510 grabs it
    // again.
    EXPECT_TRUE(BeginDetectionDrag(*state, 507, 450 + 60));
    EXPECT_EQ(state->imaging.overlays.dragging, DetectionLine::Minimum);
}

// While connected and live, a plain draw keeps the last ping's pixels. While a line is being
// dragged, the draw clears the image and redraws the grid before the window, so the echo at (506,
// 201) is lost.
TEST(DetectionWindow, LiveDragRedrawsTheGridFirst) {
    auto state = WithWindow(5.0f, 40.0f);
    state->settings.RunMode = 0;
    state->link.Connected = 1;
    state->imaging.MainImage[PixelIndex(506, 201)] = 77;  // an echo of the last ping
    DrawDetectionWindow(*state);
    EXPECT_EQ(Pixel(*state, 506, 201), 77);
    state->imaging.overlays.dragging = DetectionLine::Minimum;
    DrawDetectionWindow(*state);
    EXPECT_EQ(Pixel(*state, 506, 201), 0);
    EXPECT_GT(CountIndex(*state, 255), 0) << "the grid is back";
    EXPECT_GT(CountIndex(*state, 56), 0);
}

// A default SonarState with only the mode set still gets grid lines and labels from
// RebuildDisplayTables alone.
TEST(DrawGrid, EveryRebuildDrawsTheGrid) {
    auto state = std::make_unique<SonarState>();
    state->settings.DisplayType = kSectorMode;
    RefreshRangeState(*state);
    RebuildDisplayTables(*state);
    EXPECT_GT(CountIndex(*state, 255), 0);
    EXPECT_GT(CountIndex(*state, 216), 0);
}

}  // namespace
}  // namespace varnok
