/*
 * Keeps a scrolling record of how deep the first strong echo lies across 500 columns of the
 * profile image, one line per ping. UpdateWaterfall steps a ring of history lines and clears the
 * depth trace. It frames the depth window in MainImage, finds each column's first echo inside that
 * window and writes a colour line plus trace dots. WaterfallRow and ComposeWaterfallImage read the
 * trace rows first and then the ring, newest first. WaterfallMouseClick changes the offset and
 * span in Settings, which CurrentWindow reads on the next update; the legend functions read the
 * same settings.
 */
#include "imaging/waterfall.h"

#include <algorithm>
#include <cstring>

#include "core/host.h"
#include "state/sonar_state.h"
#include "imaging/display_tables.h"
#include "imaging/grid.h"
#include "core/units.h"

namespace varnok {
namespace {

constexpr int kDrawnColumns = kWaterfallWidth - 1;  // column 499 is never written
constexpr int kTraceDotRow = 118;
constexpr int kMaxBridgedColumns = 10;
constexpr int kWindowBottomLimit = 500;
constexpr uint8_t kTraceIndex = 216;

struct DepthWindow {
    int top = 0;     // T
    int span = 0;
    int bottom = 0;  // B = min(T + span, 500)
};

DepthWindow CurrentWindow(const Settings& s) {
    DepthWindow w;
    w.top = s.ProfileWaterfallOffset;
    w.span = s.ProfileWaterfallSpan;
    // The bottom is clipped to image row 500, so top 450 with span 100 gives bottom 500 and a
    // frame shorter than the span.
    w.bottom = std::min(w.top + w.span, kWindowBottomLimit);
    return w;
}

uint8_t* HistoryRow(WaterfallState& w, int ringRow) {
    return w.History.data() + size_t(ringRow) * kWaterfallWidth;
}

void PutFrame(ZeroedBuffer<uint8_t>& image, int column, int row, uint8_t index) {
    // Frame rows or columns that fall outside the image are skipped rather than written, so any
    // offset and span from settings is accepted.
    if (column >= 0 && column < kImageWidth && row >= 0 && row < kImageHeight) image[PixelIndex(column, row)] = index;
}

void DrawDepthWindowFrame(SonarState& state, const DepthWindow& w) {
    ZeroedBuffer<uint8_t>& image = state.imaging.MainImage;
    for (int row : {w.top, w.bottom})
        for (int column = 110; column <= 911; ++column) PutFrame(image, column, row, kWaterfallFrameIndex);
    for (int column : {256, 756})
        for (int row = w.top; row <= w.bottom; ++row) PutFrame(image, column, row, kWaterfallFrameIndex);
    // A zero or negative span draws only the frame and no legend; this also keeps `fall` from
    // dividing by zero.
    if (w.span <= 0) return;
    // Depth legend: bright at the top of the window, falling to dark at its bottom.
    const double fall = 254.0 / w.span;
    for (int row = w.top; row < w.bottom; ++row) {
        // With span 254, `fall` is 1, so the row 127 below the top gets index 127 and the last
        // legend row gets index 1.
        const uint8_t index = uint8_t(std::clamp(int(254.0 - (row - w.top) * fall), 0, 254));
        for (int column = 100; column <= 109; ++column) PutFrame(image, column, row, index);
    }
}

// Colour of an echo found at image row r: 254 at the top of the window, falling with depth.
int DepthValue(int row, const DepthWindow& w) { return std::clamp(254 - (row - w.top) * 254 / w.span, 0, 254); }

}  // namespace

void UpdateWaterfall(SonarState& state, int threshold) {
    WaterfallState& wf = state.imaging.overlays.waterfall;
    const DepthWindow w = CurrentWindow(state.settings);

    // Step the ring back one row: the oldest line becomes the newest and is cleared.
    wf.Newest = (wf.Newest + kWaterfallHistoryRows - 1) % kWaterfallHistoryRows;
    uint8_t* line = HistoryRow(wf, wf.Newest);
    std::memset(line, 0, kWaterfallWidth);
    // Every trace row is cleared except its final column, which is never drawn.
    for (int row = 0; row < kWaterfallTraceRows; ++row)
        std::memset(wf.Trace.data() + size_t(row) * kWaterfallWidth, 0, kDrawnColumns);
    // Zero means no echo; the search below starts at row 1 or later, so a found row is never 0.
    wf.FoundRow.fill(0);

    DrawDepthWindowFrame(state, w);

    // First echo at or above the threshold strictly inside the depth window.
    const bool persistence = state.display.PersistenceOn;
    const ImagingState& im = state.imaging;
    // The search skips the frame rows at top and top + span, and stays one row inside the image at
    // both edges.
    const int firstRow = std::max(w.top + 1, 1);
    const int lastRow = std::min(w.top + w.span - 1, kImageHeight - 2);
    for (int c = 0; c < kDrawnColumns; ++c) {
        const int column = kWaterfallFirstImageColumn + c;
        for (int row = firstRow; row <= lastRow; ++row) {
            const size_t at = PixelIndex(column, row);
            // With persistence on, the decaying persistence buffer is tested instead of the clean
            // image.
            const float value = persistence ? im.PersistenceBuffer[at] : float(im.CleanImage[at]);
            if (value >= float(threshold)) {
                wf.FoundRow[size_t(c)] = row;
                break;
            }
        }
    }

    auto plot = [&](int c, int v) {
        line[c] = uint8_t(v);
        // Each value gets one trace dot, higher for brighter values: v 254 gives 118 − min(127,
        // 118), row 0; v 100 gives row 68.
        if (v > 0) wf.Trace[size_t(kTraceDotRow - std::min(v / 2, kTraceDotRow)) * kWaterfallWidth + size_t(c)] = kTraceIndex;
    };
    if (w.span > 0) {
        // Column 0 is never plotted; starting at 1 lets a gap always read the column before it.
        int c = 1;
        while (c < kDrawnColumns) {
            if (wf.FoundRow[size_t(c)] != 0) {
                plot(c, DepthValue(wf.FoundRow[size_t(c)], w));
                ++c;
                continue;
            }
            // A gap takes the depth of the column before it, for up to ten columns.
            const int before = wf.FoundRow[size_t(c - 1)];
            int end = c;
            while (end < kDrawnColumns && wf.FoundRow[size_t(end)] == 0) ++end;
            if (before != 0) {
                const int v = DepthValue(before, w);
                // A value of 254 (an echo on the window's first row) or 0 (clamped at the bottom)
                // is not bridged.
                if (v > 0 && v < 254)
                    for (int g = c; g < std::min(end, c + kMaxBridgedColumns); ++g) plot(g, v);
            }
            // The scan resumes after the gap whether or not it was filled.
            c = end;
        }
    }
    RequestRepaint(state.host, RepaintArea::MainImage);
}

const uint8_t* WaterfallRow(const SonarState& state, int row) {
    const WaterfallState& wf = state.imaging.overlays.waterfall;
    // Out-of-range rows are clamped, so the returned pointer is always a row of Trace or History.
    row = std::clamp(row, 0, kWaterfallHeight - 1);
    if (row < kWaterfallTraceRows) return wf.Trace.data() + size_t(row) * kWaterfallWidth;
    // Display row kWaterfallNewestRow shows the ring row Newest; each row below it shows the next
    // older line, wrapping around the ring.
    const int ring = (wf.Newest + row - kWaterfallNewestRow) % kWaterfallHistoryRows;
    return wf.History.data() + size_t(ring) * kWaterfallWidth;
}

void ComposeWaterfallImage(const SonarState& state, std::span<uint8_t> out) {
    for (int row = 0; row < kWaterfallHeight; ++row) {
        // A buffer that is too short gets only the whole rows that fit; the rest is not written.
        if (size_t(row + 1) * kWaterfallWidth > out.size()) return;
        std::memcpy(out.data() + size_t(row) * kWaterfallWidth, WaterfallRow(state, row), kWaterfallWidth);
    }
}

std::array<std::string, 6> WaterfallLegendLabels(const SonarState& state) {
    const Settings& s = state.settings;
    // The 500 window rows cover the whole range: with range 50, each row is 0.1 m, and offset 100
    // with span 200 gives labels 10, 14, 18, 22, 26 and 30.
    const double metresPerRow = double(state.range.RangeMeters) * 0.002;
    const double top = s.ProfileWaterfallOffset * metresPerRow;
    const double depth = std::min(s.ProfileWaterfallOffset + s.ProfileWaterfallSpan, kWindowBottomLimit) * metresPerRow - top;
    const double unit = s.Units == kFeet ? kFeetPerMetre : s.Units == kYards ? kYardsPerMetre : 1.0;
    std::array<std::string, 6> labels;
    for (int i = 0; i < 6; ++i)
        labels[size_t(i)] = FormatFixed((top + i * depth / 5.0) * unit, 3, 1) + std::string(UnitSuffix(s.Units));
    return labels;
}

// The legend reaches index 0 at row 400 (400 × 0.635 = 254) and stays 0 below it.
uint8_t WaterfallLegendIndex(int row) { return uint8_t(std::clamp(int(254.0 - row * 0.635), 0, 254)); }

bool WaterfallMouseClick(SonarState& state, int x, int y, bool leftButton) {
    Settings& s = state.settings;
    if (s.DisplayType != kProfileMode || s.ProfileWaterfall != 1) return false;
    if (x < 42 || x > 384 || y < 61 || y > 331) return false;
    // One window row is two image rows; the settings keep 0..500.
    const int row = 2 * y - 122;
    if (leftButton) {
        s.ProfileWaterfallOffset = std::clamp(row, 0, kWindowBottomLimit);
    } else {
        const int span = row - s.ProfileWaterfallOffset;
        // A span of 20 rows or less changes nothing, yet the click still counts as handled.
        if (span <= 20) return true;
        s.ProfileWaterfallSpan = std::clamp(span, 0, kWindowBottomLimit);
    }
    RequestRepaint(state.host, RepaintArea::Everything);
    return true;
}

}  // namespace varnok
