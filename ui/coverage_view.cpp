/*
 * Turns coverage snapshots into a pannable, zoomable plan view of survey depth in easting and
 * northing metres. Take merges each snapshot's surface tiles into tiles_, refits the depth colour
 * range and renders every dirty tile into a T×T image: depth colour, white hatching where
 * uncertainty exceeds the chosen IHO order, magenta for holes, otherwise transparent. RenderLayer
 * composes the visible tile images into layer_, which is kept until the data, size, centre or
 * scale changes. Paint then draws the layer and, over it, the grid, track, swath, vessel, scale
 * bar, north arrow and legend. The view is a centre point plus metres per pixel, with widget y
 * growing downward while northing grows upward.
 */
#include "ui/coverage_view.h"

#include <numbers>
#include <GeographicLib/TransverseMercator.hpp>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <algorithm>
#include <array>
#include <cmath>

#include "state/sonar_state.h"

namespace varnok {
namespace {

constexpr int T = kSurfaceTileCells;
constexpr int kHoleReach = 24;  // cells: data this near on both sides makes an empty cell a hole
const QColor kTrackColour(255, 150, 0);
const QColor kSwathColour(200, 255, 255);
const QColor kVesselColour(255, 0, 0);
const QColor kGridColour(150, 150, 150);
const QColor kTextColour(230, 230, 230);
// Opaque white, used for the hatching of cells over the order's TVU and for its legend sample.
constexpr QRgb kHatch = 0xFFFFFFFFu;

// Rounds toward minus infinity for a positive b, so negative cells fall in the tile below them:
// FloorDiv(-1, 16) is -1 and FloorDiv(-17, 16) is -2, where plain / gives 0 and -1.
int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// Converts metres into display units: units 1 is feet, 2 is yards, and anything else is metres.
double UnitFactor(int units) { return units == 1 ? 1.0 / 0.3048 : units == 2 ? 1.0 / 0.9144 : 1.0; }
const char* UnitName(int units) { return units == 1 ? "ft" : units == 2 ? "yd" : "m"; }

// 1, 2 or 5 times a power of ten, at least `x`.
double NiceStep(double x) {
    // Zero, negative or NaN input gives 1. For 37, p is 10 and the first multiple at least 37 is 5
    // × 10 = 50.
    if (!(x > 0.0)) return 1.0;
    const double p = std::pow(10.0, std::floor(std::log10(x)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * p >= x) return m * p;
    return 10.0 * p;
}

struct Stop {
    double t;
    int r, g, b;
};
// Shallow yellow through green and teal to deep violet; no red and no magenta,
// which the vessel and the holes use.
constexpr std::array<Stop, 5> kStops = {{{0.0, 253, 231, 37},
                                         {0.25, 94, 201, 98},
                                         {0.5, 33, 145, 140},
                                         {0.75, 59, 82, 139},
                                         {1.0, 68, 1, 84}}};

QRgb Palette(double t) {
    t = std::clamp(t, 0.0, 1.0);
    for (size_t i = 1; i < kStops.size(); ++i) {
        if (t <= kStops[i].t) {
            const Stop& a = kStops[i - 1];
            const Stop& b = kStops[i];
            const double w = (t - a.t) / (b.t - a.t);
            return qRgb(int(std::lround(a.r + w * (b.r - a.r))), int(std::lround(a.g + w * (b.g - a.g))),
                        int(std::lround(a.b + w * (b.b - a.b))));
        }
    }
    return qRgb(kStops.back().r, kStops.back().g, kStops.back().b);
}

}  // namespace

const char* IhoOrderCaption(IhoOrder order) {
    switch (order) {
        case IhoOrder::Exclusive: return "Exclusive";
        case IhoOrder::Special: return "Special";
        case IhoOrder::Order1a: return "1a";
        case IhoOrder::Order1b: return "1b";
        case IhoOrder::Order2: return "2";
    }
    // Values outside the enum fall back to the Special caption.
    return "Special";
}

void CopyTrackInto(const SonarState& state, CoverageSnapshot& out) {
    const TrackState& t = state.sensors.track;
    const int count = int(t.Entries.size());
    out.Track.clear();
    out.VesselValid = false;
    out.SwathValid = false;
    out.Units = state.settings.Units;
    const TrackEntry* newest = nullptr;
    // Walks the ring starting at WriteIndex, so newest ends as the last valid entry in that order;
    // an empty ring skips the loop and its modulo.
    for (int k = 0; k < count; ++k) {
        const TrackEntry& e = t.Entries[size_t((t.WriteIndex + k) % count)];
        if (e.Valid != 1) continue;
        // Entries hold easting negated, so it is negated back here.
        out.Track.push_back({-e.NegatedEasting, e.Northing});
        newest = &e;
    }
    // Without any valid entry, the vessel and the swath both stay invalid.
    if (!newest) return;
    out.VesselValid = true;
    out.Vessel = {-newest->NegatedEasting, newest->Northing};
    out.VesselHeading = newest->Heading;
    out.UtmZone = newest->Zone;
    out.Southern = state.sensors.gps.LatitudeHemisphere == 'S';
    // The newest ping's soundings give the swath where they are: its outermost port and starboard ones.
    const SurveyState& survey = state.survey;
    // The clamp keeps a bad count from reading past the sounding array.
    const int n = std::clamp(survey.SoundingCount, 0, kMaxPingSoundings);
    const Sounding* port = nullptr;
    const Sounding* starboard = nullptr;
    for (int k = 0; k < n; ++k) {
        const Sounding& x = survey.Soundings[size_t(k)];
        if (!std::isfinite(x.Easting) || !std::isfinite(x.Northing)) continue;
        // The smallest angle is taken as port and the largest as starboard.
        if (!port || x.AngleDegrees < port->AngleDegrees) port = &x;
        if (!starboard || x.AngleDegrees > starboard->AngleDegrees) starboard = &x;
    }
    // A single usable sounding makes port and starboard the same, so the track extents are used
    // instead.
    if (port && starboard && port != starboard) {
        out.SwathValid = true;
        out.SwathPort = {port->Easting, port->Northing};
        out.SwathStarboard = {starboard->Easting, starboard->Northing};
    } else if (newest->CoverageValid == 1 && newest->RightExtent > -2000 && newest->LeftExtent < 2000) {
        // Extents are display columns from the origin column, starboard positive;
        // a column is range × 0.002 m as the Track Plotter's swath lines take it.
        const double h = newest->Heading * std::numbers::pi / 180.0;
        const double se = std::cos(h), sn = -std::sin(h);  // starboard unit vector
        // Worked example: heading 90 gives the starboard vector (0, -1), due south; range 50 gives
        // 0.1 m per column, so RightExtent 200 puts the starboard end 20 m south of the vessel.
        const double perColumn = newest->Range * 0.002;
        out.SwathValid = true;
        out.SwathStarboard = {out.Vessel.Easting + se * newest->RightExtent * perColumn,
                              out.Vessel.Northing + sn * newest->RightExtent * perColumn};
        out.SwathPort = {out.Vessel.Easting + se * newest->LeftExtent * perColumn,
                         out.Vessel.Northing + sn * newest->LeftExtent * perColumn};
    }
}

CoverageView::CoverageView() = default;

// x fills the high 32 bits and y the low 32; passing through uint32_t keeps negative coordinates
// apart, so (-1, 0) and (0, -1) get different keys.
uint64_t CoverageView::Key(int32_t x, int32_t y) { return uint64_t(uint32_t(x)) << 32 | uint32_t(y); }

const CoverageView::Tile* CoverageView::FindTile(int32_t x, int32_t y) const {
    const auto it = tiles_.find(Key(x, y));
    return it == tiles_.end() ? nullptr : it->second.get();
}

bool CoverageView::HasData(int64_t column, int64_t row) const {
    const Tile* t = FindTile(int32_t(FloorDiv(column, T)), int32_t(FloorDiv(row, T)));
    if (!t) return false;
    // The in-tile offset is the column minus its tile's first column, which is 0..T-1 even for
    // negative columns: column -1 is cell T-1 of tile -1.
    return t->cells.At(int(column - FloorDiv(column, T) * T), int(row - FloorDiv(row, T) * T)).Count > 0;
}

CellMark CoverageView::MarkOf(int64_t column, int64_t row) const {
    const Tile* t = FindTile(int32_t(FloorDiv(column, T)), int32_t(FloorDiv(row, T)));
    if (t) {
        const CellEstimate e =
            EstimateCell(t->cells.At(int(column - FloorDiv(column, T) * T), int(row - FloorDiv(row, T) * T)));
        if (e.HasData)
            return e.Uncertainty > OrderMaxTvu(order_, e.Depth) ? CellMark::OverUncertainty : CellMark::Data;
    }
    // An empty cell is a hole when data lies within kHoleReach cells on both sides along its row
    // or along its column; data on one side only, as at the survey's edge, leaves it unmarked.
    auto reach = [&](int dc, int dr) {
        for (int k = 1; k <= kHoleReach; ++k)
            if (HasData(column + dc * k, row + dr * k)) return true;
        return false;
    };
    if ((reach(-1, 0) && reach(1, 0)) || (reach(0, -1) && reach(0, 1))) return CellMark::Hole;
    return CellMark::None;
}

void CoverageView::RenderTile(Tile& tile) {
    tile.dirty = false;
    // The image is allocated once per tile and overwritten on each render.
    if (tile.image.isNull()) tile.image = QImage(T, T, QImage::Format_ARGB32_Premultiplied);
    // Which cells of this tile and the band of its neighbours hold data, for the holes.
    constexpr int W = T + 2 * kHoleReach;
    // has covers this tile plus a kHoleReach band taken from its eight neighbours, as a W×W grid
    // starting kHoleReach cells before the tile's first column and row, so the hole test needs no
    // map lookup per cell.
    std::vector<uint8_t> has(size_t(W) * W, 0);
    const int64_t c0 = int64_t(tile.cells.X) * T - kHoleReach, r0 = int64_t(tile.cells.Y) * T - kHoleReach;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            const Tile* n = (dx == 0 && dy == 0) ? &tile : FindTile(tile.cells.X + dx, tile.cells.Y + dy);
            if (!n) continue;
            for (int r = 0; r < T; ++r) {
                const int gr = int(int64_t(n->cells.Y) * T + r - r0);
                if (gr < 0 || gr >= W) continue;
                for (int c = 0; c < T; ++c) {
                    const int gc = int(int64_t(n->cells.X) * T + c - c0);
                    if (gc < 0 || gc >= W) continue;
                    has[size_t(gr) * W + size_t(gc)] = n->cells.At(c, r).Count > 0;
                }
            }
        }
    // Indices stay inside has: a tile cell sits at kHoleReach..kHoleReach+T-1 in the grid, and a
    // step of up to kHoleReach either way stays within 0..W-1.
    auto reach = [&](int gc, int gr, int dc, int dr) {
        for (int k = 1; k <= kHoleReach; ++k)
            if (has[size_t(gr + dr * k) * W + size_t(gc + dc * k)]) return true;
        return false;
    };
    for (int r = 0; r < T; ++r) {
        auto* line = reinterpret_cast<QRgb*>(tile.image.scanLine(T - 1 - r));  // image row 0 is north
        for (int c = 0; c < T; ++c) {
            const CellEstimate e = EstimateCell(tile.cells.At(c, r));
            if (e.HasData) {
                QRgb colour = ColourOfDepth(e.Depth);
                if (e.Uncertainty > OrderMaxTvu(order_, e.Depth)) {
                    // Diagonal hatching over the cells that miss the order.
                    const int64_t gc = int64_t(tile.cells.X) * T + c, gr = int64_t(tile.cells.Y) * T + r;
                    // Adding 4 and taking % 4 again keeps the remainder non-negative for negative
                    // global cells, so the stripes run on unbroken across tile borders.
                    if (((gc + gr) % 4 + 4) % 4 == 0) colour = kHatch;
                }
                line[c] = colour;
                continue;
            }
            const int gc = c + kHoleReach, gr = r + kHoleReach;
            const bool hole = (reach(gc, gr, -1, 0) && reach(gc, gr, 1, 0)) || (reach(gc, gr, 0, -1) && reach(gc, gr, 0, 1));
            // An empty cell that is not a hole stays fully transparent and shows the layer
            // background.
            line[c] = hole ? HoleColour() : 0u;
        }
    }
}

void CoverageView::UpdateScale() {
    // Tiles without data keep shoalest 1e300 above deepest -1e300 and are skipped; if no tile has
    // data, the old range stays.
    double lo = 1e300, hi = -1e300;
    for (const auto& [key, t] : tiles_) {
        if (t->deepest < t->shoalest) continue;
        lo = std::min(lo, t->shoalest);
        hi = std::max(hi, t->deepest);
    }
    if (lo > hi) return;
    // Rounds the range out to steps of about a fifth of its span: depths from 12.3 to 47.8 give
    // 35.5 / 5 = 7.1, a step of 10 and a range of 10 to 50. A flat range uses a step of 0.5.
    const double step = NiceStep((hi - lo) / 5.0 > 0.0 ? (hi - lo) / 5.0 : 0.5);
    double shallow = std::floor(lo / step) * step, deep = std::ceil(hi / step) * step;
    // Keeps deep above shallow, so the colour span is positive once a range has been set.
    if (deep <= shallow) deep = shallow + step;
    if (shallow != shallow_ || deep != deep_) {
        shallow_ = shallow;
        deep_ = deep;
        // Each tile's colours depend on the range, so a new range marks every tile for rendering.
        for (auto& [key, t] : tiles_) t->dirty = true;
    }
}

void CoverageView::Take(CoverageSnapshot&& s) {
    // A new epoch or cell size makes the stored tiles incompatible, so they are dropped; a
    // snapshot without a surface never clears them.
    if (s.HasSurface && (s.Epoch != epoch_ || s.CellMeters != cellMeters_)) {
        tiles_.clear();
        cellMeters_ = s.CellMeters;
    }
    for (SurfaceTile& st : s.Tiles) {
        // A tile that arrives again replaces its cells; its depth bounds are recomputed only from
        // cells with a count and a positive weight.
        auto& slot = tiles_[Key(st.X, st.Y)];
        if (!slot) slot = std::make_unique<Tile>();
        slot->cells = st;
        slot->shoalest = 1e300;
        slot->deepest = -1e300;
        for (const SurfaceCell& cell : st.Cells) {
            if (cell.Count == 0 || !(cell.Weight > 0)) continue;
            slot->shoalest = std::min(slot->shoalest, cell.Mean);
            slot->deepest = std::max(slot->deepest, cell.Mean);
        }
        // Its neighbours' holes may have closed or opened too.
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                // The loop includes dx = dy = 0, so the tile itself is marked dirty together with
                // its eight neighbours.
                const auto it = tiles_.find(Key(st.X + dx, st.Y + dy));
                if (it != tiles_.end() && it->second) it->second->dirty = true;
            }
    }
    const bool changed = !s.Tiles.empty();
    if (s.HasSurface) {
        generation_ = s.Generation;
        epoch_ = s.Epoch;
    }
    // The cells now live in tiles_, so the snapshot's copy is freed before the rest is kept as
    // latest_ for the track and vessel.
    s.Tiles.clear();
    s.Tiles.shrink_to_fit();
    latest_ = std::move(s);
    // The range is refitted before rendering, so the dirty tiles get the new colours in this same
    // pass.
    if (changed) UpdateScale();
    for (auto& [key, t] : tiles_)
        if (t->dirty) RenderTile(*t);
    if (changed) layerDirty_ = true;
    // Only the first valid vessel position centres the view; after that the view moves with the
    // vessel only through follow in Paint.
    if (!centred_ && latest_.VesselValid) {
        Centre(latest_.Vessel.Easting, latest_.Vessel.Northing);
        centred_ = true;
    }
}

