/*
 * Builds the main window: a menu bar, the instrument panel, the child windows, a playback driver
 * and a video controller, all sharing one SonarState. Most reads and writes of that state sit in
 * short UiStateLock blocks, while window showing, dialogs and cursor changes mostly run between
 * them. Start must follow construction: it calibrates, starts the display, handles the command
 * line, applies the data source and reopens the windows saved as open. A timer drains the
 * RepaintRequests bits into panel updates, menu syncs and child repaints. RunCommand dispatches
 * menu ids and then saves settings, resyncs the menus and repaints; closeEvent shuts everything
 * down in a fixed order.
 */
#include "ui/main_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QKeyEvent>
#include <QMenuBar>
#include <QPixmap>
#include <QScreen>
#include <QSplashScreen>
#include <QTime>
#include <cmath>
#include <cstdio>
#include <optional>

#include "engine/acquisition.h"
#include "engine/data_source.h"
#include "core/settings_file.h"
#include "state/sonar_model.h"
#include "engine/apply_range_frequency.h"
#include "engine/display_actions.h"
#include "state/sonar_state.h"
#include "core/timing.h"
#include "engine/playback.h"
#include "engine/recorder.h"
#include "ui/child_windows.h"
#include "ui/dialogs_survey.h"
#include "ui/help_windows.h"
#include "ui/key_bindings.h"
#include "ui/menus.h"
#include "ui/playback_driver.h"
#include "ui/sensor_services.h"
#include "ui/state_lock.h"
#include "ui/window_fit.h"
#include "ui/video_window.h"
#include "engine/external_control.h"
#include "engine/batch_conversion.h"
#include "engine/udp_output.h"
#include "engine/bmp_file.h"

// The bitmaps live in the static UI library; the linker keeps them only when asked for.
static void InitialiseResources() { Q_INIT_RESOURCE(varnok); }

