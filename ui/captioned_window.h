#pragma once
// The frames of the program's small windows: child windows inside the main
// window with a caption and a close box of their own, and owned windows that
// float above the main window and pass their keys on to it.

#include <QWidget>
#include <functional>

class QToolButton;

namespace varnok {

// A child window with a drawn caption bar; the caption drags it, the close box
// hides it. The client area lies below the caption.
class CaptionedWindow : public QWidget {
    Q_OBJECT
public:
    CaptionedWindow(const QString& title, QWidget* parent);
    QRect clientRect() const;
    // Sizes the window so that its client area is `client`.
    void setClientSize(QSize client);
    int captionHeight() const;

    // The operator closed the window with its close box.
    std::function<void()> onClosed;
    // The operator dragged the window to a new place (parent coordinates).
    std::function<void(QPoint)> onMoved;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    // Draws the client area; the painter is translated to the client's origin.
    virtual void paintClient(QPainter& painter, const QRect& client) = 0;
    // Mouse presses in the client area, in client coordinates.
    virtual void clientMousePress(QMouseEvent*, QPoint) {}

private:
    QToolButton* close_;
    bool dragging_ = false;
    QPoint dragOffset_;
};

// A window of its own, owned by the main window: stays above it, and its key
// presses go to the main window so the keyboard commands work from it.
class OwnedWindow : public QWidget {
    Q_OBJECT
public:
    OwnedWindow(const QString& title, QWidget* mainWindow);
    std::function<void()> onClosed;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

    QWidget* mainWindow_;
};

}  // namespace varnok