void CoverageView::Centre(double e, double n) {
    centreE_ = e;
    centreN_ = n;
    centred_ = true;
}

void CoverageView::SetMetresPerPixel(double m) { metresPerPixel_ = std::clamp(m, 0.005, 2000.0); }

void CoverageView::ZoomAt(QPointF at, double factor, QSize size) {
    // Keeps the world point under at fixed: factor 2 halves the metres per pixel, and the centre
    // shifts by however far that point moved, clamping included. A non-positive or NaN factor does
    // nothing.
    if (!(factor > 0.0)) return;
    const CoveragePoint before = ToWorld(at, size);
    SetMetresPerPixel(metresPerPixel_ / factor);
    const CoveragePoint after = ToWorld(at, size);
    centreE_ += before.Easting - after.Easting;
    centreN_ += before.Northing - after.Northing;
}

void CoverageView::PanBy(QPointF d) {
    // The world moves with the cursor; widget y points down, so a downward drag raises the
    // centre's northing.
    centreE_ -= d.x() * metresPerPixel_;
    centreN_ += d.y() * metresPerPixel_;
}

// Frames all tiles and the vessel with 15% to spare: 300 m by 200 m in a 600×400 view gives
// max(0.5, 0.5) × 1.15 = 0.575 m per pixel. With neither tiles nor vessel, or with an empty size,
// the view stays as it is.
void CoverageView::FitAll(QSize size) {
    double e0 = 1e300, e1 = -1e300, n0 = 1e300, n1 = -1e300;
    for (const auto& [key, t] : tiles_) {
        e0 = std::min(e0, double(t->cells.X) * T * cellMeters_);
        e1 = std::max(e1, double(t->cells.X + 1) * T * cellMeters_);
        n0 = std::min(n0, double(t->cells.Y) * T * cellMeters_);
        n1 = std::max(n1, double(t->cells.Y + 1) * T * cellMeters_);
    }
    if (latest_.VesselValid) {
        e0 = std::min(e0, latest_.Vessel.Easting), e1 = std::max(e1, latest_.Vessel.Easting);
        n0 = std::min(n0, latest_.Vessel.Northing), n1 = std::max(n1, latest_.Vessel.Northing);
    }
    if (e0 > e1 || size.width() <= 0 || size.height() <= 0) return;
    Centre(0.5 * (e0 + e1), 0.5 * (n0 + n1));
    SetMetresPerPixel(std::max((e1 - e0) / size.width(), (n1 - n0) / size.height()) * 1.15);
}

