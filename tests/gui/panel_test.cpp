/*
 * Checks the panel's rule functions with worked cases: knob click direction, repeat steps and
 * placement, range texts, CPU temperature, logging dots and GPS rows. It then checks the
 * PanelSnapshot that TakePanelSnapshot builds from a SonarState and the picture PaintPanel draws
 * from it. Painted checks count pixels of one exact colour inside fixed areas of a 1034 by 760
 * image, so they depend on where the panel puts each text. Tests that need state make their own
 * SonarState and set only the fields their cases read.
 */
#include <QImage>
#include <QPainter>

#include "gui_test_support.h"
#include "imaging/display_tables.h"
#include "ui/knob.h"
#include "ui/main_panel.h"
#include "sensors/gps_display.h"
#include "sensors/nmea.h"
#include "imaging/color_tables.h"
#include "engine/recorder.h"

namespace varnok {
namespace {

// Which way a click turns a knob, from the side of the knob and where its
// pointer points: clockwise from the pointer turns it up.
TEST(PanelRules, KnobClickDirectionFollowsThePointer) {
    // Both pointers end 10 above the centre, at y 590, so y 580 is above a pointer's end and 600
    // or 620 below it; x 390 lies in the left half and 410 in the right.
    const KnobCentre c{400, 600};
    const KnobPoint left{390, 590}, right{410, 590};
    struct Case {
        KnobPoint pointer;
        int x, y, direction;
    };
    // Each case pairs a pointer with a click point; +1 turns the knob up and -1 down.
    const Case cases[] = {
        {left, 390, 580, +1},   // left half, above the pointer's end
        {left, 390, 600, -1},   // left half, below it
        {right, 390, 580, -1},  // left half while it points right
        {right, 390, 620, -1},
        {left, 410, 620, +1},   // right half while it points left
        {left, 410, 580, +1},
        {right, 410, 600, +1},  // right half, below the end
        {right, 410, 580, -1},  // right half, above it
    };
    // The click point is streamed so a failure names its case.
    for (const Case& k : cases)
        EXPECT_EQ(KnobClickDirection(k.pointer, c, k.x, k.y), k.direction) << k.x << "," << k.y;
}

TEST(PanelRules, HeldKnobStepsGrowAfterTheFirstFive) {
    std::vector<int> steps;
    // Collects the steps for the 1st to 12th repeat of a held knob, so the whole schedule is
    // checked at once.
    for (int n = 1; n <= 12; ++n) steps.push_back(KnobRepeatStep(n));
    // Five single steps, then 3, 3, 4, 4, 5, 5, 5.
    EXPECT_EQ(steps, (std::vector<int>{1, 1, 1, 1, 1, 3, 3, 4, 4, 5, 5, 5}));
}

TEST(PanelRules, KnobsMoveInProfileModeAndPersistenceIsHiddenThere) {
    // In sector mode Range sits at x 402 and Persistence at 612; profile mode moves Range to 437.
    EXPECT_EQ(KnobPosition(Knob::Range, kSectorMode).x, 402);
    EXPECT_EQ(KnobPosition(Knob::Persistence, kSectorMode).x, 612);
    EXPECT_EQ(KnobPosition(Knob::Range, kProfileMode).x, 437);
    EXPECT_EQ(KnobPosition(Knob::Display, kProfileMode).x, 577);
    EXPECT_FALSE(KnobShown(Knob::Persistence, kProfileMode));
    // Persistence is hidden in profile mode, so a click on its sector-mode centre finds no knob.
    EXPECT_EQ(KnobAt(612, 658, kProfileMode), Knob::None);
    // An offset of 27 on both axes still hits Persistence while 28 on x alone misses, so the hit
    // test is bounded per axis rather than by distance from the centre.
    EXPECT_EQ(KnobAt(612 + 27, 658 - 27, kSectorMode), Knob::Persistence);
    EXPECT_EQ(KnobAt(612 + 28, 658, kSectorMode), Knob::None);
}

TEST(PanelRules, RangeKnobTexts) {
    struct Case {
        int range, units, resolution, halfRange, minIndex;
        const char* text;
    };
    // Each row is range index, units, sample resolution, half range, minimum range index and the
    // expected text. Range 5 reads 30 with units 0, 90 with units 1 and 30 with units 2.
    // Resolution 1 turns 30 into 3. Half range turns 1.25 into 0.75.
    const Case cases[] = {
        {5, 0, 0, 0, 2, "30"},   {5, 1, 0, 0, 2, "90"},    {5, 2, 0, 0, 2, "30"},  {5, 0, 1, 0, 2, "3"},
        {0, 0, 0, 0, 0, "1.25"}, {1, 0, 0, 0, 0, "2.5"},   {1, 1, 0, 0, 0, "7.5"}, {2, 0, 1, 0, 2, "0.5"},
        {0, 0, 0, 1, 0, "0.75"}, {0, 1, 0, 1, 0, "2.25"},  {2, 0, 0, 1, 2, "2.5"}, {2, 1, 0, 1, 2, "7.5"},
        {2, 0, 1, 1, 2, "0.25"}, {16, 1, 0, 0, 2, "1500"},
    };
    auto state = std::make_unique<SonarState>();
    for (const Case& c : cases) {
        state->settings.Range = c.range;
        state->settings.Units = c.units;
        state->settings.SampleResolution = c.resolution;
        state->settings.HalfRange = c.halfRange;
        state->head.MinRangeIndex = c.minIndex;
        // The streamed fields identify the failing row.
        EXPECT_EQ(KnobValueText(*state, Knob::Range), c.text) << c.range << " " << c.units << " " << c.resolution;
    }
    // The last row left range 16 in the state; with units 2 the caption box reads 500 YDS where
    // units 1 read 1500.
    state->settings.Units = 2;
    EXPECT_EQ(KnobCaptionBoxText(*state, Knob::Range, nullptr), "Range: 500 YDS");
    const std::string typed;
    // An empty typed entry shows "?" in place of the gain value.
    EXPECT_EQ(KnobCaptionBoxText(*state, Knob::Gain, &typed), "Gain: ? dB");
}

TEST(PanelRules, CpuTemperatureShowsFromSeventyDegreesOnOddSeconds) {
    // The limit is inclusive: 69.9 stays hidden and 70.0 shows.
    EXPECT_FALSE(CpuTemperatureVisible(69.9f, 1));
    EXPECT_TRUE(CpuTemperatureVisible(70.0f, 1));
    // Even seconds hide the temperature, so at 70 degrees or more it blinks; second 59 still shows
    // it.
    EXPECT_FALSE(CpuTemperatureVisible(70.0f, 2));
    EXPECT_TRUE(CpuTemperatureVisible(85.0f, 59));
}

TEST(PanelRules, LoggingTextShowsTheDotsOfTheLastRefresh) {
    auto state = std::make_unique<SonarState>();
    std::vector<size_t> dots;
    for (int i = 0; i < 9; ++i) {
        // Each refresh adds one dot; the text read after it shows the dots of that refresh.
        RefreshLoggingStatus(*state);
        const LoggingText t = CurrentLoggingText(*state);
        EXPECT_EQ(t.text.rfind("Not Logging ", 0), 0u);
        dots.push_back(t.text.size() - std::string("Not Logging ").size());
    }
    // The dots run 0 to 7, and the ninth refresh starts again at none.
    EXPECT_EQ(dots, (std::vector<size_t>{0, 1, 2, 3, 4, 5, 6, 7, 0}));
    state->settings.RunMode = 1;
    // Run mode 1 replaces the logging text with "File Playback".
    EXPECT_EQ(CurrentLoggingText(*state).text, "File Playback");
}

TEST(PanelRules, GpsRowsFromThePositionTextParts) {
    auto state = std::make_unique<SonarState>();
    GpsState& g = state->sensors.gps;
    g.LatitudeIntegerPart = "4807";
    g.LatitudeDecimals = "03812";
    g.LatitudeHemisphere = 'N';
    g.LongitudeIntegerPart = "01131";
    g.LongitudeDecimals = "00045";
    g.LongitudeHemisphere = 'W';
    // The integer part 4807 gives degrees 48 and minutes 07, and only three decimals are kept
    // (03812 becomes 038). Latitude degrees take a leading space so both rows are the same width.
    EXPECT_EQ(LatitudeRowText(*state), " 48.07.038 N");
    // Longitude keeps three degree digits; the decimals 00045 are cut to 000.
    EXPECT_EQ(LongitudeRowText(*state), "011.31.000 W");
    g.LatitudeIntegerPart.clear();
    // Without an integer part the row is empty.
    EXPECT_EQ(LatitudeRowText(*state), "");
}

// The painted panel: value texts turn dark grey under Rev Grey so they stay
// readable on its white background.
TEST(PanelRules, ValueTextsAreDarkGreyUnderRevGrey) {
    guitest::App();
    // Paints the whole panel with the given colour table and counts clock pixels in light grey
    // (216) and dark grey (72).
    auto count = [](int colors) {
        auto state = std::make_unique<SonarState>();
        state->settings.Colors = colors;
        state->imaging.ActiveColorTable = BuildColorTable(colors);
        state->timing.TimeStamps[0].ClockText = "07-MAR-2024  13:05:09";
        PanelUiState ui;
        const PanelSnapshot snapshot = TakePanelSnapshot(*state, ui);
        QImage image(1034, 760, QImage::Format_RGB32);
        QPainter painter(&image);
        PaintPanel(painter, snapshot);
        // The painter is ended before the image's pixels are read.
        painter.end();
        int light = 0, dark = 0;
        // The clock at (10, 698).
        for (int y = 698; y < 712; ++y)
            for (int x = 10; x < 140; ++x) {
                light += image.pixel(x, y) == qRgb(216, 216, 216);
                dark += image.pixel(x, y) == qRgb(72, 72, 72);
            }
        return std::pair(light, dark);
    };
    const auto normal = count(0);
    const auto revGrey = count(kRevGreyTable);
    EXPECT_GT(normal.first, 20);
    // The normal table paints the clock in light grey only; Rev Grey paints it in dark grey only.
    EXPECT_EQ(normal.second, 0);
    EXPECT_GT(revGrey.second, 20);
    EXPECT_EQ(revGrey.first, 0);
}

}  // namespace
}  // namespace varnok

