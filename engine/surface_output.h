#pragma once
// The surface output: each ping's accepted soundings into the file surface
// (of the recording being written, or of the file being converted) and the
// session surface; file surfaces of recordings are written beside them as
// NAME_surface.tif when the file closes (Record Stop, split), on a writer
// thread from the finished surface, so acquisition never waits for GDAL.
// All entry points expect the state lock, as the pipeline holds it.

#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "state/sounding.h"
#include "state/survey_types.h"
#include "survey/surface.h"

namespace varnok {

struct SonarState;

// The per-ping hook: adds the ping's soundings (the accepted ones enter) to the
// open surfaces and keeps them under the memory cap.
void AddPingSoundingsToSurfaces(SonarState& state, std::span<const Sounding> soundings);
// The same for the soundings the survey made of the newest ping, in its CRS.
void AddSurveySoundingsToSurfaces(SonarState& state);

// ---------------------------------------------------------------- the Coverage window
// What a painter of the session surface needs since it last looked. Call
// under the state lock (it is short: a copy of the changed tiles); turn the
// copies into pixels with EstimateOf after releasing the lock.
struct SurfaceChanges {
    bool Redraw = false;  // drop what was drawn: tiles went (memory cap) or the surface is new
    uint64_t Generation = 0;  // pass back as `seenGeneration` next time
    uint64_t Epoch = 0;  // pass back as `seenEpoch`
    double CellMeters = 0;
    int CrsEpsg = 0;
};
// Copies into `tiles` the session surface's tiles changed after `seenGeneration`
// (all of them when Redraw). Nothing while no session surface exists.
SurfaceChanges SessionSurfaceChanges(const SonarState& state, uint64_t seenGeneration, uint64_t seenEpoch,
                                     std::vector<SurfaceTile>& tiles);

// ---------------------------------------------------------------- conversion
// Opens a file surface of `cellMeters` (0: the survey settings' cell) for the
// file being converted and puts detection on (soundings come from the profile points).
void OpenSurfaceOutput(SonarState& state, double cellMeters);
// The converted file's surface; the output is closed. Null when none was open.
std::shared_ptr<Surface> CloseSurfaceOutput(SonarState& state);
// Drops the file surface of an interrupted conversion.
void InterruptSurfaceOutput(SonarState& state);

// ---------------------------------------------------------------- live
// A recording file was opened: a new file surface for it.
void LiveRecordingStarted(SonarState& state, const std::string& recordingName);
// The recording is about to be known under `recordingName` (the first split
// renames it to NAME-001.QGK): its surface follows.
void LiveRecordingRenamed(SonarState& state, const std::string& recordingName);
// The recording file closed: its surface is handed to the writer thread.
void LiveRecordingStopped(SonarState& state);
// "survey.qgk" -> "survey_surface.tif"; a part under the memory cap: "survey_surface_part2.tif".
std::string LiveSurfaceName(const std::string& recordingName, int part = 0);

// Blocks until every queued surface is written (tests, program exit). Call
// without the state lock: the writer never takes it, but waiting under it
// would hold up the pipeline.
void WaitForSurfaceWrites(SonarState& state);
// Surfaces written and refused since the start, and the last refusal.
struct SurfaceWriteReport {
    uint64_t Written = 0;
    uint64_t Failed = 0;
    std::string LastError;
    std::string LastWritten;
};
SurfaceWriteReport SurfaceWrites(SonarState& state);

// "Save surface...": a copy of a surface as GeoTIFF at `path`, in the
// soundings' CRS or, before one is known, the UTM zone of the track (WGS 84).
// False with the reason when neither is known or the write failed.
bool SaveSurfaceCopy(const Surface& copy, int epsg, int utmZone, bool southern, const std::string& verticalReference,
                     const std::string& path, std::string& error);

// ---------------------------------------------------------------- copies for painters

// What a painter copies of a surface under the lock that guards it.
struct SurfaceCopy {
    double CellMeters = kSurfaceDefaultCellMeters;
    uint64_t Generation = 0;
    uint64_t Epoch = 0;
    bool HasSurface = false;
    std::vector<SurfaceTile> Tiles;  // changed since the generation the painter had seen
};

// The tiles of `surface` changed after `seenGeneration` (all of them when the
// epoch moved on); the caller holds the lock that guards the surface.
void CopySurfaceChanges(const Surface& surface, uint64_t seenGeneration, uint64_t seenEpoch, SurfaceCopy& out);
// A first copy of a large surface (or one after it dropped tiles) would hold
// the lock for long: it goes in batches. StartFullCopy names the tiles to copy
// and stamps `out` with the surface's generation and epoch; each
// CopyTileBatch (under the lock again) copies up to `limit` of them.
void StartFullCopy(const Surface& surface, std::vector<std::pair<int32_t, int32_t>>& pending, SurfaceCopy& out);
void CopyTileBatch(const Surface& surface, std::vector<std::pair<int32_t, int32_t>>& pending, size_t limit,
                   SurfaceCopy& out);

// What a copied cell says, and the largest TVU `order` allows at `depth`.
CellEstimate EstimateCell(const SurfaceCell& cell);
double OrderMaxTvu(IhoOrder order, double depth);

}  // namespace varnok
