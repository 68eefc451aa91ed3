/*
 * Draws a caption bar on each child window, moves the window when the caption is dragged, and
 * reports drags and closes through the onMoved and onClosed callbacks; the subclass draws only the
 * client area, in paintClient. The caption height comes from the font, so clientRect,
 * setClientSize, the close box and the mouse hit test all follow captionHeight and agree with one
 * another. OwnedWindow is a separate top-level window parented to the main window that sends its
 * key presses and releases on to it.
 */
#include "ui/captioned_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QToolButton>

namespace varnok {
namespace {

const QColor kCaptionColour(40, 60, 110);
const QColor kCaptionText(255, 255, 255);

}  // namespace

CaptionedWindow::CaptionedWindow(const QString& title, QWidget* parent) : QWidget(parent) {
    setWindowTitle(title);
    setObjectName(title);
    close_ = new QToolButton(this);
    close_->setObjectName("closeBox");
    close_->setText(QStringLiteral("x"));
    close_->setFocusPolicy(Qt::NoFocus);
    close_->setAutoRaise(true);
    // The close box goes through QWidget::close, so closeEvent and onClosed run for it as for any
    // other close.
    connect(close_, &QToolButton::clicked, this, &QWidget::close);
    hide();
}

int CaptionedWindow::captionHeight() const { return fontMetrics().height() + 4; }

QRect CaptionedWindow::clientRect() const {
    return QRect(0, captionHeight(), width(), std::max(height() - captionHeight(), 0));
}

void CaptionedWindow::setClientSize(QSize client) { resize(client.width(), client.height() + captionHeight()); }

void CaptionedWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const int h = captionHeight();
    // The close box is a square as tall as the caption at its right end, so it must be placed
    // again on every resize.
    close_->setGeometry(width() - h, 0, h, h);
}

void CaptionedWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const int h = captionHeight();
    p.fillRect(0, 0, width(), h, kCaptionColour);
    p.setPen(kCaptionText);
    p.drawText(QRect(4, 0, width() - h - 4, h), Qt::AlignVCenter | Qt::AlignLeft, windowTitle());
    const QRect client = clientRect();
    p.save();
    p.translate(client.topLeft());
    p.setClipRect(QRect(QPoint(0, 0), client.size()));
    // The subclass draws in client coordinates and cannot spill onto the caption; save and restore
    // keep the translation and clip from reaching later drawing.
    paintClient(p, QRect(QPoint(0, 0), client.size()));
    p.restore();
}

void CaptionedWindow::mousePressEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    if (at.y() < captionHeight()) {
        if (event->button() == Qt::LeftButton) {
            dragging_ = true;
            dragOffset_ = at;
            raise();
        }
        // Caption presses never reach clientMousePress, whatever the button.
        return;
    }
    clientMousePress(event, at - clientRect().topLeft());
}

void CaptionedWindow::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_ || !parentWidget()) return;
    // move takes parent coordinates, so the cursor is mapped into the parent, less the grab offset
    // that keeps the pressed point under it.
    move(parentWidget()->mapFromGlobal(event->globalPosition().toPoint()) - dragOffset_);
}

void CaptionedWindow::mouseReleaseEvent(QMouseEvent* event) {
    if (!dragging_ || event->button() != Qt::LeftButton) return;
    dragging_ = false;
    // onMoved fires once per drag, on release, not on every move.
    if (onMoved) onMoved(pos());
}

void CaptionedWindow::closeEvent(QCloseEvent* event) {
    // Closing only hides; the window keeps its place and contents.
    event->accept();
    if (onClosed) onClosed();
}

OwnedWindow::OwnedWindow(const QString& title, QWidget* mainWindow)
    : QWidget(mainWindow, Qt::Window), mainWindow_(mainWindow) {
    setWindowTitle(title);
    setObjectName(title);
    setAttribute(Qt::WA_DeleteOnClose, false);
}

void OwnedWindow::keyPressEvent(QKeyEvent* event) {
    if (!mainWindow_) return QWidget::keyPressEvent(event);
    // A copy with the same key, modifiers, text, autorepeat and count goes synchronously to the
    // main window; without a main window the default handling runs.
    QKeyEvent copy(event->type(), event->key(), event->modifiers(), event->text(), event->isAutoRepeat(),
                   ushort(event->count()));
    QApplication::sendEvent(mainWindow_, &copy);
}

void OwnedWindow::keyReleaseEvent(QKeyEvent* event) {
    if (!mainWindow_) return QWidget::keyReleaseEvent(event);
    QKeyEvent copy(event->type(), event->key(), event->modifiers(), event->text(), event->isAutoRepeat(),
                   ushort(event->count()));
    QApplication::sendEvent(mainWindow_, &copy);
}

void OwnedWindow::closeEvent(QCloseEvent* event) {
    event->accept();
    if (onClosed) onClosed();
}

}  // namespace varnok