namespace varnok {
namespace {

// The status area while the head does not answer: every connection attempt
// advances the blink; visible phases alternate the text and the address.
TEST(PanelRules, NoConnectionBlinksBetweenItsTextAndTheHeadAddress) {
    guitest::App();  // the snapshot measures the panel's font
    auto state = std::make_unique<SonarState>();
    state->settings.IPAddress_Sonar1 = "127.0.0.1";
    PanelUiState ui;
    struct Case {
        int phase;
        bool visible;
        const char* text;
    };
    // Even phases hide the status; odd phases show it, with "No Connection" at 1 and 5 and the
    // head address at 3.
    const Case cases[] = {{1, true, "No Connection"}, {2, false, ""}, {3, true, "127.0.0.1"}, {4, false, ""},
                          {5, true, "No Connection"}};
    for (const Case& c : cases) {
        state->link.NoConnectionPhase = c.phase;
        const PanelSnapshot s = TakePanelSnapshot(*state, ui);
        EXPECT_TRUE(s.noConnection);
        // While there is no connection the logging status is not shown.
        EXPECT_FALSE(s.loggingShown);
        EXPECT_EQ(s.noConnectionVisible, c.visible) << c.phase;
        if (c.visible) {
            EXPECT_EQ(s.noConnectionText, c.text) << c.phase;
        }
    }
    // Connected: the logging status and the ping asterisk instead.
    state->link.Connected = 1;
    // Ping activity with transmit on, and transmit-disabled phase 3, so both indicators should
    // show.
    state->link.PingActivity = true;
    state->settings.Transmit = 1;
    state->link.XmitDisabledPhase = 3;
    const PanelSnapshot connected = TakePanelSnapshot(*state, ui);
    EXPECT_FALSE(connected.noConnection);
    EXPECT_TRUE(connected.loggingShown);
    EXPECT_TRUE(connected.pingAsterisk);
    EXPECT_TRUE(connected.xmitDisabledVisible);
    // A file plays: "File Playback" and none of the head's indicators.
    state->settings.RunMode = 1;
    const PanelSnapshot playback = TakePanelSnapshot(*state, ui);
    EXPECT_EQ(playback.loggingText, "File Playback");
    EXPECT_FALSE(playback.pingAsterisk);
    EXPECT_FALSE(playback.xmitDisabledVisible);
    // Playback also drops the CPU temperature, though the same state is otherwise unchanged.
    EXPECT_FALSE(playback.cpuTemperature);
}

TEST(PanelRules, RollInProfileModeWithRollCorrectionIsGreenOrDarkRedAtTheLimit) {
    guitest::App();
    auto state = std::make_unique<SonarState>();
    PanelUiState ui;
    state->settings.DisplayType = kProfileMode;
    state->settings.RollCorrection = 1;
    state->ret.attitude.Valid = true;
    struct Case {
        float roll;
        PanelSnapshot::RollColour colour;
    };
    // The limit is 15 degrees either way: 14.9 stays green, while 15.0 and -15.0 turn dark red.
    const Case cases[] = {{0.0f, PanelSnapshot::RollColour::Green},
                          {14.9f, PanelSnapshot::RollColour::Green},
                          {15.0f, PanelSnapshot::RollColour::DarkRed},
                          {-15.0f, PanelSnapshot::RollColour::DarkRed}};
    for (const Case& c : cases) {
        state->ret.attitude.RollDisplay = c.roll;
        EXPECT_EQ(TakePanelSnapshot(*state, ui).rollColour, c.colour) << c.roll;
    }
    state->settings.RollCorrection = 0;
    // Without roll correction the roll shows in the ordinary text colour.
    EXPECT_EQ(TakePanelSnapshot(*state, ui).rollColour, PanelSnapshot::RollColour::Text);
    // A heading of 359.6 is shown as 000.
    state->ret.attitude.Heading = 359.6f;
    // Rounded to whole degrees, 359.6 gives 360, which the snapshot shows as 0.
    EXPECT_EQ(TakePanelSnapshot(*state, ui).heading, 0);
}

}  // namespace
}  // namespace varnok

