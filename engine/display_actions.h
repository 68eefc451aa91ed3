#pragma once
// What the window asks of the display: start-up, showing the image after a
// change, and the restart after the detection settings changed. Each expects
// the state lock held.

namespace varnok {

struct SonarState;

// Detection and averaging histories start again; the main image is cleared
// and the grid drawn anew.
void RestartProfileDisplay(SonarState& state);

// Start-up: colour table, beam rows, the image cleared with its grid and shown.
void StartDisplay(SonarState& state);

// The main image (or its half-size copy with the waterfall) goes to the window.
void PresentMainImage(SonarState& state);

}  // namespace varnok
