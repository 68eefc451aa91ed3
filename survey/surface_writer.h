#pragma once
// Writes a surface through GDAL, under a hidden temporary name in the final
// folder, renamed into place only once the file is complete.
//
// GeoTIFF (.tif, .tiff): Float32 band 1 "Depth" (metres, positive down), band 2
// "Uncertainty" (metres at 95 %), band 3 "Count" (soundings); every band has the
// no-data value kSurfaceNoData; tiled 64 × 64 (a block is a surface tile, and
// blocks without data are not stored), DEFLATE with the floating-point predictor,
// internal overviews until the smallest is under 256 cells across.
// BAG (.bag): band 1 elevation (metres, positive up: the negated depth), band 2
// uncertainty (metres at 95 %), no-data 1 000 000, with the horizontal CRS and
// the vertical reference in its metadata.
// Both carry the CRS given by the caller, an EPSG code or any definition GDAL
// takes (WKT, "EPSG:32631", PROJ string).

#include <string>

#include "survey/surface.h"

namespace varnok {

inline constexpr float kSurfaceNoData = 1000000.0f;

struct SurfaceFileOptions {
    int Epsg = 0;  // the soundings' projected CRS; used when non-zero
    std::string CrsDefinition;  // otherwise this (WKT, "EPSG:N", ...)
    std::string VerticalReference = "unknown";  // name of the depths' vertical datum
    bool Overviews = true;  // GeoTIFF only
};

enum class SurfaceFormat { Unknown, GeoTiff, Bag };
// By the name's ending (case ignored): .tif/.tiff, .bag.
SurfaceFormat SurfaceFormatOf(const std::string& path);

// False with `error` set when nothing was put in place (no data, bad CRS,
// GDAL or file-system failure); a partial file never stays behind.
bool WriteSurfaceFile(const Surface& surface, const std::string& path, const SurfaceFileOptions& options,
                      std::string& error);

// The same, without the temporary name: writes `path` directly.
bool WriteSurfaceFileInPlace(const Surface& surface, const std::string& path, const SurfaceFileOptions& options,
                             std::string& error);

// Registers GDAL's drivers once per process; safe from any thread.
void EnsureGdalRegistered();

}  // namespace varnok
