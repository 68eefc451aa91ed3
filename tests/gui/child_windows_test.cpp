/*
 * Tests the application's child windows offscreen, from pure helpers (altitude text and placement,
 * information rows, line resampling, the waterfall ring, 24-bit BMP decoding, clock row layout) up
 * to windows built by CreateChildWindows under a sized QMainWindow. The fixture loads factory
 * values and a recording host; each window test first adjusts settings, then calls Create, then
 * drives the windows through Show, Repaint, close or simulated clicks. Open flags are updated
 * through queued events, so tests run Settle before reading them. TearDown drops the child windows
 * before the main window.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QMainWindow>
#include <QScreen>
#include <QMouseEvent>
#include <algorithm>
#include <memory>
#include <numeric>
#include <vector>

#include "tests/gui/offscreen_application.h"
#include "state/sonar_model.h"
#include "state/sonar_state.h"
#include "ui/altitude_window.h"
#include "ui/child_windows.h"
#include "ui/information_window.h"
#include "ui/playback_window.h"
#include "ui/sensor_windows.h"
#include "ui/side_window.h"
#include "ui/video_playback_window.h"

namespace varnok {
namespace {

// A press and release of `button` at `at`, delivered as the mouse would.
void MouseClick(QWidget* widget, Qt::MouseButton button, QPoint at) {
    // The press carries `button` both as the trigger and as the held buttons; the release holds no
    // buttons, as after a real release. The global point comes from mapToGlobal, so both
    // coordinates describe the same spot.
    const QPointF local(at), global(widget->mapToGlobal(at));
    QMouseEvent press(QEvent::MouseButtonPress, local, global, button, button, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, button, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
}

class ChildWindowTest : public OffscreenApplicationTest {
protected:
    // Settings are loaded before anything is created, and the main window gets a fixed size and a
    // central widget before any child window exists.
    void SetUp() override {
        state_ = std::make_unique<SonarState>();
        LoadFactoryValues(*state_);
        state_->host = host_.MakeHost();
        main_ = std::make_unique<QMainWindow>();
        main_->setCentralWidget(new QWidget);
        main_->resize(1034, 778);
    }
    // The child windows go first, then the main window they were created under: the reverse of
    // creation order.
    void TearDown() override {
        windows_.reset();
        main_.reset();
    }
    // Kept out of SetUp so a test can change settings, such as a stored window position, before
    // the windows are built.
    void Create() { windows_ = CreateChildWindows(main_.get(), *state_); }
    template <typename T>
    T* Find() {
        // Takes the first child of type T; when none exists, the failure is recorded without
        // stopping the test, and callers receive nullptr.
        T* w = main_->findChild<T*>();
        EXPECT_NE(w, nullptr);
        return w;
    }
    // The queued updates of the open flags.
    static void Settle() { QApplication::processEvents(); }

    // Collects what the windows send to the host, such as repaint requests, which the close box
    // test reads back.
    RecordingHost host_;
    std::unique_ptr<SonarState> state_;
    std::unique_ptr<QMainWindow> main_;
    std::unique_ptr<ChildWindows> windows_;
};

// --- Altitude -------------------------------------------------------------------

TEST_F(ChildWindowTest, AltitudeWindowStoredFarOffIsPulledOntoTheScreen) {
    // A stored position far outside any screen.
    state_->settings.AltitudeWindowX = 5000;
    state_->settings.AltitudeWindowY = 5000;
    Create();
    AltitudeWindow* altitude = Find<AltitudeWindow>();
    const QSize screen = altitude->screen()->geometry().size();
    // Pulled back to 10 px from the right and 48 px from the bottom: on 1280 x 1024 with a 100 x
    // 80 window that is (1170, 896), as the next test checks.
    EXPECT_EQ(altitude->pos(), QPoint(screen.width() - altitude->width() - 10, screen.height() - altitude->height() - 48));
    // Restoring a position does not show the window.
    EXPECT_FALSE(windows_->IsShown(ChildWindow::Altitude));
}

TEST(AltitudeGeometry, PullBackOn1280By1024) {
    // A position already on screen is kept as it is.
    EXPECT_EQ(PullAltitudeOnScreen({5000, 5000}, {100, 80}, {1280, 1024}), QPoint(1170, 896));
    EXPECT_EQ(PullAltitudeOnScreen({10, 62}, {100, 80}, {1280, 1024}), QPoint(10, 62));
}

TEST(AltitudeText, UnitsAndNotAvailable) {
    // A zero altitude gives n/a in every unit, and so does detection 0 with a valid 12.34 m. Units
    // 1 and 2 convert 12.34 m to 40.5 and 13.5, always with one decimal ("3.0" for 3 m).
    struct Case {
        float meters;
        int units, detection;
        const char* text;
    } cases[] = {
        {0.0f, 0, 1, "n/a"},   {0.0f, 1, 1, "n/a"},    {0.0f, 2, 1, "n/a"},    {12.34f, 0, 0, "n/a"},
        {12.34f, 0, 1, "12.3"}, {12.34f, 1, 1, "40.5"}, {12.34f, 2, 1, "13.5"}, {3.0f, 0, 1, "3.0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AltitudeText(c.meters, c.units, c.detection), QString(c.text)) << c.meters << " " << c.units;
}

TEST_F(ChildWindowTest, AltitudeWindowShowsThePublishedAltitude) {
    // Text is read again on each Repaint, not when the value changes. 7.25 m in units 1 shows
    // 23.8, and publishing 0 turns it back to n/a.
    Create();
    windows_->Show(ChildWindow::Altitude, true);
    AltitudeWindow* altitude = Find<AltitudeWindow>();
    EXPECT_EQ(altitude->Text(), "n/a");
    state_->pipeline.altitude.PublishedAltitude = 7.25f;
    state_->settings.Units = 1;
    windows_->Repaint(ChildWindow::Altitude);
    EXPECT_EQ(altitude->Text(), "23.8");
    state_->pipeline.altitude.PublishedAltitude = 0.0f;
    windows_->Repaint(ChildWindow::Altitude);
    EXPECT_EQ(altitude->Text(), "n/a");
}

// --- Showing, hiding and the close box -----------------------------------------

TEST_F(ChildWindowTest, ShowingAndHidingSetsTheFlagsThePipelineReads) {
    // Each pair maps a window to the SideWindowState flag it must drive, through a pointer to
    // member. Each window is shown and hidden in turn, with Settle after each step because the
    // flags change through queued events.
    Create();
    const std::pair<ChildWindow, bool SideWindowState::*> flags[] = {
        {ChildWindow::Sidescan, &SideWindowState::SidescanOpen},
        {ChildWindow::EchoSounder, &SideWindowState::EchoSounderOpen},
        {ChildWindow::Intensity, &SideWindowState::IntensityOpen},
        {ChildWindow::Altitude, &SideWindowState::AltitudeOpen},
    };
    for (const auto& [window, flag] : flags) {
        windows_->Show(window, true);
        Settle();
        EXPECT_TRUE(windows_->IsShown(window));
        EXPECT_TRUE(state_->sideWindows.*flag);
        windows_->Show(window, false);
        Settle();
        EXPECT_FALSE(windows_->IsShown(window));
        EXPECT_FALSE(state_->sideWindows.*flag);
    }
}

// Show is called while the state mutex is held, as during a display rebuild. The flag can only be
// set once the lock is released and the queued update runs in Settle.
TEST_F(ChildWindowTest, ShowCalledWithTheStateLockHeldDoesNotDeadlock) {
    Create();
    {
        std::lock_guard<std::mutex> guard(state_->Lock);  // as a display rebuild holds it
        windows_->Show(ChildWindow::Altitude, true);
    }
    Settle();
    EXPECT_TRUE(state_->sideWindows.AltitudeOpen);
}

// The main window derives the unchecked items from these flags and settings.
TEST_F(ChildWindowTest, CloseBoxHidesAndClearsTheSetting) {
    // Closing a window, as its close box does, must hide it, clear its open flag and turn its
    // stored setting to 0. It must also ask the host to repaint the status indicators.
    state_->settings.AltitudeWindow = 1;
    state_->settings.DiagnosticsWindow = 1;
    Create();
    main_->show();
    windows_->Show(ChildWindow::Sidescan, true);
    windows_->Show(ChildWindow::Altitude, true);
    windows_->Show(ChildWindow::Diagnostics, true);
    Settle();
    for (QWidget* w : {static_cast<QWidget*>(Find<SideWindow>()), static_cast<QWidget*>(Find<AltitudeWindow>())})
        w->close();
    // Several windows share the InformationWindow class, so the Diagnostics one is picked by its
    // title.
    for (InformationWindow* w : main_->findChildren<InformationWindow*>())
        if (w->windowTitle() == "Diagnostics") w->close();
    Settle();
    EXPECT_FALSE(windows_->IsShown(ChildWindow::Sidescan));
    EXPECT_FALSE(windows_->IsShown(ChildWindow::Altitude));
    EXPECT_FALSE(windows_->IsShown(ChildWindow::Diagnostics));
    EXPECT_FALSE(state_->sideWindows.SidescanOpen);
    EXPECT_FALSE(state_->sideWindows.AltitudeOpen);
    EXPECT_EQ(state_->settings.AltitudeWindow, 0);
    EXPECT_EQ(state_->settings.DiagnosticsWindow, 0);
    EXPECT_NE(std::find(host_.repaints.begin(), host_.repaints.end(), RepaintArea::StatusIndicators),
              host_.repaints.end());
}

// A hide through Show(false), as for a mode change, clears the open flag but keeps the setting,
// unlike the close box.
TEST_F(ChildWindowTest, HidingForAModeChangeKeepsTheAltitudeSetting) {
    state_->settings.AltitudeWindow = 1;
    Create();
    windows_->Show(ChildWindow::Altitude, true);
    windows_->Show(ChildWindow::Altitude, false);
    Settle();
    EXPECT_EQ(state_->settings.AltitudeWindow, 1);
    EXPECT_FALSE(state_->sideWindows.AltitudeOpen);
}

// --- Information windows ---------------------------------------------------------

QString RowValue(const std::vector<InfoRow>& rows, int row) {
    // Rows are matched by their Row field, not by vector position: the row numbers checked below
    // skip values (6, 8, 11 and more). A missing row fails the test and yields an empty string.
    for (const InfoRow& r : rows)
        if (r.Row == row) return r.Value;
    ADD_FAILURE() << "no row " << row;
    return {};
}

TEST_F(ChildWindowTest, DiagnosticsRowsShowTheLinkValues) {
    // Row 3 shows the round trip and the rest of the response: 50 - 40 = 10 ms. With ResponseMs 0
    // both parts read 0, not a negative value. Row 4 joins send time, packet time, the 2 sequence
    // errors and r=1 for reduced throughput. Row 7 ends in "ov" with OverlappedIO 1.
    Timing& t = state_->timing;
    t.SendMs = 3;
    t.PacketsMs = 12;
    t.ResponseMs = 50;
    t.DetectionMs = 7;
    t.RenderMs = 9;
    t.PeriodText = "105 ms";
    t.RateText = "9.5 Hz";
    state_->range.RoundTripMs = 40;
    state_->exchange.PacketSequenceErrors = 2;
    state_->settings.ReducedEthernetThroughputEnable = 1;
    state_->settings.OverlappedIO = 1;
    state_->settings.FIRFilter = 3;
    state_->settings.PulseLength = 300;
    state_->settings.IPAddress_Sonar1 = "127.0.0.1";
    DiagnosticsWatch watch;
    const auto rows = DiagnosticsRows(*state_, watch);
    EXPECT_EQ(RowValue(rows, 0), "n/a");
    EXPECT_EQ(RowValue(rows, 1), "n/a");
    EXPECT_EQ(RowValue(rows, 2), "n/a");
    EXPECT_EQ(RowValue(rows, 3), "40 ms + 10 ms");
    EXPECT_EQ(RowValue(rows, 4), "3 ms, 12 ms   2   r=1");
    EXPECT_EQ(RowValue(rows, 5), "7 ms");
    EXPECT_EQ(RowValue(rows, 7), "105 ms (9.5 Hz) ov");
    EXPECT_EQ(RowValue(rows, 9), "50%");
    EXPECT_EQ(RowValue(rows, 10), "300 us  (2 kHz BW)");
    EXPECT_EQ(RowValue(rows, 24), "127.0.0.1");
    EXPECT_EQ(RowValue(rows, 31), "10 mm   (500 points)");

    t.ResponseMs = 0;
    EXPECT_EQ(RowValue(DiagnosticsRows(*state_, watch), 3), "0 ms + 0 ms");
}

TEST_F(ChildWindowTest, DiagnosticsRowsInPlaybackShowTheRecordedValues) {
    // In playback (RunMode 1) rows show the live setting first and the recorded value in
    // parentheses: gain 50 (30) and sound velocity 1500.0 (1490.0).
    state_->settings.RunMode = 1;
    state_->settings.DisplayGain = 50;
    state_->recording.playback.file.DisplayGain = 30;
    state_->timing.PeriodText = "100 ms";
    state_->timing.PingPeriod = 100;
    state_->settings.SoundVelocityMeters = 1500.0f;
    state_->playback.RecordSoundVelocity = 1490.0f;
    state_->playback.RecordedOverlapped = false;
    DiagnosticsWatch watch;
    const auto rows = DiagnosticsRows(*state_, watch);
    EXPECT_EQ(RowValue(rows, 7), "100 ms (100,10Hz)");
    EXPECT_EQ(RowValue(rows, 9), "50%  (30%)");
    EXPECT_EQ(RowValue(rows, 16), "1500.0 (1490.0)");
}

TEST(PulseLengthText, FormatsByFilter) {
    // The bandwidth part depends on the filter number. Filter 1 gives 15 kHz, 35 gives a
    // one-decimal 30.0 kHz, 10 gives N/A, and 12 gives no text at all.
    EXPECT_EQ(PulseLengthText(60, 1), "60 us  (15 kHz BW)");
    EXPECT_EQ(PulseLengthText(60, 10), "60 us  (N/A)");
    EXPECT_EQ(PulseLengthText(60, 35), "60 us  (30.0 kHz BW)");
    EXPECT_EQ(PulseLengthText(60, 12), "");
}

TEST(StaleWatch, MoreThanFourSecondsWithoutAValueIsStale) {
    // The value stays 1 from second 0. After 4 seconds it is not stale yet; at 5 seconds it is. A
    // changed value clears staleness and flips the blink phase.
    StaleWatch watch;
    watch.Update(0, 1);
    for (int second = 1; second <= 4; ++second) watch.Update(second, 1);
    EXPECT_FALSE(watch.Stale());
    watch.Update(5, 1);
    EXPECT_TRUE(watch.Stale());
    const bool blink = watch.Blink();
    watch.Update(5, 2);  // a new value
    EXPECT_FALSE(watch.Stale());
    EXPECT_NE(watch.Blink(), blink);
}

TEST_F(ChildWindowTest, SonarInfoAndStatusRows) {
    // Status words appear highest first in four-digit groups: word 7 (0xFE) leads and word 0
    // (0x10) ends. 0.0006 s shows as 600 usec, the serial is padded to "0042", and zero data-bit
    // entries are skipped, giving "8 16 ".
    HeadReport& h = state_->head.Reported;
    h.FiltersSupported = {1, 2};
    h.DataBitsSupported = {8, 0, 16, 0};
    h.CapabilityBits = 1;
    h.StatusWords = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE};
    h.PulseLengthUsed = 0.0006f;
    state_->head.SerialNumber = 42;
    const auto info = SonarInfoRows(*state_);
    EXPECT_EQ(RowValue(info, 1), "0042");
    EXPECT_EQ(RowValue(info, 26), "1 2 ");
    EXPECT_EQ(RowValue(info, 29), "8 16 ");
    EXPECT_EQ(RowValue(info, 32), "Yes");
    const auto status = SonarStatusRows(*state_);
    EXPECT_EQ(RowValue(status, 0), "0x FEDC BA98 7654 3210");
    EXPECT_EQ(RowValue(status, 12), "600 usec");
}

TEST_F(ChildWindowTest, InformationWindowsRefreshWhenShown) {
    // The window opens at (2, 61), and a Repaint refreshes its rows from the current timing
    // values.
    Create();
    windows_->Show(ChildWindow::Diagnostics, true);
    InformationWindow* diagnostics = nullptr;
    for (InformationWindow* w : main_->findChildren<InformationWindow*>())
        if (w->windowTitle() == "Diagnostics") diagnostics = w;
    ASSERT_NE(diagnostics, nullptr);
    EXPECT_EQ(diagnostics->pos(), QPoint(2, 61));
    state_->timing.SendMs = 4;
    windows_->Repaint(ChildWindow::Diagnostics);
    EXPECT_TRUE(RowValue(diagnostics->Rows(), 4).startsWith("4 ms"));
}

// --- Side windows -------------------------------------------------------------

TEST(Resample, ShrinkTakesTheLargestOfEachShare) {
    // Input values are 0..249 repeated. Shrinking 1000 samples to 300 takes the maximum of each
    // share of about 3.3 samples: shares 0..3, 4..6 and 7..9 give 3, 6 and 9.
    std::vector<int32_t> input(1000);
    std::iota(input.begin(), input.end(), 0);
    for (int32_t& v : input) v %= 250;
    std::vector<uint8_t> out(300);
    ResampleLine(input.data(), 1000, 300, out.data());
    EXPECT_EQ(out[0], 3);  // samples 0..3
    EXPECT_EQ(out[1], 6);  // samples 4..6
    EXPECT_EQ(out[2], 9);  // samples 7..9
}

TEST(Resample, StretchRepeatsAndNeverGivesTheOverlayIndex) {
    // Stretching 3 samples to 6 repeats each one twice. 255 and 300 both come out as 254, so the
    // result is never 255.
    const int32_t input[] = {10, 255, 300};
    uint8_t out[6];
    ResampleLine(input, 3, 6, out);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 6), (std::vector<uint8_t>{10, 10, 254, 254, 254, 254}));
}

TEST(Waterfall, SizesFollowTheClientArea) {
    // The line length is the extent across the scroll direction, capped at 2000: the width when
    // scrolling down (2100 gives 2000), the height when scrolling left (2500 gives 2000).
    Waterfall down(WaterfallDirection::Down);
    down.Create(300, 200);
    EXPECT_EQ(down.Width(), 300);
    EXPECT_EQ(down.Height(), 201);
    EXPECT_EQ(down.LineLength(), 300);
    down.Create(2100, 50);
    EXPECT_EQ(down.Width(), 2100);
    EXPECT_EQ(down.LineLength(), 2000);
    Waterfall left(WaterfallDirection::Left);
    left.Create(301, 2500);
    EXPECT_EQ(left.Width(), 300);
    EXPECT_EQ(left.LineLength(), 2000);
}

TEST(Waterfall, RowsScrollDownAndColumnsScrollLeftAcrossTheRingStart) {
    // Six lines into a 4-row ring wrap past its start: top to bottom, the rows read 6, 5, 4, 3.
    // Ten columns into an 8-column ring leave 10 on the right edge and 3 in column 0.
    Waterfall down(WaterfallDirection::Down);
    down.Create(31, 3);  // 32 x 4
    for (int32_t value = 1; value <= 6; ++value) {
        std::vector<int32_t> line(32, value);
        down.AddLine(line.data(), 32);
    }
    EXPECT_EQ(down.Pixel(0, 0), 6);  // the newest line at the top
    EXPECT_EQ(down.Pixel(5, 1), 5);
    EXPECT_EQ(down.Pixel(31, 3), 3);

    Waterfall left(WaterfallDirection::Left);
    left.Create(7, 3);  // 8 x 4
    for (int32_t value = 1; value <= 10; ++value) {
        std::vector<int32_t> line(4, value);
        left.AddLine(line.data(), 4);
    }
    EXPECT_EQ(left.Pixel(7, 0), 10);  // the newest column on the right
    EXPECT_EQ(left.Pixel(6, 2), 9);
    EXPECT_EQ(left.Pixel(0, 3), 3);
}

TEST_F(ChildWindowTest, SidescanWindowScrollsFromTheFifthPingAfterCreation) {
    // The first Repaint after creation resets SidescanWarmUp to 0. The next four pings draw
    // nothing (pixel stays 0); the fifth and sixth draw rows 50 and 60, newest on top. A Repaint
    // with an unchanged PingsDecoded adds no line.
    Create();
    windows_->Show(ChildWindow::Sidescan, true);
    SideWindow* sidescan = nullptr;
    for (SideWindow* w : main_->findChildren<SideWindow*>())
        if (w->Kind() == SideKind::Sidescan) sidescan = w;
    ASSERT_NE(sidescan, nullptr);
    ASSERT_TRUE(sidescan->Image().Exists());
    state_->settings.DataPoints = 500;
    auto ping = [&](int32_t value) {
        std::fill(state_->beams.SidescanTrace.begin(), state_->beams.SidescanTrace.end(), value);
        ++state_->link.PingsDecoded;
        ++state_->pipeline.SidescanWarmUp;  // as the pipeline counts while the window is open
        windows_->Repaint(ChildWindow::Sidescan);
    };
    windows_->Repaint(ChildWindow::Sidescan);  // takes the creation: the warm-up restarts
    EXPECT_EQ(state_->pipeline.SidescanWarmUp, 0);
    for (int32_t value = 1; value <= 4; ++value) ping(value);
    EXPECT_EQ(sidescan->Image().Pixel(0, 0), 0);
    ping(50);
    ping(60);
    EXPECT_EQ(sidescan->Image().Pixel(0, 0), 60);
    EXPECT_EQ(sidescan->Image().Pixel(10, 1), 50);
    EXPECT_EQ(sidescan->Image().Pixel(10, 2), 0);
    // A repaint without a new ping adds no line.
    windows_->Repaint(ChildWindow::Sidescan);
    EXPECT_EQ(sidescan->Image().Pixel(10, 1), 50);
}

TEST_F(ChildWindowTest, SidescanClicksChangeTheBeamAngleWithinItsLimits) {
    // A left click adds 5 degrees up to 75, and a further click leaves it at 75. A right click
    // subtracts 5: from 20 two clicks give 15, so 15 is the lower limit.
    Create();
    windows_->Show(ChildWindow::Sidescan, true);
    SideWindow* sidescan = main_->findChild<SideWindow*>("Sidescan");
    ASSERT_NE(sidescan, nullptr);
    state_->beams.SidescanBeamAngle = 70.0f;
    MouseClick(sidescan, Qt::LeftButton, QPoint(20, 20));
    EXPECT_FLOAT_EQ(state_->beams.SidescanBeamAngle, 75.0f);
    MouseClick(sidescan, Qt::LeftButton, QPoint(20, 20));
    EXPECT_FLOAT_EQ(state_->beams.SidescanBeamAngle, 75.0f);
    state_->beams.SidescanBeamAngle = 20.0f;
    MouseClick(sidescan, Qt::RightButton, QPoint(20, 20));
    MouseClick(sidescan, Qt::RightButton, QPoint(20, 20));
    EXPECT_FLOAT_EQ(state_->beams.SidescanBeamAngle, 15.0f);
}

TEST_F(ChildWindowTest, EchoSounderTakesTheVerticalTraceEveryPing) {
    // The echo sounder has no warm-up: the first new ping adds a column at the right edge, and the
    // column before it is still 0.
    Create();
    windows_->Show(ChildWindow::EchoSounder, true);
    SideWindow* echo = main_->findChild<SideWindow*>("Echo Sounder");
    ASSERT_NE(echo, nullptr);
    windows_->Repaint(ChildWindow::EchoSounder);
    std::fill(state_->beams.EchoSounderTrace.begin(), state_->beams.EchoSounderTrace.end(), 77);
    ++state_->link.PingsDecoded;
    windows_->Repaint(ChildWindow::EchoSounder);
    EXPECT_EQ(echo->Image().Pixel(echo->Image().Width() - 1, 0), 77);
    EXPECT_EQ(echo->Image().Pixel(echo->Image().Width() - 2, 0), 0);
}

// --- Playback, track plotter, GPS clock, video ----------------------------------

TEST_F(ChildWindowTest, PlaybackSpeedScaleClicksSetTheDelay) {
    // A click on the speed scale at Left+15 sets a delay of 1600 and moves the mark to the click;
    // a click at Right-16 sets 0. With realtime playback the scale leaves the delay unchanged. A
    // position click with no file open leaves the position mark at Left+15.
    Create();
    windows_->Show(ChildWindow::Playback, true);
    PlaybackWindow* playback = Find<PlaybackWindow>();
    const ClientRect rect = playback->Client();
    state_->settings.RealtimePlayback = 0;
    playback->Click(rect.Left + 15, rect.Top + 25);
    EXPECT_EQ(state_->settings.PlaybackDelay, 1600);
    EXPECT_EQ(playback->SpeedMark(), rect.Left + 15);
    playback->Click(rect.Right - 16, rect.Top + 25);
    EXPECT_EQ(state_->settings.PlaybackDelay, 0);
    state_->settings.RealtimePlayback = 1;
    playback->Click(rect.Left + 15, rect.Top + 25);
    EXPECT_EQ(state_->settings.PlaybackDelay, 0);  // realtime: the scale does not act
    playback->Click(rect.Left + 50, rect.Top + 65);  // no file open: nothing happens
    EXPECT_EQ(playback->PositionMark(), rect.Left + 15);
}

TEST_F(ChildWindowTest, TrackPlotterZoomClicksAndGridLabel) {
    // The zoom starts at 5 (100 M/DIV). Eight zoom-ins stop at 11 instead of 13, and fifteen
    // zoom-outs stop at 0 (500 M/DIV).
    Create();
    windows_->Show(ChildWindow::TrackPlotter, true);
    TrackPlotterWindow* plotter = Find<TrackPlotterWindow>();
    EXPECT_EQ(plotter->Label(), "100 M/DIV");  // zoom 5
    for (int i = 0; i < 8; ++i) plotter->Zoom(true);
    EXPECT_EQ(state_->settings.TrackPlotterZoom, 11);
    EXPECT_EQ(plotter->Label(), "10 M/DIV");
    for (int i = 0; i < 15; ++i) plotter->Zoom(false);
    EXPECT_EQ(state_->settings.TrackPlotterZoom, 0);
    EXPECT_EQ(plotter->Label(), "500 M/DIV");
}

TEST_F(ChildWindowTest, GpsClockRowsFollowTheSynchronisationSettings) {
    // With the PPS box and automatic sync, the source row shows the delta to three decimals; with
    // both off it reads "ZDA - Manual" and the offset row shows n/a.
    state_->settings.UsePPSBox = 1;
    state_->settings.AutoTimeSync = 1;
    state_->settings.AutoTimeSyncDelta = 0.01f;
    auto rows = GpsClockRows(*state_);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].Value, "1PPS - Auto (0.010)");
    EXPECT_EQ(rows[0].Extra, "0.000000 Hz");
    EXPECT_EQ(rows[1].Value, "0 ms");
    state_->settings.UsePPSBox = 0;
    state_->settings.AutoTimeSync = 0;
    rows = GpsClockRows(*state_);
    EXPECT_EQ(rows[0].Value, "ZDA - Manual");
    EXPECT_EQ(rows[1].Value, "n/a");
}

// Two more rows, only when there is something to say: the gpsd link, and a
// clock that was left alone (the System Time row keeps showing the offset).
TEST_F(ChildWindowTest, GpsClockRowsNameGpsdAndAClockLeftAlone) {
    // The gpsd source adds a row with host and port 2947, and a clock notice adds a Clock row,
    // giving 6 rows.
    state_->settings.GPSSource = 1;
    state_->settings.GPSDHost = "nav-pc";
    state_->sensors.clock.Notice = "Not set: time service keeps it";
    const auto rows = GpsClockRows(*state_);
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[4].Label, "gpsd");
    EXPECT_TRUE(rows[4].Value.startsWith("nav-pc:2947 - ")) << rows[4].Value.toStdString();
    EXPECT_EQ(rows[5].Label, "Clock");
    EXPECT_EQ(rows[5].Value, "Not set: time service keeps it");
    // Everything fits the window's seven lines.
    auto* window = new GpsClockWindow(*state_, main_.get());
    // The window is tall enough for six lines of its font plus 6 px. It is created with new and
    // deleted here, apart from the fixture's windows.
    EXPECT_GE(window->height(), 6 * window->fontMetrics().height() + 6);
    delete window;
}

// Labels, the dash, values and extras never overlap and the clock offset shows
// whole, in the window's font and in one twice as large (as at QT_SCALE_FACTOR=2
// with a font that does not scale by exactly two).
TEST_F(ChildWindowTest, GpsClockColumnsNeverRunIntoEachOtherAndTheOffsetShowsWhole) {
    // For each font scale, labels start 10 px in, and label, dash, value and extra follow in that
    // order without touching. Every row ends inside the content width, and the content is as tall
    // as all the rows.
    state_->settings.UsePPSBox = 1;
    state_->settings.GPSSource = 1;
    state_->settings.GPSDHost = "navigation-computer.local";
    state_->sensors.clock.Notice = "Not set: time service keeps it";
    std::vector<ClockRow> rows = GpsClockRows(*state_);
    rows[3].Value = "23:59:59.999 -12345.678";  // the System Time row with a large offset
    auto* window = new GpsClockWindow(*state_, main_.get());
    for (const int scale : {1, 2}) {
        SCOPED_TRACE(scale);
        QFont font = window->font();
        font.setPointSizeF(font.pointSizeF() * scale);
        const QFontMetrics fm(font);
        const ClockLayout l = LayoutClockRows(rows, fm);
        ASSERT_EQ(l.ExtraX.size(), rows.size());
        for (size_t r = 0; r < rows.size(); ++r) {
            SCOPED_TRACE(rows[r].Label.toStdString());
            EXPECT_LT(10 + fm.horizontalAdvance(rows[r].Label), l.DashX);
            EXPECT_LT(l.DashX + fm.horizontalAdvance("-"), l.ValueX);
            int end = l.ValueX + fm.horizontalAdvance(rows[r].Value);
            if (!rows[r].Extra.isEmpty()) {
                EXPECT_GT(l.ExtraX[r], end);
                end = l.ExtraX[r] + fm.horizontalAdvance(rows[r].Extra);
            }
            EXPECT_LE(end, l.Content.width());
        }
        EXPECT_GE(l.Content.height(), int(rows.size()) * fm.height());
    }
    // The window itself grows to what its rows need.
    state_->sensors.clock.Notice = "Not set: the computer's time service keeps the clock, the offset is only shown";
    // A longer notice, followed by Refresh, must grow the window to the new layout's content size.
    window->Refresh();
    const ClockLayout shown = LayoutClockRows(window->Rows(), QFontMetrics(window->font()));
    EXPECT_GE(window->clientRect().width(), shown.Content.width());
    EXPECT_GE(window->clientRect().height(), shown.Content.height());
    delete window;
}

std::vector<uint8_t> Bmp(int width, int height, const std::vector<uint8_t>& bgrRows) {
    // Builds a 24-bit BMP: a 14-byte file header and a 40-byte info header put the pixels at
    // offset 54. Little-endian fields hold the file size, pixel offset, header size, width and
    // height, with 1 plane and 24 bits per pixel. Compression stays 0.
    std::vector<uint8_t> b(54 + bgrRows.size(), 0);
    std::copy(bgrRows.begin(), bgrRows.end(), b.begin() + 54);
    b[0] = 'B';
    b[1] = 'M';
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    put32(2, uint32_t(54 + bgrRows.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, uint32_t(width));
    put32(22, uint32_t(height));
    b[26] = 1;
    b[28] = 24;
    return b;
}

TEST(DecodeBmp24, BottomUpRowsWithPaddingAndShortInput) {
    // 1 x 2 pixels: each row 3 bytes padded to 4; the first stored row is the bottom one.
    const auto bytes = Bmp(1, 2, {255, 0, 0, 0, 0, 0, 255, 0});
    // The first 4-byte row is stored bottom first: its bytes 255, 0, 0 are BGR, so blue lands at y
    // = 1. One byte short, a 100000-pixel row with no data, or empty input each give a null image.
    const QImage image = DecodeBmp24(bytes);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.pixelColor(0, 1), QColor(0, 0, 255));  // blue at the bottom
    EXPECT_EQ(image.pixelColor(0, 0), QColor(255, 0, 0));  // red at the top
    auto shortBytes = bytes;
    shortBytes.resize(bytes.size() - 1);
    EXPECT_TRUE(DecodeBmp24(shortBytes).isNull());
    EXPECT_TRUE(DecodeBmp24(Bmp(100000, 1, {})).isNull());
    EXPECT_TRUE(DecodeBmp24({}).isNull());
}

TEST_F(ChildWindowTest, VideoPlaybackShowsItselfWithTheFirstRequestedFrame) {
    // Frames are shown only while VideoPlaybackRequested is set; ShowRecordedFrame is called with
    // the state lock held. Showing sets VideoPlaybackShown to 1, and closing the window resets
    // both the request and the shown flag to 0.
    Create();
    EXPECT_FALSE(windows_->IsShown(ChildWindow::VideoPlayback));
    VideoCapture& video = state_->recording.video;
    state_->settings.RunMode = 1;
    video.PlaybackFrame = Bmp(1, 2, {255, 0, 0, 0, 0, 0, 255, 0});
    video.PlaybackFrameAvailable = true;
    const auto played = [&] {
        std::lock_guard<std::mutex> guard(state_->Lock);
        windows_->ShowRecordedFrame();
    };
    played();
    EXPECT_FALSE(windows_->IsShown(ChildWindow::VideoPlayback));  // not requested
    video.VideoPlaybackRequested = 1;
    played();
    EXPECT_TRUE(windows_->IsShown(ChildWindow::VideoPlayback));
    EXPECT_EQ(video.VideoPlaybackShown, 1);
    VideoPlaybackWindow* window = Find<VideoPlaybackWindow>();
    EXPECT_EQ(window->Frame().size(), QSize(1, 2));
    window->close();
    EXPECT_EQ(video.VideoPlaybackRequested, 0);
    EXPECT_EQ(video.VideoPlaybackShown, 0);
}

}  // namespace
}  // namespace varnok
