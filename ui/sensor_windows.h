#pragma once
// The windows of the navigation sensors: the Track Plotter, which paints the
// scene the track module builds from the ship's track, and the GPS Clock
// Diagnostics with the values of the clock synchronisation.

#include <QFontMetrics>
#include <QSize>
#include <QString>
#include <vector>

#include "ui/captioned_window.h"

namespace varnok {

struct SonarState;

class TrackPlotterWindow : public OwnedWindow {
    Q_OBJECT
public:
    TrackPlotterWindow(SonarState& state, QWidget* mainWindow);
    void Refresh();
    const QString& Label() const { return label_; }
    // Left click raises the zoom up to 11, right click lowers it down to 0.
    void Zoom(bool left);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    SonarState& state_;
    QString label_;
};

struct ClockRow {
    QString Label;
    QString Value;
    QString Extra;  // drawn after the value ("%8.6f Hz")
    bool FirstWordHighlighted = false;  // "1PPS" in light grey while the pulse blinks
};

// The four rows of the GPS Clock Diagnostics window (the caller holds the lock).
std::vector<ClockRow> GpsClockRows(const SonarState& state);

// Where the columns go for these rows in this font: the labels' column as wide
// as the widest label, then the dash, the values and their extras, so nothing
// runs into its neighbour and the whole clock offset shows, at any scale.
struct ClockLayout {
    int DashX = 0, ValueX = 0;
    std::vector<int> ExtraX;  // per row; 0 without an extra
    QSize Content;  // the client size that holds every row whole
};
ClockLayout LayoutClockRows(const std::vector<ClockRow>& rows, const QFontMetrics& fm);

class GpsClockWindow : public CaptionedWindow {
    Q_OBJECT
public:
    GpsClockWindow(SonarState& state, QWidget* parent);
    void Refresh();
    const std::vector<ClockRow>& Rows() const { return rows_; }

protected:
    void paintClient(QPainter& painter, const QRect& client) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    SonarState& state_;
    std::vector<ClockRow> rows_;
};

}  // namespace varnok