QPointF CoverageView::ToWidget(double e, double n, QSize size) const {
    // The centre sits at the widget's middle, and northing is subtracted because widget y grows
    // downward; ToWorld is the exact inverse.
    return {size.width() / 2.0 + (e - centreE_) / metresPerPixel_, size.height() / 2.0 - (n - centreN_) / metresPerPixel_};
}

CoveragePoint CoverageView::ToWorld(QPointF at, QSize size) const {
    return {centreE_ + (at.x() - size.width() / 2.0) * metresPerPixel_,
            centreN_ - (at.y() - size.height() / 2.0) * metresPerPixel_};
}

CoverageView::Readout CoverageView::ReadoutAt(QPointF at, QSize size) const {
    Readout r;
    r.At = ToWorld(at, size);
    // Until a surface has set the cell size, only the world point is filled in.
    if (!(cellMeters_ > 0.0)) return r;
    const int64_t column = int64_t(std::floor(r.At.Easting / cellMeters_));
    const int64_t row = int64_t(std::floor(r.At.Northing / cellMeters_));
    r.Valid = true;
    if (const Tile* t = FindTile(int32_t(FloorDiv(column, T)), int32_t(FloorDiv(row, T))))
        r.Cell = EstimateCell(t->cells.At(int(column - FloorDiv(column, T) * T), int(row - FloorDiv(row, T) * T)));
    // The mark follows the same rules as the rendering, so the readout matches what the cell
    // shows.
    r.Mark = MarkOf(column, row);
    return r;
}

