#pragma once
// The Coverage window: the session's surface as the helmsman steers by it (see
// coverage_view.h for the picture). It sits beside the main window, not over
// the sonar image, and follows the main window when that moves or resizes,
// until the operator moves it. It copies from the state four times a second,
// only the tiles that changed, and paints from its copies.

#include <QTimer>
#include <QWidget>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ui/captioned_window.h"
#include "ui/coverage_view.h"

class QMenuBar;
class QAction;

namespace varnok {

struct SonarState;
class Surface;

class CoverageCanvas : public QWidget {
    Q_OBJECT
public:
    explicit CoverageCanvas(CoverageView& view, QWidget* parent);
    // The readout line for the cell under the pointer ("" outside the window).
    QString ReadoutText() const { return readout_; }
    void UpdateReadout(QPointF at);

protected:
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    CoverageView& view_;
    bool dragging_ = false;
    QPointF last_;
    QString readout_;
};

class CoverageWindow : public OwnedWindow {
    Q_OBJECT
public:
    CoverageWindow(SonarState& state, QWidget* mainWindow);
    // The session's surface, read under the state lock; none: only the track is drawn.
    std::function<const Surface*(const SonarState&)> surfaceOf;

    // Copies what changed from the state (under its lock) and repaints.
    void Refresh();
    // Writes the session's surface as GeoTIFF: copied under the lock, written outside it.
    bool SaveSurface(const std::string& path, std::string& error);

    CoverageView& view() { return view_; }
    CoverageCanvas* canvas() { return canvas_; }
    // Beside the main window's right edge (or its left, or below when the screen has no room).
    void PlaceBesideMainWindow();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    void BuildMenu();
    void SaveSurfaceAsked();

    SonarState& state_;
    CoverageView view_;
    QMenuBar* menu_ = nullptr;
    CoverageCanvas* canvas_ = nullptr;
    QTimer timer_;
    std::vector<std::pair<IhoOrder, QAction*>> orderActions_;
    bool orderChosen_ = false;  // by the operator; until then the survey's order
    bool placing_ = false;
    bool movedByOperator_ = false;
};

}  // namespace varnok
