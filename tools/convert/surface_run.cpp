/*
 * Parses the surface cell size and merges the files' gridded soundings into one written surface.
 * WriteRunSurface walks the results in order, settles a single CRS, absorbs each file's grid into
 * the run surface, frees the grid, and writes the file.
 */
#include "tools/convert/surface_run.h"

#include <cstdlib>

#include "survey/surface_writer.h"

namespace varnok::convert {

bool ParseCellMeters(const char* text, double& metres) {
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    // The negated range test also refuses NaN. Example: "0.04" and "2km" are refused, while "0.5"
    // is taken.
    if (*text == '\0' || *end != '\0' || !(value >= kSurfaceMinCellMeters && value <= kSurfaceMaxCellMeters))
        return false;
    metres = value;
    return true;
}

bool WriteRunSurface(std::vector<FileResult>& results, const std::string& path, int crsEpsg, std::string& error) {
    int epsg = crsEpsg;
    std::unique_ptr<Surface> run;
    for (FileResult& r : results) {
        if (!r.Grid) continue;
        // Only grids holding tiles and a known CRS vote, and only when no CRS was given; a given
        // crsEpsg is used as it stands.
        if (r.Grid->TileCount() > 0 && crsEpsg == 0 && r.GridEpsg != 0) {
            if (epsg == 0) {
                epsg = r.GridEpsg;
            } else if (r.GridEpsg != epsg) {
                error = "the files' soundings are in different CRSs (EPSG:" + std::to_string(epsg) + " and EPSG:" +
                        std::to_string(r.GridEpsg) + "); give one with --crs";
                return false;
            }
        }
        // The cell size comes from the first file that has a grid.
        if (!run) run = std::make_unique<Surface>(r.Grid->CellMeters());
        // In order, each file's surface taken over and freed as it goes.
        run->Absorb(std::move(*r.Grid));
        r.Grid.reset();
    }
    // Reached when no file had a grid or none of the grids held tiles.
    if (!run || run->TileCount() == 0) {
        error = "no accepted sounding in any file: no surface written";
        return false;
    }
    if (epsg == 0) {
        error = "the soundings' CRS is not known: no surface written";
        return false;
    }
    SurfaceFileOptions options;
    options.Epsg = epsg;
    return WriteSurfaceFile(*run, path, options, error);
}

}  // namespace varnok::convert