void CoverageView::SetOrder(IhoOrder order) {
    if (order == order_) return;
    order_ = order;
    // Hatching depends on the order, so every tile is rendered again, not only the dirty ones.
    for (auto& [key, t] : tiles_) RenderTile(*t);
    layerDirty_ = true;
}

void CoverageView::SetLatLonGrid(bool on) { latLonGrid_ = on; }

// shallow_ maps to 0, which is yellow, and deep_ to 1, which is violet; Palette clamps depths
// outside that range.
QRgb CoverageView::ColourOfDepth(double depth) const { return Palette((depth - shallow_) / (deep_ - shallow_)); }
QRgb CoverageView::HoleColour() { return qRgb(255, 0, 255); }
QRgb CoverageView::BackgroundColour() { return qRgb(32, 32, 32); }

QRectF CoverageView::LegendBar(QSize size) const {
    // The bar sits 92 pixels in from the right edge and 40 from the top; it is 18 wide and 45% of
    // the height tall, but at least 40.
    const double h = std::max(40.0, size.height() * 0.45);
    return {size.width() - 92.0, 40.0, 18.0, h};
}

void CoverageView::RenderLayer(QSize size) {
    // The layer is redrawn only when the data changed or when the size, centre or scale differs
    // from the last render.
    if (!layerDirty_ && layer_.size() == size && layerE_ == centreE_ && layerN_ == centreN_ &&
        layerScale_ == metresPerPixel_)
        return;
    if (layer_.size() != size) layer_ = QImage(size, QImage::Format_ARGB32_Premultiplied);
    layer_.fill(BackgroundColour());
    QPainter p(&layer_);
    // Scaling without smoothing keeps each cell a sharp block of one colour.
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    const double tileMetres = T * cellMeters_;
    const CoveragePoint nw = ToWorld(QPointF(0, 0), size);
    const CoveragePoint se = ToWorld(QPointF(size.width(), size.height()), size);
    // The tile range comes from the view's corners; north is up, so the lowest tile row comes from
    // the south-east corner and the highest from the north-west one.
    const int64_t tx0 = int64_t(std::floor(nw.Easting / tileMetres)), tx1 = int64_t(std::floor(se.Easting / tileMetres));
    const int64_t ty0 = int64_t(std::floor(se.Northing / tileMetres)), ty1 = int64_t(std::floor(nw.Northing / tileMetres));
    auto draw = [&](const Tile& t) {
        // The tile's north-west and south-east corners, so its image, whose row 0 is north, lands
        // upright.
        const QPointF a = ToWidget(double(t.cells.X) * tileMetres, double(t.cells.Y + 1) * tileMetres, size);
        const QPointF b = ToWidget(double(t.cells.X + 1) * tileMetres, double(t.cells.Y) * tileMetres, size);
        p.drawImage(QRectF(a, b), t.image);
    };
    // Few tiles in a large view: walk the tiles; otherwise walk the view's tile grid.
    if (double(tx1 - tx0 + 1) * double(ty1 - ty0 + 1) > double(tiles_.size())) {
        for (const auto& [key, t] : tiles_)
            if (t->cells.X >= tx0 && t->cells.X <= tx1 && t->cells.Y >= ty0 && t->cells.Y <= ty1) draw(*t);
    } else {
        for (int64_t ty = ty0; ty <= ty1; ++ty)
            for (int64_t tx = tx0; tx <= tx1; ++tx)
                if (const Tile* t = FindTile(int32_t(tx), int32_t(ty))) draw(*t);
    }
    layerDirty_ = false;
    layerE_ = centreE_;
    layerN_ = centreN_;
    layerScale_ = metresPerPixel_;
}

