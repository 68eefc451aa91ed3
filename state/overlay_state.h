#pragma once
// What the overlays of the main picture keep between calls: the waterfall
// history, the columns of the drawn profile points, the cursor readout, the
// measurement and the dragged detection-window line.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace varnok {

inline constexpr int kWaterfallWidth = 500;
inline constexpr int kWaterfallHeight = 518;
inline constexpr int kWaterfallTraceRows = 120;  // rows 0..119: the current depth trace
inline constexpr int kWaterfallNewestRow = 120;  // the line of the newest ping
inline constexpr int kWaterfallHistoryRows = kWaterfallHeight - kWaterfallTraceRows;

// The waterfall image is kept as the trace block and a ring of history lines,
// so a ping writes one line instead of moving the whole image. Image row
// 120 + age shows ring row (Newest + age) mod kWaterfallHistoryRows.
struct WaterfallState {
    std::vector<uint8_t> Trace = std::vector<uint8_t>(size_t(kWaterfallWidth) * kWaterfallTraceRows);
    std::vector<uint8_t> History = std::vector<uint8_t>(size_t(kWaterfallWidth) * kWaterfallHistoryRows);
    int Newest = 0;
    std::array<int, kWaterfallWidth> FoundRow{};  // image row of each column's echo, 0 = none
};

inline constexpr int kPointColumnCount = 1012;

// Where the last `DrawProfilePoints` put its points: the display row per image
// column (0 where none), gaps closed; First/Last are -1 when nothing was drawn.
struct ProfilePointColumns {
    std::array<int, kPointColumnCount> Row{};
    int First = -1, Last = -1;
    int FirstOffset = 0, LastOffset = 0;  // from the display origin column
};

struct CursorReadoutState {
    // Texts of the two value boxes, empty when blank. The range bin under the
    // pointer lives in `DisplayState::RangeBinCursor`.
    std::string First, Second;
};

struct MeasurementState {
    bool On = false;
    int AnchorX = 0, AnchorY = 0;    // window coordinates
    int PointerX = 0, PointerY = 0;  // last pointer position
    float Distance = 0.0f;           // scaled and in the display unit
};

enum class DetectionLine { None, Minimum, Maximum };

struct OverlayState {
    WaterfallState waterfall;
    ProfilePointColumns pointColumns;
    CursorReadoutState cursor;
    MeasurementState measurement;
    DetectionLine dragging = DetectionLine::None;
    int GridDraws = 0;  // times the grid was drawn into the main image
};

}  // namespace varnok
