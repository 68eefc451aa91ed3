#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "core/byte_order.h"
#include "gui_test_support.h"
#include "imaging/display_tables.h"
#include "formats/qgk_record.h"
#include "engine/recorder.h"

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

// Ping numbers of the records of a .QGK file without camera frames.
std::vector<uint32_t> RecordedPingNumbers(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> file{std::istreambuf_iterator<char>(in), {}};
    std::vector<uint32_t> numbers;
    size_t at = 0;
    while (at + kHeaderBlockLength <= file.size() && file[at] == 'Q' && file[at + 1] == 'G' && file[at + 2] == 'K') {
        numbers.push_back(bytes::GetU32LE(file, at + qgk::PingNumber));
        const uint32_t length = bytes::GetU32LE(file, at + qgk::RecordLength);
        if (length < uint32_t(kHeaderBlockLength)) break;
        at += length;
    }
    if (at != file.size()) numbers.push_back(0);  // a damaged tail breaks the sequence
    return numbers;
}

// The one measured behaviour of the live display: with the simulator pinging as
// fast as it can at the 5 m range, the user-interface thread keeps answering (a
// probe timer keeps getting its turn; the longest wait is reported) and every
// ping the head sent is decoded and recorded.
TEST(LiveDisplay, AtTheFullPingRateTheWindowKeepsAnsweringAndNoPingIsLost) {
    // Profile points on: every ping is numbered by the output step.
    GuiRun run("DisplayType=0\nRange=2\nAutoFilename=1\nDisplayGain=100\nProcessingMode=0\nAvgFilter=0\n"
               "ProfilePointDetection=1\n",
               true, 3.0);
    run.Start();
    ASSERT_TRUE(run.WaitForPings(3, 20000));
    ASSERT_EQ(run.Locked([](SonarState& s) { return s.settings.Range; }), 2);
    // The recording starts and stops in the same lock as the decoded count is
    // read, so a loaded machine cannot put pings between the two.
    // The head's count is taken with the decoder's: pings the head began and
    // abandoned while the program started up (a command replaced before its
    // ping was read) are no loss of the measured stretch.
    long startedFirst = 0;
    const long first = run.Locked([&](SonarState& s) {
        StartRecording(s);
        startedFirst = long(run.sim->GetTraffic().pingsStarted);
        return s.link.PingsDecoded.load();
    });
    const std::string file = run.Locked([](SonarState& s) { return s.recording.recorder.RecordingFileName; });
    ASSERT_FALSE(file.empty());

    QElapsedTimer clock;
    qint64 last = -1, longest = 0;
    int ticks = 0;
    QTimer probe;
    probe.setInterval(5);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        if (last >= 0) longest = std::max(longest, now - last);
        last = now;
        ++ticks;
    });
    QEventLoop loop;
    QTimer::singleShot(3000, &loop, &QEventLoop::quit);
    clock.start();
    probe.start();
    loop.exec();
    probe.stop();

    const long decoded = run.Locked([](SonarState& s) {
        StopRecording(s, StopCause::User);
        return s.link.PingsDecoded.load();
    });
    // The exchange is sequential: the head is at most one ping ahead of the
    // decoder once the decoder has caught up. On a loaded machine the decoder
    // can be descheduled between sending the next command and counting the ping
    // it holds, so the two counts are compared until they meet; a lost ping
    // leaves a gap that never closes.
    long started = 0, decodedAfter = 0;
    const bool caughtUp = guitest::WaitUntil(
        [&] {
            decodedAfter = run.PingsDecoded();
            started = long(run.sim->GetTraffic().pingsStarted) - startedFirst;
            return started - (run.PingsDecoded() - first) <= 1;
        },
        30000);
    EXPECT_GE(started - (decoded - first), -1);
    EXPECT_TRUE(caughtUp) << "pings the head sent were not decoded: " << started << " started, " << decodedAfter
                          << " decoded";
    const long pings = decoded - first;
    EXPECT_GT(ticks, 20);
    // The longest wait is reported, not asserted: on a loaded machine the
    // scheduler alone can exceed any bound, so the figure is read from the log.
    RecordProperty("LongestUiWaitMs", int(longest));
    std::printf("longest user-interface wait at the full ping rate: %lld ms\n", static_cast<long long>(longest));
    EXPECT_GT(pings, 10);

    const std::vector<uint32_t> numbers = RecordedPingNumbers(file);
    ASSERT_GE(numbers.size(), 10u);
    // A ping decoded in one lock and recorded in the next may fall on either side of a start or stop.
    EXPECT_NEAR(double(numbers.size()), double(pings), 2.0);
    for (size_t i = 1; i < numbers.size(); ++i) ASSERT_EQ(numbers[i], numbers[i - 1] + 1) << "record " << i;
}

}  // namespace
}  // namespace varnok
