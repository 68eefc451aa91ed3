/*
 * Tests the main window's keyboard handling by pressing keys on a GuiRun window built from a
 * settings text and then reading SonarState through Locked, which runs a lambda under the state's
 * lock and returns its value. The keys covered are typed entries, function keys with held-key
 * acceleration, Hold and Clear, and the Ctrl recording keys. Messages() gives the warnings raised
 * by rejected entries as caption and text pairs. The last group checks the same rules without a
 * window: which typed value maps to which range index, the listed ranges text, and
 * KeyAcceleration's step sequence.
 */
#include "gui_test_support.h"
#include "ui/keyboard.h"
#include "ui/main_panel.h"
#include "ui/knob.h"
#include "ui/menus.h"

#include <QAction>
#include <QImage>
#include <QPainter>

namespace varnok {
namespace {

using guitest::GuiRun;
using guitest::Key;
using guitest::KeyUp;
using guitest::Type;

// Typed entry through the window's keys: each line types a quantity letter,
// digits and Enter, and either changes the setting or shows the warning.
TEST(Keyboard, TypedEntryAppliesOrWarnsWithTheListedTexts) {
    // An empty caption marks an accepted entry. For a rejected one, expected is the value from the
    // settings text (Range 7, Gain 3, DisplayGain 50), and Persistence, which the text leaves out,
    // reads 0.
    struct Case {
        const char* typed;
        const char* caption;  // empty when accepted
        const char* text;
        std::function<int(const SonarState&)> value;
        int expected;
    };
    // A lowercase letter (d75, p12) is accepted like its uppercase form. The warning texts,
    // captions included, must match character for character.
    const Case cases[] = {
        {"R50", "Range", "Please use one of the following ranges:\n 5, 10, 20, 30, 40, 50, 60, 80, 100 or 150 Meters",
         [](const SonarState& s) { return s.settings.Range; }, 7},
        {"R70", "Range", "Please use one of the following ranges:\n 5, 10, 20, 30, 40, 50, 60, 80, 100 or 150 Meters",
         [](const SonarState& s) { return s.settings.Range; }, 7},
        {"R200", "Range", "Please use one of the following ranges:\n 5, 10, 20, 30, 40, 50, 60, 80, 100 or 150 Meters",
         [](const SonarState& s) { return s.settings.Range; }, 7},
        {"R20", "", "", [](const SonarState& s) { return s.settings.Range; }, 4},
        {"G21", "Gain", "Entered Gain is out of range!\nUse 0 to 20 dB", [](const SonarState& s) { return s.settings.Gain; }, 3},
        {"G12", "", "", [](const SonarState& s) { return s.settings.Gain; }, 12},
        {"D0", "Display Gain", "Entered Display Gain is out of range!\nUse 1 to 100 percent",
         [](const SonarState& s) { return s.settings.DisplayGain; }, 50},
        {"D101", "Display Gain", "Entered Display Gain is out of range!\nUse 1 to 100 percent",
         [](const SonarState& s) { return s.settings.DisplayGain; }, 50},
        {"d75", "", "", [](const SonarState& s) { return s.settings.DisplayGain; }, 75},
        {"P601", "Persistenece", "Entered Persistence is out of range!\nUse 0 to 600 seconds",
         [](const SonarState& s) { return s.settings.Persistence; }, 0},
        {"p12", "", "", [](const SonarState& s) { return s.settings.Persistence; }, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // A fresh window per case keeps an accepted entry from changing the starting values of the
        // next case.
        GuiRun run("Range=7\nGain=3\nDisplayGain=50\nDisplayType=0\n");
        run.Start();
        Type(run.window.get(), c.typed);
        // The entry stays open while digits are typed, and Enter closes it whether the value is
        // accepted or rejected.
        EXPECT_TRUE(run.window->panelState().typed.Active());
        Key(run.window.get(), Qt::Key_Return);
        EXPECT_FALSE(run.window->panelState().typed.Active());
        if (*c.caption) {
            ASSERT_EQ(run.Messages().size(), 1u);
            EXPECT_EQ(run.Messages()[0].caption, c.caption);
            EXPECT_EQ(run.Messages()[0].text, c.text);
        } else {
            EXPECT_TRUE(run.Messages().empty());
        }
        EXPECT_EQ(run.Locked([&](SonarState& s) { return c.value(s); }), c.expected);
    }
}

// After D the field keeps three digits, so "1234" leaves "123" and the fourth digit is dropped.
// Escape then discards the field, and DisplayGain keeps 50.
TEST(Keyboard, TypedEntryTakesAtMostThreeCharactersAndEscapeCancels) {
    GuiRun run("DisplayType=0\n");
    run.Start();
    Type(run.window.get(), "D1234");
    EXPECT_EQ(run.window->panelState().typed.Text(), "123");
    Key(run.window.get(), Qt::Key_Escape);
    EXPECT_FALSE(run.window->panelState().typed.Active());
    EXPECT_EQ(run.Locked([](SonarState& s) { return s.settings.DisplayGain; }), 50);
    // Range and gain are typed only while the head is the source; persistence not in Profile mode.
    GuiRun file("RunMode=1\nDisplayType=3\n");
    file.Start();
    for (const char* letter : {"R", "G", "P"}) {
        Type(file.window.get(), letter);
        EXPECT_FALSE(file.window->panelState().typed.Active()) << letter;
    }
}

// Only the first press is not an auto-repeat. The factor grows by 0.5 per repeat and is truncated,
// so 1, 1.5, 2, 2.5, 3, 3.5 give steps of 1, 1, 2, 2, 3, 3. Forty more repeats push the gain past
// 100, where it stops.
TEST(Keyboard, HeldF6RaisesDisplayGainByTheGrowingAccelerationUpTo100) {
    GuiRun run("DisplayGain=50\n");
    run.Start();
    auto gain = [&] { return run.Locked([](SonarState& s) { return s.settings.DisplayGain; }); };
    std::vector<int> steps;
    int previous = gain();
    for (int i = 0; i < 6; ++i) {
        Key(run.window.get(), Qt::Key_F6, {}, i > 0);
        steps.push_back(gain() - previous);
        previous = gain();
    }
    EXPECT_EQ(steps, (std::vector<int>{1, 1, 2, 2, 3, 3}));
    for (int i = 0; i < 40; ++i) Key(run.window.get(), Qt::Key_F6, {}, true);
    EXPECT_EQ(gain(), 100);
    // Releasing the key starts the acceleration again.
    KeyUp(run.window.get(), Qt::Key_F6);
    Key(run.window.get(), Qt::Key_F5);
    EXPECT_EQ(gain(), 99);
}

// At index 2, the next F1 switches on HalfRange instead of lowering Range, and a further F1
// changes nothing. F2 first clears HalfRange and only then raises Range. Starting from Gain=19,
// two F4 presses end at 20, because the second press cannot go past the 20 dB maximum.
TEST(Keyboard, FunctionKeysTurnRangeIntoHalfRangeBelowTheSmallestIndex) {
    GuiRun run("Range=3\nGain=19\n");
    run.Start();
    auto range = [&] { return run.Locked([](SonarState& s) { return std::pair(s.settings.Range, s.settings.HalfRange); }); };
    Key(run.window.get(), Qt::Key_F1);
    EXPECT_EQ(range(), std::pair(2, 0));
    Key(run.window.get(), Qt::Key_F1);
    EXPECT_EQ(range(), std::pair(2, 1));  // below the head's smallest range 2: half range
    Key(run.window.get(), Qt::Key_F1);
    EXPECT_EQ(range(), std::pair(2, 1));
    Key(run.window.get(), Qt::Key_F2);
    EXPECT_EQ(range(), std::pair(2, 0));  // leaving half range first
    Key(run.window.get(), Qt::Key_F2);
    EXPECT_EQ(range(), std::pair(3, 0));
    Key(run.window.get(), Qt::Key_F4);
    Key(run.window.get(), Qt::Key_F4);
    EXPECT_EQ(run.Locked([](SonarState& s) { return s.settings.Gain; }), 20);
}

TEST(Keyboard, HoldAndClearKeys) {
    GuiRun run("DisplayType=0\n");
    run.Start();
    // The first h sets Hold to 1, and the H that follows brings it back to 0.
    Type(run.window.get(), "h");
    EXPECT_EQ(run.state->Hold.load(), 1);
    Type(run.window.get(), "H");
    EXPECT_EQ(run.state->Hold.load(), 0);
    // One pixel at row 300, column 505 is set to 77, so a change there shows that c cleared the
    // image.
    run.Locked([](SonarState& s) { return s.imaging.MainImage[size_t(300) * kImageWidth + 505] = 77; });
    Type(run.window.get(), "c");
    EXPECT_NE(run.Locked([](SonarState& s) { return s.imaging.MainImage[size_t(300) * kImageWidth + 505]; }), 77);
}

TEST(Keyboard, ControlKeysStartStopAndRenewRecordingsOnlyLive) {
    GuiRun run("AutoFilename=1\n");
    run.Start();
    auto recording = [&] { return run.Locked([](SonarState& s) { return s.recording.recorder.RecordingOn; }); };
    // Each key event also carries the control character that the combination types, such as 0x13
    // for Ctrl+S.
    Key(run.window.get(), Qt::Key_S, "\x13", false, Qt::ControlModifier);
    ASSERT_TRUE(recording());
    EXPECT_NE(run.window->menus().Action(15)->text().toStdString().find("Record Stop"), std::string::npos);
    Key(run.window.get(), Qt::Key_E, "\x05", false, Qt::ControlModifier);
    EXPECT_FALSE(recording());
    Key(run.window.get(), Qt::Key_N, "\x0e", false, Qt::ControlModifier);
    EXPECT_TRUE(recording());
    // After command 2 the recorder stops, and Ctrl+S can no longer start it.
    run.window->RunCommand(2);  // to the file: recording stops, Ctrl+S does nothing
    EXPECT_FALSE(recording());
    Key(run.window.get(), Qt::Key_S, "\x13", false, Qt::ControlModifier);
    EXPECT_FALSE(recording());
}

// Ctrl+S without a head: the recording's status stays in view together with
// the "No Connection" indicator, which moves up a row.
TEST(Keyboard, RecordingWithoutAHeadShowsBothTheLoggingStatusAndNoConnection) {
    GuiRun run("AutoFilename=1\n");  // the head's port is one nobody listens on
    run.Start();
    Key(run.window.get(), Qt::Key_S, "\x13", false, Qt::ControlModifier);
    ASSERT_TRUE(run.Locked([](SonarState& s) { return s.recording.recorder.RecordingOn; }));
    PanelUiState ui;
    PanelSnapshot snapshot = run.Locked([&ui](SonarState& s) { return TakePanelSnapshot(s, ui); });
    EXPECT_TRUE(snapshot.noConnection);
    ASSERT_TRUE(snapshot.loggingShown);
    EXPECT_EQ(snapshot.loggingText.rfind("Logging ", 0), 0u) << snapshot.loggingText;
    // The indicator blinks, so the snapshot is fixed in its visible phase so the red box is drawn.
    snapshot.noConnectionVisible = true;  // the blink's visible phase
    snapshot.noConnectionText = "No Connection";

    QImage image(1034, 760, QImage::Format_RGB32);
    image.fill(Qt::black);
    QPainter painter(&image);
    PaintPanel(painter, snapshot);
    painter.end();
    auto count = [&image](QRect area, QRgb colour) {
        int n = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x) n += image.pixel(x, y) == colour;
        return n;
    };
    const int h = PanelTextHeight();
    // rowAbove ends just above loggingRow. For example, with h = 14 it spans y from 697 - 21 = 676
    // to 676 + 20 - 1 = 695.
    const QRect loggingRow(205, 698, 122, h), rowAbove(174, 697 - (h + 7), 154, h + 6);
    EXPECT_GT(count(loggingRow, qRgb(0, 180, 0)), 20) << "the green logging status";
    EXPECT_EQ(count(loggingRow, qRgb(255, 0, 0)), 0) << "not covered by the indicator";
    EXPECT_GT(count(rowAbove, qRgb(255, 0, 0)), 200) << "the red No Connection box";
}

// ------------------------------------------------------------ rules without a window

TEST(KeyboardRules, RangeListsFollowUnitsAndResolution) {
    // An index of -1 means the value is not in the list for that unit and resolution. Examples are
    // 70 m, 50 ft, and 0.5 yd, while 0.5 m is valid only with resolution 1, where it gives index
    // 2.
    struct Case {
        double value;
        int units, resolution, index;
    };
    const Case cases[] = {{1, 0, 0, 0},   {2, 0, 0, 0},    {3, 0, 0, 1},   {50, 0, 0, 7},   {500, 0, 0, 16},
                          {70, 0, 0, -1}, {4, 1, 0, 0},    {9, 1, 0, 1},   {150, 1, 0, 7},  {1500, 1, 0, 16},
                          {50, 1, 0, -1}, {0.5, 0, 1, 2},  {6, 0, 1, 8},   {8, 0, 1, 9},    {30, 0, 1, 14},
                          {50, 0, 1, -1}, {50, 2, 0, 7},   {0.5, 2, 1, -1}};
    for (const Case& c : cases)
        EXPECT_EQ(RangeIndexForTypedValue(c.value, c.units, c.resolution), c.index)
            << c.value << " units " << c.units << " res " << c.resolution;
}

// Only the indices from MinRangeIndex to MaxRangeIndex are listed, shown in the current unit and
// joined with a final "or". The same indices 2 to 8 read 5 to 60 in meters and 15 to 180 in feet.
TEST(KeyboardRules, RangeListTextListsTheHeadsRangesInTheUnit) {
    auto state = std::make_unique<SonarState>();
    state->head.MinRangeIndex = 2;
    state->head.MaxRangeIndex = 8;
    EXPECT_EQ(RangeListText(*state), "Please use one of the following ranges:\n 5, 10, 20, 30, 40, 50 or 60 Meters");
    state->settings.Units = 1;
    EXPECT_EQ(RangeListText(*state), "Please use one of the following ranges:\n 15, 30, 60, 90, 120, 150 or 180 Feet");
    state->settings.Units = 2;
    state->head.MinRangeIndex = 0;
    state->head.MaxRangeIndex = 3;
    EXPECT_EQ(RangeListText(*state), "Please use one of the following ranges:\n 1, 3, 5 or 10 Yards");
}

// After 34 steps the factor has stopped at 16, and Release brings the next step back to 1.
TEST(KeyboardRules, AccelerationGrowsByHalfUpToSixteen) {
    KeyAcceleration a;
    std::vector<int> steps;
    for (int i = 0; i < 34; ++i) steps.push_back(a.Step());
    EXPECT_EQ(std::vector<int>(steps.begin(), steps.begin() + 6), (std::vector<int>{1, 1, 2, 2, 3, 3}));
    EXPECT_EQ(steps.back(), 16);
    EXPECT_EQ(a.Factor(), 16.0);
    a.Release();
    EXPECT_EQ(a.Step(), 1);
}

}  // namespace
}  // namespace varnok