namespace varnok {
namespace {

// The GPS block paints what the GPS input left: "n/a" in dark grey before a
// position, then the values, lamps and the fix-quality name.
TEST(PanelRules, GpsBlockPaintsTheSensorValues) {
    guitest::App();
    auto state = std::make_unique<SonarState>();
    state->imaging.ActiveColorTable = BuildColorTable(0);
    PanelUiState ui;
    auto paint = [&] {
        QImage image(1034, 760, QImage::Format_RGB32);
        QPainter painter(&image);
        PaintPanel(painter, TakePanelSnapshot(*state, ui));
        painter.end();
        return image;
    };
    // Counts pixels of exactly one colour inside the area, edges included.
    auto count = [](const QImage& image, QRect area, QRgb colour) {
        int n = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x) n += image.pixel(x, y) == colour;
        return n;
    };
    // The fix-quality row and the satellites row, each 120 by 14 at x 884.
    const QRect quality(884, 698, 120, 14), satellites(884, 662, 120, 14);
    QImage before = paint();
    EXPECT_GT(count(before, quality, qRgb(72, 72, 72)), 5);  // "n/a"
    // Before any position the quality row has no red; the "Invalid" red only appears once a fix is
    // given.
    EXPECT_EQ(count(before, quality, qRgb(255, 0, 0)), 0);

