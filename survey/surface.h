#pragma once
// The gridded bathymetric surface: square cells of one size, held in fixed-size
// square tiles that exist only where soundings fell, so memory follows the
// covered area and never the bounding box of a survey.
//
// Grid: cell (i, j) covers Easting [i·c, (i+1)·c) and Northing [j·c, (j+1)·c) of
// the run's projected CRS, c the cell size; every surface of one cell size shares
// this grid, so surfaces of separate lines or machines mosaic cell for cell.
// Tile (tx, ty) holds cells i = tx·T .. tx·T+T−1, j likewise (T = kSurfaceTileCells),
// row-major with row 0 the southmost.
//
// Per sounding: σv = TVU/1.96 and σh = THU/2.45 (floored at half a cell). The
// sounding goes to its own cell and to every cell whose centre lies within its
// THU (at most kSurfaceMaxReachCells cells away), with weight
// w = 1 / (σv² · (1 + r²/σh²)), r the distance to the cell centre: the further a
// cell, the less the sounding speaks for its depth there. Each cell keeps, in
// double, Σw, the weighted mean, Σw·(d − mean)² (West's incremental form) and
// Σw·σ, plus the count of soundings and the shoalest depth. Cell depth is the
// weighted mean; its uncertainty at 95 % is the larger of the propagated TVU of
// the mean and the spread, 1.96·√(Σw·(d − mean)² / Σw): a cell that mixes a
// flier with the seabed shows it in its uncertainty. The TVU is propagated as
// for errors shared by the soundings of a cell, 1.96·Σw·σ / Σw (the weighted
// mean of their distance-inflated σ): most of a sounding's TVU (sound speed,
// roll and mounting, heave, draft, tide) is common to its neighbours and does
// not average out; 1.96·√(1/Σw), for independent errors, would promise far less
// than the mean holds. Only accepted soundings enter.
//
// Merging (Chan's pairwise form) gives what adding all soundings to one surface
// gives, to double rounding (a few units in the last place of the sums). The
// converter therefore grids every file on its own and merges the files in their
// command-line order whatever the number of jobs: -j N gives the same bytes as -j 1.
//
// Reading while the pipeline writes (the Coverage window): the surface lives
// under the owner's lock (the state lock live). Every change bumps the surface's
// Generation() and stamps the changed tiles with it; a painter remembers the
// generation it drew, takes the lock, calls CopyChangedTiles(seen, ...) — a
// memcpy of each tile changed since (128 KiB a tile) — releases the lock and
// turns the copies into pixels with EstimateOf at leisure. Epoch() changes when
// tiles disappear (eviction, Clear): then the painter drops what it drew and
// copies everything (seen = 0). CopyRegion fills a raster of a cell window in
// one call for painters that want pixels directly (its cost is the window's).
// engine/surface_output.h wraps this for the session surface: SessionSurfaceChanges.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

#include "state/sounding.h"
#include "state/surface_types.h"

namespace varnok {

CellEstimate EstimateOf(const SurfaceCell& cell);

// Cell indices covered by a surface's tiles (inclusive); empty when no tile.
struct SurfaceCellBounds {
    bool Empty = true;
    int64_t MinColumn = 0, MaxColumn = -1;  // i
    int64_t MinRow = 0, MaxRow = -1;  // j
};

class Surface {
public:
    explicit Surface(double cellMeters = kSurfaceDefaultCellMeters);
    Surface(const Surface& other);
    Surface& operator=(const Surface& other);
    Surface(Surface&& other) noexcept;
    Surface& operator=(Surface&& other) noexcept;

    double CellMeters() const { return cellMeters_; }

    // Adds the accepted soundings with finite position and depth; the rest are
    // ignored. One call is one generation.
    void Add(std::span<const Sounding> soundings);
    void Add(const Sounding& sounding) { Add(std::span<const Sounding>(&sounding, 1)); }

    // Adds `other` cell by cell; false (and nothing changes) when the cell sizes differ.
    bool Merge(const Surface& other);
    // Takes over `other` (left empty): moves tiles this surface lacks instead of copying.
    bool Absorb(Surface&& other);

    // Adds one tile's cells (an evicted tile into a part surface).
    void MergeTile(const SurfaceTile& tile);

    void Clear();

    size_t TileCount() const { return tiles_.size(); }
    // Heap bytes held: tiles plus the index.
    size_t MemoryBytes() const;
    static constexpr size_t TileBytes() { return sizeof(SurfaceTile); }
    uint64_t Generation() const { return generation_; }
    uint64_t Epoch() const { return epoch_; }
    uint64_t SoundingsAdded() const { return added_; }

    const SurfaceTile* FindTile(int32_t x, int32_t y) const;
    // Tiles in a fixed order (north to south, then west to east: the order of a raster's blocks).
    std::vector<const SurfaceTile*> SortedTiles() const;
    SurfaceCellBounds Bounds() const;

    // The cell holding a point, and its estimate.
    CellEstimate CellAt(double easting, double northing) const;
    CellEstimate CellAtIndex(int64_t column, int64_t row) const;

    // Copies of the tiles changed after generation `since` (all with 0).
    void CopyChangedTiles(uint64_t since, std::vector<SurfaceTile>& out) const;
    // A raster of columns [column0, column0+width) and rows [row0, row0+height),
    // row 0 of the raster the northmost; cells without data get `noData`.
    // Any pointer may be null.
    void CopyRegion(int64_t column0, int64_t row0, int width, int height, float noData, float* depth,
                    float* uncertainty, float* count) const;

    // Removes the tiles changed longest ago until MemoryBytes() <= capBytes or
    // only tiles of the newest generation remain (the newest data stays). Each
    // removed tile goes to `sink` first, oldest first. Returns the tiles removed.
    size_t EvictOldest(size_t capBytes, const std::function<void(const SurfaceTile&)>& sink);

private:
    SurfaceTile& TileFor(int32_t x, int32_t y);
    void AddOne(const Sounding& s);

    double cellMeters_;
    std::unordered_map<uint64_t, std::unique_ptr<SurfaceTile>> tiles_;
    uint64_t generation_ = 0;
    uint64_t epoch_ = 0;
    uint64_t added_ = 0;
    // The tile of the previous cell: consecutive soundings mostly share one.
    SurfaceTile* lastTile_ = nullptr;
    uint64_t lastKey_ = 0;
};

// Merges one cell into another (Chan's pairwise form); exact when either is empty.
void MergeCell(SurfaceCell& into, const SurfaceCell& from);

}  // namespace varnok
