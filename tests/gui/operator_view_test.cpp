// The operator's view at any window size: the panel scales as a whole, the
// pointer reads the same sonar values, the wheel turns knobs, the help lists
// the handler's own keys, a silent head is announced over the image, and the
// recording line tells how long the disk lasts.

#include <QHelpEvent>
#include <QImage>
#include <QMenuBar>
#include <QPainter>
#include <QTableWidget>
#include <QTextBrowser>
#include <QWheelEvent>
#include <atomic>
#include <set>

#include "core/timing.h"
#include "engine/acquisition.h"
#include "gui_test_support.h"
#include "imaging/display_tables.h"
#include "ui/key_bindings.h"
#include "ui/menus.h"
#include "ui/recording_readout.h"

namespace varnok {
namespace {

using guitest::GuiRun;
using guitest::WaitUntil;

// kLaptop is wider but shorter than the 1034 by 778 default window, and kLargeScreen is larger in
// both directions.
constexpr QSize kLaptop(1366, 768);
constexpr QSize kLargeScreen(2560, 1440);

// processEvents applies the resize, WaitUntil allows up to 2 s for the window to report the new
// size, and 60 ms more of events let the panel repaint at the new scale.
void ResizeTo(MainWindow& window, QSize size) {
    window.resize(size);
    QApplication::processEvents();
    WaitUntil([&] { return window.size() == size; }, 2000);
    guitest::Pump(60);
}

void MoveTo(MainPanel& panel, QPointF at) {
    // The event is sent straight to the panel with both a local and a global position, so no real
    // pointer is moved.
    QMouseEvent move(QEvent::MouseMove, at, panel.mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&panel, &move);
}

// The press carries the right button in both button fields; the release leaves no button held.
void RightClick(MainPanel& panel, QPointF at) {
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent e(type, at, panel.mapToGlobal(at), Qt::RightButton,
                      type == QEvent::MouseButtonPress ? Qt::RightButton : Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&panel, &e);
    }
}

// The delta is in Qt's eighths of a degree, so 120 is one standard notch.
void Wheel(MainPanel& panel, QPointF at, int delta) {
    QWheelEvent wheel(at, panel.mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(&panel, &wheel);
}

TEST(OperatorView, AtTheDefaultSizeThePanelIsDrawnPixelForPixel) {
    GuiRun run;
    run.Start();
    const PanelFit fit = run.window->panel().Fit();
    // At the default size the fit is the identity, scale 1 with no horizontal offset, so panel
    // coordinates are widget pixels.
    EXPECT_EQ(fit.scale, 1.0);
    EXPECT_EQ(fit.offsetX, 0.0);
    EXPECT_GE(run.window->panel().height(), kPanelHeight);
    // The minimum width must let the window shrink to fit a laptop screen.
    EXPECT_LT(run.window->minimumWidth(), kLaptop.width());
}

// Points of the layout on flat colours: the image's middle and corners, a knob
// face, the compass disc, the Hold button, the GPS box's far corner.
const QPoint kProbes[] = {{507, 331}, {6, 65}, {1009, 65}, {6, 598}, {1009, 598}, {750, 680}, {676, 670}, {1000, 712}};

// The floating-point position is truncated to the pixel that contains it.
QColor PixelAt(const QImage& image, QPointF at) { return image.pixelColor(int(at.x()), int(at.y())); }

bool Near(const QColor& a, const QColor& b) {
    // A tolerance of 40 per channel absorbs the smoothing that scaling adds, while still telling
    // the flat colours apart.
    return std::abs(a.red() - b.red()) <= 40 && std::abs(a.green() - b.green()) <= 40 && std::abs(a.blue() - b.blue()) <= 40;
}

TEST(OperatorView, AtLaptopAndLargeScreenSizesTheWholeFanAndPanelShow) {
    GuiRun run("RunMode=1\nDisplayType=0\n");
    run.Start();
    // A known picture in the image, and nothing that changes it.
    run.Locked([](SonarState& s) {
        // Filling the main image with a single grey value gives the image probes a flat colour to
        // compare.
        std::fill(s.imaging.MainImage.begin(), s.imaging.MainImage.end(), uint8_t(120));
        return 0;
    });
    // The child windows keep their own size, so they would cover other parts.
    for (QWidget* child : run.window->panel().findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        child->hide();
    guitest::Pump(60);
    // The reference is grabbed at native size, before any resize and with the child windows
    // hidden.
    const QImage native = run.window->panel().grab().toImage();
    for (QSize size : {kLaptop, kLargeScreen}) {
        SCOPED_TRACE(size.width());
        ResizeTo(*run.window, size);
        MainPanel& panel = run.window->panel();
        const PanelFit fit = panel.Fit();
        // The drawn panel area, shrunk by half a pixel on each side to allow for rounding, must
        // lie inside the widget.
        EXPECT_TRUE(QRectF(panel.rect()).contains(fit.PanelArea().adjusted(0.5, 0.5, -0.5, -0.5)));
        // The panel takes the whole width or the whole height.
        EXPECT_TRUE(fit.PanelArea().width() >= panel.width() - 1 || fit.PanelArea().height() >= panel.height() - 1);
        const QImage scaled = panel.grab().toImage();
        for (const QPoint& p : kProbes) {
            SCOPED_TRACE(testing::Message() << p.x() << "," << p.y());
            // Each layout point is mapped through the fit and then multiplied by the device pixel
            // ratio, because the grabbed image is in device pixels.
            const QPointF at = fit.CentreOf(p.x(), p.y()) * scaled.devicePixelRatio();
            EXPECT_TRUE(Near(PixelAt(scaled, at), native.pixelColor(p)))
                << PixelAt(scaled, at).name().toStdString() << " vs " << native.pixelColor(p).name().toStdString();
        }
    }
}

TEST(OperatorView, ChildWindowsKeepTheirPlaceOverTheImageAndCanBeMovedAway) {
    GuiRun run("RunMode=1\n");
    run.Start();
    run.window->RunCommand(cmd::Diagnostics);
    auto* diagnostics = run.window->panel().findChild<QWidget*>("Diagnostics");
    ASSERT_NE(diagnostics, nullptr);
    ASSERT_TRUE(diagnostics->isVisible());
    const QPoint native = diagnostics->pos();
    ResizeTo(*run.window, kLargeScreen);
    const PanelFit fit = run.window->panel().Fit();
    // ToWidget maps the child's native position through the new scale and offset, and the child
    // must sit within one pixel of that point.
    const QPointF expected = fit.ToWidget(QPointF(native));
    EXPECT_NEAR(diagnostics->x(), expected.x(), 1.0);
    EXPECT_NEAR(diagnostics->y(), expected.y(), 1.0);
    // Dragged away by its caption, it keeps that place through the next resize.
    diagnostics->move(1800, 900);
    ResizeTo(*run.window, kLaptop);
    // The dragged position is taken back to panel coordinates with the large-screen fit: x
    // subtracts the horizontal offset before dividing by the scale, and y is only divided. The
    // laptop fit then maps it again.
    const QPointF after = run.window->panel().Fit().ToWidget(QPointF((1800 - fit.offsetX) / fit.scale, 900 / fit.scale));
    // The expected position is clamped so the child stays wholly inside the smaller panel.
    EXPECT_NEAR(diagnostics->x(), std::min(after.x(), double(run.window->panel().width() - diagnostics->width())), 1.0);
    EXPECT_NEAR(diagnostics->y(), std::min(after.y(), double(run.window->panel().height() - diagnostics->height())), 1.0);
}

// Holds what the pointer reports at one point: the two cursor readout texts, the range bin under
// the cursor and the measured distance.
struct Readings {
    std::string first, second;
    int bin = 0;
    float measured = 0.0f;
};

// A right click at the anchor starts a measurement, moving to the point fills in the readouts and
// the distance, and a second right click ends it so the next call starts clean. Both points are
// panel coordinates mapped through the current fit.
Readings ReadAt(GuiRun& run, QPoint anchor, QPoint point) {
    MainPanel& panel = run.window->panel();
    const PanelFit fit = panel.Fit();
    RightClick(panel, fit.CentreOf(anchor.x(), anchor.y()));
    MoveTo(panel, fit.CentreOf(point.x(), point.y()));
    Readings r = run.Locked([](SonarState& s) {
        return Readings{s.imaging.overlays.cursor.First, s.imaging.overlays.cursor.Second, s.display.RangeBinCursor,
                        s.imaging.overlays.measurement.Distance};
    });
    RightClick(panel, fit.CentreOf(point.x(), point.y()));  // ends the measurement
    return r;
}

TEST(OperatorView, TheSameSonarPointReadsTheSameValuesAtEverySize) {
    GuiRun run("DisplayType=0\nRange=5\n");
    run.Start();
    // Both points are native panel coordinates, so every size reads the same sonar positions.
    const QPoint anchor(507, 560), point(640, 300);
    const Readings native = ReadAt(run, anchor, point);
    ASSERT_FALSE(native.first.empty());
    ASSERT_GT(native.measured, 0.0f);
    for (QSize size : {kLaptop, kLargeScreen}) {
        SCOPED_TRACE(size.width());
        ResizeTo(*run.window, size);
        const Readings scaled = ReadAt(run, anchor, point);
        EXPECT_EQ(scaled.first, native.first);
        EXPECT_EQ(scaled.second, native.second);
        EXPECT_EQ(scaled.bin, native.bin);
        // Floats are compared exactly: the scaled pointer must land on the same panel point, not
        // merely near it.
        EXPECT_EQ(scaled.measured, native.measured);
    }
}

TEST(OperatorView, TheWheelTurnsEachKnobOneStepPerNotch) {
    GuiRun run("DisplayType=0\nRange=5\nGain=3\nDisplayGain=50\nPersistence=0\n");
    run.Start();
    ResizeTo(*run.window, kLaptop);
    MainPanel& panel = run.window->panel();
    for (Knob knob : {Knob::Range, Knob::Gain, Knob::Display, Knob::Persistence}) {
        SCOPED_TRACE(KnobCaption(knob));
        // Knob centres come from the sector-mode layout and are mapped through the laptop fit.
        const KnobCentre c = KnobPosition(knob, kSectorMode);
        const QPointF at = panel.Fit().CentreOf(c.x, c.y);
        const auto value = [&] { return run.Locked([&](SonarState& s) { return KnobValue(s, knob); }); };
        const int before = value();
        Wheel(panel, at, 120);
        EXPECT_EQ(value(), before + 1);
        // A fine-grained wheel turns it once its half notches make a whole one.
        Wheel(panel, at, -60);
        EXPECT_EQ(value(), before + 1);
        Wheel(panel, at, -60);
        EXPECT_EQ(value(), before);
    }
    // Away from the knobs the wheel changes nothing.
    const int range = run.Locked([](SonarState& s) { return s.settings.Range; });
    // The panel's point 507,331 is the middle of the image, away from every knob.
    Wheel(panel, panel.Fit().CentreOf(507, 331), 120);
    EXPECT_EQ(run.Locked([](SonarState& s) { return s.settings.Range; }), range);
}

TEST(OperatorView, KnobsHoldAndIndicatorsExplainThemselves) {
    GuiRun run("DisplayType=0\nGain=3\nDisplayGain=50\n");
    run.Start();
    run.Locked([](SonarState& s) {
        // A default PanelUiState is used, and tooltips are asked for directly at panel
        // coordinates, with no window fit involved.
        const PanelUiState ui;
        const KnobCentre gain = KnobPosition(Knob::Gain, kSectorMode);
        const std::string tip = PanelToolTip(s, ui, gain.x, gain.y);
        EXPECT_NE(tip.find("Gain: 3 dB"), std::string::npos) << tip;
        // The gain range text must be built from the head's MaxGain, not from a fixed number.
        EXPECT_NE(tip.find("0 to " + std::to_string(s.head.MaxGain) + " dB"), std::string::npos) << tip;
        EXPECT_NE(tip.find("F3 / F4"), std::string::npos) << tip;
        const KnobCentre display = KnobPosition(Knob::Display, kSectorMode);
        EXPECT_NE(PanelToolTip(s, ui, display.x, display.y).find("1 to 100 %"), std::string::npos);
        const KnobCentre persistence = KnobPosition(Knob::Persistence, kSectorMode);
        EXPECT_NE(PanelToolTip(s, ui, persistence.x, persistence.y).find("0 to 600 s"), std::string::npos);
        EXPECT_NE(PanelToolTip(s, ui, kHoldButtonX + 7, kHoldButtonY + 7).find("key H"), std::string::npos);
        EXPECT_NE(PanelToolTip(s, ui, 1009, 650).find("display gain (50 %"), std::string::npos);
        EXPECT_NE(PanelToolTip(s, ui, 250, 700).find("Ctrl+S"), std::string::npos);
        EXPECT_EQ(PanelToolTip(s, ui, 507, 331), "");  // the image itself has its readout
        return 0;
    });
}

TEST(OperatorView, KeyboardHelpListsEveryKeyOfTheHandlersTable) {
    GuiRun run;
    run.Start();
    QList<QAction*> bar = run.window->menuBar()->actions();
    ASSERT_GE(bar.size(), 2);
    // About and Help must be the last two entries of the menu bar, in that order.
    EXPECT_EQ(bar[bar.size() - 2]->text(), "&About");
    EXPECT_EQ(bar.back()->text(), "&Help");
    EXPECT_NE(run.window->menus().ActionNamed("Keyboard and Mouse"), nullptr);
    EXPECT_NE(run.window->menus().ActionNamed("Operator Guide"), nullptr);

    run.window->RunCommand(cmd::KeyboardHelp);
    auto* help = run.window->findChild<QWidget*>("keyboardHelp");
    ASSERT_NE(help, nullptr);
    EXPECT_TRUE(help->isVisible());
    auto* table = help->findChild<QTableWidget*>("keys");
    ASSERT_NE(table, nullptr);
    std::set<std::string> listed;
    for (int row = 0; row < table->rowCount(); ++row) listed.insert(table->item(row, 0)->text().toStdString());
    for (const KeyBinding& b : KeyBindings()) {
        EXPECT_TRUE(listed.count(b.keys)) << b.keys;
        // Every key code of a row leads the handler to that row's action.
        for (int code : b.codes) {
            // Codes equal to 0 are skipped and only the other codes are checked.
            if (code != 0) {
                EXPECT_EQ(KeyActionFor(code, b.control), b.action) << b.keys;
            }
        }
    }
    for (const MouseHelp& m : MouseActions()) EXPECT_TRUE(listed.count(m.gesture)) << m.gesture;
    // Keys outside the table are left to the window's default handling.
    for (auto [key, control] : {std::pair{int(Qt::Key_Q), false}, {int(Qt::Key_F7), false}, {int(Qt::Key_R), true},
                                {int(Qt::Key_Tab), false}})
        EXPECT_FALSE(KeyActionFor(key, control).has_value()) << key;
}

TEST(OperatorView, TheOperatorGuideOpensFromTheHelpMenu) {
    GuiRun run;
    run.Start();
    run.window->RunCommand(cmd::OperatorGuide);
    auto* guide = run.window->findChild<QWidget*>("operatorGuide");
    // If the guide window is missing, the last message is printed to say why.
    ASSERT_NE(guide, nullptr) << (run.Messages().empty() ? "" : run.Messages().back().text);
    auto* reader = guide->findChild<QTextBrowser*>("guide");
    ASSERT_NE(reader, nullptr);
    EXPECT_TRUE(reader->toPlainText().contains("Operator Guide", Qt::CaseInsensitive));
}

TEST(OperatorView, AttitudeBoxesSayNotAvailableWhileNoSourceIsOn) {
    GuiRun run("RunMode=1\n");
    run.Start();
    // The snapshot is taken under the lock, and the lambda below paints it outside the lock.
    PanelSnapshot snapshot = run.Locked([&](SonarState& s) { return TakePanelSnapshot(s, run.window->panelState()); });
    ASSERT_FALSE(snapshot.attitudePresent);
    // Paints the snapshot into an image of panel size and counts the pixels of exactly (72, 72,
    // 72) in the region x 540 to 599, y 10 to 54.
    auto darkGreyInPitchBox = [&](const PanelSnapshot& shot) {
        QImage image(kPanelWidth, kPanelHeight, QImage::Format_RGB32);
        QPainter painter(&image);
        PaintPanel(painter, shot);
        painter.end();
        long count = 0;
        for (int y = 10; y < 55; ++y)
            for (int x = 540; x < 600; ++x) count += image.pixelColor(x, y) == QColor(72, 72, 72);
        return count;
    };
    const long notAvailable = darkGreyInPitchBox(snapshot);
    // More than 20 such pixels make the not-available look. With attitude present, the count must
    // fall below a fifth of that number.
    EXPECT_GT(notAvailable, 20);
    snapshot.attitudePresent = true;
    EXPECT_LT(darkGreyInPitchBox(snapshot), notAvailable / 5);
}

// The head falls silent: after two seconds without a ping (read on the
// engine's clock, moved on by the test) the banner names the head and the time
// of the last ping; pings from the restarted head take it away.
TEST(OperatorView, ABannerSaysSinceWhenTheHeadIsSilentAndGoesWhenPingsReturn) {
    GuiRun run("DisplayType=0\nRange=5\nDisplayGain=100\nGain=10\n", true);
    // The offset is shared with the engine clock's lambda, so the test can move engine time
    // forward without waiting in real time.
    auto offset = std::make_shared<std::atomic<double>>(0.0);
    run.Locked([&](SonarState& s) {
        s.timing.Clock = [offset] { return SteadyClockSeconds() + offset->load(); };
        return 0;
    });
    run.Start();
    ASSERT_TRUE(run.WaitForPings(3, 20000));
    const auto banner = [&] {
        return run.Locked([&](SonarState& s) { return TakePanelSnapshot(s, run.window->panelState()).silentHeadBanner; });
    };
    EXPECT_EQ(banner(), "");

    run.sim->Stop();
    // The completed-ping count is recorded to prove that no ping arrives after the simulator
    // stops.
    const long completed = run.state->link.PingsCompleted.load();
    guitest::Pump(100);
    ASSERT_EQ(run.state->link.PingsCompleted.load(), completed) << "a ping came after the head stopped";
    EXPECT_EQ(banner(), "");
    *offset = offset->load() + kSilentHeadSeconds + 0.5;
    const std::string since = run.Locked([](SonarState& s) { return s.link.AwaitingPingSinceText; });
    ASSERT_EQ(since.size(), 8u);
    EXPECT_EQ(banner(), "No answer from the sonar head at 127.0.0.1:" + std::to_string(run.port) + " since " + since +
                            " \u2014 retrying");
    const PanelSnapshot shot = run.Locked([&](SonarState& s) { return TakePanelSnapshot(s, run.window->panelState()); });
    EXPECT_TRUE(shot.loggingShown) << "the logging status stays beside the banner";
    // Painted: the image dims under the banner.
    guitest::Pump(1100);
    const QImage picture = run.window->grab().toImage();
    // The picture is saved in the current working directory.
    EXPECT_TRUE(picture.save("main_window_head_silent.png", "PNG"));

    headsim::Config config;
    config.port = run.port;
    config.head.scene.depthMeters = 20.0;
    // A new simulator on the same port plays the restarted head, and the banner must clear within
    // 30 s.
    run.sim = std::make_unique<headsim::Simulator>(config);
    ASSERT_EQ(run.sim->Start(), run.port);
    EXPECT_TRUE(WaitUntil([&] { return banner().empty(); }, 30000));
    EXPECT_TRUE(run.WaitForPings(2, 20000));
}

TEST(OperatorView, PicturesOfTheMaximisedWindowInSectorAndProfileMode) {
    struct Case {
        const char* settings;
        const char* file;
    };
    const Case cases[] = {
        {"DisplayType=0\nRange=5\nDisplayGain=100\nGain=10\n", "main_window_sector_2560x1440.png"},
        {"DisplayType=3\nRange=5\nDisplayGain=100\nGain=10\n", "main_window_profile_2560x1440.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        GuiRun run(std::string(c.settings) + "ProcessingMode=0\nGainEqualization=0\nAvgFilter=0\n", true, 20.0);
        run.Start();
        ResizeTo(*run.window, kLargeScreen);
        ASSERT_TRUE(run.WaitForPings(8, 20000));
        guitest::Pump(200);
        const QImage picture = run.window->grab().toImage();
        // The grab is in device pixels, so the expected size is the window size times the pixel
        // ratio.
        EXPECT_EQ(picture.size(), kLargeScreen * picture.devicePixelRatio());
        EXPECT_TRUE(picture.save(c.file, "PNG"));
    }
}

TEST(OperatorView, TheRecordingLineTellsHowLongTheDiskLasts) {
    struct Case {
        double elapsed;
        uint64_t file;
        int64_t free;
        double rate;
        const char* text;
        bool warning;
    };
    const uint64_t MB = 1024 * 1024;
    // The reserve is 64 MB. In the first case, 3723 s reads 01:02:03, and (102400 - 64) MB at 8
    // MB/s lasts 12792 s, shown as 3.6 h. In the second, 10176 MB lasts 1272 s, shown as 21 min,
    // which raises the warning. A rate of 0 shows no time left, and free space of -1 reads n/a.
    const Case cases[] = {
        {3723, 1536 * MB, int64_t(100) * 1024 * MB, 8 * MB, "REC 01:02:03   1.50 GB   100.00 GB free   3.6 h left", false},
        {59, 40 * MB, int64_t(10) * 1024 * MB, 8 * MB, "REC 00:00:59   40.0 MB   10.00 GB free   21 min left", true},
        {5, 12 * 1024, int64_t(500) * MB, 0.0, "REC 00:00:05   12 kB   500.0 MB free", false},
        {5, 12 * 1024, -1, 8 * MB, "REC 00:00:05   12 kB   free space n/a", false},
        // The reserve the recorder keeps free does not count.
        {5, 0, int64_t(64) * MB, 8 * MB, "REC 00:00:05   0 kB   64.0 MB free   0 min left", true},
    };
    for (const Case& c : cases) {
        const RecordingReadout r = MakeRecordingReadout(c.elapsed, c.file, c.free, 64 * MB, c.rate);
        EXPECT_EQ(r.text, c.text);
        EXPECT_EQ(r.warning, c.warning) << c.text;
    }

    RecordingRateMeter meter;
    EXPECT_EQ(meter.BytesPerSecond(), 0.0);
    // From second 30 the count is s*3000, a jump at 30 and then 3000 B/s. A 30 s window from 30 to
    // 60 gives (180000 - 90000) / 30 = 3000.
    for (int s = 0; s <= 60; ++s) meter.Sample(s, uint64_t(s) * (s < 30 ? 1000 : 3000));
    EXPECT_NEAR(meter.BytesPerSecond(), 3000.0, 1.0);  // only the last 30 s count
    // A count lower than the last sample (10 after 180000) restarts the meter at 0.
    meter.Sample(61, 10);  // a new file: the count starts again
    EXPECT_EQ(meter.BytesPerSecond(), 0.0);

    // 1000 B/s, then 20 s without a ping, then 1000 B/s again: the time
    // left must not read four times too long or short after the outage.
    RecordingRateMeter outage;
    uint64_t bytes = 0;
    // bytes += s ? 1000 : 0 starts at 0 and adds 1000 for each second from second 1 on.
    for (int s = 0; s <= 10; ++s) outage.Sample(s, bytes += s ? 1000 : 0);
    // The count stays flat for 20 s, and the reported rate must hold at the 1000 it had before the
    // outage instead of falling.
    for (int s = 11; s <= 30; ++s) {
        outage.Sample(s, bytes);
        EXPECT_NEAR(outage.BytesPerSecond(), 1000.0, 1.0) << "during the outage, second " << s;
    }
    for (int s = 31; s <= 40; ++s) {
        outage.Sample(s, bytes += 1000);
        EXPECT_NEAR(outage.BytesPerSecond(), 1000.0, 1.0) << "after the outage, second " << s;
    }
    // Pings every 1.5 s (no growth in some samples) are writing, not an outage.
    RecordingRateMeter slow;
    bytes = 0;
    // Samples come every half second, and 1500 bytes are added every 1.5 s. Two of every three
    // samples show no growth, while the average stays 1000 B/s.
    for (int tenth = 0; tenth <= 300; tenth += 5) {
        if (tenth % 15 == 0 && tenth > 0) bytes += 1500;
        slow.Sample(tenth / 10.0, bytes);
    }
    EXPECT_NEAR(slow.BytesPerSecond(), 1000.0, 60.0);
}

TEST(OperatorView, ARecordingShowsItsLineOnThePanel) {
    GuiRun run("AutoFilename=1\n");
    run.Start();
    // Ctrl+S starts recording through the key handler, and AutoFilename=1 means it asks for no
    // file name.
    guitest::Key(run.window.get(), Qt::Key_S, {}, false, Qt::ControlModifier);
    const PanelSnapshot shot =
        run.Locked([&](SonarState& s) { return TakePanelSnapshot(s, run.window->panelState()); });
    ASSERT_TRUE(shot.recordingShown);
    // The line must begin with REC 00:00:0, so it is read within ten seconds of the start, and it
    // must show the free space.
    EXPECT_EQ(shot.recording.text.rfind("REC 00:00:0", 0), 0u) << shot.recording.text;
    EXPECT_NE(shot.recording.text.find(" free"), std::string::npos);
}

}  // namespace
}  // namespace varnok
