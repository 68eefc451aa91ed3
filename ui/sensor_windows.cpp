#include "ui/sensor_windows.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <array>
#include <mutex>

#include "core/sonar_state.h"
#include "ui/dialogs_common.h"

namespace varnok {
namespace {

constexpr std::array<float, 12> kZoomScales = {0.05f, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 10.0f};
constexpr int kMaxZoom = 11;
const QColor kGrey(144, 144, 144);
const QColor kBackground(144, 144, 144);

}  // namespace

float TrackPlotterScaleFor(int zoom) { return kZoomScales[size_t(std::clamp(zoom, 0, kMaxZoom))]; }

int TrackGridSpacingFor(double s) {
    if (s >= 4.0) return 10;
    if (s >= 1.5) return 20;
    if (s >= 1.0) return 50;
    if (s >= 0.5) return 100;
    if (s >= 0.1) return 200;
    return 500;
}

TrackPlotterWindow::TrackPlotterWindow(SonarState& state, QWidget* mainWindow)
    : OwnedWindow("Track Plotter", mainWindow), state_(state) {
    QPoint place;
    {
        std::lock_guard<std::mutex> guard(state_.Lock);
        place = QPoint(state_.settings.TrackPlotterWindowX, state_.settings.TrackPlotterWindowY);
    }
    const QPoint origin = mainWindow ? mainWindow->geometry().topLeft() : QPoint();
    setGeometry(QRect(origin + place, QSize(276, 240)));
    Refresh();
}

void TrackPlotterWindow::Refresh() {
    {
        std::lock_guard<std::mutex> guard(state_.Lock);
        label_ = QPrintf("%d M/DIV", TrackGridSpacingFor(TrackPlotterScaleFor(state_.settings.TrackPlotterZoom)));
    }
    update();
}

void TrackPlotterWindow::Zoom(bool left) {
    {
        std::lock_guard<std::mutex> guard(state_.Lock);
        int& zoom = state_.settings.TrackPlotterZoom;
        zoom = std::clamp(zoom + (left ? 1 : -1), 0, kMaxZoom);
        state_.TrackPlotterScale = TrackPlotterScaleFor(zoom);
    }
    Refresh();
}

void TrackPlotterWindow::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton || event->button() == Qt::RightButton)
        Zoom(event->button() == Qt::LeftButton);
}

void TrackPlotterWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    p.setPen(kGrey);
    const QFontMetrics fm = p.fontMetrics();
    p.fillRect(2, 2, fm.horizontalAdvance(label_) + 4, 16, Qt::black);
    p.drawText(QRect(2, 2, width() - 4, 16), Qt::AlignLeft | Qt::AlignVCenter, label_);
    // No track: no GPS input reaches this build.
    p.drawText(rect(), Qt::AlignCenter, "n/a");
}

std::vector<ClockRow> GpsClockRows(const SonarState& state) {
    const Settings& s = state.settings;
    const bool pps = s.UsePPSBox == 1;
    // Without a GPS input the texts keep their start values: empty, and no pulse yet.
    ClockRow sync{"Time Sync", QString(pps ? "1PPS" : "ZDA") +
                                   (s.AutoTimeSync == 1 ? QPrintf(" - Auto (%5.3f)", s.AutoTimeSyncDelta)
                                                        : QString(" - Manual")),
                  pps ? QPrintf("%8.6f Hz", 0.0) : QString()};
    ClockRow delay{"1PPS to ZDA", pps ? QPrintf("%d ms", 0) : QString("n/a"), {}};
    ClockRow utc{"$GPZDA UTC", QPrintf("%s  %s", "", ""), {}};
    ClockRow system{"System Time", QPrintf("%s %6.3f", "", 0.0), {}};
    return {sync, delay, utc, system};
}

GpsClockWindow::GpsClockWindow(SonarState& state, QWidget* parent)
    : CaptionedWindow("GPS Clock Diagnostics", parent), state_(state) {
    const QFontMetrics fm(font());
    setClientSize(QSize(40 * fm.averageCharWidth(), 7 * fm.height()));
    move(734, 61);
}

void GpsClockWindow::Refresh() {
    {
        std::lock_guard<std::mutex> guard(state_.Lock);
        rows_ = GpsClockRows(state_);
    }
    update();
}

void GpsClockWindow::paintClient(QPainter& p, const QRect& client) {
    p.fillRect(client, kBackground);
    const QFontMetrics fm = p.fontMetrics();
    const int cw = fm.averageCharWidth();
    p.setPen(Qt::black);
    for (size_t r = 0; r < rows_.size(); ++r) {
        const int y = 6 + int(r) * fm.height() + fm.ascent();
        p.drawText(10, y, rows_[r].Label);
        p.drawText(10 * cw + 14, y, "-");
        p.drawText(11 * cw + 15, y, rows_[r].Value);
        if (!rows_[r].Extra.isEmpty()) {
            const int firstWord = fm.horizontalAdvance(rows_[r].Value.section(' ', 0, 0));
            p.drawText(11 * cw + 15 + firstWord + 83, y, rows_[r].Extra);
        }
    }
}

}  // namespace varnok
