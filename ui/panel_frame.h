#pragma once
// The panel as a window larger than its layout shows it, kept as one picture
// at the window's pixels and brought up to date part by part: the sonar image
// and the waterfall are scaled straight from their indexed pixels (through the
// palette, nearest pixel, as the painter would), and the rest of the panel is
// repainted at the window's scale only where it looks different from the last
// paint. At 4K a full repaint of the panel costs more than a frame of the
// 25 Hz display; the parts that change with a ping are a small share of it.

#include <QImage>
#include <QRegion>
#include <cstdint>
#include <vector>

#include "ui/panel_fit.h"

namespace varnok {

struct PanelSnapshot;

class PanelFrame {
public:
    // Whether a window of `devicePixels` at this fit is drawn through the frame:
    // enlarged, with nothing painted over the images.
    static bool Serves(const PanelFit& fit, const PanelSnapshot& snapshot);

    // Brings the frame up to the snapshot at `fit` (in device pixels) for a
    // window of `devicePixels`; returns the part that changed.
    QRegion Update(const PanelSnapshot& snapshot, QSize devicePixels, const PanelFit& fit);
    const QImage& Picture() const { return frame_; }
    // Forgets everything: the next Update paints the whole frame.
    void Invalidate();

private:
    // One indexed image of the layout, as last scaled into the frame.
    struct ScaledImage {
        bool shown = false;
        QRect layout;   // where the layout puts it
        QRect device;   // the frame pixels whose centres fall inside it
        std::vector<int> columns, rows;  // source column and row of each device column and row
        std::vector<uint8_t> pixels;
        std::vector<uint32_t> palette;
    };

    void PaintChrome(const PanelSnapshot& snapshot, const QRegion& area);
    void Place(ScaledImage& image, QRect layout);
    bool Refresh(ScaledImage& image, bool shown, QRect layout, const std::vector<uint8_t>& pixels,
                 const std::vector<uint32_t>& palette, bool force);
    void Blit(const ScaledImage& image);

    QImage frame_;
    PanelFit fit_;
    QImage chrome_;  // the panel without its images at the layout's own size, as last painted
    ScaledImage main_, waterfall_;
};

// Layout rectangles in which two pictures of the layout's size differ, in
// tiles, merged along each row of tiles.
QRegion ChangedLayoutRegion(const QImage& before, const QImage& after);

}  // namespace varnok
