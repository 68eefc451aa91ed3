/*
 * Forwards the main window's image, mouse, waterfall, measurement and background actions to the
 * imaging code, each working on the shared state; ToggleHalfRange is the one that does more than
 * forward.
 */
#include "engine/main_image_actions.h"

#include "state/sonar_state.h"
#include "imaging/cursor_readout.h"
#include "imaging/display_tables.h"
#include "imaging/grid.h"
#include "imaging/render_ping.h"
#include "imaging/waterfall.h"

namespace varnok {

void ToggleHalfRange(SonarState& state) {
    // Flips HalfRange between 0 and 1; any other stored value becomes 1.
    state.settings.HalfRange = state.settings.HalfRange == 1 ? 0 : 1;
    // The image is cleared with its grid before being shown again at the new setting.
    ClearMainImageAndGrid(state);
    ShowMainImage(state);
}

void PressBackgroundButton(SonarState& state, int button) {
    // Buttons 0, 1 and 2 build, store and clear the background; any other index does nothing.
    if (button == 0) BuildBackgroundReference(state);
    if (button == 1) StoreBackgroundReference(state);
    if (button == 2) ClearBackgroundImage(state);
}

bool DetectionLineUnder(const SonarState& state, int x, int y) {
    // True when any detection line lies under the point, whichever line it is.
    return DetectionLineAt(state, x, y) != DetectionLine::None;
}

bool StartDetectionLineDrag(SonarState& state, int x, int y) { return BeginDetectionDrag(state, x, y); }

void MoveDetectionLineDrag(SonarState& state, int y) { DragDetectionLine(state, y); }

void EndDetectionLineDrag(SonarState& state) { EndDetectionDrag(state); }

bool WaterfallClick(SonarState& state, int x, int y, bool leftButton) {
    return WaterfallMouseClick(state, x, y, leftButton);
}

void ComposeWaterfallPicture(const SonarState& state, std::span<uint8_t> out) { ComposeWaterfallImage(state, out); }

std::array<std::string, 6> WaterfallDepthLabels(const SonarState& state) { return WaterfallLegendLabels(state); }

std::string RangeReadout(const SonarState& state) { return RangeText(state); }

void ShowCursorReadout(SonarState& state, int x, int y) { DrawCursorReadout(state, x, y); }

void TakeRangeBinUnderPointer(SonarState& state) { StoreRangeBin(state); }

void StartOrStopMeasurement(SonarState& state, int x, int y) { ToggleMeasurement(state, x, y); }

void FollowMeasurement(SonarState& state, int x, int y) { DrawMeasurement(state, x, y); }

MeasurementOverlay MeasurementOverlayFor(const SonarState& state, int textHeight) {
    return MeasurementDrawing(state, textHeight);
}

}  // namespace varnok
