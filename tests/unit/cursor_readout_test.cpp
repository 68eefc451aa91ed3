/*
 * Tests of the cursor readout and the measurement line over a playback sonar image. Readout builds
 * a state with a 120° fan of 240 beams and rebuilds the display tables, so pixel positions map to
 * range and bearing. ComputeCursorReadout turns a window position into two texts, plus a range bin
 * in modes that have one; the texts are range and bearing or horizontal and vertical distances,
 * depending on display mode and profile grid. DrawCursorReadout stores the texts and the bin, and
 * StoreRangeBin copies the bin into settings. ToggleMeasurement, DrawMeasurement and
 * MeasurementDrawing anchor the distance line, follow the pointer and lay the line out.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/host.h"
#include "core/range_table.h"
#include "state/sonar_state.h"
#include "imaging/cursor_readout.h"
#include "imaging/display_tables.h"

namespace varnok {
namespace {

// The defaults give sector mode, metres, 1500 m/s and no half range, resolution or offset; each
// case overrides single fields by name.
struct ReadoutSetup {
    int mode = kSectorMode;
    int profileGrid = 0;
    int waterfall = 0;
    int units = 0;
    int halfRange = 0;
    float velocity = 1500.0f;
    int resolution = 0;
    int offset = 0;
    int channels = 16;
    int xdcr = 0;
    int points = 500;
};

// 50 m range: 0.1 m per pixel.
std::unique_ptr<SonarState> Readout(const ReadoutSetup& r) {
    auto state = std::make_unique<SonarState>();
    Settings& s = state->settings;
    s.RunMode = 1;
    s.DisplayType = r.mode;
    s.ProfileGrid = r.profileGrid;
    s.ProfileWaterfall = r.waterfall;
    s.Units = r.units;
    s.HalfRange = r.halfRange;
    s.SoundVelocityMeters = r.velocity;
    s.SampleResolution = r.resolution;
    s.RangeOffset = r.offset;
    s.Xdcr = r.xdcr;
    s.DataPoints = r.points;
    s.StepSize = 1;
    s.Range = 7;
    state->geometry.SectorAngle = 120.0f;
    state->geometry.BeamCount = 240;
    state->geometry.ChannelCount = r.channels;
    // The range state is refreshed before the display tables are rebuilt from it.
    RefreshRangeState(*state);
    RebuildDisplayTables(*state);
    return state;
}

struct Case {
    ReadoutSetup setup;
    int x, y;
    std::string first, second;
};

void ExpectTexts(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        auto state = Readout(c.setup);
        const CursorReadout r = ComputeCursorReadout(*state, c.x, c.y);
        // Every case in these lists lies inside the image.
        EXPECT_TRUE(r.inImage) << c.x << "," << c.y;
        EXPECT_EQ(r.first, c.first) << "mode " << c.setup.mode << " at " << c.x << "," << c.y;
        EXPECT_EQ(r.second, c.second) << "mode " << c.setup.mode << " at " << c.x << "," << c.y;
    }
}

TEST(CursorReadout, SectorRangeAndBearing) {
    // At 0.1 m per pixel, 100 pixels from the apex read 10 m, and bearing runs clockwise from
    // straight up. (537, 562) is 30 right and 40 up, so it reads 50 px = 5 m at atan(30/40) =
    // 36.9°.
    ExpectTexts({
        // 100 pixels straight above the apex (507, 602).
        {{}, 507, 502, "10.00 M", "000.0 Deg"},
        {{}, 607, 602, "10.00 M", "090.0 Deg"},
        {{}, 407, 602, "10.00 M", "270.0 Deg"},
        {{}, 407, 502, "14.14 M", "315.0 Deg"},
        {{}, 537, 562, "5.00 M", "036.9 Deg"},
        {{}, 507, 602, "0.00 M", "000.0 Deg"},
        // A 10 m offset lowers the apex by 100 pixels: the near edge reads 10 m.
        {{.offset = 10}, 507, 602, "10.00 M", "000.0 Deg"},
        {{.offset = 10}, 557, 602, "11.18 M", "026.6 Deg"},
    });
}

TEST(CursorReadout, ScalingByHalfRangeVelocityUnitAndResolution) {
    // Feet multiply 10 m by 3.281, yards by 1.094, half range halves, 1400 m/s scales by
    // 1400/1500, and resolution 1 reads a tenth. The last case is 10 * 0.5 * 1600/1500 * 3.281 =
    // 17.50 ft.
    ExpectTexts({
        {{.units = 1}, 507, 502, "32.81 FT", "000.0 Deg"},
        {{.units = 2}, 507, 502, "10.94 YDS", "000.0 Deg"},
        {{.halfRange = 1}, 507, 502, "5.00 M", "000.0 Deg"},
        {{.velocity = 1400.0f}, 507, 502, "9.33 M", "000.0 Deg"},
        {{.resolution = 1}, 507, 502, "1.00 M", "000.0 Deg"},
        {{.units = 1, .halfRange = 1, .velocity = 1600.0f}, 507, 502, "17.50 FT", "000.0 Deg"},
    });
}

TEST(CursorReadout, ProfileBearingFromStraightDown) {
    const ReadoutSetup profile{.mode = kProfileMode};
    // Bearing is measured from straight down, positive to the right. (607, 61) is 1 row down and
    // 100 across, so it reads atan(100) = 89.4° at about 10 m.
    ExpectTexts({
        // Apex (507, 60).
        {profile, 507, 160, "10.00 M", "000.0 Deg"},
        {profile, 607, 160, "14.14 M", "045.0 Deg"},
        {profile, 407, 160, "14.14 M", "-45.0 Deg"},
        {profile, 607, 61, "10.00 M", "089.4 Deg"},
        {profile, 407, 61, "10.00 M", "-89.4 Deg"},
        {profile, 507, 61, "0.10 M", "000.0 Deg"},
    });
}

TEST(CursorReadout, ProfileRectangularHorizontalAndVertical) {
    const ReadoutSetup rect{.mode = kProfileMode, .profileGrid = 1};
    // Positive values get a space where the sign would go, so texts keep one width; -9.90 m in
    // feet is -32.48.
    ExpectTexts({
        // 100 pixels straight below the apex: VER counts one row less.
        {rect, 507, 160, " 0.00 M", "-9.90 M"},
        {rect, 557, 61, " 5.00 M", " 0.00 M"},
        {rect, 457, 110, "-5.00 M", "-4.90 M"},
        {{.mode = kProfileMode, .profileGrid = 1, .units = 1}, 507, 160, " 0.00 FT", "-32.48 FT"},
        // With a 10 m offset the apex sits 100 rows above the image; the offset is taken
        // off and added back.
        {{.mode = kProfileMode, .profileGrid = 1, .offset = 10}, 507, 160, " 0.00 M", "-19.90 M"},
    });
}

TEST(CursorReadout, ProfileWithTheWaterfall) {
    const ReadoutSetup circular{.mode = kProfileMode, .waterfall = 1};
    const ReadoutSetup rect{.mode = kProfileMode, .profileGrid = 1, .waterfall = 1};
    // Outside the half-size image the texts read "n/a" rather than empty, while inImage stays
    // true. (429, 330) is 205 across and 269 down, which is 338 px at 0.2 m, giving 67.64 m at
    // 37.3°.
    ExpectTexts({
        // Apex of the half-size image at (224, 61); ranges are doubled.
        {circular, 224, 111, "10.00 M", "000.0 Deg"},
        {rect, 274, 111, "10.00 M", "-10.00 M"},
        {circular, 429, 330, "67.64 M", "037.3 Deg"},
        {circular, 430, 100, "n/a", "n/a"},
        {circular, 20, 100, "n/a", "n/a"},
        {rect, 100, 331, "n/a", "n/a"},
    });
}

TEST(CursorReadout, LinearRangeAndBeamAngle) {
    const ReadoutSetup linear{.mode = kLinearMode};
    // Range counts rows from the row under the apex, so row 61 reads 0 and row 161 reads 10 m.
    // Columns left of centre wrap to bearings below 360°.
    ExpectTexts({
        // Apex (507, 60); half a degree per column with 240 beams over 120 degrees.
        {linear, 517, 161, "10.00 M", "005.0 Deg"},
        {linear, 497, 61, "0.00 M", "355.0 Deg"},
        {linear, 507, 561, "50.00 M", "000.0 Deg"},
    });
}

TEST(CursorReadout, BeamTestChannels) {
    const ReadoutSetup beamTest{.mode = kBeamTestMode};
    // Display line p is image column 217 + p, window column 219 + p.
    ExpectTexts({
        {beamTest, 219 + 215, 360, "", ""},
        {beamTest, 219 + 216, 360, "24.20 M", "Beam 16"},
        {beamTest, 219 + 359, 360, "24.20 M", "Beam 1"},
        {beamTest, 219 + 360, 360, "", ""},
        {{.mode = kBeamTestMode, .xdcr = 1}, 219 + 216, 360, "", ""},
        {{.mode = kBeamTestMode, .xdcr = 1}, 219 + 217, 360, "24.20 M", "Beam 1"},
        {{.mode = kBeamTestMode, .channels = 32}, 219 + 144, 360, "24.20 M", "Beam 32"},
        {{.mode = kBeamTestMode, .channels = 32}, 219 + 143, 360, "", ""},
        {{.mode = kBeamTestMode, .channels = 64}, 219, 360, "24.20 M", "Beam 64"},
        {{.mode = kBeamTestMode, .channels = 64}, 219 + 575, 360, "24.20 M", "Beam 1"},
        {{.mode = kBeamTestMode, .offset = 10}, 219 + 216, 360, "34.20 M", "Beam 16"},
        {{.mode = kBeamTestMode, .channels = 24}, 219 + 216, 360, "", ""},
    });
}

// The number of a readout text such as "-8.66 M", checking its form on the way.
double ReadValue(const std::string& text) {
    // A readout number has at least 7 characters, two decimals and a trailing " M".
    EXPECT_GE(text.size(), 7u) << text;
    EXPECT_EQ(text.substr(text.size() - 2), " M") << text;
    EXPECT_EQ(text[text.size() - 5], '.') << text;
    return std::stod(text);
}

TEST(CursorReadout, PerspectiveReadsTheFlatPositionOfThePointedEcho) {
    struct PCase {
        int offset;
        double angle, d;  // flat fan point: degrees from straight ahead, pixels from the apex
    } cases[] = {
        {0, 0.0, 100.0}, {0, 30.0, 200.0}, {0, -45.0, 350.0}, {0, 55.0, 450.0},
        {10, 0.0, 150.0}, {10, -30.0, 300.0}, {10, 40.0, 550.0},
    };
    constexpr double kDeg = 3.141592654 / 180.0;
    for (const PCase& c : cases) {
        auto state = Readout({.mode = kPerspectiveMode, .offset = c.offset});
        const double e = state->imaging.tables.OffsetPixels;
        const double a = c.angle * kDeg;
        const PerspectivePoint p = ProjectPerspective(state->imaging.perspective, float(c.d * std::sin(a) + 0.5),
                                                      float(-c.d * std::cos(a) + 0.5 + e));
        ASSERT_TRUE(p.valid);
        // The flat fan point is projected into the perspective image and pointed at, so the
        // readout must invert the projection.
        const CursorReadout r = ComputeCursorReadout(*state, 505 + p.X + 3, 541 + p.Y + 60);
        EXPECT_FALSE(r.hasRangeBin);
        // HOR is the across distance from the apex; VER the distance along the beam from
        // the offset radius, turned vertical, with the offset added.
        EXPECT_NEAR(ReadValue(r.first), c.d * std::sin(a) * 0.1, 0.35) << c.angle << " " << c.d;
        EXPECT_NEAR(ReadValue(r.second), (c.d - e) * std::cos(a) * 0.1 + c.offset, 0.35) << c.angle << " " << c.d;
    }
    // Outside the fan the tables hold sample 0: both read 0 and the offset is not added.
    auto state = Readout({.mode = kPerspectiveMode, .offset = 10});
    const CursorReadout r = ComputeCursorReadout(*state, 5, 64);
    EXPECT_EQ(r.first, " 0.00 M");
    EXPECT_EQ(r.second, " 0.00 M");
}

TEST(CursorReadout, OutsideTheImageBothBoxesAreEmpty) {
    auto state = Readout({});
    // Each position is one pixel outside an edge; the image spans columns 2 to 1013 and rows 61 to
    // 602.
    for (auto [x, y] : std::vector<std::pair<int, int>>{{1, 300}, {1014, 300}, {500, 60}, {500, 603}}) {
        const CursorReadout r = ComputeCursorReadout(*state, x, y);
        EXPECT_FALSE(r.inImage) << x << "," << y;
        EXPECT_TRUE(r.first.empty());
        EXPECT_TRUE(r.second.empty());
    }
    // The image's corners are inside.
    EXPECT_TRUE(ComputeCursorReadout(*state, 2, 61).inImage);
    EXPECT_TRUE(ComputeCursorReadout(*state, 1013, 602).inImage);
}

TEST(CursorReadout, DrawStoresTheTextsAndLeavingEmptiesThem) {
    auto state = Readout({});
    RecordingHost host;
    state->host = host.MakeHost();
    DrawCursorReadout(*state, 507, 502);
    EXPECT_EQ(state->imaging.overlays.cursor.First, "10.00 M");
    EXPECT_EQ(state->imaging.overlays.cursor.Second, "000.0 Deg");
    DrawCursorReadout(*state, 1, 502);
    EXPECT_EQ(state->imaging.overlays.cursor.First, "");
    EXPECT_EQ(state->imaging.overlays.cursor.Second, "");
    // Each draw asks for one panel repaint, including the one that empties the texts.
    EXPECT_EQ(host.repaints, (std::vector<RepaintArea>{RepaintArea::Panel, RepaintArea::Panel}));
}

TEST(CursorReadout, RangeBinUnderThePointer) {
    struct BCase {
        ReadoutSetup setup;
        int x, y;
        bool has;
        int bin;
    } cases[] = {
        {{}, 507, 502, true, 100},
        {{}, 507, 602, true, 0},
        {{}, 537, 562, true, 50},
        {{.offset = 10}, 507, 602, true, 100},
        {{.mode = kProfileMode}, 507, 560, true, 499},
        {{.mode = kProfileMode, .points = 1000}, 507, 560, true, 500},
        {{.mode = kProfileMode, .points = 1000}, 1007, 560, true, 707},
        {{.mode = kLinearMode}, 517, 161, true, 0},
        {{.mode = kProfileMode, .profileGrid = 1}, 507, 160, false, 0},
        {{.mode = kBeamTestMode}, 435, 360, false, 0},
    };
    // In sector mode 100 px from the apex is bin 100, and with a 10 m offset the apex itself is
    // bin 100. In profile mode 500 px down is bin 500, clamped to 499 when there are only 500
    // points; with 1000 points the diagonal (500, 500) gives 707.
    for (const BCase& c : cases) {
        auto state = Readout(c.setup);
        // A marker value that modes without a range bin must leave in place.
        state->display.RangeBinCursor = 321;
        const CursorReadout r = ComputeCursorReadout(*state, c.x, c.y);
        EXPECT_EQ(r.hasRangeBin, c.has) << c.x << "," << c.y;
        if (c.has) {
            EXPECT_EQ(r.rangeBin, c.bin) << c.x << "," << c.y;
        }
        // Modes without a range bin keep the last one; a left press stores it.
        DrawCursorReadout(*state, c.x, c.y);
        EXPECT_EQ(state->display.RangeBinCursor, c.has ? c.bin : 321);
        StoreRangeBin(*state);
        EXPECT_EQ(state->settings.RangeBin, state->display.RangeBinCursor);
    }
}

TEST(CursorReadout, CaptionsFollowTheStyle) {
    struct CCase {
        int mode, profileGrid;
        const char* first;
        const char* second;
    } cases[] = {
        {kSectorMode, 1, "RNG:", "BRG:"},       {kLinearMode, 1, "RNG:", "BRG:"},
        {kPerspectiveMode, 0, "HOR:", "VER:"},  {kProfileMode, 1, "HOR:", "VER:"},
        {kProfileMode, 0, "RNG:", "BRG:"},      {kBeamTestMode, 1, "RNG:", "BRG:"},
    };
    for (const CCase& c : cases) {
        auto state = Readout({.mode = c.mode, .profileGrid = c.profileGrid});
        EXPECT_STREQ(ReadoutCaption(*state, 0), c.first) << c.mode;
        EXPECT_STREQ(ReadoutCaption(*state, 1), c.second) << c.mode;
    }
    auto state = Readout({});
    // The text is light grey, except with Colors 4, the reversed grey table with its white
    // background, where it is dark grey.
    EXPECT_EQ(ReadoutTextColor(*state), (Rgb{216, 216, 216}));
    state->settings.Colors = 4;
    EXPECT_EQ(ReadoutTextColor(*state), (Rgb{72, 72, 72}));
}

TEST(Measurement, DistanceTextAndPlacement) {
    struct MCase {
        ReadoutSetup setup;
        int px, py;  // pointer; the anchor is (500, 300)
        std::string text;
        int textTop;  // with a text height of 16
    } cases[] = {
        {{}, 530, 340, "5.00 M", 340 + 26 - 16},   // below the anchor: under the pointer
        {{}, 500, 250, "5.00 M", 250 - 25},        // above: over it
        {{}, 600, 300, "10.00 M", 300 - 25},
        {{.units = 1}, 530, 340, "16.40 FT", 350},
        {{.units = 2, .halfRange = 1}, 530, 340, "2.73 YDS", 350},
        {{.resolution = 1}, 530, 340, "0.50 M", 350},
        {{.velocity = 1400.0f}, 530, 340, "4.67 M", 350},
        // No offset in the measured distance.
        {{.offset = 10}, 530, 340, "5.00 M", 350},
        {{.mode = kProfileMode}, 530, 340, "5.00 M", 350},
        {{.mode = kPerspectiveMode}, 530, 340, "0.00 M", 350},
    };
    // The text sits 25 px above a pointer that is not below the anchor. Otherwise its top is the
    // pointer plus 26 minus the text height, which is 350 for a pointer at 340. (530, 340) is 50
    // px from the anchor, 5 m.
    for (const MCase& c : cases) {
        auto state = Readout(c.setup);
        // Anchor first, then the pointer, then the layout for a text height of 16.
        ToggleMeasurement(*state, 500, 300);
        DrawMeasurement(*state, c.px, c.py);
        const MeasurementOverlay o = MeasurementDrawing(*state, 16);
        EXPECT_EQ(o.text, c.text) << c.px << "," << c.py;
        EXPECT_EQ(o.textCentreX, c.px);
        EXPECT_EQ(o.textTop, c.textTop);
        EXPECT_EQ(o.anchorX, 500);
        EXPECT_EQ(o.anchorY, 300);
        EXPECT_EQ(o.pointerX, c.px);
        EXPECT_EQ(o.pointerY, c.py);
    }
}

TEST(Measurement, OnOffAndLineColour) {
    auto state = Readout({});
    RecordingHost host;
    state->host = host.MakeHost();
    DrawMeasurement(*state, 600, 300);  // not measuring: ignored
    EXPECT_FALSE(state->imaging.overlays.measurement.On);
    EXPECT_TRUE(host.repaints.empty());

    ToggleMeasurement(*state, 500, 300);
    EXPECT_TRUE(state->imaging.overlays.measurement.On);
    EXPECT_EQ(MeasurementDrawing(*state, 16).text, "0.00 M");
    DrawMeasurement(*state, 600, 300);
    // 100 px at 0.1 m per pixel.
    EXPECT_FLOAT_EQ(state->imaging.overlays.measurement.Distance, 10.0f);
    EXPECT_EQ(MeasurementDrawing(*state, 16).lineColor, (Rgb{216, 216, 216}));
    state->settings.Colors = 4;
    // The line is black on the reversed grey table and light grey otherwise.
    EXPECT_EQ(MeasurementDrawing(*state, 16).lineColor, (Rgb{0, 0, 0}));

    // A second right click stops measuring; a third anchors anew.
    ToggleMeasurement(*state, 10, 10);
    EXPECT_FALSE(state->imaging.overlays.measurement.On);
    // While measuring is off, pointer moves are not stored.
    DrawMeasurement(*state, 700, 300);
    EXPECT_EQ(state->imaging.overlays.measurement.PointerX, 600);
    ToggleMeasurement(*state, 200, 100);
    EXPECT_EQ(state->imaging.overlays.measurement.AnchorX, 200);
    EXPECT_EQ(state->imaging.overlays.measurement.AnchorY, 100);
    // Four repaints: the first toggle, the draw, the stopping toggle and the new anchor; the
    // ignored draws add none.
    EXPECT_EQ(host.repaints.size(), 4u);
}

}  // namespace
}  // namespace varnok
