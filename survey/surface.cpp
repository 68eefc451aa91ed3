/*
 * Accumulates accepted soundings into a tiled grid of weighted cell statistics, and serves
 * estimates, copies and rasters of it. AddOne spreads each sounding over the cells within its
 * horizontal uncertainty, reaching tiles through TileFor, which creates them on demand and caches
 * the last one. Merge, Absorb and MergeTile combine surfaces cell by cell with MergeCell. Changes
 * made through Add, the merges and Clear bump generation_ and stamp the tiles they touch, and
 * epoch_ advances when tiles are removed or replaced; CopyChangedTiles and EvictOldest rely on
 * these stamps.
 */
#include "survey/surface.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace varnok {
namespace {

constexpr int kT = kSurfaceTileCells;

// Packs both 32-bit tile indices into one map key, with negatives as two's complement and x in the
// high half.
uint64_t KeyOf(int32_t x, int32_t y) { return (uint64_t(uint32_t(x)) << 32) | uint64_t(uint32_t(y)); }

// Floor division of a cell index by the tile size.
int32_t TileOf(int64_t cell) { return int32_t(cell >= 0 ? cell / kT : -((-cell + kT - 1) / kT)); }

// On an empty cell (Weight 0) this gives Mean = depth and adds nothing to M2, so no first-sounding
// case is needed.
void AddToCell(SurfaceCell& c, double depth, double w) {
    // West's weighted incremental mean and sum of squared deviations.
    const double total = c.Weight + w;
    const double delta = depth - c.Mean;
    const double mean = c.Mean + delta * (w / total);
    c.M2 += w * delta * (depth - mean);
    c.Mean = mean;
    c.Weight = total;
    // Shoalest is the minimum depth, stored as float and compared after conversion.
    if (c.Count == 0 || float(depth) < c.Shoalest) c.Shoalest = float(depth);
    ++c.Count;
}

// Cell indices far beyond any projected CRS would overflow the tile index.
constexpr double kMaxCellIndex = double(int64_t(1) << 36);

}  // namespace

// Chan's combination: the mean moves by delta times the incoming share of the weight, and M2 gains
// the between-cell term delta²·w₁w₂/W.
void MergeCell(SurfaceCell& into, const SurfaceCell& from) {
    if (from.Count == 0) return;
    // An empty target takes the source whole, including its Mean and Shoalest.
    if (into.Count == 0) {
        into = from;
        return;
    }
    const double total = into.Weight + from.Weight;
    const double delta = from.Mean - into.Mean;
    into.Mean += delta * (from.Weight / total);
    into.M2 += from.M2 + delta * delta * (into.Weight * from.Weight / total);
    into.Weight = total;
    into.Shoalest = std::min(into.Shoalest, from.Shoalest);
    into.Count += from.Count;
}

CellEstimate EstimateOf(const SurfaceCell& cell) {
    CellEstimate e;
    if (cell.Count == 0 || !(cell.Weight > 0)) return e;
    e.HasData = true;
    e.Depth = float(cell.Mean);
    // With Σw = 4 (σv 0.5 m) the propagated term is 1.96·0.5 = 0.98 m; the spread term wins only
    // where the depths in the cell disagree.
    const double propagated = 1.96 * std::sqrt(1.0 / cell.Weight);
    const double spread = 1.96 * std::sqrt(std::max(0.0, cell.M2) / cell.Weight);
    e.Uncertainty = float(std::max(propagated, spread));
    e.Shoalest = cell.Shoalest;
    e.Count = cell.Count;
    return e;
}

// NaN or infinite sizes fall back to the default before clamping to the allowed range.
Surface::Surface(double cellMeters)
    : cellMeters_(std::clamp(std::isfinite(cellMeters) ? cellMeters : kSurfaceDefaultCellMeters,
                             kSurfaceMinCellMeters, kSurfaceMaxCellMeters)) {}

// Deep-copies every tile; lastTile_ stays null, so the copy never points into other's tiles.
Surface::Surface(const Surface& other)
    : cellMeters_(other.cellMeters_), generation_(other.generation_), epoch_(other.epoch_), added_(other.added_) {
    tiles_.reserve(other.tiles_.size());
    for (const auto& [key, tile] : other.tiles_) tiles_.emplace(key, std::make_unique<SurfaceTile>(*tile));
}

