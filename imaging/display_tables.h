#pragma once
// Per-pixel lookup tables that map (beam, sample) to the pixels of the main
// image for the Sector, Profile, Perspective and Beam Test modes. They are rebuilt
// only when the mode, range, range offset, sector or beam count change; every
// ping is then rendered by walking them.

#include <array>

#include "state/imaging_state.h"

namespace varnok {

struct SonarState;


// The 20 fixed weight triples (previous, centre, next beam slot).
std::array<BeamWeights, kMaxLinesPerBeam> BuildBeamWeightTable();

PerspectiveView ComputePerspectiveView();

struct PerspectivePoint {
    int X = 0, Y = 0;  // offset from (505, 541)
    bool valid = false;  // false when the point lies on or behind the eye plane
};

// Maps a point (x, y) of the flat fan to a pixel offset, in single precision.
PerspectivePoint ProjectPerspective(const PerspectiveView& view, float x, float y);

// Display lines per beam: rounded to even, at most 20; 20 for head-formed beams.
int LinesPerBeamFor(float sectorAngle, int beamCount, bool headFormedBeams);

// Column shift of the Profile apex that centres the fan's horizontal extent.
int ComputeProfileCentreShift(float sectorAngle, float tiltDegrees);

// Recomputes `ProfileCentreShift` from the current sector and tilt.
void UpdateProfileCentreShift(SonarState& state);

// Rebuilds the tables of the current `DisplayType` while `DisplayRebuildBusy` is
// set, clears the image and redraws the grid, then sets the menus, the grid style
// and the Altitude window for the mode. A call made during a rebuild is ignored.
void RebuildDisplayTables(SonarState& state);

// The builders; each expects cleared tables and the derived values set by
// `RebuildDisplayTables` (exposed for tests and benchmarks).
void BuildSectorTables(SonarState& state, bool profileOrientation);
void BuildPerspectiveTables(SonarState& state);
void BuildBeamTestTables(SonarState& state);

// Clears the 600 beam rows after the guard row 0 of `BeamRows`.
void ClearBeamRows(SonarState& state);

// Fills `MainImage` with the background, clears the persistence buffer and draws
// the grid overlay; does nothing without a display.
void ClearMainImageAndGrid(SonarState& state);

// Start-up: clears the beam rows, builds the start-up colour table, computes the
// Profile centre shift, clears the image with its grid and shows it.
void InitialiseImaging(SonarState& state);

}  // namespace varnok
