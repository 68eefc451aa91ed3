/*
 * Links the main window to the imaging, conversion and bitmap-writing code. Most functions forward
 * to one engine call under the name the window uses. A few read the state directly or copy engine
 * results into the window-side structs declared with them.
 */
#include "ui/optional_parts.h"

#include <algorithm>
#include <cstdio>
#include <cctype>
#include <fstream>
#include <span>

#include "core/byte_order.h"
#include "core/host.h"
#include "core/range_table.h"
#include "core/return_decoding.h"
#include "engine/ping_pipeline.h"
#include "core/sonar_state.h"
#include "imaging/display_tables.h"
#include "beamforming/profile_state.h"
#include "recording/recorder.h"

#include "imaging/grid.h"
#include "imaging/cursor_readout.h"
#include "imaging/waterfall.h"
#include "engine/batch_conversion.h"
#include "recording/bmp_writer.h"

namespace varnok {

// --------------------------------------------------------------- grid, range text

void InstallOverlays(SonarState& state) {
    InstallImagingOverlays(state);
}

std::string PanelRangeText(const SonarState& state) {
    return RangeText(state);
}

bool OverDetectionLine(const SonarState& state, int x, int y) {
    return DetectionLineAt(state, x, y) != DetectionLine::None;
}

bool BeginDetectionLineDrag(SonarState& state, int x, int y) {
    return BeginDetectionDrag(state, x, y);
}

bool DragDetectionLineTo(SonarState& state, int y) {
    return DragDetectionLine(state, y);
}

void EndDetectionLineDrag(SonarState& state) {
    EndDetectionDrag(state);
}

bool DraggingDetectionLine(const SonarState& state) {
    // A drag is in progress whenever the overlay's dragged line is anything but
    // `DetectionLine::None`.
    return state.imaging.overlays.dragging != DetectionLine::None;
}

// --------------------------------------------------------------- cursor readout

void UpdateCursorReadout(SonarState& state, int x, int y) {
    DrawCursorReadout(state, x, y);
}

ReadoutTexts CursorReadoutTexts(const SonarState& state) {
    // Both readout lines are copied out of the cursor overlay, so the window keeps them after the
    // lock is released.
    return {state.imaging.overlays.cursor.First, state.imaging.overlays.cursor.Second};
}

void StorePointerRangeBin(SonarState& state) {
    StoreRangeBin(state);
}

bool MeasurementOn(const SonarState& state) {
    return state.imaging.overlays.measurement.On;
}

void ToggleMeasurementAt(SonarState& state, int x, int y) {
    ToggleMeasurement(state, x, y);
}

void MoveMeasurementTo(SonarState& state, int x, int y) {
    DrawMeasurement(state, x, y);
}

MeasurementLine MeasurementToDraw(const SonarState& state, int textHeight) {
    MeasurementLine line;
    // While measurement is off, the default line with `shown` false is returned and
    // `MeasurementDrawing` is not called.
    if (!state.imaging.overlays.measurement.On) return line;
    const MeasurementOverlay m = MeasurementDrawing(state, textHeight);
    line.shown = true;
    line.anchorX = m.anchorX;
    line.anchorY = m.anchorY;
    line.pointerX = m.pointerX;
    line.pointerY = m.pointerY;
    line.color = m.lineColor;
    line.text = m.text;
    line.textCentreX = m.textCentreX;
    line.textTop = m.textTop;
    return line;
}

// --------------------------------------------------------------- waterfall

bool WaterfallClick(SonarState& state, int x, int y, bool leftButton) {
    return WaterfallMouseClick(state, x, y, leftButton);
}

bool WaterfallPicture(const SonarState& state, std::vector<uint8_t>& pixels) {
    // The buffer is sized to 500 x 518 with one byte per pixel, which is a palette index, before
    // the waterfall is composed into it.
    pixels.resize(size_t(kWaterfallPictureWidth) * kWaterfallPictureHeight);
    ComposeWaterfallImage(state, pixels);
    return true;
}

// --------------------------------------------------------------- conversion


StartCommand HandleStartCommandLine(SonarState& state, const std::string& text, CommandLineRun& run) {
    // `run` is reset first, so on Ignored or CloseProgram no earlier values remain in it.
    run = CommandLineRun{};
    switch (HandleCommandLine(state, text)) {
        case CommandLineResult::Ignored: return StartCommand::Ignored;
        case CommandLineResult::CloseProgram: return StartCommand::CloseProgram;
        case CommandLineResult::Convert: break;
    }
    run.CommandLineMode = true;
    // The file to play is the playback file name that `HandleCommandLine` left in the state.
    run.File = state.recording.playback.PlaybackFileName;
    return StartCommand::Convert;
}

void RunPlaybackPing(SonarState& state) {
    RunConversionPing(state);
}

void PlaybackEndOfFile(SonarState& state, const CommandLineRun& run) {
    ResetProfileState(state);
    (void)run;
    ConversionEndOfPlayback(state);
}

bool BatchConversionRunning(const SonarState& state) {
    // A command-line conversion keeps its outputs across the switch to the file too.
    return state.conversion.Batch.FileCount > 0 || state.conversion.Batch.CommandLineMode;
}

void CloseConversionFiles(SonarState& state) {
    CloseConversionOutputs(state);
}

void StartConversionBatch(SonarState& state, int type) {
    // An out-of-range type is clamped to 0..2: for example, 5 starts type 2 and -1 starts type 0.
    StartBatch(state, ConversionType(std::clamp(type, 0, 2)));
}

// --------------------------------------------------------------- screen capture

std::string ChooseScreenFile(SonarState& state) {
    return ChooseScreenCaptureFile(state);
}

bool WriteScreenBitmap(const std::string& path, const uint8_t* rgb, int width, int height, size_t stride) {
    // A null buffer or a non-positive size writes nothing and returns false.
    if (!rgb || width <= 0 || height <= 0) return false;
    RgbImageView view;
    // `stride` is the byte length of one row, so the view covers stride x height bytes and the
    // caller's buffer must hold that many.
    view.Pixels = std::span<const uint8_t>(rgb, stride * size_t(height));
    view.Width = width;
    view.Height = height;
    view.Stride = stride;
    return WriteBmpFile(path, view);
}

}  // namespace varnok