Surface& Surface::operator=(const Surface& other) {
    if (this != &other) {
        // Copies first, then move-assigns, so a throwing copy leaves this unchanged and the move's
        // epoch bump applies.
        Surface copy(other);
        *this = std::move(copy);
    }
    return *this;
}

// The source keeps its counters but loses its tiles and its cache.
Surface::Surface(Surface&& other) noexcept
    : cellMeters_(other.cellMeters_), tiles_(std::move(other.tiles_)), generation_(other.generation_),
      epoch_(other.epoch_), added_(other.added_) {
    other.tiles_.clear();
    other.lastTile_ = nullptr;
}

Surface& Surface::operator=(Surface&& other) noexcept {
    if (this != &other) {
        cellMeters_ = other.cellMeters_;
        tiles_ = std::move(other.tiles_);
        generation_ = other.generation_;
        // A painter must not take the new tiles for the ones it drew.
        epoch_ = std::max(epoch_, other.epoch_) + 1;
        added_ = other.added_;
        lastTile_ = nullptr;
        other.tiles_.clear();
        other.lastTile_ = nullptr;
    }
    return *this;
}

SurfaceTile& Surface::TileFor(int32_t x, int32_t y) {
    const uint64_t key = KeyOf(x, y);
    // Hits only while the cache is set; the pointer survives rehashes because tiles live behind
    // unique_ptr, and each erase or replacement of tiles resets it.
    if (lastTile_ && key == lastKey_) return *lastTile_;
    auto& slot = tiles_[key];
    if (!slot) {
        slot = std::make_unique<SurfaceTile>();
        slot->X = x;
        slot->Y = y;
    }
    lastTile_ = slot.get();
    lastKey_ = key;
    return *slot;
}

void Surface::AddOne(const Sounding& s) {
    const double c = cellMeters_;
    // Flooring keeps cells half-open and puts negative coordinates in the right cell.
    const double fi = std::floor(s.Easting / c), fj = std::floor(s.Northing / c);
    // Also false for NaN, so such soundings are dropped.
    if (!(std::fabs(fi) < kMaxCellIndex && std::fabs(fj) < kMaxCellIndex)) return;
    const int64_t i0 = int64_t(fi), j0 = int64_t(fj);

    // σv in metres, with TVU floored at 1 mm so invVar stays finite.
    const double sv = std::max(double(s.Tvu), 1e-3) / 1.96;
    const double thu = std::isfinite(s.Thu) ? std::max(double(s.Thu), 0.0) : 0.0;
    // σh never falls below half a cell; a THU of 0 or a non-finite THU gives reach 0, so only the
    // own cell is fed.
    const double sh = std::max(thu / 2.45, 0.5 * c);
    const double invVar = 1.0 / (sv * sv);
    const double invSh2 = 1.0 / (sh * sh);
    // Reach is tested on squared distance to cell centres, and ceil(THU/c), capped, bounds the
    // square of cells searched.
    const double reach2 = thu * thu;
    const int reach = std::min(kSurfaceMaxReachCells, int(std::ceil(thu / c)));

    const double e = s.Easting, n = s.Northing, d = s.Depth;
    for (int64_t j = j0 - reach; j <= j0 + reach; ++j) {
        const double dn = (double(j) + 0.5) * c - n;
        const int32_t ty = TileOf(j);
        const int row = int(j - int64_t(ty) * kT);
        for (int64_t i = i0 - reach; i <= i0 + reach; ++i) {
            const double de = (double(i) + 0.5) * c - e;
            const double r2 = de * de + dn * dn;
            // The sounding's own cell always receives it, even when its centre is beyond the THU.
            if (r2 > reach2 && !(i == i0 && j == j0)) continue;
            const int32_t tx = TileOf(i);
            SurfaceTile& tile = TileFor(tx, ty);
            tile.Generation = generation_;
            // Weight is invVar/(1 + r²/σh²): a cell whose centre is σh away gets half the weight
            // of one centred on the sounding.
            AddToCell(tile.At(int(i - int64_t(tx) * kT), row), d, invVar / (1.0 + r2 * invSh2));
        }
    }
    ++added_;
}

