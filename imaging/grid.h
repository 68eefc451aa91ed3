#pragma once
// The grid and scale overlay drawn into the main image (range rings, sector
// edges, grid lines, their digit labels), the range text of the panel and the
// Profile detection window with its drag rule.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "state/overlay_state.h"

namespace varnok {

struct SonarState;

// printf-style "%<width>.<precision>f" ("%0<width>..." with zeroPad) that ignores
// the process locale, so a UI that sets one never turns the point into a comma.
std::string FormatFixed(double value, int width, int precision, bool zeroPad = false);

// " M", " FT" or " YDS" for `Units` 0, 1, 2 (metres for anything else).
std::string_view UnitSuffix(int units);

// Sound velocity the display scales with; 1500 when the setting is unusable.
double SoundVelocityInUse(const SonarState& state);

// One glyph of the image digit font: 16 rows, most significant bit leftmost.
struct GridGlyph {
    std::array<uint8_t, 16> rows{};
    int advance = 0;
};

// The glyph of a digit or the point; nullptr for every other character (the
// blank advances without drawing, anything else neither draws nor advances).
const GridGlyph* GridDigitGlyph(char c);

enum class LabelAlign { Left = 0, Right = 1, Centre = 2 };

// Palette index of grid lines (255, or 0 to erase while `Grid` is 0).
uint8_t GridColorIndex(const SonarState& state);
// Palette index of label digits.
uint8_t GridLabelColorIndex(const SonarState& state);

// Distance between range rings in pixels.
double RingStepPixels(const SonarState& state);
// Value between two ring labels, in the display unit.
double GridLabelStep(const SonarState& state);
// The label text of a ring value ("%4.2f" in half range, "%4.1f" otherwise).
std::string GridLabelText(const SonarState& state, double value);

// Draws `text` with the digit font into `MainImage` in the label colour; the
// top-left corner is (x, y) before alignment and the range-offset shift.
void DrawGridLabel(SonarState& state, int x, int y, LabelAlign align, std::string_view text);

// The overlay of the current `DisplayType`, in the grid colour.
void DrawGrid(SonarState& state);

// The channel number of a Beam Test display line (`PixelLine`), mirrored with
// `Xdcr` 1; 0 outside the slots of the head's channel count.
int BeamTestChannel(const SonarState& state, int line);

// The text of the range box at the top-left of the main window.
std::string RangeText(const SonarState& state);

// Rows of the Profile detection window in the main image.
struct DetectionWindowRows {
    double pixelsPerMetre = 0.0;  // k
    int minimum = 0;              // m
    int maximum = 0;              // M
    int fanBottom = 0;            // n
};
DetectionWindowRows ComputeDetectionWindowRows(const SonarState& state);

// Hatching and the two depth lines of the detection window, in index 56, inside
// the row spans. Runs only in Profile mode with detection on, in playback or
// while connected; in live operation a drag first clears the image and grid.
void DrawDetectionWindow(SonarState& state);

// The line a left press at window position (x, y) would grab; the UI shows the
// sizing cursor over it.
DetectionLine DetectionLineAt(const SonarState& state, int x, int y);
// Left press: grabs the line under the pointer, if any.
bool BeginDetectionDrag(SonarState& state, int x, int y);
// Pointer move while dragging: moves the grabbed line to the depth under window
// row y when the new depth keeps the window valid; true when a depth changed.
bool DragDetectionLine(SonarState& state, int y);
void EndDetectionDrag(SonarState& state);

}  // namespace varnok
