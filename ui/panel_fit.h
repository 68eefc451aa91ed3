#pragma once
// The panel is laid out in fixed pixel positions on a 1034 x 740 area. A window
// of any other size shows that area at one uniform scale, as large as fits,
// centred across and anchored at the top, so the layout's coordinates stay the
// program's coordinates: mouse positions map back to them, paints map forward.

#include <QPointF>
#include <QRectF>
#include <QSize>
#include <algorithm>
#include <cmath>

namespace varnok {

inline constexpr int kPanelWidth = 1034;
inline constexpr int kPanelHeight = 740;

struct PanelFit {
    double scale = 1.0;
    double offsetX = 0.0;  // widget pixels left of the panel area

    static PanelFit For(QSize widget) {
        PanelFit f;
        if (widget.width() <= 0 || widget.height() <= 0) return f;
        f.scale = std::min(double(widget.width()) / kPanelWidth, double(widget.height()) / kPanelHeight);
        f.offsetX = std::floor((widget.width() - kPanelWidth * f.scale) / 2.0);
        return f;
    }

    // The layout pixel under a widget point.
    int ToPanelX(double x) const { return int(std::floor((x - offsetX) / scale)); }
    int ToPanelY(double y) const { return int(std::floor(y / scale)); }
    // The widget point at the top-left corner of a layout pixel.
    QPointF ToWidget(QPointF panel) const { return {offsetX + panel.x() * scale, panel.y() * scale}; }
    // The widget point at the centre of a layout pixel.
    QPointF CentreOf(int x, int y) const { return ToWidget(QPointF(x + 0.5, y + 0.5)); }
    QRectF PanelArea() const { return {offsetX, 0.0, kPanelWidth * scale, kPanelHeight * scale}; }
};

}  // namespace varnok