namespace varnok {
namespace {

// Pairs a window name, as it arrives in HostShowWindow, with the child window it stands for.
struct NamedWindow {
    const char* name;
    ChildWindow window;
};
// Searched linearly by HostShowWindow; a name missing here, such as Coverage, cannot be shown or
// hidden by name.
constexpr NamedWindow kWindows[] = {
    {"Diagnostics", ChildWindow::Diagnostics},
    {"Sonar Info", ChildWindow::SonarInfo},
    {"Sonar Status", ChildWindow::SonarStatus},
    {"Sidescan", ChildWindow::Sidescan},
    {"Echo Sounder", ChildWindow::EchoSounder},
    {"Intensity", ChildWindow::Intensity},
    {"Altitude", ChildWindow::Altitude},
    {"Playback", ChildWindow::Playback},
    {"Track Plotter", ChildWindow::TrackPlotter},
    {"GPS Clock Diagnostics", ChildWindow::GpsClockDiagnostics},
    {"Video Playback", ChildWindow::VideoPlayback},
};

// True only when RunMode equals the head run mode.
bool Live(const SonarState& state) { return state.settings.RunMode == kHeadRunMode; }

// Radio group value -> id, or 0 when the value has no item.
int AveragingItem(const Settings& s) {
    // Any AvgFilter other than 1 selects the Off item, whatever the index holds.
    if (s.AvgFilter != 1) return cmd::AveragingOff;
    switch (s.AvgFilterIndex) {
        // The item id is the ping count plus the base, e.g. index 7 gives AveragingIdBase + 7, the
        // same ids that SyncMenus disables by ping count in Profile mode.
        case 3: case 5: case 7: case 9: case 15: case 25: return s.AvgFilterIndex + cmd::AveragingIdBase;
        default: return 0;
    }
}

}  // namespace

// Takes the settings file from the directory and uses the same directory as the recording folder.
MainWindow::MainWindow(SonarState& state, std::string settingsDirectory, QWidget* parent, UnattendedLog unattended)
    : MainWindow(state, SettingsFilePath(settingsDirectory), settingsDirectory, parent, std::move(unattended)) {}

MainWindow::MainWindow(SonarState& state, const std::string& settingsFile, const std::string& recordingFolder,
                       QWidget* parent, UnattendedLog unattended)
    : QMainWindow(parent), state_(state), repaints_(std::make_shared<RepaintRequests>()) {
    // Must run before the icon is loaded from the resources just below.
    InitialiseResources();
    setWindowTitle(kMainWindowTitle);
    setWindowIcon(QIcon(":/varnok/icon.png"));
    // The panel scales to whatever size the operator gives the window; the
    // first size fits the screen's free area (the offscreen platform has no
    // screen to fit: its pictures keep the default size).
    const QRect available = screen() && QGuiApplication::platformName() != "offscreen"
                                ? screen()->availableGeometry()
                                : QRect();
    // With an empty rectangle (offscreen) the default panel size is kept.
    const QSize first = FirstWindowSize(QSize(kMainWindowWidth, kMainWindowHeight), available);
    resize(first);
    // The minimum is half the panel, fitted to the screen the same way.
    setMinimumSize(FirstWindowSize(QSize(kPanelWidth / 2, kPanelHeight / 2), available));
    setFocusPolicy(Qt::StrongFocus);

    // Keeps the menu bar a widget inside the window rather than a platform menu.
    menuBar()->setNativeMenuBar(false);
    menus_ = new Menus(menuBar());
    connect(menus_, &Menus::Command, this, &MainWindow::RunCommand);
    // Resyncs the checks and enablings each time a menu opens.
    connect(menus_, &Menus::Opening, this, &MainWindow::MenuOpening);
    // The panel shares state_ and ui_ with this window; the key handlers below edit ui_ too.
    panel_ = new MainPanel(state_, ui_, this);
    setCentralWidget(panel_);

    {
        UiStateLock lock(state_);
        // The recording folder passed in is set after TakeStartDirectory, so it overrides whatever
        // start directory the settings file gave.
        state_.host = MakeQtHost(this, this, repaints_, std::move(unattended), unattendedNow_);
        LoadFactoryValues(state_);
        LoadSettingsFileAt(state_, settingsFile);
        TakeStartDirectory(state_);
        if (!recordingFolder.empty()) state_.recording.recorder.StartDirectory = recordingFolder;
    }
    children_ = CreateChildWindows(this, state_);
    driver_ = std::make_unique<PlaybackDriver>(state_, this);
    video_ = std::make_unique<VideoController>(this, state_);
    // Called by the driver after a played record, so the child windows show the frame just read.
    driver_->recordPlayed = [this] { children_->ShowRecordedFrame(); };
    // A repositioning with Hold pressed reads its records through the driver.
    children_->SetPlaybackReader([this](int records) { driver_->ReadNow(records); });
    // Runs after children_ exists, so the child window checks are set from the start.
    SyncMenus();

    // The only regular source of repaints; everything else posts bits into repaints_.
    repaintTimer_.setInterval(kDisplayRateMs);
    connect(&repaintTimer_, &QTimer::timeout, this, &MainWindow::CarryOutRepaints);
    repaintTimer_.start();
}

// Order matters: no timer or playback tick may run during teardown, and the acquisition thread is
// stopped before the host is cleared.
MainWindow::~MainWindow() {
    repaintTimer_.stop();
    if (driver_) driver_->Stop();
    // The acquisition thread must not reach for a window that is gone.
    StopAcquisition(state_);
    UiStateLock lock(state_);
    // An empty host leaves state_ with no link back to this window.
    state_.host = Host{};
}

void MainWindow::Start(const StartOptions& options) {
    if (options.splash) {
        const QPixmap logo(":/varnok/splash.png");
        // The splash logo is shown at one and a half times its size, keeping its proportions.
        QSplashScreen splash(logo.scaled(logo.size() * 1.5, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        splash.show();
        // Lets the splash paint before CalibrateDelay blocks the event loop.
        QApplication::processEvents();
        CalibrateDelay(state_);
        splash.close();
    } else if (options.calibrate) {
        // Calibration without a splash.
        CalibrateDelay(state_);
    }
    {
        UiStateLock lock(state_);
        StartDisplay(state_);
        ResetRates(state_);
        InstallOutputFileHooks(state_);
    }
    // Outside the lock, as OpenOutputChannel takes the lock itself.
    OpenOutputChannel();
    show();

    CommandLineResult command;
    std::string fileToOpen;
    {
        UiStateLock lock(state_);
        command = HandleCommandLine(state_, options.commandLine);
        // For a conversion the playback file name is carried to ApplyDataSource below.
        if (command == CommandLineResult::Convert) fileToOpen = state_.recording.playback.PlaybackFileName;
    }
    if (command == CommandLineResult::CloseProgram) {
        // Queued, so the close runs from the event loop after Start has returned rather than
        // inside it.
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
        return;
    }

    {
        UiStateLock lock(state_);
        // A previous run mode of -1 marks the first application of a data source.
        ApplyDataSource(state_, lock.Get(), -1, fileToOpen);
    }
    FollowDataSourceWithSensors(state_);
    {
        UiStateLock lock(state_);
        const Settings& s = state_.settings;
        // Reopens the windows whose settings or flags say they were open.
        if (s.DiagnosticsWindow == 1) children_->Show(ChildWindow::Diagnostics, true);
        if (s.TrackPlotterWindow == 1) children_->Show(ChildWindow::TrackPlotter, true);
        if (state_.sideWindows.SidescanOpen) children_->Show(ChildWindow::Sidescan, true);
        if (state_.sideWindows.EchoSounderOpen) children_->Show(ChildWindow::EchoSounder, true);
        if (state_.sideWindows.IntensityOpen) children_->Show(ChildWindow::Intensity, true);
        // Pushes the loaded range and frequency out at once.
        ForceApplyRangeAndFrequency(state_, CurrentFrequencyKHz(state_));
    }
    // A command-line conversion runs with the window minimized.
    if (command == CommandLineResult::Convert) showMinimized();
    setFocus();
    // Set only once the whole start sequence has finished.
    ready_ = true;
    SyncMenus();
    // Lets the playback driver pick up whatever the data source opened.
    driver_->Follow();
}

void MainWindow::OpenOutputChannel() {
    // The old notifier goes first, so nothing watches a socket that is about to change.
    controlNotifier_.reset();
    int fd = -1;
    {
        UiStateLock lock(state_);
        if (OpenUdpChannel(state_)) fd = UdpChannelFd(state_);
    }
    // A failed or absent channel leaves no notifier, so no control commands are read.
    if (fd < 0) return;
    controlNotifier_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    connect(controlNotifier_.get(), &QSocketNotifier::activated, this, [this] {
        bool changed;
        {
            UiStateLock lock(state_);
            // The change counter is compared before and after reading, e.g. 12 before and 13 after
            // means a setting changed and is saved.
            const uint64_t before = state_.outputs.control.SettingsChanges;
            OnControlSocketReadable(state_);
            changed = state_.outputs.control.SettingsChanges != before;
        }
        // Run after the locked block, as SyncMenus takes the lock itself.
        SyncMenus();
        // Refused or repeated commands cost no disk work.
        if (changed) SaveSettings();
    });
}

void MainWindow::SaveSettings() {
    UiStateLock lock(state_);
    // Qualified to reach the free function rather than this member.
    varnok::SaveSettings(state_);
}

void MainWindow::SyncMenus() {
    UiStateLock lock(state_);
    const Settings& s = state_.settings;
    Menus& m = *menus_;
    // Radio ids are the group's first id plus the setting value, so these ids must be consecutive
    // in the order of the setting's values; RunCommand reverses this for the run mode.
    m.SetRadio(cmd::Head, cmd::File, cmd::Head + s.RunMode);
    m.SetRadio(cmd::ColorFirst, cmd::ColorLast, cmd::ColorFirst + s.Colors);
    // Xdcr 1 selects Up; any other value selects Down.
    m.SetRadio(cmd::XdcrUp, cmd::XdcrDown, s.Xdcr == 1 ? cmd::XdcrUp : cmd::XdcrDown);
    m.SetRadio(cmd::Meters, cmd::Yards, cmd::Meters + s.Units);
    m.SetRadio(cmd::DateNumber, cmd::DateTime, cmd::DateNumber + s.AutoFilenameType);
    m.SetRadio(cmd::SectorFirst, cmd::SectorLast, cmd::SectorFirst + s.SectorSize);
    // Beamwidth counts from its own base id, not from the group's first id.
    m.SetRadio(cmd::BeamwidthFirst, cmd::BeamwidthLast, cmd::BeamwidthIdBase + s.ProcessingMode);
    m.SetRadio(cmd::BeamsFirst, cmd::BeamsLast, cmd::BeamsFirst + s.StepSize);
    m.SetRadio(cmd::AveragingOff, cmd::Averaging25, AveragingItem(s));
    m.SetRadio(cmd::ModeFirst, cmd::ModeLast, cmd::ModeFirst + s.DisplayType);
    m.SetRadio(cmd::GridCircular, cmd::GridRectangular, cmd::GridCircular + s.ProfileGrid);

    m.SetChecked(cmd::Realtime, s.RealtimePlayback == 1);
    m.SetChecked(cmd::Grid, s.Grid == 1);
    m.SetChecked(cmd::AutoFilename, s.AutoFilename == 1);
    // Checked either by the stored setting or by a request not yet carried out.
    m.SetChecked(cmd::Overlap, s.OverlappedIO == 1 || state_.ret.OverlapRequested);
    m.SetEnabled(cmd::Overlap, state_.menus.OverlapItemEnabled);
    m.SetChecked(cmd::RemoveBackground, state_.imaging.RemoveBackground == 1);
    m.SetChecked(cmd::GainEqualization, s.GainEqualization == 1);
    m.SetChecked(cmd::SwathCoverage, s.DisplaySwathCoverage == 1);
    m.SetChecked(cmd::SignalLevel, s.SignalLevel == 1);
    m.SetChecked(cmd::RollCorrection, s.RollCorrection == 1);
    m.SetChecked(cmd::RecordVideo, s.RecordVideo == 1);
    m.SetChecked(cmd::DisplayAltitude, s.AltitudeWindow == 1);
    m.SetChecked(cmd::Diagnostics, s.DiagnosticsWindow == 1);
    m.SetChecked(cmd::TrackPlotter, s.TrackPlotterWindow == 1);
    m.SetChecked(cmd::Sidescan, state_.sideWindows.SidescanOpen);
    m.SetChecked(cmd::EchoSounder, state_.sideWindows.EchoSounderOpen);
    m.SetChecked(cmd::Intensity, state_.sideWindows.IntensityOpen);
    // Guard for calls made before the child windows exist.
    if (children_) {
        m.SetChecked(cmd::GpsClock, children_->IsShown(ChildWindow::GpsClockDiagnostics));
        m.SetChecked(cmd::SonarInfo, children_->IsShown(ChildWindow::SonarInfo));
        m.SetChecked(cmd::SonarStatus, children_->IsShown(ChildWindow::SonarStatus));
        m.SetChecked(cmd::Coverage, children_->IsShown(ChildWindow::Coverage));
    }
    // Sector sizes become fixed once the sector has been computed.
    for (int id = cmd::SectorFirst; id <= cmd::SectorLast; ++id) m.SetEnabled(id, !state_.geometry.SectorComputed);

    // Playback, conversion and copy need file mode; recording, ports, transducer and GPS clock
    // need live mode.
    const bool file = s.RunMode == kFileRunMode;
    for (int id : {cmd::Playback, cmd::Realtime, cmd::ConvertS7p, cmd::ConvertS7b, cmd::ConvertXtf, cmd::Copy})
        m.SetEnabled(id, file);
    for (int id : {cmd::Record, cmd::ComPorts, cmd::XdcrUp, cmd::XdcrDown, cmd::GpsClock}) m.SetEnabled(id, !file);
    // Manual clock sync is offered only live and with automatic time sync off.
    m.SetEnabled(cmd::ClockSync, !file && s.AutoTimeSync == 0);
    m.SetEnabled(cmd::TrackPlotter, file || s.ComPortGPSEnable == 1);
    // The video items need a capture window whose driver reports its status.
    const VideoMenuEnabling video = video_ ? video_->MenuState() : VideoMenuEnabling{};
    m.SetEnabled(cmd::RecordVideo, video.RecordVideoEnable);
    m.SetEnabled(cmd::VideoFormat, video.ChangeVideoFormat);
    m.SetEnabled(cmd::VideoRate, video.VideoRecordingRate);

    // The items of a display mode follow the tables in force (live, the
    // acquisition thread builds them at its next exchange).
    const int mode = state_.imaging.tables.BuiltFor;
    // A negative BuiltFor means no tables yet, and the mode items keep their last enabling.
    if (mode >= 0) {
        const bool profile = mode == kProfileMode;
        m.SetEnabled(cmd::RemoveBackground, mode == kSectorMode);
        for (int id : {cmd::GridCircular, cmd::GridRectangular, cmd::TiltAngle, cmd::DisplayAltitude,
                       cmd::RollCorrection})
            m.SetEnabled(id, profile);
        // Profile mode averages over at most 7 pings.
        for (int pings : {9, 15, 25}) m.SetEnabled(pings + cmd::AveragingIdBase, !profile);
    }

    SyncMenuTexts();
}

// The recorder and the copy function change their item's text, also from the
// acquisition thread (a split or a full disk ends a recording).
void MainWindow::SyncMenuTexts() {
    UiStateLock lock(state_);
    // Copied under the lock, since these texts are also written from the acquisition thread.
    const QString record = QString::fromStdString(state_.recording.recorder.RecordMenuText);
    const QString copy = QString::fromStdString(state_.recording.playback.CopyMenuText);
    // Only set when different, so an unchanged text costs no action update.
    if (menus_->Action(cmd::Record)->text() != record) menus_->Action(cmd::Record)->setText(record);
    if (menus_->Action(cmd::Copy)->text() != copy) menus_->Action(cmd::Copy)->setText(copy);
}

void MainWindow::MenuOpening() { SyncMenus(); }

void MainWindow::HostShowWindow(const std::string& window, bool shown) {
    // The capture window is only ever closed this way (data source change).
    if (window == kVideoCaptureWindow) {
        // A request to show the capture window is ignored here.
        if (!shown && video_) video_->CloseVideo();
        return;
    }
    // Names not in kWindows are ignored.
    for (const NamedWindow& w : kWindows)
        if (window == w.name) {
            if (children_) children_->Show(w.window, shown);
            return;
        }
}

void MainWindow::SetExternalControlIndicator(bool shown) {
    // ui_ is UI-only, so no lock is taken.
    ui_.externalControlShown = shown;
    panel_->update();
}

void MainWindow::CarryOutRepaints() {
    // Take drains the pending bits, so each request is served by one pass.
    const unsigned bits = repaints_->Take();
    const int second = QTime::currentTime().second();
    // E.g. last painted second 41 and now 42 counts as a tick: the panel repaints so the clock and
    // blinking indicators advance without any request.
    const bool tick = second != lastPaintedSecond_;
    lastPaintedSecond_ = second;
    using R = RepaintRequests;
    const bool everything = R::Has(bits, RepaintArea::Everything);
    if (tick || everything || R::Has(bits, RepaintArea::MainImage) || R::Has(bits, RepaintArea::Panel) ||
        R::Has(bits, RepaintArea::Clock) || R::Has(bits, RepaintArea::StatusIndicators))
        panel_->update();
    // State changed outside the menus (the pipeline, a reader thread) shows in them too.
    if (tick || bits != 0) SyncMenus();
    // Sensor bookkeeping advances once for each change of the wall-clock second seen here.
    if (tick) SensorSecondTick(state_);
    // Child repaints are skipped until the child windows exist.
    if (!children_) return;
    if (everything || R::Has(bits, RepaintArea::SideWindows))
        for (ChildWindow w : {ChildWindow::Sidescan, ChildWindow::EchoSounder, ChildWindow::Intensity,
                              ChildWindow::Altitude, ChildWindow::Playback, ChildWindow::VideoPlayback,
                              ChildWindow::TrackPlotter})
            children_->Repaint(w);
    if (everything || R::Has(bits, RepaintArea::InformationWindows))
        for (ChildWindow w : {ChildWindow::Diagnostics, ChildWindow::SonarInfo, ChildWindow::SonarStatus,
                              ChildWindow::GpsClockDiagnostics})
            children_->Repaint(w);
}

// ------------------------------------------------------------------ commands

void MainWindow::SwitchDataSource(int runMode) {
    int previous;
    {
        UiStateLock lock(state_);
        previous = state_.settings.RunMode;
    }
    // Choosing the mode already in force does nothing.
    if (runMode == previous) return;
    // Remembers whether the GPS clock window was open, to reopen it on the return to live mode.
    if (runMode == kFileRunMode) gpsClockWasShown_ = children_->IsShown(ChildWindow::GpsClockDiagnostics);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The output socket is closed and reopened with the switch; no notification
    // may watch the old one meanwhile.
    controlNotifier_.reset();
    {
        UiStateLock lock(state_);
        state_.settings.RunMode = runMode;
        // ApplyDataSource gets the previous mode to know what it switches away from.
        ApplyDataSource(state_, lock.Get(), previous);
    }
    // The channel is reopened only after the switch, matching the notifier reset above.
    OpenOutputChannel();
    FollowDataSourceWithSensors(state_);
    QApplication::restoreOverrideCursor();
    // Back in live mode the Playback window is hidden and the GPS clock window restored if it had
    // been open.
    if (runMode == kHeadRunMode) {
        children_->Show(ChildWindow::Playback, false);
        if (gpsClockWasShown_) children_->Show(ChildWindow::GpsClockDiagnostics, true);
    }
    // The driver follows the new source.
    driver_->Follow();
}

void MainWindow::ToggleWindow(ChildWindow window, int* setting, bool* flag) {
    bool shown;
    {
        UiStateLock lock(state_);
        // The later sources win: a flag overrides the setting, which overrides the window's
        // current visibility; the new value is written back to whichever was given.
        shown = !children_->IsShown(window);
        if (setting) shown = *setting != 1;
        if (flag) shown = !*flag;
        if (setting) *setting = shown ? 1 : 0;
        if (flag) *flag = shown;
    }
    // Shown outside the lock.
    children_->Show(window, shown);
}

void MainWindow::ReapplyHeadSettings() {
    UiStateLock lock(state_);
    // The transducer type waits for the next ping, while range and frequency are forced now.
    ApplyTransducerTypeAtNextPing(state_);
    ForceApplyRangeAndFrequency(state_, CurrentFrequencyKHz(state_));
}

void MainWindow::SaveScreen() {
    std::string name;
    {
        UiStateLock lock(state_);
        name = ChooseScreenCaptureFile(state_);
    }
    // An empty name means no file was chosen.
    if (name.empty()) return;
    // Flushes pending repaints and events so the grab shows the current state.
    CarryOutRepaints();
    QApplication::processEvents();
    // RGB888 rows are padded to 4 bytes, e.g. 1013 pixels give 3039 bytes stored in 3040, so the
    // view takes the full buffer and the stride from the image.
    const QImage picture = grab().toImage().convertToFormat(QImage::Format_RGB888);
    RgbImageView view;
    view.Pixels = std::span<const uint8_t>(picture.constBits(), size_t(picture.bytesPerLine()) * size_t(picture.height()));
    view.Width = picture.width();
    view.Height = picture.height();
    view.Stride = size_t(picture.bytesPerLine());
    WriteBmpFile(name, view);
}

void MainWindow::RunCommand(int id) {
    SonarState& st = state_;
    Settings& s = st.settings;
    // Runs a callable with the state lock held for just that call.
    const auto locked = [this](auto f) {
        UiStateLock lock(state_);
        f();
    };

    bool setting = false;
    locked([&] {
        // Menu ids that map to an operator command are carried out entirely here, and every branch
        // below is skipped for them.
        if (const std::optional<OperatorCommand> command = MenuOperatorCommand(st, id)) {
            ApplyOperatorCommand(st, *command);
            setting = true;
        }
    });
    if (setting) {
        // written by the command layer
    } else if (id == cmd::Head || id == cmd::File) {
        // The inverse of the run-mode radio mapping in SyncMenus.
        SwitchDataSource(id - cmd::Head);
    } else if (id == cmd::Playback) {
        locked([&] {
            // The run mode is checked under the lock before opening.
            if (s.RunMode == kFileRunMode) OpenForPlayback(st);
        });
        driver_->Follow();
    } else if (id >= cmd::ConvertS7p && id <= cmd::ConvertXtf) {
        // The Playback window is shown before the batch starts.
        children_->Show(ChildWindow::Playback, true);
        locked([&] {
            // The conversion type is the id's offset, e.g. ConvertS7p gives 0.
            if (s.RunMode == kFileRunMode) StartBatch(st, ConversionType(id - cmd::ConvertS7p));
        });
        driver_->Follow();
    } else if (id == cmd::Record) {
        locked([&] {
            // Recording is toggled only live.
            if (!Live(st)) return;
            if (st.recording.recorder.RecordingOn)
                StopRecording(st, StopCause::User);
            else
                StartRecording(st);
        });
    } else if (id == cmd::Copy) {
        locked([&] {
            // Copying is toggled only in file mode.
            if (s.RunMode != kFileRunMode) return;
            if (st.recording.playback.Copying)
                StopCopy(st);
            else
                StartCopy(st);
        });
    } else if (id == cmd::Exit) {
        // Returns before the common save; closeEvent saves the settings itself.
        close();
        return;
    } else if (id == cmd::MaximumFilesize) {
        OpenMaximumFilesizeDialog(this, st);
    } else if (id == cmd::About) {
        OpenAboutBox(this, st);
    } else if (id == cmd::KeyboardHelp) {
        ShowKeyboardHelp(this);
        // Help changes no state, so the save and resync are skipped.
        return;
    } else if (id == cmd::OperatorGuide) {
        Host host;
        // The host is copied under the lock and used after it.
        locked([&] { host = st.host; });
        ShowOperatorGuide(this, host);
        return;
    } else if (id == cmd::ComPorts) {
        bool live;
        // The port setup opens only live.
        locked([&] { live = Live(st); });
        if (live) OpenComPortSetupDialog(this, st);
    } else if (id == cmd::OpenVideo) {
        video_->OpenVideoWindow();
    } else if (id == cmd::VideoFormat) {
        video_->ChangeVideoFormat();
    } else if (id == cmd::VideoRate) {
        OpenVideoRecordingRateDialog(this, st);
    } else if (id == cmd::IpAddress) {
        OpenIpAddressDialog(this, st, [this] { OpenOutputChannel(); });
    } else if (id == cmd::SaveScreen) {
        SaveScreen();
    } else if (id == cmd::ClockSync) {
        RequestClockSyncFromMenu(st);
    } else if (id == cmd::Switches) {
        bool live;
        int range;
        locked([&] {
            live = Live(st);
            // The range is remembered to detect whether the dialog changed it.
            range = s.Range;
        });
        // In file mode a different dialog opens with no follow-up here.
        if (!live) {
            OpenSwitchesDialog(this, st);
        } else if (OpenSetSwitchesDialog(this, st)) {
            locked([&] {
                // Only a changed range needs a panel repaint request.
                if (s.Range != range) RequestRepaint(st.host, RepaintArea::Panel);
                ForceApplyRangeAndFrequency(st, float(s.Frequency));
                // With transmit off the transmit-disabled phase starts over from 0.
                if (s.Transmit == 0) st.link.XmitDisabledPhase = 0;
                PresentMainImage(st);
            });
        }
    } else if (id == cmd::TiltAngle) {
        OpenProfileTiltAngleDialog(this, st);
    } else if (id == cmd::DisplayAltitude) {
        bool profile, open;
        locked([&] {
            // Flips the setting and keeps AltitudeOpen equal to it.
            s.AltitudeWindow = s.AltitudeWindow == 1 ? 0 : 1;
            open = st.sideWindows.AltitudeOpen = s.AltitudeWindow == 1;
            profile = s.DisplayType == kProfileMode;
        });
        // The window belongs to Profile mode; elsewhere the choice waits for the return to it.
        if (profile || !open) children_->Show(ChildWindow::Altitude, open);
    } else if (id == cmd::Diagnostics) {
        // The window's visibility follows the stored setting, which is flipped.
        ToggleWindow(ChildWindow::Diagnostics, &s.DiagnosticsWindow, nullptr);
    } else if (id == cmd::GpsClock) {
        ToggleWindow(ChildWindow::GpsClockDiagnostics, nullptr, nullptr);
    } else if (id == cmd::SonarInfo) {
        ToggleWindow(ChildWindow::SonarInfo, nullptr, nullptr);
    } else if (id == cmd::SonarStatus) {
        ToggleWindow(ChildWindow::SonarStatus, nullptr, nullptr);
    } else if (id == cmd::ClearTrack) {
        ClearTrackFromMenu(st);
        // The track plotter is redrawn at once.
        children_->Repaint(ChildWindow::TrackPlotter);
    } else if (id == cmd::TrackPlotter) {
        ToggleWindow(ChildWindow::TrackPlotter, &s.TrackPlotterWindow, nullptr);
    } else if (id == cmd::Coverage) {
        ToggleWindow(ChildWindow::Coverage, nullptr, nullptr);
    } else if (id == cmd::Sidescan) {
        ToggleWindow(ChildWindow::Sidescan, nullptr, &st.sideWindows.SidescanOpen);
    } else if (id == cmd::EchoSounder) {
        ToggleWindow(ChildWindow::EchoSounder, nullptr, &st.sideWindows.EchoSounderOpen);
    } else if (id == cmd::Intensity) {
        ToggleWindow(ChildWindow::Intensity, nullptr, &st.sideWindows.IntensityOpen);
    } else if (id == cmd::SoundVelocity) {
        // An accepted dialog reapplies the head settings.
        if (OpenSoundVelocityDialog(this, st)) ReapplyHeadSettings();
    } else if (id == cmd::SurveySetup) {
        OpenSurveySetupDialog(this, st);
    } else if (id == cmd::ProfilePointSetup) {
        // An accepted dialog restarts the profile display and presents the image.
        if (OpenProfilePointSetupDialog(this, st))
            locked([&] {
                RestartProfileDisplay(st);
                PresentMainImage(st);
            });
    } else if (id == cmd::DataOutput) {
        int before;
        locked([&] { before = s.DataOutputType; });
        OpenDataOutputSetupDialog(this, st);
        int after;
        locked([&] { after = s.DataOutputType; });
        // Head settings are reapplied only if the output type changed.
        if (after != before) ReapplyHeadSettings();
    }
    // Reached by each branch that does not return early.
    SaveSettings();
    SyncMenus();
    panel_->update();
}

// ------------------------------------------------------------------ keyboard

void MainWindow::ArrowKey(int key, int step) {
    const QPoint delta = key == Qt::Key_Up     ? QPoint(0, -step)
                         : key == Qt::Key_Down ? QPoint(0, step)
                         : key == Qt::Key_Left ? QPoint(-step, 0)
                                               : QPoint(step, 0);
    // Up and Down over a knob step that knob instead of moving the pointer.
    if (key == Qt::Key_Up || key == Qt::Key_Down) {
        UiStateLock lock(state_);
        const Knob knob = KnobAt(ui_.lastMouseX, ui_.lastMouseY, state_.settings.DisplayType);
        if (knob != Knob::None) {
            const int sign = key == Qt::Key_Up ? +1 : -1;
            // Only the Display knob takes the accelerated step; the others move by one.
            StepKnob(state_, knob, knob == Knob::Display ? sign * step : sign);
            panel_->update();
            return;
        }
    }
    // The steps are panel pixels, whatever the window's scale.
    const double scale = panel_->Fit().scale;
    QCursor::setPos(QCursor::pos() + QPoint(int(std::lround(delta.x() * scale)), int(std::lround(delta.y() * scale))));
}

bool MainWindow::HandleCharacter(const QString& text) {
    // Only single characters are handled.
    if (text.size() != 1) return false;
    const char c = text.at(0).toLatin1();
    UiStateLock lock(state_);
    // A typed entry takes the character first, either starting or extending it.
    if (ui_.typed.Start(state_, c) || ui_.typed.Add(c)) {
        panel_->update();
        return true;
    }
    if (c == 'H' || c == 'h') {
        // H toggles Hold between 0 and 1.
        ApplyOperatorCommand(state_, {OperatorSetting::Hold, state_.Hold.load() == 1 ? 0 : 1});
    } else if (c == 'C' || c == 'c') {
        ApplyOperatorCommand(state_, {OperatorSetting::ClearImage});
    } else {
        return false;
    }
    panel_->update();
    return true;
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
    // Control is the only modifier that selects a different action; unmapped keys go to the base
    // class.
    const std::optional<KeyAction> action = KeyActionFor(event->key(), event->modifiers() & Qt::ControlModifier);
    if (!action) {
        QMainWindow::keyPressEvent(event);
        return;
    }
    // The step grows with acceleration_ while keys repeat; keyReleaseEvent resets it.
    const int step = acceleration_.Step();
    using A = KeyAction;
    switch (*action) {
        case A::RecordStart:
        case A::RecordStop:
        case A::RecordNew: {
            {
                UiStateLock lock(state_);
                // Recording keys do nothing outside live mode; Start acts only when not already
                // recording.
                if (!Live(state_)) return;
                if (*action == A::RecordStart && !state_.recording.recorder.RecordingOn) StartRecording(state_);
                if (*action == A::RecordStop) StopRecording(state_, StopCause::User);
                if (*action == A::RecordNew) NewRecordingFile(state_);
            }
            SyncMenus();
            return;
        }
        case A::RangeDown:
        case A::RangeUp:
        case A::GainDown:
        case A::GainUp:
        case A::DisplayGainDown:
        case A::DisplayGainUp: {
            UiStateLock lock(state_);
            // The function key number is the key's offset from F1, e.g. F1 gives 1.
            ApplyFunctionKey(state_, FunctionKey(event->key() - Qt::Key_F1 + 1), step);
            panel_->update();
            return;
        }
        case A::ArrowUp:
        case A::ArrowDown:
        case A::ArrowLeft:
        case A::ArrowRight: ArrowKey(event->key(), step); return;
        case A::ToggleCoverage: RunCommand(cmd::Coverage); return;
        case A::CancelEntry:
            // The typed entry lives in ui_, so cancelling takes no lock.
            ui_.typed.Cancel();
            panel_->update();
            return;
        case A::FinishEntry:
            if (ui_.typed.Active()) {
                UiStateLock lock(state_);
                ui_.typed.Finish(state_);
            }
            panel_->update();
            return;
        case A::TypeRange:
        case A::TypeGain:
        case A::TypeDisplayGain:
        case A::TypePersistence:
        case A::EntryCharacter:
        case A::Hold:
        case A::ClearImage:
            // Characters not used for entry, Hold or Clear go to the base class.
            if (!HandleCharacter(event->text())) QMainWindow::keyPressEvent(event);
            return;
    }
}

void MainWindow::keyReleaseEvent(QKeyEvent* event) {
    // Auto-repeat releases are ignored, so the step keeps growing while a key is held.
    if (!event->isAutoRepeat()) acceleration_.Release();
    QMainWindow::keyReleaseEvent(event);
}

// ------------------------------------------------------------------ shutdown

void MainWindow::closeEvent(QCloseEvent* event) {
    // A second close, e.g. the queued one from Start after this one, is accepted at once.
    if (closing_) {
        event->accept();
        return;
    }
    closing_ = true;
    // The unattended flag given to the host at construction is raised before shutting down.
    unattendedNow_->store(true);
    driver_->Stop();
    video_->CloseVideo();
    bool live;
    {
        UiStateLock lock(state_);
        live = Live(state_);
    }
    StopSensorServices(state_);
    // Live, the Diagnostics window is hidden and the acquisition thread stopped under a wait
    // cursor.
    if (live) {
        children_->Show(ChildWindow::Diagnostics, false);
        QApplication::setOverrideCursor(Qt::WaitCursor);
        StopAcquisition(state_);
        QApplication::restoreOverrideCursor();
    }
    {
        UiStateLock lock(state_);
        // Recordings end with the program-exit cause; playback is closed only in file mode.
        StopRecording(state_, StopCause::ProgramExit);
        FinishClosingRecordings(state_);
        if (!live) ClosePlayback(state_);
        CloseConversionOutputs(state_);
        varnok::SaveSettings(state_);
        // The main image is zeroed after the settings are saved.
        std::fill(state_.imaging.MainImage.begin(), state_.imaging.MainImage.end(), uint8_t(0));
    }
    // The timer stops last, after every other part has been shut down.
    repaintTimer_.stop();
    event->accept();
}

}  // namespace varnok
