#pragma once
// The gridded surfaces of a run: one for the recording file being written (or
// the file being converted) and one for the whole session (the Coverage window
// draws it), with their settings and the writer that puts finished file
// surfaces beside their recordings.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>


namespace varnok {

// The cell size and the memory cap are survey settings ([Survey] SurfaceCell,
// SurfaceMemoryCap): live surfaces together (file + session) stay under the
// cap; past it the oldest tiles go, the session's first (its soundings are in
// the file surfaces too), then the file's, which are written out as a part file.
struct SurfaceSettings {
    bool LiveFileSurfaces = true;  // NAME_surface.tif beside each recording
    std::string VerticalReference = "unknown";
};

// The gridded surface (survey/surface.h).
class Surface;

// Writes surfaces on its own thread (engine/surface_output.cpp).
class SurfaceWriterThread;

struct SurfaceState {
    SurfaceSettings settings;
    // The CRS of the soundings (EPSG); 0 while none is known.
    int CrsEpsg = 0;

    // The file surface gathers while set: a recording is open or a conversion asked for it.
    bool FileOn = false;
    std::shared_ptr<Surface> File;
    std::string FileSurfaceName;  // where the live file surface goes
    int FileParts = 0;  // part files written from it under the memory cap
    uint64_t FileSoundings = 0;

    std::shared_ptr<Surface> Session;  // not gathered without a display (the converter)

    std::shared_ptr<SurfaceWriterThread> Writer;  // made at the first write
    uint64_t WritesQueued = 0;
};

}  // namespace varnok
