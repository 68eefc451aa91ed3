#pragma once
// The Coverage window's picture: the session's gridded surface in depth
// colours, with the vessel, its track and swath, grid, scale bar, north arrow
// and legend. It draws only from its own copies: the owner takes the state
// lock, copies what changed (CoverageSnapshot: the surface tiles changed since
// the last copy, the vessel and track), releases the lock and hands the copy to
// Take, which turns the tiles into small images. Paint never touches the state.

#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QSize>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/surface_output.h"
#include "state/survey_types.h"

class QPainter;

namespace varnok {

struct SonarState;

struct CoveragePoint {
    double Easting = 0.0;
    double Northing = 0.0;
};

// Everything one refresh copies under the lock: the surface's changed tiles
// and the track.
struct CoverageSnapshot : SurfaceCopy {
    bool VesselValid = false;
    CoveragePoint Vessel;
    double VesselHeading = 0.0;  // degrees true
    std::vector<CoveragePoint> Track;  // oldest first
    bool SwathValid = false;
    CoveragePoint SwathPort, SwathStarboard;
    int UtmZone = 0;  // of the track; 0 unknown
    bool Southern = false;
    int Units = 0;  // display unit: 0 metres, 1 feet, 2 yards
};

// Vessel, heading, track and the newest swath from the track entries (the
// caller holds the state lock).
void CopyTrackInto(const SonarState& state, CoverageSnapshot& out);

// The order's name as the window shows it.
const char* IhoOrderCaption(IhoOrder order);

// How a cell is drawn.
enum class CellMark { None, Data, OverUncertainty, Hole };

class CoverageView {
public:
    CoverageView();

    // Takes a refresh's copies (outside the lock) and re-draws the tiles that changed.
    void Take(CoverageSnapshot&& snapshot);
    uint64_t SeenGeneration() const { return generation_; }
    uint64_t SeenEpoch() const { return epoch_; }

    // Draws the whole picture into a widget of `size`.
    void Paint(QPainter& painter, QSize size);

    // View: the world point at the widget's centre and the scale.
    void Centre(double easting, double northing);
    void SetMetresPerPixel(double m);
    double MetresPerPixel() const { return metresPerPixel_; }
    // Zooms by `factor` (> 1 in) keeping the world point under `at` in place.
    void ZoomAt(QPointF at, double factor, QSize size);
    void PanBy(QPointF delta);
    // Shows everything covered, and the vessel, with a margin.
    void FitAll(QSize size);
    // Keeps the vessel in view: recentres when it nears the edge.
    bool follow = true;

    QPointF ToWidget(double easting, double northing, QSize size) const;
    CoveragePoint ToWorld(QPointF at, QSize size) const;

    // The cell under a widget point.
    struct Readout {
        bool Valid = false;
        CoveragePoint At;
        CellEstimate Cell;
        CellMark Mark = CellMark::None;
    };
    Readout ReadoutAt(QPointF at, QSize size) const;

    void SetOrder(IhoOrder order);
    IhoOrder Order() const { return order_; }
    void SetLatLonGrid(bool on);
    bool LatLonGrid() const { return latLonGrid_; }

    // Colour scale: depths from the shoalest to the deepest cell, rounded outwards.
    double ScaleShallow() const { return shallow_; }
    double ScaleDeep() const { return deep_; }
    QRgb ColourOfDepth(double depth) const;
    static QRgb HoleColour();
    static QRgb BackgroundColour();
    // Where the legend bar lies; its top is the shallow end.
    QRectF LegendBar(QSize size) const;
    const CoverageSnapshot& Latest() const { return latest_; }
    int Units() const { return latest_.Units; }
    // The mark the view gives a cell (column i, row j of the grid).
    CellMark MarkOf(int64_t column, int64_t row) const;

private:
    struct Tile {
        SurfaceTile cells;
        QImage image;  // 64 x 64, row 0 north
        bool dirty = true;
        double shoalest = 0.0, deepest = -1.0;  // of its cells' depths; deepest < shoalest: none
    };
    static uint64_t Key(int32_t x, int32_t y);
    const Tile* FindTile(int32_t x, int32_t y) const;
    bool HasData(int64_t column, int64_t row) const;
    void RenderTile(Tile& tile);
    void UpdateScale();
    void RenderLayer(QSize size);
    void PaintOverlays(QPainter& p, QSize size) const;
    void PaintGrid(QPainter& p, QSize size) const;
    void PaintLegend(QPainter& p, QSize size) const;
    void PaintScaleBarAndNorth(QPainter& p, QSize size) const;

    std::unordered_map<uint64_t, std::unique_ptr<Tile>> tiles_;
    double cellMeters_ = kSurfaceDefaultCellMeters;
    uint64_t generation_ = 0;
    uint64_t epoch_ = 0;
    CoverageSnapshot latest_;  // vessel and track (its tiles moved into tiles_)
    double centreE_ = 0.0, centreN_ = 0.0;
    double metresPerPixel_ = 1.0;
    bool centred_ = false;
    IhoOrder order_ = IhoOrder::Special;
    bool latLonGrid_ = false;
    double shallow_ = 0.0, deep_ = 1.0;
    // The surface layer drawn for a view; repaints that change nothing else reuse it.
    QImage layer_;
    bool layerDirty_ = true;
    double layerE_ = 0, layerN_ = 0, layerScale_ = 0;
};

}  // namespace varnok
