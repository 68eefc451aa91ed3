/*
 * Paints the Track Plotter from a scene the engine builds, and shows the GPS clock diagnostics as
 * aligned rows. Each read of the shared state happens in a short UiStateLock block. The scene or
 * rows are copied out, and drawing then runs with the lock released. The clock window builds its
 * rows with GpsClockRows and measures them with LayoutClockRows, using the same layout both to
 * size itself and to paint.
 */
#include "ui/sensor_windows.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <array>
#include <mutex>

#include <QResizeEvent>

#include "state/sonar_state.h"
#include "engine/gpsd_source.h"
#include "engine/sensor_actions.h"
#include "ui/dialogs_common.h"
#include "ui/state_lock.h"

namespace varnok {
namespace {

const QColor kBackground(144, 144, 144);
const QColor kLightGrey(216, 216, 216);

QColor Q(const Rgb& c) { return QColor(c.r, c.g, c.b); }

// Each line gets its own colour and width, and is dotted when it asks for it; later lines in the
// vector cover earlier ones.
void DrawLines(QPainter& p, const std::vector<PlotLine>& lines) {
    for (const PlotLine& l : lines) {
        QPen pen(Q(l.Colour), l.Width);
        if (l.Dotted) pen.setStyle(Qt::DotLine);
        p.setPen(pen);
        p.drawLine(l.From.X, l.From.Y, l.To.X, l.To.Y);
    }
}

}  // namespace

TrackPlotterWindow::TrackPlotterWindow(SonarState& state, QWidget* mainWindow)
    : OwnedWindow("Track Plotter", mainWindow), state_(state) {
    // The saved position is relative to the main window's top-left corner; without a main window
    // it is used as an absolute position.
    QPoint place;
    {
        UiStateLock lock(state_);
        place = QPoint(state_.settings.TrackPlotterWindowX, state_.settings.TrackPlotterWindowY);
    }
    const QPoint origin = mainWindow ? mainWindow->geometry().topLeft() : QPoint();
    setGeometry(QRect(origin + place, QSize(276, 240)));
    Refresh();
}

void TrackPlotterWindow::Refresh() {
    {
        UiStateLock lock(state_);
        // For example, "50 M/DIV" when the engine reports a spacing of 50.
        label_ = QPrintf("%d M/DIV", TrackPlotterGridSpacing(state_));
    }
    update();
}

void TrackPlotterWindow::Zoom(bool left) {
    {
        UiStateLock lock(state_);
        // Refresh then rebuilds the label from the new zoom state and repaints.
        ZoomTrackPlotter(state_, left);
    }
    Refresh();
}

void TrackPlotterWindow::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton || event->button() == Qt::RightButton)
        Zoom(event->button() == Qt::LeftButton);
}

void TrackPlotterWindow::resizeEvent(QResizeEvent* event) {
    {
        UiStateLock lock(state_);
        // The engine learns the new client size before the base class handles the event.
        TrackPlotterResized(state_, width(), height());
    }
    OwnedWindow::resizeEvent(event);
}

void TrackPlotterWindow::paintEvent(QPaintEvent*) {
    TrackPlotScene scene;
    {
        UiStateLock lock(state_);
        // Only the scene is built under the lock; the painting below works on this copy.
        scene = RedrawTrackPlotter(state_);
    }
    // The scene's label replaces the one Refresh set, so after a paint Label() returns the label
    // of the scene just drawn.
    label_ = QString::fromStdString(scene.Label);
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    // The drawing order sets the stacking: swaths at the bottom, then the track, with the grid on
    // top.
    DrawLines(p, scene.Swaths);
    DrawLines(p, scene.Track);
    DrawLines(p, scene.Grid);
    const QFontMetrics fm = p.fontMetrics();
    // A black box 4 pixels wider than the text keeps the label readable over the lines beneath it.
    p.fillRect(2, 2, fm.horizontalAdvance(label_) + 4, 16, Qt::black);
    p.setPen(Q(kLabelGrey));
    p.drawText(QRect(2, 2, width() - 4, 16), Qt::AlignLeft | Qt::AlignVCenter, label_);
    if (scene.MarkerShown)
        p.fillRect(scene.Marker.X - kMarkerSize / 2, scene.Marker.Y - kMarkerSize / 2, kMarkerSize, kMarkerSize,
                   Q(kMarkerGrey));
}

std::vector<ClockRow> GpsClockRows(const SonarState& state) {
    const GpsClockDiagnostics d = GpsClockWindowDiagnostics(state);
    const QString pulse = QString::fromStdString(d.PulseRate);
    // Only the sync row carries the pulse rate as its extra, and only it can highlight its first
    // word.
    ClockRow sync{"Time Sync", QString::fromStdString(d.Source + d.Mode), pulse, d.SourceHighlighted};
    ClockRow delay{"1PPS to ZDA", QString::fromStdString(d.Delay), {}, false};
    ClockRow utc{"$GPZDA UTC", QString::fromStdString(d.Utc), {}, false};
    ClockRow system{"System Time", QString::fromStdString(d.SystemTime + " " + d.Difference), {}, false};
    std::vector<ClockRow> rows = {sync, delay, utc, system};
    // Shown only when there is something to say: gpsd as the source, a clock left alone.
    if (!d.GpsSource.empty()) rows.push_back({"gpsd", QString::fromStdString(d.GpsSource), {}, false});
    if (!d.ClockNotice.empty()) rows.push_back({"Clock", QString::fromStdString(d.ClockNotice), {}, false});
    return rows;
}

