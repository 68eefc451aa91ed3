#pragma once
// The plain types of a gridded surface: its cells, the fixed-size tiles that
// hold them and what a cell says. The surface itself is survey/surface.h.

#include <array>
#include <cstddef>
#include <cstdint>

namespace varnok {

inline constexpr int kSurfaceTileCells = 64;  // cells along a tile's side
inline constexpr int kSurfaceMaxReachCells = 4;  // farthest neighbour a sounding reaches
inline constexpr double kSurfaceDefaultCellMeters = 1.0;
inline constexpr double kSurfaceMinCellMeters = 0.05;
inline constexpr double kSurfaceMaxCellMeters = 1000.0;

struct SurfaceCell {
    double Weight = 0;  // Σw, 1/m²
    double Mean = 0;  // weighted mean depth, metres positive down
    double M2 = 0;  // Σw·(d − mean)²
    double SigmaSum = 0;  // Σw·σ = Σ√w: the weighted mean of the soundings' σ is SigmaSum / Weight
    float Shoalest = 0;  // least depth of the soundings, valid when Count > 0
    uint32_t Count = 0;  // soundings that contributed
};

struct SurfaceTile {
    int32_t X = 0;  // tile index east
    int32_t Y = 0;  // tile index north
    uint64_t Generation = 0;  // the surface's generation at the last change
    std::array<SurfaceCell, size_t(kSurfaceTileCells) * kSurfaceTileCells> Cells{};

    SurfaceCell& At(int column, int row) { return Cells[size_t(row) * kSurfaceTileCells + size_t(column)]; }
    const SurfaceCell& At(int column, int row) const {
        return Cells[size_t(row) * kSurfaceTileCells + size_t(column)];
    }
};

// What a cell says, as written to the surface files.
struct CellEstimate {
    bool HasData = false;
    float Depth = 0;  // metres, positive down
    float Uncertainty = 0;  // metres at 95 %
    float Shoalest = 0;
    uint32_t Count = 0;
};

}  // namespace varnok
