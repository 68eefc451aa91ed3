#pragma once
// Where dialogs appear: centred on the middle of the sonar image of the main
// window, pulled back when they would leave the screen on the right or bottom.

#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

namespace varnok {

// The middle of the sonar image, relative to the main window's client area.
inline constexpr int kDialogAnchorX = 508;
inline constexpr int kDialogAnchorY = 332;

struct PlacementMetrics {
    QRect screen;  // the screen the main window is on
    int captionHeight = 0;
    int menuHeight = 0;
};

// Top-left corner (screen coordinates) of a dialog of `size` whose anchor lies at
// `anchor` on the screen.
QPoint DialogPosition(QPoint anchor, QSize size, const PlacementMetrics& metrics);

// The anchor of `mainWindow` on the screen.
QPoint DialogAnchor(const QWidget* mainWindow);

// The top-level window a dialog belongs to: the outermost ancestor of `widget`.
QWidget* MainWindowOf(QWidget* widget);

// Screen, caption and menu heights for placing a dialog over `mainWindow`.
PlacementMetrics PlacementMetricsFor(const QWidget* mainWindow);

// Size in pixels of a dialog given in dialog units, for the widget's font.
QSize DialogUnitsToPixels(const QWidget* widget, int widthUnits, int heightUnits);

// Moves `dialog` by the rule; `mainWindow` may be null (screen centre then).
void PlaceDialog(QWidget* dialog, const QWidget* mainWindow);

// `position` moved so that a window of `size` lies on `screen`.
QPoint KeepOnScreen(QPoint position, QSize size, const QRect& screen);

}  // namespace varnok
