#pragma once
// The Altitude window: the published altitude in the display unit, large, on
// black. It belongs to Profile mode.

#include <QPoint>
#include <QSize>
#include <QString>

#include "ui/captioned_window.h"

class QFont;

namespace varnok {

struct SonarState;

// The text shown for an altitude in metres: "%3.1f" in the unit of `units`
// (0 m, 1 ft, 2 yd), "n/a" for 0 or while detection is off.
QString AltitudeText(float altitudeMeters, int units, int profilePointDetection);

// The stored position pulled back so that a window of `size` fits on a screen of `screen`.
QPoint PullAltitudeOnScreen(QPoint stored, QSize size, QSize screen);

// The medium font of the displays: bold sans serif of about 31 pixels.
QFont MediumFont();

class AltitudeWindow : public CaptionedWindow {
    Q_OBJECT
public:
    AltitudeWindow(SonarState& state, QWidget* parent);
    // Reads the altitude (takes the state lock) and redraws when it changed.
    void Refresh();
    const QString& Text() const { return text_; }

protected:
    void paintClient(QPainter& painter, const QRect& client) override;

private:
    void StorePosition(QPoint position);

    SonarState& state_;
    QString text_ = "n/a";
};

}  // namespace varnok