// Rejected or non-finite soundings are skipped, and only a call that adds something bumps the
// generation.
void Surface::Add(std::span<const Sounding> soundings) {
    bool any = false;
    for (const Sounding& s : soundings) {
        if (!s.Accepted || !std::isfinite(s.Easting) || !std::isfinite(s.Northing) || !std::isfinite(s.Depth) ||
            !std::isfinite(s.Tvu))
            continue;
        if (!any) {
            ++generation_;
            any = true;
        }
        AddOne(s);
    }
}

bool Surface::Merge(const Surface& other) {
    // Cell sizes must match exactly, since cells of another size lie on another grid.
    if (other.cellMeters_ != cellMeters_) return false;
    if (other.tiles_.empty()) return true;
    ++generation_;
    for (const auto& [key, from] : other.tiles_) {
        // Tiles absent here are created by TileFor and filled by merging into their empty cells.
        SurfaceTile& into = TileFor(from->X, from->Y);
        into.Generation = generation_;
        for (size_t k = 0; k < into.Cells.size(); ++k) MergeCell(into.Cells[k], from->Cells[k]);
    }
    added_ += other.added_;
    return true;
}

bool Surface::Absorb(Surface&& other) {
    if (other.cellMeters_ != cellMeters_) return false;
    if (other.tiles_.empty()) return true;
    ++generation_;
    for (auto& [key, from] : other.tiles_) {
        auto found = tiles_.find(key);
        if (found == tiles_.end()) {
            from->Generation = generation_;
            // Moves the unique_ptr, leaving a null entry in other's map until Clear below empties
            // it.
            tiles_.emplace(key, std::move(from));
            continue;
        }
        SurfaceTile& into = *found->second;
        into.Generation = generation_;
        for (size_t k = 0; k < into.Cells.size(); ++k) MergeCell(into.Cells[k], from->Cells[k]);
    }
    added_ += other.added_;
    other.Clear();
    return true;
}

// Leaves SoundingsAdded unchanged; only the cell sums move.
void Surface::MergeTile(const SurfaceTile& from) {
    ++generation_;
    SurfaceTile& into = TileFor(from.X, from.Y);
    into.Generation = generation_;
    for (size_t k = 0; k < into.Cells.size(); ++k) MergeCell(into.Cells[k], from.Cells[k]);
}

void Surface::Clear() {
    tiles_.clear();
    lastTile_ = nullptr;
    added_ = 0;
    // The epoch tells painters their tiles are gone, and the generation bump marks the change as
    // well.
    ++epoch_;
    ++generation_;
}

// An estimate of heap use, not a count taken from the allocator.
size_t Surface::MemoryBytes() const {
    // Each node of the index: the key, the pointer, the hash link, plus its bucket slot.
    return tiles_.size() * (sizeof(SurfaceTile) + 4 * sizeof(void*)) + tiles_.bucket_count() * sizeof(void*);
}

const SurfaceTile* Surface::FindTile(int32_t x, int32_t y) const {
    const auto found = tiles_.find(KeyOf(x, y));
    return found == tiles_.end() ? nullptr : found->second.get();
}

std::vector<const SurfaceTile*> Surface::SortedTiles() const {
    std::vector<const SurfaceTile*> sorted;
    sorted.reserve(tiles_.size());
    for (const auto& [key, tile] : tiles_) sorted.push_back(tile.get());
    std::sort(sorted.begin(), sorted.end(), [](const SurfaceTile* a, const SurfaceTile* b) {
        // Larger Y (north) first, then smaller X.
        return a->Y != b->Y ? a->Y > b->Y : a->X < b->X;
    });
    return sorted;
}

// Bounds are tile-granular, covering whole tiles even where their cells hold no data.
SurfaceCellBounds Surface::Bounds() const {
    SurfaceCellBounds b;
    for (const auto& [key, tile] : tiles_) {
        const int64_t i0 = int64_t(tile->X) * kT, j0 = int64_t(tile->Y) * kT;
        if (b.Empty) {
            b = {false, i0, i0 + kT - 1, j0, j0 + kT - 1};
            continue;
        }
        b.MinColumn = std::min(b.MinColumn, i0);
        b.MaxColumn = std::max(b.MaxColumn, i0 + kT - 1);
        b.MinRow = std::min(b.MinRow, j0);
        b.MaxRow = std::max(b.MaxRow, j0 + kT - 1);
    }
    return b;
}