    GpsState& g = state->sensors.gps;
    g.PositionReceived = true;
    g.FixQuality = 0;
    g.Satellites = 9;
    g.HorizontalDilution = 0.9f;
    g.LatitudeIntegerPart = "5130";
    g.LatitudeDecimals = "25";
    g.LongitudeIntegerPart = "00740";
    g.LongitudeDecimals = "5";
    g.LongitudeHemisphere = 'W';
    // PositionUpdate and then RefreshGpsPositionDisplay must both run before the display texts
    // hold the new position, which the next check reads.
    PositionUpdate(*state);
    RefreshGpsPositionDisplay(*state);
    // The two decimals 25 are padded to 250. No latitude hemisphere was set, yet the row shows N.
    EXPECT_EQ(state->sensors.display.Latitude.Text, " 51.30.250 N");
    QImage after = paint();
    EXPECT_GT(count(after, quality, qRgb(255, 0, 0)), 5);  // "Invalid" in red
    EXPECT_GT(count(after, satellites, qRgb(0, 180, 0)), 20);  // nine satellites: the green lamp
    // The latitude row at y 608 is painted in the light grey value colour.
    EXPECT_GT(count(after, QRect(884, 608, 120, 14), qRgb(216, 216, 216)), 20);  // latitude text
}

}  // namespace
}  // namespace varnok