void CoverageView::Paint(QPainter& p, QSize size) {
    // With follow on, the view re-centres on the vessel only when it comes within 10% of the
    // smaller side from an edge: within 60 pixels in an 800×600 view.
    if (follow && latest_.VesselValid) {
        const QPointF v = ToWidget(latest_.Vessel.Easting, latest_.Vessel.Northing, size);
        const double margin = std::min(size.width(), size.height()) * 0.1;
        if (v.x() < margin || v.y() < margin || v.x() > size.width() - margin || v.y() > size.height() - margin)
            Centre(latest_.Vessel.Easting, latest_.Vessel.Northing);
    }
    RenderLayer(size);
    p.drawImage(0, 0, layer_);
    PaintOverlays(p, size);
}

void CoverageView::PaintOverlays(QPainter& p, QSize size) const {
    p.save();
    p.setRenderHint(QPainter::Antialiasing, false);
    PaintGrid(p, size);
    p.setRenderHint(QPainter::Antialiasing, true);
    if (latest_.Track.size() >= 2) {
        // Enough points for the pixels: one per pixel of track at most.
        QPolygonF line;
        line.reserve(int(latest_.Track.size()));
        QPointF last(-1e9, -1e9);
        for (const CoveragePoint& t : latest_.Track) {
            const QPointF w = ToWidget(t.Easting, t.Northing, size);
            // Points less than one pixel from the last kept point, by x plus y distance, are
            // dropped.
            if (std::fabs(w.x() - last.x()) + std::fabs(w.y() - last.y()) < 1.0) continue;
            line << w;
            last = w;
        }
        p.setPen(QPen(kTrackColour, 2));
        p.drawPolyline(line);
    }
    if (latest_.SwathValid) {
        p.setPen(QPen(kSwathColour, 2));
        p.drawLine(ToWidget(latest_.SwathPort.Easting, latest_.SwathPort.Northing, size),
                   ToWidget(latest_.SwathStarboard.Easting, latest_.SwathStarboard.Northing, size));
    }
    if (latest_.VesselValid) {
        const QPointF v = ToWidget(latest_.Vessel.Easting, latest_.Vessel.Northing, size);
        p.translate(v);
        // QPainter rotates clockwise on screen, matching a heading measured clockwise from north;
        // the hull's bow points up, at (0, -12).
        p.rotate(latest_.VesselHeading);
        QPolygonF hull;
        hull << QPointF(0, -12) << QPointF(7, 8) << QPointF(0, 4) << QPointF(-7, 8);
        p.setPen(QPen(Qt::black, 1));
        p.setBrush(kVesselColour);
        p.drawPolygon(hull);
        p.resetTransform();
    }
    p.restore();
    PaintScaleBarAndNorth(p, size);
    PaintLegend(p, size);
}

