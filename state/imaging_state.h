#pragma once
// The main picture and everything that produces it: the per-pixel display tables
// of the current mode, the buffers of persistence and background removal, the
// active colour table and the half-size copy of the waterfall layout.
//
// Images are row-major, row 0 at the top: pixel (column c, row r) is at
// r * kImageWidth + c. The big buffers are allocated once per state and reused.

#include <array>
#include <cstdint>
#include <vector>

#include "state/color_types.h"
#include "state/overlay_state.h"
#include "core/zeroed_buffer.h"

namespace varnok {

struct SonarState;

inline constexpr int kImageWidth = 1012;
inline constexpr int kImageHeight = 542;
inline constexpr int kImagePixels = kImageWidth * kImageHeight;
inline constexpr int kApexColumn = 505;
inline constexpr int kApexRow = 541;
inline constexpr int kSamplesPerLine = 500;  // display samples along a line
inline constexpr int kMaxLinesPerBeam = 20;
inline constexpr int kBeamTestRowBase = 45;  // BeamRows row of channel slot 0

// Where the main image sits in the main window.
inline constexpr int kMainImageWindowX = 2;
inline constexpr int kMainImageWindowY = 61;
// Half-size copy of image columns 100..911 shown beside the profile waterfall.
inline constexpr int kHalfImageFirstColumn = 100;
inline constexpr int kHalfImageWidth = 406;
inline constexpr int kHalfImageHeight = 271;
inline constexpr int kHalfImageWindowX = 22;
inline constexpr int kHalfImageWindowY = 61;

struct BeamWeights {
    uint8_t prev = 0, centre = 0, next = 0;
};

enum class GridStyle { Circular, Rectangular };

// Per-pixel lookup tables of one display mode and the row spans that are rendered.
struct DisplayTables {
    ZeroedBuffer<int32_t> PixelLine = ZeroedBuffer<int32_t>(kImagePixels);
    ZeroedBuffer<int32_t> PixelSample = ZeroedBuffer<int32_t>(kImagePixels);
    ZeroedBuffer<int32_t> PixelBeam = ZeroedBuffer<int32_t>(kImagePixels);
    ZeroedBuffer<uint8_t> PixelWeightPrev = ZeroedBuffer<uint8_t>(kImagePixels);
    ZeroedBuffer<uint8_t> PixelWeightCentre = ZeroedBuffer<uint8_t>(kImagePixels);
    ZeroedBuffer<uint8_t> PixelWeightNext = ZeroedBuffer<uint8_t>(kImagePixels);
    // Row r renders columns RowStart[r] up to, not including, RowEnd[r].
    std::array<int16_t, kImageHeight> RowStart{};
    std::array<int16_t, kImageHeight> RowEnd{};

    // Derived at every rebuild.
    int OffsetPixels = 0;   // E: first sample's distance from the apex, pixels
    double HalfSpacing = 0.25;  // h0, degrees
    int LinesPerBeam = 0;   // l
    int LineCount = 0;
    int ProfileCentreShift = 0;
    int BuiltFor = -1;  // `DisplayType` the tables were last built for

    // What the renderer walks, derived from the tables above at the end of every
    // rebuild: per pixel one word holding the BeamRows offset of its `PixelBeam`
    // row and `PixelSample` (low bits) and the index of its weight triple in
    // `RenderWeights` (high bits). Four bytes a pixel keep the per-ping walk
    // light on memory; the few distinct triples sit in a small table.
    static constexpr int kRenderOffsetBits = 19;  // 601 rows x 500 samples < 2^19
    static constexpr uint32_t kRenderOffsetMask = (1u << kRenderOffsetBits) - 1;
    ZeroedBuffer<uint32_t> Render = ZeroedBuffer<uint32_t>(kImagePixels);
    std::array<BeamWeights, 256> RenderWeights{};  // entry 0: all zero
};

// Sines and cosines of the three perspective view angles, computed once.
struct PerspectiveView {
    double sinA = 0, cosA = 0, sinB = 0, cosB = 0, sinC = 0, cosC = 0;
};

struct ImagingState {
    ImagingState();

    ZeroedBuffer<uint8_t> MainImage = ZeroedBuffer<uint8_t>(kImagePixels);
    ColorTable ActiveColorTable{};

    DisplayTables tables;
    std::array<BeamWeights, kMaxLinesPerBeam> BeamWeightTable{};
    PerspectiveView perspective;
    GridStyle Grid = GridStyle::Circular;

    // Interpolated intensity of every rendered pixel of the last ping.
    ZeroedBuffer<uint8_t> CleanImage = ZeroedBuffer<uint8_t>(kImagePixels);
    // Persistence and, while removing the background, the fading difference.
    ZeroedBuffer<float> PersistenceBuffer = ZeroedBuffer<float>(kImagePixels);
    ZeroedBuffer<uint8_t> ReferenceImage = ZeroedBuffer<uint8_t>(kImagePixels);
    ZeroedBuffer<uint8_t> DifferenceImage = ZeroedBuffer<uint8_t>(kImagePixels);
    // Persistence: subtracted per ping; background removal: multiplied per ping.
    float DecayStep = 0.5f;
    int RemoveBackground = 0;
    int BackgroundBuilding = 0;

    // Profile mode with the waterfall shows columns 100..911 at half size.
    ZeroedBuffer<uint8_t> HalfImage = ZeroedBuffer<uint8_t>(size_t(kHalfImageWidth) * kHalfImageHeight);
    bool HalfSizeShown = false;

    OverlayState overlays;
};

inline size_t PixelIndex(int column, int row) { return size_t(row) * kImageWidth + size_t(column); }

}  // namespace varnok
