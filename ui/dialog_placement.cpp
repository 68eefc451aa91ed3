/*
 * Works out where a dialog goes on the screen. PlaceDialog gathers the metrics of the main window:
 * the screen rectangle, and caption and menu heights from its style. It takes the anchor in screen
 * coordinates and hands both to DialogPosition, which centres the dialog on the anchor and pulls
 * it back from the right and bottom edges. KeepOnScreen and DialogUnitsToPixels are separate
 * helpers that other windows call.
 */
#include "ui/dialog_placement.h"

#include <QApplication>
#include <QFontMetrics>
#include <QMainWindow>
#include <QMenuBar>
#include <QScreen>
#include <QStyle>
#include <QWidget>
#include <algorithm>

namespace varnok {

// The left and top edges are only guarded by the final max. Example: screen 1920x1080 at the
// origin, anchor (1800,500), size 400x300, caption 30, menu 20. Then x = 1600, and 1600+400 > 1920
// gives x = 1920-400-11 = 1509. y = 500-150+30 = 380, and 380+300+30+20 = 730 fits, so y stays
// 380.
QPoint DialogPosition(QPoint anchor, QSize size, const PlacementMetrics& m) {
    const int screenRight = m.screen.x() + m.screen.width();
    const int screenBottom = m.screen.y() + m.screen.height();
    int x = anchor.x() - size.width() / 2;
    if (x + size.width() > screenRight) x = screenRight - size.width() - 11;
    int y = anchor.y() - size.height() / 2 + m.captionHeight;
    if (y + size.height() + m.captionHeight + m.menuHeight > screenBottom)
        y = screenBottom - size.height() - m.captionHeight - 10;
    // A dialog larger than the screen keeps its caption reachable.
    return {std::max(x, m.screen.x()), std::max(y, m.screen.y())};
}

QPoint DialogAnchor(const QWidget* mainWindow) {
    const QPoint anchor(kDialogAnchorX, kDialogAnchorY);
    // With a central widget the anchor is measured from the client area below the menu bar.
    // Otherwise it is measured from the window itself.
    if (const auto* main = qobject_cast<const QMainWindow*>(mainWindow); main && main->centralWidget())
        return main->centralWidget()->mapToGlobal(anchor);
    return mainWindow->mapToGlobal(anchor);
}

// A widget with no parent is returned as it is. Null gives null.
QWidget* MainWindowOf(QWidget* widget) {
    if (!widget) return nullptr;
    while (widget->parentWidget()) widget = widget->parentWidget();
    return widget;
}

PlacementMetrics PlacementMetricsFor(const QWidget* mainWindow) {
    PlacementMetrics m;
    // Falls back to the primary screen. With no screen at all, m.screen stays an empty QRect.
    const QScreen* screen = mainWindow && mainWindow->screen() ? mainWindow->screen() : QGuiApplication::primaryScreen();
    if (screen) m.screen = screen->geometry();
    const QStyle* style = mainWindow ? mainWindow->style() : QApplication::style();
    m.captionHeight = style->pixelMetric(QStyle::PM_TitleBarHeight);
    // An estimate from the style's margins and the font height. It is replaced by the real menu
    // widget's size hint when the window has one.
    m.menuHeight = style->pixelMetric(QStyle::PM_MenuBarVMargin) * 2 + QFontMetrics(QApplication::font()).height();
    if (const auto* main = qobject_cast<const QMainWindow*>(mainWindow); main && main->menuWidget())
        m.menuHeight = main->menuWidget()->sizeHint().height();
    return m;
}

QSize DialogUnitsToPixels(const QWidget* widget, int widthUnits, int heightUnits) {
    const QFontMetrics fm(widget ? widget->font() : QApplication::font());
    // Dialog base units: a quarter of the average character width, an eighth of its height.
    const int baseX = std::max(fm.averageCharWidth(), 1);
    const int baseY = std::max(fm.height(), 1);
    // Integer arithmetic truncates. Example: average width 8 and height 16 turn 200x100 units into
    // 400x200 pixels. The max(...,1) above keeps a zero-size font from giving zero.
    return {widthUnits * baseX / 4, heightUnits * baseY / 8};
}

QPoint KeepOnScreen(QPoint position, QSize size, const QRect& screen) {
    // std::clamp needs its low bound no greater than its high bound. The max ensures that, so a
    // window wider or taller than the screen is pinned to the screen's left or top edge.
    const int x = std::clamp(position.x(), screen.x(), std::max(screen.x(), screen.x() + screen.width() - size.width()));
    const int y =
        std::clamp(position.y(), screen.y(), std::max(screen.y(), screen.y() + screen.height() - size.height()));
    return {x, y};
}

void PlaceDialog(QWidget* dialog, const QWidget* mainWindow) {
    // With no main window, the dialog's own screen and style are used and it is centred on the
    // screen.
    const PlacementMetrics m = PlacementMetricsFor(mainWindow ? mainWindow : dialog);
    const QPoint anchor = mainWindow ? DialogAnchor(mainWindow) : m.screen.center();
    dialog->move(DialogPosition(anchor, dialog->size(), m));
}

}  // namespace varnok