void CoverageView::PaintGrid(QPainter& p, QSize size) const {
    const QFontMetrics fm = p.fontMetrics();
    p.setPen(QPen(kGridColour, 1, Qt::DotLine));
    const CoveragePoint nw = ToWorld(QPointF(0, 0), size);
    const CoveragePoint se = ToWorld(QPointF(size.width(), size.height()), size);
    // The latitude and longitude grid needs a UTM zone; without one the metric grid is drawn.
    if (latLonGrid_ && latest_.UtmZone > 0) {
        const auto& tm = GeographicLib::TransverseMercator::UTM();
        // The zone's central meridian: zone 32 gives 9°.
        const double lon0 = latest_.UtmZone * 6.0 - 183.0;
        auto toLatLon = [&](double e, double n, double& lat, double& lon) {
            // Coordinates are made relative to UTM's 500000 m false easting and, in the southern
            // hemisphere, its 10000000 m false northing; toEn adds them back.
            tm.Reverse(lon0, e - 500000.0, latest_.Southern ? n - 10000000.0 : n, lat, lon);
        };
        auto toEn = [&](double lat, double lon, double& e, double& n) {
            double x, y;
            tm.Forward(lon0, lat, lon, x, y);
            e = x + 500000.0;
            n = latest_.Southern ? y + 10000000.0 : y;
        };
        double lat0, lon0c, lat1, lon1c;
        toLatLon(nw.Easting, se.Northing, lat0, lon0c);
        toLatLon(se.Easting, nw.Northing, lat1, lon1c);
        double latA = std::min(lat0, lat1), latB = std::max(lat0, lat1);
        double lonA = std::min(lon0c, lon1c), lonB = std::max(lon0c, lon1c);
        // Widen by the grid convergence at the corners.
        const double spanLat = latB - latA, spanLon = lonB - lonA;
        latA -= 0.2 * spanLat, latB += 0.2 * spanLat, lonA -= 0.2 * spanLon, lonB += 0.2 * spanLon;
        // Steps in minutes: 1, 2, 5 × 10^k of a minute.
        const double stepLat = NiceStep(spanLat * 60.0 / 5.0) / 60.0;
        // A view 0.05° tall spans 3 minutes; 3 / 5 = 0.6 rounds up to 1 minute, so the parallels
        // fall every 1/60°.
        const double stepLon = NiceStep(spanLon * 60.0 / 5.0) / 60.0;
        auto label = [](double v, bool lat) {
            const char h = lat ? (v < 0 ? 'S' : 'N') : (v < 0 ? 'W' : 'E');
            const double a = std::fabs(v);
            const int d = int(a);
            // Degrees and decimal minutes with a hemisphere letter: 59.5 becomes 59°30.000'N.
            return QString::asprintf("%d°%06.3f'%c", d, (a - d) * 60.0, h);
        };
        for (double lat = std::ceil(latA / stepLat) * stepLat; lat <= latB && stepLat > 0; lat += stepLat) {
            QPolygonF line;
            // Each line has 17 points so that parallels and meridians can bend as they do on the
            // UTM plane.
            for (int k = 0; k <= 16; ++k) {
                double e, n;
                toEn(lat, lonA + (lonB - lonA) * k / 16.0, e, n);
                line << ToWidget(e, n, size);
            }
            p.drawPolyline(line);
            p.save();
            p.setPen(kTextColour);
            p.drawText(QPointF(4, line.first().y() - 2), label(lat, true));
            p.restore();
        }
        for (double lon = std::ceil(lonA / stepLon) * stepLon; lon <= lonB && stepLon > 0; lon += stepLon) {
            QPolygonF line;
            for (int k = 0; k <= 16; ++k) {
                double e, n;
                toEn(latA + (latB - latA) * k / 16.0, lon, e, n);
                line << ToWidget(e, n, size);
            }
            p.drawPolyline(line);
            double e, n;
            toEn(0.5 * (latA + latB), lon, e, n);
            p.save();
            p.setPen(kTextColour);
            p.drawText(QPointF(ToWidget(e, n, size).x() + 2, size.height() - 4), label(lon, false));
            p.restore();
        }
        return;
    }
    // Grid lines sit at least 120 pixels apart: 0.5 m per pixel gives 60 m, which rounds up to 100
    // m.
    const double step = NiceStep(metresPerPixel_ * 120.0);
    for (double e = std::ceil(nw.Easting / step) * step; e <= se.Easting; e += step) {
        const double x = ToWidget(e, 0, size).x();
        p.drawLine(QPointF(x, 0), QPointF(x, size.height()));
        p.save();
        p.setPen(kTextColour);
        p.drawText(QPointF(x + 2, size.height() - 4), QString::asprintf("E %.0f", e));
        p.restore();
    }
    for (double n = std::ceil(se.Northing / step) * step; n <= nw.Northing; n += step) {
        const double y = ToWidget(0, n, size).y();
        p.drawLine(QPointF(0, y), QPointF(size.width(), y));
        p.save();
        p.setPen(kTextColour);
        p.drawText(QPointF(4, y - 2), QString::asprintf("N %.0f", n));
        p.restore();
    }
    (void)fm;
}