CellEstimate Surface::CellAtIndex(int64_t column, int64_t row) const {
    const int32_t tx = TileOf(column), ty = TileOf(row);
    const SurfaceTile* tile = FindTile(tx, ty);
    if (!tile) return {};
    // Local cell coordinates within the tile, always in 0..T−1 because TileOf floors.
    return EstimateOf(tile->At(int(column - int64_t(tx) * kT), int(row - int64_t(ty) * kT)));
}

CellEstimate Surface::CellAt(double easting, double northing) const {
    const double fi = std::floor(easting / cellMeters_), fj = std::floor(northing / cellMeters_);
    if (!(std::fabs(fi) < kMaxCellIndex && std::fabs(fj) < kMaxCellIndex)) return {};
    return CellAtIndex(int64_t(fi), int64_t(fj));
}

void Surface::CopyChangedTiles(uint64_t since, std::vector<SurfaceTile>& out) const {
    // since 0 copies every tile, even those stamped with generation 0.
    for (const auto& [key, tile] : tiles_)
        if (tile->Generation > since || since == 0) out.push_back(*tile);
}

void Surface::CopyRegion(int64_t column0, int64_t row0, int width, int height, float noData, float* depth,
                         float* uncertainty, float* count) const {
    if (width <= 0 || height <= 0) return;
    const size_t n = size_t(width) * size_t(height);
    if (depth) std::fill(depth, depth + n, noData);
    if (uncertainty) std::fill(uncertainty, uncertainty + n, noData);
    if (count) std::fill(count, count + n, noData);
    // Walk the tiles that overlap the window rather than every cell.
    const int64_t rowTop = row0 + height - 1;
    // Only tiles overlapping the window are looked up; missing ones leave noData.
    for (int32_t ty = TileOf(row0); ty <= TileOf(rowTop); ++ty) {
        for (int32_t tx = TileOf(column0); tx <= TileOf(column0 + width - 1); ++tx) {
            const SurfaceTile* tile = FindTile(tx, ty);
            if (!tile) continue;
            for (int r = 0; r < kT; ++r) {
                const int64_t j = int64_t(ty) * kT + r;
                if (j < row0 || j > rowTop) continue;
                // Raster rows run north to south, so grid row j lands on raster row rowTop − j.
                const size_t line = size_t(rowTop - j) * size_t(width);
                for (int q = 0; q < kT; ++q) {
                    const int64_t i = int64_t(tx) * kT + q;
                    if (i < column0 || i >= column0 + width) continue;
                    const CellEstimate e = EstimateOf(tile->At(q, r));
                    if (!e.HasData) continue;
                    const size_t at = line + size_t(i - column0);
                    if (depth) depth[at] = e.Depth;
                    if (uncertainty) uncertainty[at] = e.Uncertainty;
                    if (count) count[at] = float(e.Count);
                }
            }
        }
    }
}

size_t Surface::EvictOldest(size_t capBytes, const std::function<void(const SurfaceTile&)>& sink) {
    if (MemoryBytes() <= capBytes) return 0;
    // Sorting by (generation, key) makes the eviction order deterministic.
    std::vector<std::pair<uint64_t, uint64_t>> byAge;  // generation, key
    byAge.reserve(tiles_.size());
    for (const auto& [key, tile] : tiles_) byAge.emplace_back(tile->Generation, key);
    std::sort(byAge.begin(), byAge.end());
    size_t removed = 0;
    for (const auto& [generation, key] : byAge) {
        // Stops at the current generation, so tiles touched by the latest change are never
        // evicted, even when the surface stays over the cap.
        if (MemoryBytes() <= capBytes || generation >= generation_) break;
        auto found = tiles_.find(key);
        if (sink) sink(*found->second);
        // Erasing the cached tile would otherwise leave lastTile_ dangling.
        if (found->second.get() == lastTile_) lastTile_ = nullptr;
        tiles_.erase(found);
        ++removed;
    }
    // After any removal, painters must copy everything again.
    if (removed) ++epoch_;
    return removed;
}

}  // namespace varnok
