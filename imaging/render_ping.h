#pragma once
// Turns one ping's formed beams into palette indices of the main image: byte
// conversion, half range, beam interpolation through the display tables,
// persistence, background removal, the signal-level panel, the Linear and Beam
// Test layouts, and the hand-over of the image to the window.

namespace varnok {

struct SonarState;

// How a ping's samples become display bytes, chosen by its return type letter.
enum class ConversionFamily { None, A, B, C };

ConversionFamily ConversionFamilyFor(char returnType, int headDataFormat, int dataBits);

// Renders the current ping into `MainImage` in the current display mode; in
// Beam Test mode it runs `RenderBeamTest`. Does nothing while the display tables
// are being rebuilt or when the return type has no conversion family. With
// `NoDisplay` it only fills `BeamRows`, and only for the beam output.
void RenderPing(SonarState& state);

// Beam Test: the channel magnitudes of `BeamRows`, one 9-column slot per channel.
void RenderBeamTest(SonarState& state);

// The steps of a ping, in the order `RenderPing` runs them (exposed for tests
// and benchmarks).
void FillBeamRows(SonarState& state, ConversionFamily family);
void ApplyHalfRange(SonarState& state);
void RenderTables(SonarState& state);
void ApplyPersistence(SonarState& state);
void ApplyBackgroundRemoval(SonarState& state);
void DrawSignalLevelPanel(SonarState& state);
void RenderLinear(SonarState& state, ConversionFamily family);

// Hands `MainImage` to the window once no rebuild is running: in Profile mode
// with the waterfall a half-size copy (dropped pixels OR-combined) is made for
// the left half of the window; the UI is asked to repaint the image.
void ShowMainImage(SonarState& state);

enum class BackgroundBuffers {
    All,    // Build Reference, and switching background removal on or off
    Image,  // Clear Image: everything but the reference
};
void ClearBackgroundBuffers(SonarState& state, BackgroundBuffers which);

// Menu "Remove Background" and the three buttons shown while it is on. The
// buttons do nothing while `Hold` is set.
void SetRemoveBackground(SonarState& state, bool on);
void BuildBackgroundReference(SonarState& state);
void StoreBackgroundReference(SonarState& state);
void ClearBackgroundImage(SonarState& state);

}  // namespace varnok