void CoverageView::PaintScaleBarAndNorth(QPainter& p, QSize size) const {
    p.save();
    const int units = latest_.Units;
    const double perUnit = 1.0 / UnitFactor(units);  // metres per display unit
    // The bar is a round display length of about a fifth of the width: 800 pixels at 0.5 m per
    // pixel in metres give 80, rounded up to 100 m and drawn 200 pixels long.
    const double length = NiceStep(metresPerPixel_ * size.width() * 0.2 / perUnit);
    const double px = length * perUnit / metresPerPixel_;
    const QPointF a(16, size.height() - 40);
    p.fillRect(QRectF(a.x() - 4, a.y() - 18, px + 12, 28), QColor(0, 0, 0, 160));
    p.setPen(QPen(Qt::white, 2));
    p.drawLine(a, a + QPointF(px, 0));
    p.drawLine(a + QPointF(0, -5), a + QPointF(0, 5));
    p.drawLine(a + QPointF(px, -5), a + QPointF(px, 5));
    p.drawText(a + QPointF(2, -6), QString::asprintf("%g %s", length, UnitName(units)));
    // North arrow: grid north is up.
    const QPointF n(size.width() - 130, 60);
    QPolygonF arrow;
    arrow << n + QPointF(0, -22) << n + QPointF(8, 6) << n + QPointF(0, 0) << n + QPointF(-8, 6);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setBrush(Qt::white);
    p.setPen(QPen(Qt::black, 1));
    p.drawPolygon(arrow);
    p.setPen(Qt::white);
    p.drawText(QRectF(n.x() - 10, n.y() + 6, 20, 16), Qt::AlignCenter, "N");
    p.restore();
}

