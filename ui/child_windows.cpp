/*
 * Creates every child and owned window once, hidden, and keeps them in a table indexed by
 * ChildWindow so the main window can show, hide, query and refresh them by name. Show changes
 * visibility at once but defers the pipeline's open flag and the first refresh to a queued call on
 * context_. When the operator closes a window, the flag and the start-up setting are cleared under
 * the state lock and the host is asked to repaint its status indicators. QPointer members let each
 * call skip a window that Qt has already deleted.
 */
#include "ui/child_windows.h"

#include <QMainWindow>
#include <QPointer>
#include <QWidget>
#include <array>
#include <mutex>

#include "state/sonar_state.h"
#include "ui/altitude_window.h"
#include "ui/coverage_window.h"
#include "ui/information_window.h"
#include "ui/playback_window.h"
#include "ui/sensor_windows.h"
#include "ui/state_lock.h"
#include "ui/side_window.h"
#include "ui/video_playback_window.h"

namespace varnok {
namespace {

// Depends on Coverage being the last enumerator: 12 windows, indexed 0 to 11.
constexpr int kWindowCount = int(ChildWindow::Coverage) + 1;

// The flag the pipeline reads to feed a window, if it has one.
bool SideWindowState::*OpenFlagFor(ChildWindow w) {
    // A pointer to member lets Show and Closed set whichever flag applies through
    // state_.sideWindows.*flag; windows without one get nullptr and leave the state alone.
    switch (w) {
        case ChildWindow::Sidescan: return &SideWindowState::SidescanOpen;
        case ChildWindow::EchoSounder: return &SideWindowState::EchoSounderOpen;
        case ChildWindow::Intensity: return &SideWindowState::IntensityOpen;
        case ChildWindow::Altitude: return &SideWindowState::AltitudeOpen;
        default: return nullptr;
    }
}

// The settings key that opens a window at start, if it has one.
int Settings::*EnableSettingFor(ChildWindow w) {
    // The same for settings: closing a window sets its setting to 0.
    switch (w) {
        case ChildWindow::Diagnostics: return &Settings::DiagnosticsWindow;
        case ChildWindow::TrackPlotter: return &Settings::TrackPlotterWindow;
        case ChildWindow::Altitude: return &Settings::AltitudeWindow;
        default: return nullptr;
    }
}

class ProgramChildWindows : public ChildWindows {
public:
    ProgramChildWindows(QWidget* mainWindow, SonarState& state) : state_(state) {
        QWidget* client = mainWindow;
        // The smaller captioned windows go on the QMainWindow's central widget when there is one;
        // the side, Track Plotter, video and coverage windows are parented to the main window
        // itself.
        if (auto* m = qobject_cast<QMainWindow*>(mainWindow); m && m->centralWidget()) client = m->centralWidget();
        // The receiver of Show's queued calls; as a child of the main window it goes away with it.
        context_ = new QObject(mainWindow);

        info_[0] = new InformationWindow(InformationKind::Diagnostics, state, client);
        info_[1] = new InformationWindow(InformationKind::SonarInfo, state, client);
        info_[2] = new InformationWindow(InformationKind::SonarStatus, state, client);
        sides_[0] = new SideWindow(SideKind::Sidescan, state, mainWindow);
        sides_[1] = new SideWindow(SideKind::EchoSounder, state, mainWindow);
        sides_[2] = new SideWindow(SideKind::Intensity, state, mainWindow);
        altitude_ = new AltitudeWindow(state, client);
        playback_ = new PlaybackWindow(state, client);
        trackPlotter_ = new TrackPlotterWindow(state, mainWindow);
        gpsClock_ = new GpsClockWindow(state, client);
        video_ = new VideoPlaybackWindow(state, mainWindow);
        coverage_ = new CoverageWindow(state, mainWindow);

        const std::array<std::pair<ChildWindow, QWidget*>, kWindowCount> all = {{
            {ChildWindow::Diagnostics, info_[0]},
            {ChildWindow::SonarInfo, info_[1]},
            {ChildWindow::SonarStatus, info_[2]},
            {ChildWindow::Sidescan, sides_[0]},
            {ChildWindow::EchoSounder, sides_[1]},
            {ChildWindow::Intensity, sides_[2]},
            {ChildWindow::Altitude, altitude_},
            {ChildWindow::Playback, playback_},
            {ChildWindow::TrackPlotter, trackPlotter_},
            {ChildWindow::GpsClockDiagnostics, gpsClock_},
            {ChildWindow::VideoPlayback, video_},
            {ChildWindow::Coverage, coverage_},
        }};
        // Fills the enum-indexed table that WhichOf searches, so this must run before the close
        // callbacks below are wired.
        for (const auto& [which, widget] : all) {
            widgets_[size_t(which)] = widget;
            widget->hide();
        }
        for (const auto& w : info_) {
            const ChildWindow which = WhichOf(w);
            w->onClosed = [this, which] { Closed(which); };
        }
        for (const auto& w : sides_) {
            const ChildWindow which = WhichOf(w);
            w->onClosed = [this, which] { Closed(which); };
        }
        // The video playback window gets no onClosed, so closing it leaves the state unchanged.
        altitude_->onClosed = [this] { Closed(ChildWindow::Altitude); };
        playback_->onClosed = [this] { Closed(ChildWindow::Playback); };
        gpsClock_->onClosed = [this] { Closed(ChildWindow::GpsClockDiagnostics); };
        trackPlotter_->onClosed = [this] { Closed(ChildWindow::TrackPlotter); };
        coverage_->onClosed = [this] { Closed(ChildWindow::Coverage); };
    }

