/*
 * Shows the pipeline's published altitude as large text in a captioned child window and remembers
 * where the operator drags it. The constructor reads the saved position from the settings under
 * the state lock and pulls it onto the screen, and each drag reported through onMoved writes the
 * position back. Refresh formats the altitude under the lock and repaints only when the text
 * changed; paintClient draws the last text.
 */
#include "ui/altitude_window.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QScreen>
#include <algorithm>
#include <mutex>

#include "state/sonar_state.h"
#include "ui/dialogs_common.h"
#include "core/units.h"
#include "ui/state_lock.h"

namespace varnok {
namespace {

const QColor kAltitudeText(216, 216, 216);
// Where a new window lands before it is moved; a move to it is not stored.
const QPoint kCreationPlace(10, 62);

// Falls back to 1280×1024 while the widget has no screen.
QSize ScreenSize(const QWidget* widget) {
    const QScreen* screen = widget->screen();
    return screen ? screen->geometry().size() : QSize(1280, 1024);
}

}  // namespace

QString AltitudeText(float altitudeMeters, int units, int profilePointDetection) {
    // Zero altitude or detection off give "n/a"; units 1 is feet, 2 is yards (feet over three),
    // and any other value is metres.
    if (altitudeMeters == 0.0f || profilePointDetection == 0) return "n/a";
    double value = altitudeMeters;
    if (units == 1) value = altitudeMeters * kFeetPerMetre;
    if (units == 2) value = altitudeMeters * kFeetPerMetre / 3.0;
    return QPrintf("%3.1f", value);
}

// Caps the position so the window ends 10 pixels short of the right edge and 48 short of the
// bottom, then floors it at 0: a 200×150 window stored at (1200, 900) on 1280×1024 lands at (1070,
// 826).
QPoint PullAltitudeOnScreen(QPoint stored, QSize size, QSize screen) {
    const int x = std::min(stored.x(), screen.width() - size.width() - 10);
    const int y = std::min(stored.y(), screen.height() - size.height() - 48);
    return {std::max(x, 0), std::max(y, 0)};
}

QFont MediumFont() {
    QFont font("Liberation Sans");
    font.setStyleHint(QFont::SansSerif);
    font.setBold(true);
    font.setPixelSize(27);
    return font;
}

AltitudeWindow::AltitudeWindow(SonarState& state, QWidget* parent) : CaptionedWindow("Altitude", parent), state_(state) {
    const QFontMetrics fm(font());
    setClientSize(QSize(14 * fm.horizontalAdvance(QLatin1Char('X')), 5 * fm.height() + 3));
    QPoint stored;
    {
        UiStateLock guard(state_);
        stored = QPoint(state_.settings.AltitudeWindowX, state_.settings.AltitudeWindowY);
    }
    move(PullAltitudeOnScreen(stored, size(), ScreenSize(this)));
    onMoved = [this](QPoint position) { StorePosition(position); };
}

void AltitudeWindow::StorePosition(QPoint position) {
    if (position == kCreationPlace) return;
    const QSize screen = ScreenSize(this);
    // Coordinates below 0 or past the screen edge are saved as 0.
    const int x = position.x() < 0 || position.x() > screen.width() ? 0 : position.x();
    const int y = position.y() < 0 || position.y() > screen.height() ? 0 : position.y();
    UiStateLock guard(state_);
    state_.settings.AltitudeWindowX = x;
    state_.settings.AltitudeWindowY = y;
}

void AltitudeWindow::Refresh() {
    QString text;
    {
        UiStateLock guard(state_);
        const Settings& s = state_.settings;
        text = AltitudeText(state_.pipeline.altitude.PublishedAltitude, s.Units, s.ProfilePointDetection);
    }
    // Unchanged text skips the repaint, so frequent calls cost only the lock and the formatting.
    if (text == text_) return;
    text_ = text;
    update();
}

void AltitudeWindow::paintClient(QPainter& p, const QRect& client) {
    p.fillRect(client, Qt::black);
    p.setFont(MediumFont());
    p.setPen(kAltitudeText);
    p.setBackgroundMode(Qt::TransparentMode);
    p.drawText(client.translated(-2, 0), Qt::AlignCenter, text_);
}

}  // namespace varnok