void CoverageView::PaintLegend(QPainter& p, QSize size) const {
    p.save();
    const QRectF bar = LegendBar(size);
    const int units = latest_.Units;
    const double f = UnitFactor(units);
    // A translucent panel behind the bar, ticks, labels and samples.
    p.fillRect(QRectF(bar.left() - 6, bar.top() - 24, size.width() - bar.left() + 4, bar.height() + 96),
               QColor(0, 0, 0, 170));
    const int h = int(bar.height());
    for (int y = 0; y < h; ++y) {
        // The bar runs from shallow at the top to deep at the bottom, with one colour sample per
        // pixel row.
        const double t = (y + 0.5) / h;
        p.fillRect(QRectF(bar.left(), bar.top() + y, bar.width(), 1.0), QColor::fromRgb(Palette(t)));
    }
    p.setPen(kTextColour);
    p.drawText(QPointF(bar.left() - 2, bar.top() - 8), QString::asprintf("Depth (%s)", UnitName(units)));
    for (int k = 0; k <= 4; ++k) {
        // Five ticks at quarters of the range, labelled in the display unit.
        const double depth = shallow_ + (deep_ - shallow_) * k / 4.0;
        const double y = bar.top() + bar.height() * k / 4.0;
        p.drawLine(QPointF(bar.right(), y), QPointF(bar.right() + 4, y));
        p.drawText(QPointF(bar.right() + 6, y + 4), QString::asprintf("%.1f", depth * f));
    }
    // What the marks mean.
    const QRectF hole(bar.left(), bar.bottom() + 12, 14, 12);
    p.fillRect(hole, QColor::fromRgb(HoleColour()));
    p.drawText(QPointF(hole.right() + 4, hole.bottom()), "hole");
    const QRectF over(bar.left(), bar.bottom() + 30, 14, 12);
    // The over-TVU sample is the mid-palette colour under the same white diagonals the tiles use.
    p.fillRect(over, QColor::fromRgb(Palette(0.5)));
    p.setPen(QPen(QColor::fromRgb(kHatch), 1));
    p.setClipRect(over);
    for (int k = -12; k < 14; k += 4) p.drawLine(QPointF(over.left() + k, over.bottom()), QPointF(over.left() + k + 12, over.top()));
    p.setClipping(false);
    p.setPen(kTextColour);
    p.drawText(QPointF(over.right() + 4, over.bottom()), QString("> ") + IhoOrderCaption(order_));
    p.drawText(QPointF(bar.left(), bar.bottom() + 62), "TVU");
    p.restore();
}

}  // namespace varnok
