#pragma once
// The main window's links to the engine parts it drives: the cursor readout and
// measurement, the profile waterfall, the grid with the range text and the
// detection window, batch and command-line conversion, and the screen-capture
// bitmap writer.
//
// All functions expect the caller to hold the state lock.

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/color_tables.h"

namespace varnok {

struct SonarState;

// --- grid, range text, detection window
void InstallOverlays(SonarState& state);
std::string PanelRangeText(const SonarState& state);
bool OverDetectionLine(const SonarState& state, int x, int y);
bool BeginDetectionLineDrag(SonarState& state, int x, int y);
bool DragDetectionLineTo(SonarState& state, int y);
void EndDetectionLineDrag(SonarState& state);
bool DraggingDetectionLine(const SonarState& state);

// --- cursor readout and measurement
void UpdateCursorReadout(SonarState& state, int x, int y);
struct ReadoutTexts {
    std::string first, second;
};
ReadoutTexts CursorReadoutTexts(const SonarState& state);
void StorePointerRangeBin(SonarState& state);
bool MeasurementOn(const SonarState& state);
void ToggleMeasurementAt(SonarState& state, int x, int y);
void MoveMeasurementTo(SonarState& state, int x, int y);
struct MeasurementLine {
    bool shown = false;
    int anchorX = 0, anchorY = 0, pointerX = 0, pointerY = 0;
    Rgb color;
    std::string text;
    int textCentreX = 0, textTop = 0;
};
MeasurementLine MeasurementToDraw(const SonarState& state, int textHeight);

// --- profile waterfall
bool WaterfallClick(SonarState& state, int x, int y, bool leftButton);
// The 500 x 518 waterfall image; false when the waterfall is not built.
bool WaterfallPicture(const SonarState& state, std::vector<uint8_t>& pixels);
inline constexpr int kWaterfallPictureWidth = 500;
inline constexpr int kWaterfallPictureHeight = 518;
inline constexpr int kWaterfallPictureX = 431;
inline constexpr int kWaterfallPictureY = 62;

// --- conversion of recordings
// What the program was started with on its command line.
struct CommandLineRun {
    bool CommandLineMode = false;  // end the program after one pass through the file
    std::string File;
};
enum class StartCommand { Ignored, CloseProgram, Convert };
// Runs once at start-up with the command-line text; on Convert `RunMode` is 1
// and `run.File` names the file to play.
StartCommand HandleStartCommandLine(SonarState& state, const std::string& text, CommandLineRun& run);
// A played record: frames the return and runs the ping pipeline (and the
// conversion outputs when they are built).
void RunPlaybackPing(SonarState& state);
// The follow-ups of the end of a file: outputs closed, display refreshed, the
// program ended after a command-line run, the next file of a batch opened.
void PlaybackEndOfFile(SonarState& state, const CommandLineRun& run);
bool BatchConversionRunning(const SonarState& state);
void CloseConversionFiles(SonarState& state);
// Menu commands 11, 12, 13 (type 0, 1, 2).
void StartConversionBatch(SonarState& state, int type);

// --- screen capture
// Asks for the bitmap name ("Save Screen As"); empty when cancelled or refused.
std::string ChooseScreenFile(SonarState& state);
// Writes rows of RGB pixels (top row first) as a 24-bit bitmap file.
bool WriteScreenBitmap(const std::string& path, const uint8_t* rgb, int width, int height, size_t stride);

}  // namespace varnok
