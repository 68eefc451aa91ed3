#include <QImage>
#include <algorithm>

#include "gui_test_support.h"
#include "imaging/display_tables.h"

namespace varnok {
namespace {

using guitest::GuiRun;
using guitest::WaitUntil;

// Echo pixels of the main image: neither background nor overlay.
long LitPixels(GuiRun& run) {
    return run.Locked([](SonarState& s) {
        const auto& image = s.imaging.MainImage;
        return long(std::count_if(image.begin(), image.end(), [](uint8_t v) { return v > 0 && v < 255; }));
    });
}

// Pixels of the window picture inside the image area that differ from the background.
long PaintedImagePixels(MainWindow& window) {
    const QImage picture = window.panel().grab().toImage();
    const QRgb background = picture.pixel(kImageLeft + 1, kImageTop + 1);
    long painted = 0;
    for (int y = kImageTop; y <= kImageBottom; ++y)
        for (int x = kImageLeft; x <= kImageRight; ++x) painted += picture.pixel(x, y) != background;
    return painted;
}

const char* kCleanProcessing = "ProcessingMode=0\nGainEqualization=0\nAvgFilter=0\nProfilePointDetection=0\n";

TEST(LiveDisplay, PingsFromTheSimulatorFillTheImageInEveryDisplayMode) {
    GuiRun run(std::string("DisplayType=0\n") + kCleanProcessing, true);
    run.Start();
    ASSERT_TRUE(run.WaitForPings(3, 20000)) << "no pings from the simulator";
    for (int mode = 0; mode <= 4; ++mode) {
        SCOPED_TRACE(mode);
        run.window->RunCommand(400 + mode);
        // Live, the acquisition thread takes the new mode at its next exchange.
        ASSERT_TRUE(WaitUntil([&] { return run.Locked([](SonarState& s) { return s.link.LastDisplayType; }) == mode; }, 5000));
        ASSERT_TRUE(run.WaitForPings(3, 10000));
        EXPECT_GT(LitPixels(run), 500);
        guitest::Pump(100);
        EXPECT_GT(PaintedImagePixels(*run.window), 500);
    }
}

TEST(LiveDisplay, AClickOnHoldStopsThePingsAndASecondOneResumesThem) {
    GuiRun run(std::string("DisplayType=0\n") + kCleanProcessing, true);
    run.Start();
    ASSERT_TRUE(run.WaitForPings(2, 20000));
    const QPoint hold(kHoldButtonX + 7, kHoldButtonY + 7);
    guitest::Click(&run.window->panel(), hold);
    EXPECT_EQ(run.state->Hold.load(), 1);
    guitest::Pump(250);
    const int commands = int(run.sim->GetTraffic().commands.size());
    guitest::Pump(750);
    EXPECT_EQ(int(run.sim->GetTraffic().commands.size()), commands);
    guitest::Click(&run.window->panel(), hold);
    EXPECT_EQ(run.state->Hold.load(), 0);
    EXPECT_TRUE(run.WaitForPings(2, 5000));
}

TEST(LiveDisplay, TheRangeKnobTurnsTheRangeAndHoldingItRepeats) {
    GuiRun run("Range=5\nDisplayType=0\n");
    run.Start();
    const KnobCentre range = KnobPosition(Knob::Range, 0);
    // The pointer of range 5 of 11 points left: a click on the right half turns it up.
    guitest::Mouse(&run.window->panel(), QEvent::MouseButtonPress, QPoint(range.x + 15, range.y), Qt::LeftButton);
    EXPECT_EQ(run.Locked([](SonarState& s) { return s.settings.Range; }), 6);
    EXPECT_EQ(run.window->panelState().heldKnob, Knob::Range);
    guitest::Mouse(&run.window->panel(), QEvent::MouseButtonRelease, QPoint(range.x + 15, range.y), Qt::LeftButton);
    EXPECT_EQ(run.window->panelState().heldKnob, Knob::None);
    // Left half while the pointer points right turns it down.
    guitest::Click(&run.window->panel(), QPoint(range.x - 15, range.y - 10));
    EXPECT_EQ(run.Locked([](SonarState& s) { return s.settings.Range; }), 5);
}

// Pictures of the running window for a person to look at, written into the
// build tree; the test checks that a sonar picture was painted.
TEST(LiveDisplay, PicturesOfTheRunningWindowInSectorAndProfileMode) {
    struct Case {
        const char* settings;
        const char* file;
    };
    const Case cases[] = {
        {"DisplayType=0\nRange=5\nDisplayGain=100\nGain=10\n", "main_window_sector.png"},
        {"DisplayType=3\nRange=5\nProfileWaterfall=1\nDisplayGain=100\nGain=10\n", "main_window_profile_waterfall.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        GuiRun run(std::string(c.settings) + kCleanProcessing, true, 20.0);
        run.Start();
        ASSERT_TRUE(run.WaitForPings(8, 20000));
        guitest::Pump(200);
        EXPECT_GT(LitPixels(run), 1000);
        const QImage picture = run.window->grab().toImage();
        EXPECT_EQ(picture.width(), 1034);
        EXPECT_TRUE(picture.save(c.file, "PNG"));
    }
}

}  // namespace
}  // namespace varnok