    ~ProgramChildWindows() override {
        // QPointer reads null for a window Qt already deleted with its parent, so nothing is
        // deleted twice; deleting context_ also drops Show's queued calls that are still pending.
        for (QPointer<QWidget>& w : widgets_) delete w.data();
        delete context_.data();
    }

    void Show(ChildWindow window, bool shown) override {
        QWidget* w = widgets_[size_t(window)];
        if (!w) return;
        if (shown) {
            w->show();
            w->raise();
        } else {
            w->hide();
        }
        // Callers may hold the state lock (a display rebuild asks to show or hide
        // the Altitude window): the flag and the window's contents follow once
        // control is back in the event loop.
        bool SideWindowState::*flag = OpenFlagFor(window);
        // For windows without a flag only the refresh runs, so a queued hide does nothing there.
        QMetaObject::invokeMethod(
            context_,
            [this, window, flag, shown] {
                if (flag) {
                    UiStateLock guard(state_);
                    state_.sideWindows.*flag = shown;
                }
                if (shown) Repaint(window);
            },
            Qt::QueuedConnection);
    }

    bool IsShown(ChildWindow window) const override {
        const QWidget* w = widgets_[size_t(window)];
        // isHidden rather than isVisible: a window shown explicitly counts as shown even while its
        // parent is hidden.
        return w && !w->isHidden();
    }

    void Repaint(ChildWindow window) override {
        switch (window) {
            case ChildWindow::Diagnostics: RefreshIfShown(info_[0]); break;
            case ChildWindow::SonarInfo: RefreshIfShown(info_[1]); break;
            case ChildWindow::SonarStatus: RefreshIfShown(info_[2]); break;
            case ChildWindow::Sidescan: RefreshIfShown(sides_[0]); break;
            case ChildWindow::EchoSounder: RefreshIfShown(sides_[1]); break;
            case ChildWindow::Intensity: RefreshIfShown(sides_[2]); break;
            case ChildWindow::Altitude: RefreshIfShown(altitude_); break;
            case ChildWindow::Playback: RefreshIfShown(playback_); break;
            case ChildWindow::TrackPlotter: RefreshIfShown(trackPlotter_); break;
            case ChildWindow::GpsClockDiagnostics: RefreshIfShown(gpsClock_); break;
            // The video playback window shows itself with the first frame.
            case ChildWindow::VideoPlayback: RefreshIfShown(video_); break;
            case ChildWindow::Coverage: RefreshIfShown(coverage_); break;
        }
    }

    void ShowRecordedFrame() override {
        if (video_) video_->PresentRecord();
    }

    void SetPlaybackReader(std::function<void(int records)> read) override {
        if (playback_) playback_->readRecords = std::move(read);
    }

private:
    template <typename W>
    static void RefreshIfShown(const QPointer<W>& w) {
        // Hidden or deleted windows are skipped, so only open windows do work on each Repaint.
        if (w && !w->isHidden()) w->Refresh();
    }

    ChildWindow WhichOf(const QWidget* widget) const {
        for (int i = 0; i < kWindowCount; ++i)
            if (widgets_[size_t(i)] == widget) return ChildWindow(i);
        // A widget that is not in the table maps to Playback.
        return ChildWindow::Playback;
    }

    // The operator closed the window: it is hidden and its setting cleared; the
    // main window takes its menu check from the state at the repaint asked for.
    void Closed(ChildWindow window) {
        // Takes the state lock itself and holds it across the flag, the setting and the repaint
        // request.
        UiStateLock lock(state_);
        if (bool SideWindowState::*flag = OpenFlagFor(window)) state_.sideWindows.*flag = false;
        if (int Settings::*setting = EnableSettingFor(window)) state_.settings.*setting = 0;
        RequestRepaint(state_.host, RepaintArea::StatusIndicators);
    }

    SonarState& state_;
    QPointer<QObject> context_;
    std::array<QPointer<QWidget>, kWindowCount> widgets_;
    std::array<QPointer<InformationWindow>, 3> info_;
    std::array<QPointer<SideWindow>, 3> sides_;
    QPointer<AltitudeWindow> altitude_;
    QPointer<PlaybackWindow> playback_;
    QPointer<TrackPlotterWindow> trackPlotter_;
    QPointer<GpsClockWindow> gpsClock_;
    QPointer<VideoPlaybackWindow> video_;
    QPointer<CoverageWindow> coverage_;
};

}  // namespace

std::unique_ptr<ChildWindows> CreateChildWindows(QWidget* mainWindow, SonarState& state) {
    return std::make_unique<ProgramChildWindows>(mainWindow, state);
}

}  // namespace varnok