namespace {
constexpr int kClockMargin = 10;
constexpr int kClockTop = 6;
}  // namespace

// Example: with a widest label of 80 px, two spaces of 8 px and a dash of 5 px, DashX is 10 + 80 +
// 8 = 98 and ValueX is 98 + 5 + 8 = 111. An extra starts 16 px after the end of its value.
ClockLayout LayoutClockRows(const std::vector<ClockRow>& rows, const QFontMetrics& fm) {
    ClockLayout l;
    const int gap = fm.horizontalAdvance(QStringLiteral("  "));
    int labels = 0;
    for (const ClockRow& r : rows) labels = std::max(labels, fm.horizontalAdvance(r.Label));
    l.DashX = kClockMargin + labels + gap;
    l.ValueX = l.DashX + fm.horizontalAdvance(QStringLiteral("-")) + gap;
    int right = l.ValueX;
    for (const ClockRow& r : rows) {
        int end = l.ValueX + fm.horizontalAdvance(r.Value);
        // Rows without an extra get 0, so ExtraX stays index-aligned with the rows.
        l.ExtraX.push_back(r.Extra.isEmpty() ? 0 : end + 2 * gap);
        if (!r.Extra.isEmpty()) end = l.ExtraX.back() + fm.horizontalAdvance(r.Extra);
        right = std::max(right, end);
    }
    // Room for the longest clock offset (" -12345.678") before the first reading arrives.
    right = std::max(right, l.ValueX + fm.horizontalAdvance(QStringLiteral("00:00:00.000 -99999.999")));
    // The height allows for at least 7 rows whatever the count: with 4 rows and a 16 px line, it
    // is 2 * 6 + 7 * 16 = 124.
    l.Content = QSize(right + kClockMargin, 2 * kClockTop + std::max<int>(int(rows.size()), 7) * fm.height());
    return l;
}

GpsClockWindow::GpsClockWindow(SonarState& state, QWidget* parent)
    : CaptionedWindow("GPS Clock Diagnostics", parent), state_(state) {
    // With no rows, the size comes from the margins, the reserved offset text and the 7-row
    // minimum.
    setClientSize(LayoutClockRows({}, QFontMetrics(font())).Content);
    move(734, 61);
}

void GpsClockWindow::Refresh() {
    {
        UiStateLock lock(state_);
        rows_ = GpsClockRows(state_);
    }
    // The window grows when a row needs more room; it never cuts a value off.
    const QSize needed = LayoutClockRows(rows_, QFontMetrics(font())).Content;
    const QSize client = clientRect().size();
    if (needed.width() > client.width() || needed.height() > client.height())
        setClientSize(needed.expandedTo(client));
    update();
}

void GpsClockWindow::showEvent(QShowEvent* event) {
    {
        UiStateLock lock(state_);
        // The engine is told the window is visible before the base class and the first Refresh
        // run.
        GpsClockWindowShown(state_, true);
    }
    CaptionedWindow::showEvent(event);
    Refresh();
}

void GpsClockWindow::hideEvent(QHideEvent* event) {
    {
        UiStateLock lock(state_);
        GpsClockWindowShown(state_, false);
    }
    CaptionedWindow::hideEvent(event);
}

void GpsClockWindow::paintClient(QPainter& p, const QRect& client) {
    p.fillRect(client, kBackground);
    const QFontMetrics fm = p.fontMetrics();
    const ClockLayout l = LayoutClockRows(rows_, fm);
    for (size_t r = 0; r < rows_.size(); ++r) {
        const ClockRow& row = rows_[r];
        // Rows are stacked one font height apart, and y is the text baseline.
        const int y = client.top() + kClockTop + int(r) * fm.height() + fm.ascent();
        const int x = client.left();
        p.setPen(Qt::black);
        p.drawText(x + kClockMargin, y, row.Label);
        p.drawText(x + l.DashX, y, "-");
        // The first word is the text up to the first space, or the whole value when there is no
        // space.
        const QString first = row.Value.section(' ', 0, 0);
        const int firstWidth = fm.horizontalAdvance(first);
        if (row.FirstWordHighlighted) {
            p.setPen(kLightGrey);
            p.drawText(x + l.ValueX, y, first);
            p.setPen(Qt::black);
            // The rest keeps its leading space and starts where the first word's width ends.
            p.drawText(x + l.ValueX + firstWidth, y, row.Value.mid(first.size()));
        } else {
            p.drawText(x + l.ValueX, y, row.Value);
        }
        if (!row.Extra.isEmpty()) p.drawText(x + l.ExtraX[r], y, row.Extra);
    }
}

}  // namespace varnok
