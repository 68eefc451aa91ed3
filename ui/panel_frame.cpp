/*
 * Keeps a frame at device resolution of the panel shown at the window's scale and repaints only
 * what changed. `Update` paints the panel at layout size, compares that picture tile by tile with
 * the previous one and maps the changed tiles, with a margin, to device rectangles. It repaints
 * those parts at full scale into the frame, then scales the main and waterfall 8-bit images in
 * through the palette and nearest-sample tables, skipping an image that did not change. The
 * returned region is what the widget must show again. `Invalidate` drops all of this, so the next
 * `Update` redraws everything.
 */
#include "ui/panel_frame.h"

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "state/imaging_state.h"
#include "ui/main_panel.h"

namespace varnok {
namespace {

// Tiles of the layout compared between paints.
constexpr int kTileWidth = 32;
// A 1034-wide layout gives 33 tile columns, and the last one reaches past the right edge because
// tile rectangles are always full size.
constexpr int kTileHeight = 16;
// Layout pixels added around a changed part before it is repainted at the
// window's scale: text and round shapes there fall on slightly different
// pixels than at the layout's size.
constexpr int kChangeMargin = 4;

// The panel is painted at layout size, with no scaling, only so that it can be compared with the
// previous paint.
QImage LayoutChrome(const PanelSnapshot& snapshot) {
    QImage chrome(kPanelWidth, kPanelHeight, QImage::Format_RGB32);
    QPainter p(&chrome);
    PaintPanel(p, snapshot, PanelImages::Left);
    return chrome;
}

// Builds 256 entries from the snapshot colours; every image byte is used directly as an index into
// this table.
std::vector<uint32_t> PaletteOf(const PanelSnapshot& s) {
    std::vector<uint32_t> palette(256);
    for (size_t i = 0; i < 256; ++i) palette[i] = qRgb(s.colors[i].r, s.colors[i].g, s.colors[i].b);
    return palette;
}

// Frame pixels [first, end) whose centres fall inside layout [from, from + count)
// along one axis, and the layout index under each.
std::vector<int> Samples(int from, int count, double scale, double offset, int& first) {
    // Example: scale 1.5, offset 0, from 10, count 2 gives first = ceil(14.5) = 15 and end =
    // ceil(17.5) = 18. Device pixels 15, 16 and 17 map to layout 10, 11 and 11, so the indexes are
    // 0, 1, 1. The clamp keeps rounding at the edges inside [0, count).
    first = int(std::ceil(offset + from * scale - 0.5));
    const int end = int(std::ceil(offset + (from + count) * scale - 0.5));
    std::vector<int> index;
    index.reserve(size_t(std::max(end - first, 0)));
    for (int d = first; d < end; ++d)
        index.push_back(std::clamp(int(std::floor((d + 0.5 - offset) / scale)) - from, 0, count - 1));
    return index;
}

// `toAlignedRect` rounds outward, so device pixels that a layout rectangle only partly covers are
// included.
QRect DeviceRect(const PanelFit& fit, const QRect& layout) {
    return QRectF(fit.offsetX + layout.x() * fit.scale, layout.y() * fit.scale, layout.width() * fit.scale,
                  layout.height() * fit.scale)
        .toAlignedRect();
}

}  // namespace

// The frame is used only when the fit enlarges or shifts the panel, which excludes scale below 1
// and exactly 1 with no offset, and only while no measurement or silent-head banner is shown.
bool PanelFrame::Serves(const PanelFit& fit, const PanelSnapshot& snapshot) {
    return fit.scale >= 1.0 && (fit.scale != 1.0 || fit.offsetX != 0.0) && !snapshot.measurement &&
           snapshot.silentHeadBanner.empty();
}

void PanelFrame::Invalidate() {
    frame_ = QImage();
    chrome_ = QImage();
    main_ = ScaledImage();
    waterfall_ = ScaledImage();
}

QRegion ChangedLayoutRegion(const QImage& before, const QImage& after) {
    QRegion changed;
    // A size or format mismatch, which includes an empty `before` after `Invalidate`, marks the
    // whole of `after` as changed.
    if (before.size() != after.size() || before.format() != after.format()) return QRect(QPoint(0, 0), after.size());
    const int width = after.width(), height = after.height();
    const int tiles = (width + kTileWidth - 1) / kTileWidth;
    std::vector<bool> dirty(static_cast<size_t>(tiles));
    // Compares pixels as 4 bytes each, matching the RGB32 pictures made by `LayoutChrome`.
    const size_t pixel = sizeof(uint32_t);
    for (int top = 0; top < height; top += kTileHeight) {
        std::fill(dirty.begin(), dirty.end(), false);
        bool any = false;
        for (int y = top; y < std::min(top + kTileHeight, height); ++y) {
            const uchar* a = before.constScanLine(y);
            const uchar* b = after.constScanLine(y);
            // Rows that are identical as a whole skip the per-tile comparison.
            if (std::memcmp(a, b, size_t(width) * pixel) == 0) continue;
            for (int t = 0; t < tiles; ++t) {
                const int x = t * kTileWidth, n = std::min(kTileWidth, width - x);
                // A tile already marked in this band is not compared again.
                if (!dirty[size_t(t)] && std::memcmp(a + size_t(x) * pixel, b + size_t(x) * pixel, size_t(n) * pixel) != 0)
                    dirty[size_t(t)] = any = true;
            }
        }
        if (!any) continue;
        // Runs of adjacent dirty tiles in one band are merged into a single rectangle, so a wide
        // change adds one rectangle instead of many.
        for (int t = 0; t < tiles;) {
            if (!dirty[size_t(t)]) {
                ++t;
                continue;
            }
            int end = t;
            while (end < tiles && dirty[size_t(end)]) ++end;
            changed += QRect(t * kTileWidth, top, (end - t) * kTileWidth, kTileHeight);
            t = end;
        }
    }
    return changed;
}

// Each part is painted into a picture of its own, the panel moved to it.
void PanelFrame::PaintChrome(const PanelSnapshot& snapshot, const QRegion& area) {
    // Parts of the region outside the frame are dropped, including tile rectangles that reach past
    // the panel's edge.
    const QRegion inside = area.intersected(frame_.rect());
    if (inside.isEmpty()) return;
    constexpr int kMostParts = 6;
    // More than six rectangles are painted as their one bounding rectangle, which keeps the number
    // of full panel paints per update small.
    const QList<QRect> parts = inside.rectCount() > kMostParts ? QList<QRect>{inside.boundingRect()}
                                                               : QList<QRect>(inside.begin(), inside.end());
    const QColor background(snapshot.colors[0].r, snapshot.colors[0].g, snapshot.colors[0].b);
    // Shapes cut by the picture's edge are smoothed differently in the rows
    // and columns along it, so each picture reaches a little beyond its part.
    constexpr int kBeyond = 4;
    for (const QRect& part : parts) {
        const QRect painted = part.adjusted(-kBeyond, -kBeyond, kBeyond, kBeyond);
        QImage piece(painted.size(), QImage::Format_RGB32);
        {
            QPainter p(&piece);
            p.fillRect(piece.rect(), background);
            // The translation puts the painted rectangle's top-left corner at the piece's origin,
            // and the scale lets the panel keep drawing in layout coordinates.
            p.translate(fit_.offsetX - painted.x(), -painted.y());
            p.scale(fit_.scale, fit_.scale);
            PaintPanel(p, snapshot, PanelImages::Left);
        }
        // Only the part itself is copied into the frame; the kBeyond border on each side of the
        // piece is left out.
        for (int y = 0; y < part.height(); ++y)
            std::memcpy(frame_.scanLine(part.y() + y) + size_t(part.x()) * sizeof(uint32_t),
                        piece.constScanLine(y + kBeyond) + size_t(kBeyond) * sizeof(uint32_t),
                        size_t(part.width()) * sizeof(uint32_t));
    }
}

// The device rectangle comes from the sample tables: it starts at the first device pixel and is as
// wide and tall as the number of columns and rows.
void PanelFrame::Place(ScaledImage& image, QRect layout) {
    image.layout = layout;
    int x0 = 0, y0 = 0;
    image.columns = Samples(layout.x(), layout.width(), fit_.scale, fit_.offsetX, x0);
    image.rows = Samples(layout.y(), layout.height(), fit_.scale, 0.0, y0);
    image.device = QRect(x0, y0, int(image.columns.size()), int(image.rows.size()));
}

// Scales the image into the frame when it changed, moved or was painted over;
// returns whether it did.
bool PanelFrame::Refresh(ScaledImage& image, bool shown, QRect layout, const std::vector<uint8_t>& pixels,
                         const std::vector<uint32_t>& palette, bool force) {
    // Too few pixels for the layout's area makes the image count as not shown.
    shown = shown && pixels.size() >= size_t(layout.width()) * size_t(layout.height());
    if (!shown) {
        image.shown = false;
        return false;
    }
    // A first showing or a new layout rebuilds the sample tables before blitting.
    const bool moved = !image.shown || image.layout != layout;
    if (moved) Place(image, layout);
    // Nothing is blitted when the image did not move, was not painted over and has the same pixels
    // and palette as last time.
    if (!moved && !force && image.palette == palette && image.pixels == pixels) return false;
    image.shown = true;
    image.pixels = pixels;
    image.palette = palette;
    Blit(image);
    return true;
}

void PanelFrame::Blit(const ScaledImage& image) {
    // Clipping to the frame, with dx0 and dy0 as offsets into the sample tables, keeps an image
    // partly outside the frame from writing past it.
    const QRect inside = image.device.intersected(frame_.rect());
    if (inside.isEmpty()) return;
    const int width = image.layout.width();
    const uint32_t* palette = image.palette.data();
    const int dx0 = inside.x() - image.device.x(), dy0 = inside.y() - image.device.y();
    int previous = -1;
    uint32_t* previousRow = nullptr;
    for (int y = 0; y < inside.height(); ++y) {
        auto* row = reinterpret_cast<uint32_t*>(frame_.scanLine(inside.y() + y)) + inside.x();
        const int source = image.rows[size_t(dy0 + y)];
        // Rows enlarged from the same source row are copies of the first.
        if (source == previous) {
            std::memcpy(row, previousRow, sizeof(uint32_t) * size_t(inside.width()));
            continue;
        }
        const uint8_t* line = image.pixels.data() + size_t(source) * size_t(width);
        const int* column = image.columns.data() + dx0;
        for (int x = 0; x < inside.width(); ++x) row[x] = palette[line[column[x]]];
        previous = source;
        previousRow = row;
    }
}

QRegion PanelFrame::Update(const PanelSnapshot& snapshot, QSize devicePixels, const PanelFit& fit) {
    QRegion changed;
    // A missing frame, a new device size or a new fit forces a full redraw with both images reset.
    // Otherwise only the differences from the last layout paint are redrawn.
    const bool fresh = frame_.isNull() || frame_.size() != devicePixels || fit_.scale != fit.scale ||
                       fit_.offsetX != fit.offsetX;
    // The layout picture is painted even on a full redraw, so the next call has something to
    // compare with.
    QImage chrome = LayoutChrome(snapshot);
    if (fresh) {
        frame_ = QImage(devicePixels, QImage::Format_RGB32);
        fit_ = fit;
        main_ = ScaledImage();
        waterfall_ = ScaledImage();
        changed = QRect(QPoint(0, 0), devicePixels);
    } else {
        for (const QRect& r : ChangedLayoutRegion(chrome_, chrome))
            changed += DeviceRect(fit_, r.adjusted(-kChangeMargin, -kChangeMargin, kChangeMargin, kChangeMargin));
    }
    chrome_ = std::move(chrome);

    const QRect mainLayout = snapshot.halfSize
                                 ? QRect(kHalfImageWindowX, kHalfImageWindowY, kHalfImageWidth, kHalfImageHeight)
                                 : QRect(kImageLeft, kImageTop, kImageWidth, kImageHeight);
    const QRect waterfallLayout(kWaterfallPictureX, kWaterfallPictureY, kWaterfallPictureWidth, kWaterfallPictureHeight);
    // Where an image was and no longer is, the panel beneath it shows again.
    if (main_.shown && main_.layout != mainLayout) changed += main_.device;
    // When the snapshot no longer has a waterfall, its old device area is repainted with the
    // panel.
    if (waterfall_.shown && !snapshot.waterfallImage) changed += waterfall_.device;
    // The panel is painted first and the images are blitted on top, so an image overlapped by
    // repainted panel is forced to blit again.
    PaintChrome(snapshot, changed);

    const std::vector<uint32_t> palette = PaletteOf(snapshot);
    // The main image is always asked to show; `Refresh` still hides it when the snapshot holds too
    // few pixels.
    if (Refresh(main_, true, mainLayout, snapshot.image, palette, changed.intersects(main_.device)))
        changed += main_.device;
    if (Refresh(waterfall_, snapshot.waterfallImage, waterfallLayout, snapshot.waterfall, palette,
                changed.intersects(waterfall_.device)))
        changed += waterfall_.device;
    // The result covers the repainted panel parts and every image that was blitted, in device
    // pixels.
    return changed;
}

}  // namespace varnok
