/*
 * Checks the profile-mode depth waterfall, using only what the tests observe through the public
 * functions. UpdateWaterfall searches each column of the clean or persistence image between the
 * window top T and T + span for the first echo at or above a threshold. It turns the found row
 * into a line value from 254 down to 0 and bridges short gaps with the last found value. It writes
 * that line into the newest waterfall row, scrolling older rows down, and marks one trace dot per
 * column. It also draws a frame and a depth legend into MainImage. Other tests cover the composed
 * image, the legend labels and index, and mouse clicks that move or resize the window.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/host.h"
#include "core/range_table.h"
#include "state/sonar_state.h"
#include "imaging/display_tables.h"
#include "imaging/waterfall.h"

namespace varnok {
namespace {

// Samples at or above this strength count as an echo, so 24 is skipped and 25 is found.
constexpr int kThreshold = 25;

// Profile mode with the waterfall, window T = 20 and span 200, 50 m range.
struct WaterfallFixture : ::testing::Test {
    std::unique_ptr<SonarState> state = std::make_unique<SonarState>();
    // Records every repaint request. SetUp hands the state a host built from it, which lets
    // EveryUpdateAsksForARepaint read back what UpdateWaterfall asked for.
    RecordingHost host;

    void SetUp() override {
        Settings& s = state->settings;
        s.RunMode = 1;
        s.DisplayType = kProfileMode;
        s.ProfileWaterfall = 1;
        s.ProfileWaterfallOffset = 20;
        s.ProfileWaterfallSpan = 200;
        s.Range = 7;
        // Derived range state must follow the Range setting. With the 50 m range, image rows are
        // 0.1 m apart, so window row 20 is labelled 2.0 M.
        RefreshRangeState(*state);
        state->host = host.MakeHost();
    }

    // An echo of `value` at image row `row` of waterfall column c.
    void Echo(int c, int row, uint8_t value = 200) {
        // Echoes go into CleanImage at kWaterfallFirstImageColumn + c, so waterfall column c reads
        // image column c shifted by that offset.
        state->imaging.CleanImage[PixelIndex(kWaterfallFirstImageColumn + c, row)] = value;
    }
    // Only CleanImage is cleared. Waterfall rows and MainImage keep what earlier updates drew,
    // which is what lets the scroll tests see older lines.
    void ClearEchoes() { std::fill(state->imaging.CleanImage.begin(), state->imaging.CleanImage.end(), uint8_t(0)); }

    // By default this reads the newest row, where each update writes its fresh line.
    uint8_t Line(int c, int row = kWaterfallNewestRow) const { return WaterfallRow(*state, row)[c]; }

    // The trace dot row of column c, -1 when the column has none.
    int TraceRow(int c) const {
        // Only the first kWaterfallTraceRows rows hold trace dots. Each non-zero pixel there must
        // be 216, and a column may hold at most one.
        int found = -1;
        for (int row = 0; row < kWaterfallTraceRows; ++row) {
            const uint8_t v = WaterfallRow(*state, row)[c];
            if (v == 0) continue;
            EXPECT_EQ(v, 216) << c << "," << row;
            EXPECT_EQ(found, -1) << "two trace dots in column " << c;
            found = row;
        }
        return found;
    }

    uint8_t Image(int column, int row) const { return state->imaging.MainImage[PixelIndex(column, row)]; }
};

TEST_F(WaterfallFixture, DepthValueAndTraceDot) {
    // Cases are traced with T = 20 and span 200, using integer division. The line value is 254 −
    // (row − 20) × 254 / 200. The dot row is 118 − min(value / 2, 118). For example, 127 gives 55,
    // 253 gives 0 and 2 gives 117.
    struct Case {
        int row;        // image row of the echo
        int value;      // line value, 0 when not found
        int traceRow;   // -1 without a dot
    } cases[] = {
        {120, 127, 55},   // 254 - 100 x 254 / 200
        {21, 253, 118 - 118},
        {219, 2, 117},    // 254 - 199 x 254 / 200 = 2
        {20, 0, -1},      // on T: outside the strict window
        {220, 0, -1},     // on T + span
        {1, 0, -1},
    };
    for (const Case& c : cases) {
        // Each case leaves a single echo in column 100, so the result comes from that echo alone.
        ClearEchoes();
        Echo(100, c.row);
        UpdateWaterfall(*state, kThreshold);
        // FoundRow holds the image row of the hit, or 0 when the column found nothing.
        EXPECT_EQ(state->imaging.overlays.waterfall.FoundRow[100], c.value ? c.row : 0) << c.row;
        EXPECT_EQ(Line(100), c.value) << c.row;
        EXPECT_EQ(TraceRow(100), c.traceRow) << c.row;
    }
}

TEST_F(WaterfallFixture, FirstEchoAtOrAboveTheThreshold) {
    // The threshold echo at row 80 wins over the louder one at row 90 because the search stops at
    // the first hit going down.
    Echo(50, 60, kThreshold - 1);
    Echo(50, 80, kThreshold);
    Echo(50, 90, 250);
    Echo(60, 70, kThreshold - 1);
    UpdateWaterfall(*state, kThreshold);
    EXPECT_EQ(state->imaging.overlays.waterfall.FoundRow[50], 80);
    // The echo is 60 rows below T: 60 × 254 / 200 = 76, and 254 − 76 = 178.
    EXPECT_EQ(Line(50), 254 - 60 * 254 / 200);
    EXPECT_EQ(state->imaging.overlays.waterfall.FoundRow[60], 0);
}

TEST_F(WaterfallFixture, PersistenceBufferIsSearchedWhilePersistenceIsOn) {
    // A float of 30.5 clears the threshold of 25. It sits 30 rows above the clean-image echo at
    // 150, so the two sources give different found rows.
    state->imaging.PersistenceBuffer[PixelIndex(kWaterfallFirstImageColumn + 40, 120)] = 30.5f;
    Echo(40, 150);
    state->display.PersistenceOn = true;
    UpdateWaterfall(*state, kThreshold);
    EXPECT_EQ(state->imaging.overlays.waterfall.FoundRow[40], 120);
    state->display.PersistenceOn = false;
    // With persistence off, the same column is searched in CleanImage instead.
    UpdateWaterfall(*state, kThreshold);
    EXPECT_EQ(state->imaging.overlays.waterfall.FoundRow[40], 150);
}

TEST_F(WaterfallFixture, GapsAfterAFoundColumnAreBridgedForTenColumns) {
    struct Case {
        int span;
        int foundRow;       // of column 100; column 113 has an echo at row 40
        int bridgedValue;   // value in columns 101..110, 0 when not bridged
    } cases[] = {
        {200, 120, 127},
        {200, 21, 253},
        // Span 300: an echo one row below T reads 254, which is never bridged.
        {300, 21, 0},
    };
    // The span setting changes between cases but is read on each update, so no range refresh is
    // needed.
    for (const Case& c : cases) {
        state->settings.ProfileWaterfallSpan = c.span;
        ClearEchoes();
        Echo(100, c.foundRow);
        Echo(113, 40);
        UpdateWaterfall(*state, kThreshold);
        // For span 300 and row 21: 1 × 254 / 300 = 0, giving 254, the one value the cases expect
        // never to spread into a gap.
        const int own = 254 - (c.foundRow - 20) * 254 / c.span;
        EXPECT_EQ(Line(100), own) << c.span;
        for (int col = 101; col <= 110; ++col) {
            EXPECT_EQ(Line(col), c.bridgedValue) << col;
            // Bridged columns also copy the dot of the column they take their value from. For 127
            // that is row 55.
            EXPECT_EQ(TraceRow(col), c.bridgedValue ? 118 - std::min(c.bridgedValue / 2, 118) : -1) << col;
        }
        // The last two columns of the 12-column gap stay empty.
        EXPECT_EQ(Line(111), 0);
        EXPECT_EQ(Line(112), 0);
        // Column 113's own echo at row 40 is 20 rows below T. At span 200 that gives 254 − 25 =
        // 229.
        EXPECT_EQ(Line(113), 254 - 20 * 254 / c.span);
        // Columns before the first echo have no column to take a depth from.
        EXPECT_EQ(Line(99), 0);
        EXPECT_EQ(Line(1), 0);
    }
}

TEST_F(WaterfallFixture, GapsStopAtColumn498AndColumnZeroIsNotDrawn) {
    // Column 0 is searched, but the tests expect its line pixel to stay 0.
    Echo(0, 120);
    Echo(495, 120);
    UpdateWaterfall(*state, kThreshold);
    EXPECT_EQ(state->imaging.overlays.waterfall.FoundRow[0], 120);
    EXPECT_EQ(Line(0), 0);
    // Column 0's depth still bridges the gap that starts at column 1.
    for (int col = 1; col <= 10; ++col) EXPECT_EQ(Line(col), 127) << col;
    EXPECT_EQ(Line(11), 0);
    // Column 495's value spreads only to 498, even though ten columns of bridging would reach
    // further.
    for (int col = 495; col <= 498; ++col) EXPECT_EQ(Line(col), 127) << col;
    EXPECT_EQ(Line(499), 0);
}

TEST_F(WaterfallFixture, LinesScrollDownAndDropOffTheBottom) {
    Echo(200, 120);
    // The first ping puts value 127 in column 200 of the newest row, which is row 120.
    UpdateWaterfall(*state, kThreshold);
    ClearEchoes();
    Echo(300, 21);
    UpdateWaterfall(*state, kThreshold);
    // The second update moved the first line down one row. Column 200 of the new line is 0 because
    // bridging only runs forward from column 300.
    EXPECT_EQ(Line(200, 121), 127);
    EXPECT_EQ(Line(200, 120), 0);
    EXPECT_EQ(Line(300, 120), 253);
    // The trace shows only the newest ping.
    EXPECT_EQ(TraceRow(200), -1);
    EXPECT_EQ(TraceRow(300), 0);

    ClearEchoes();
    // 396 more pings bring the first line to the bottom row 517; one more drops it.
    for (int i = 0; i < 396; ++i) UpdateWaterfall(*state, kThreshold);
    EXPECT_EQ(Line(200, kWaterfallHeight - 1), 127);
    EXPECT_EQ(Line(300, kWaterfallHeight - 2), 253);
    UpdateWaterfall(*state, kThreshold);
    EXPECT_EQ(Line(300, kWaterfallHeight - 1), 253);
    std::vector<uint8_t> image(size_t(kWaterfallWidth) * kWaterfallHeight);
    ComposeWaterfallImage(*state, image);
    EXPECT_EQ(std::count(image.begin(), image.end(), uint8_t(127)), 0);
    // Eleven pixels of 253 remain: column 300 and its bridged columns 301 through 310.
    EXPECT_EQ(std::count(image.begin(), image.end(), uint8_t(253)), 11);
    EXPECT_EQ(image[size_t(kWaterfallHeight - 1) * kWaterfallWidth + 300], 253);
}

TEST_F(WaterfallFixture, ComposedImageMatchesTheRows) {
    // Ping k puts an echo in column 10 + 40k at row 30 + 20k. The columns are 40 apart, so
    // bridging from one ping never reaches the next ping's echo column.
    for (int ping = 0; ping < 5; ++ping) {
        ClearEchoes();
        Echo(10 + 40 * ping, 30 + 20 * ping);
        UpdateWaterfall(*state, kThreshold);
    }
    // The buffer is pre-filled with 9, so any pixel ComposeWaterfallImage leaves unwritten would
    // fail the row-by-row match.
    std::vector<uint8_t> image(size_t(kWaterfallWidth) * kWaterfallHeight, 9);
    ComposeWaterfallImage(*state, image);
    for (int row = 0; row < kWaterfallHeight; ++row)
        for (int c = 0; c < kWaterfallWidth; ++c)
            ASSERT_EQ(image[size_t(row) * kWaterfallWidth + size_t(c)], WaterfallRow(*state, row)[c]) << c << "," << row;
    // Ping k's line is at row 124 - k.
    for (int ping = 0; ping < 5; ++ping)
        EXPECT_EQ(image[size_t(124 - ping) * kWaterfallWidth + size_t(10 + 40 * ping)], 254 - (10 + 20 * ping) * 254 / 200);
}

TEST_F(WaterfallFixture, WindowFrameAndDepthLegendInTheImage) {
    struct Case {
        int offset, span;
        int bottom;
    } cases[] = {{20, 200, 220}, {400, 200, 500}, {100, 0, 100}};
    // The bottom is T + span, held at 500 when that would pass it, and equals T for an empty span.
    for (const Case& c : cases) {
        // MainImage is cleared so that zeros outside the frame and legend prove nothing else was
        // drawn there.
        std::fill(state->imaging.MainImage.begin(), state->imaging.MainImage.end(), uint8_t(0));
        state->settings.ProfileWaterfallOffset = c.offset;
        state->settings.ProfileWaterfallSpan = c.span;
        UpdateWaterfall(*state, kThreshold);
        for (int row : {c.offset, c.bottom}) {
            // Frame lines at rows T and bottom run across image columns 110 through 911 with value
            // 56. Column 912 stays 0.
            EXPECT_EQ(Image(110, row), 56) << row;
            EXPECT_EQ(Image(911, row), 56) << row;
            EXPECT_EQ(Image(912, row), 0) << row;
        }
        for (int column : {256, 756}) {
            // The vertical frame lines at columns 256 and 756 cover the window's middle row and
            // stop at the bottom row.
            EXPECT_EQ(Image(column, c.offset + (c.bottom - c.offset) / 2), 56) << column;
            EXPECT_EQ(Image(column, c.bottom + 1), 0) << column;
        }
        if (c.span == 0) {
            EXPECT_EQ(Image(105, c.offset), 0);
            continue;
        }
        EXPECT_EQ(Image(100, c.offset), 254);
        // The legend in columns 100 through 109 falls by 254 / 200 = 1.27 per row from 254 at T.
        // Row T + 50 gives 254 − 63.5, truncated to 190.
        EXPECT_EQ(Image(109, c.offset + 1), 252);  // 254 - 1.27
        EXPECT_EQ(Image(105, c.offset + 50), 190);  // 254 - 63.5
        EXPECT_EQ(Image(105, c.bottom), 0);
        EXPECT_EQ(Image(99, c.offset), 0);
    }
}

TEST_F(WaterfallFixture, WindowBeyondRow500StillSearchesItsFullSpan) {
    // T = 400 with span 200 runs past row 500. The search still covers rows 401 through 599 of the
    // image, even though the frame bottom is held at 500.
    state->settings.ProfileWaterfallOffset = 400;
    state->settings.ProfileWaterfallSpan = 200;
    Echo(70, 530);
    Echo(80, 541);  // the last image row is not searched
    UpdateWaterfall(*state, kThreshold);
    // Row 530 is 130 rows below T: 130 × 254 / 200 = 165, giving 89.
    EXPECT_EQ(Line(70), 254 - 130 * 254 / 200);
    EXPECT_EQ(state->imaging.overlays.waterfall.FoundRow[80], 0);
}

TEST_F(WaterfallFixture, EmptySpanFindsNothing) {
    state->settings.ProfileWaterfallSpan = 0;
    // Row 21 lies inside any span above 1, but with span 0 the window is empty.
    Echo(70, 21);
    UpdateWaterfall(*state, kThreshold);
    EXPECT_EQ(state->imaging.overlays.waterfall.FoundRow[70], 0);
    EXPECT_EQ(Line(70), 0);
}

TEST_F(WaterfallFixture, EveryUpdateAsksForARepaint) {
    UpdateWaterfall(*state, kThreshold);
    // Exactly one request, for MainImage, is expected per update.
    EXPECT_EQ(host.repaints, (std::vector<RepaintArea>{RepaintArea::MainImage}));
}

TEST_F(WaterfallFixture, LegendLabelsPerUnit) {
    struct Case {
        int offset, span, units;
        std::array<std::string, 6> labels;
    } cases[] = {
        {20, 200, 0, {"2.0 M", "6.0 M", "10.0 M", "14.0 M", "18.0 M", "22.0 M"}},
        {20, 200, 1, {"6.6 FT", "19.7 FT", "32.8 FT", "45.9 FT", "59.1 FT", "72.2 FT"}},
        {20, 200, 2, {"2.2 YDS", "6.6 YDS", "10.9 YDS", "15.3 YDS", "19.7 YDS", "24.1 YDS"}},
        {400, 200, 0, {"40.0 M", "42.0 M", "44.0 M", "46.0 M", "48.0 M", "50.0 M"}},  // bottom held at row 500
        {0, 0, 0, {"0.0 M", "0.0 M", "0.0 M", "0.0 M", "0.0 M", "0.0 M"}},
    };
    // Six labels are spread evenly from T to the bottom. At 0.1 m per row, T = 20 and span 200
    // give 2.0 M to 22.0 M in steps of 4. The same depths are then shown in feet and yards.
    for (const Case& c : cases) {
        state->settings.ProfileWaterfallOffset = c.offset;
        state->settings.ProfileWaterfallSpan = c.span;
        state->settings.Units = c.units;
        // Changing the units alone changes the label text without any range refresh.
        EXPECT_EQ(WaterfallLegendLabels(*state), c.labels) << c.offset << " " << c.units;
    }
}

TEST(WaterfallLegendIndex, FallsFrom254By0635PerRow) {
    // Row r gives 254 − 0.635 × r, truncated. Row 200 gives 254 − 127 = 127, and values below zero
    // are held at 0, as rows 399 and 600 show.
    EXPECT_EQ(WaterfallLegendIndex(0), 254);
    EXPECT_EQ(WaterfallLegendIndex(1), 253);
    EXPECT_EQ(WaterfallLegendIndex(200), 127);
    EXPECT_EQ(WaterfallLegendIndex(399), 0);
    EXPECT_EQ(WaterfallLegendIndex(600), 0);
}

TEST_F(WaterfallFixture, MouseSetsTheDepthWindow) {
    struct Case {
        int mode, waterfall, x, y;
        bool left;
        bool handled;
        int offset, span;
    } cases[] = {
        {kProfileMode, 1, 100, 100, true, true, 78, 200},
        {kProfileMode, 1, 100, 200, false, true, 20, 258},
        {kProfileMode, 1, 100, 71, false, true, 20, 200},   // a span of 0 is not more than 20
        {kProfileMode, 1, 100, 81, false, true, 20, 200},   // 20: still not more
        {kProfileMode, 1, 100, 82, false, true, 20, 22},
        {kProfileMode, 1, 384, 331, true, true, 500, 200},  // 540 kept within the setting's range
        {kProfileMode, 1, 41, 100, true, false, 20, 200},
        {kProfileMode, 1, 100, 332, true, false, 20, 200},
        {kProfileMode, 0, 100, 100, true, false, 20, 200},
        {kSectorMode, 1, 100, 100, true, false, 20, 200},
    };
    // The expected values fit a row of 2 × y − 122. A left click sets that row as T, clamped to
    // 500. A right click sets that row minus T as the span, but only when the result is more than
    // 20. For y = 82 that is 42 − 20 = 22.
    for (const Case& c : cases) {
        // SetUp runs again to restore the settings changed by the previous case.
        SetUp();
        state->settings.DisplayType = c.mode;
        state->settings.ProfileWaterfall = c.waterfall;
        // A click at x 41, at y 332, with the waterfall off, or outside profile mode is not
        // handled and leaves the window unchanged.
        EXPECT_EQ(WaterfallMouseClick(*state, c.x, c.y, c.left), c.handled) << c.x << "," << c.y;
        EXPECT_EQ(state->settings.ProfileWaterfallOffset, c.offset) << c.x << "," << c.y;
        EXPECT_EQ(state->settings.ProfileWaterfallSpan, c.span) << c.x << "," << c.y;
    }
}

}  // namespace
}  // namespace varnok
