/*
 * Writes a gridded surface to a GeoTIFF or BAG file through GDAL, choosing the format from the
 * file name's ending. Both writers share the same steps: build the CRS, size the raster from the
 * surface's cell bounds, create the dataset, set its georeference, copy the cells into it, and
 * then close it, where a failed close counts as a failed write. WriteSurfaceFile writes to a
 * hidden staging name in the target folder, flushes that file to disk, and renames it over the
 * target. A failure at any step deletes the staging file. GDAL's messages are held quiet for the
 * whole write so they end up in the caller's error text.
 */
#include "survey/surface_writer.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_string.h>
#include <gdal.h>
#include <ogr_srs_api.h>

namespace varnok {
namespace {

// Edge of one surface tile in cells, used as the GeoTIFF block size and as the BAG strip height.
constexpr int kT = kSurfaceTileCells;

// Returns the lowercased ending including its dot, for example "A.TIF" gives ".tif". It returns
// empty when there is no dot or the last dot is inside a folder name, as in "a.b/c".
std::string LowerEnding(const std::string& path) {
    const size_t dot = path.find_last_of('.');
    const size_t slash = path.find_last_of('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string e = path.substr(dot);
    for (char& c : e) c = char(std::tolower(static_cast<unsigned char>(c)));
    return e;
}

// Appends GDAL's last error message to `what` when there is one, so the caller sees the cause and
// not only the step that failed.
std::string GdalMessage(const char* what) {
    const char* last = CPLGetLastErrorMsg();
    return std::string(what) + (last && *last ? std::string(": ") + last : std::string());
}

// GDAL's messages go to the caller's error text, not to the terminal.
struct QuietGdal {
    // The reset drops errors left over from earlier GDAL calls, so GdalMessage and
    // CloseReportingFailure only see errors from this write.
    QuietGdal() {
        CPLPushErrorHandler(CPLQuietErrorHandler);
        CPLErrorReset();
    }
    ~QuietGdal() { CPLPopErrorHandler(); }
    QuietGdal(const QuietGdal&) = delete;
    QuietGdal& operator=(const QuietGdal&) = delete;
};

// Owns one OGR spatial reference handle and destroys it on scope exit; copying is deleted so the
// handle is never freed twice.
struct SpatialReference {
    OGRSpatialReferenceH h = OSRNewSpatialReference(nullptr);
    ~SpatialReference() { OSRDestroySpatialReference(h); }
    SpatialReference() = default;
    SpatialReference(const SpatialReference&) = delete;
    SpatialReference& operator=(const SpatialReference&) = delete;
};

bool MakeCrs(const SurfaceFileOptions& o, SpatialReference& srs, std::string& error) {
    // Traditional GIS order keeps x as easting and y as northing, which is the order the
    // geotransform in SetGeoreference uses.
    OSRSetAxisMappingStrategy(srs.h, OAMS_TRADITIONAL_GIS_ORDER);
    OGRErr result = OGRERR_FAILURE;
    // A positive EPSG code takes precedence, and CrsDefinition is read only when Epsg is zero or
    // negative.
    if (o.Epsg > 0)
        result = OSRImportFromEPSG(srs.h, o.Epsg);
    else if (!o.CrsDefinition.empty())
        result = OSRSetFromUserInput(srs.h, o.CrsDefinition.c_str());
    else {
        error = "no CRS given for the surface";
        return false;
    }
    if (result != OGRERR_NONE) {
        error = GdalMessage(o.Epsg > 0 ? ("unknown CRS EPSG:" + std::to_string(o.Epsg)).c_str()
                                       : ("CRS not understood: " + o.CrsDefinition).c_str());
        return false;
    }
    // Geographic CRSs are refused because cell sizes and the geotransform are in metres.
    if (!OSRIsProjected(srs.h)) {
        error = "the surface needs a projected CRS (metres), not a geographic one";
        return false;
    }
    return true;
}

// Closing writes the rest (last blocks, directory, metadata): its failure counts.
bool CloseReportingFailure(GDALDatasetH ds) {
    // Clearing first means only errors raised while GDAL flushes and closes are judged. Warnings
    // pass, while CE_Failure and CE_Fatal fail the close.
    CPLErrorReset();
    GDALClose(ds);
    return CPLGetLastErrorType() < CE_Failure;
}

// Raster extent in surface cell indices, where rows grow northward, so the top raster row is the
// largest row index.
struct Raster {
    int64_t Column0 = 0;  // westmost cell column
    int64_t RowTop = 0;  // northmost cell row
    int Width = 0, Height = 0;
};

bool RasterOf(const Surface& surface, Raster& r, std::string& error) {
    const SurfaceCellBounds b = surface.Bounds();
    if (b.Empty) {
        error = "no accepted sounding fell on the surface; nothing to write";
        return false;
    }
    // Bounds are inclusive, so columns 10..19 give a width of 10. The limit keeps the int
    // conversion below from overflowing.
    const int64_t w = b.MaxColumn - b.MinColumn + 1, h = b.MaxRow - b.MinRow + 1;
    if (w > 2'000'000'000 || h > 2'000'000'000) {
        error = "the surface spans more cells than a raster can hold";
        return false;
    }
    r = {b.MinColumn, b.MaxRow, int(w), int(h)};
    return true;
}

// Treats cell column i as starting at easting i × c, and row j as spanning northings j × c to (j +
// 1) × c. The origin is therefore the north edge of RowTop, and the pixel height is negative
// because raster rows run south. For example, c = 2, Column0 = -5 and RowTop = 9 give an origin of
// (-10, 20).
void SetGeoreference(GDALDatasetH ds, const Surface& s, const Raster& r, const SpatialReference& srs) {
    const double c = s.CellMeters();
    double gt[6] = {double(r.Column0) * c, c, 0, double(r.RowTop + 1) * c, 0, -c};
    GDALSetGeoTransform(ds, gt);
    GDALSetSpatialRef(ds, srs.h);
}

bool WriteGeoTiff(const Surface& surface, const std::string& path, const SurfaceFileOptions& o, std::string& error) {
    SpatialReference srs;
    if (!MakeCrs(o, srs, error)) return false;
    Raster r;
    if (!RasterOf(surface, r, error)) return false;
    GDALDriverH driver = GDALGetDriverByName("GTiff");
    if (!driver) {
        error = "GDAL has no GeoTIFF driver";
        return false;
    }
    char** create = nullptr;
    create = CSLSetNameValue(create, "TILED", "YES");
    create = CSLSetNameValue(create, "BLOCKXSIZE", std::to_string(kT).c_str());
    create = CSLSetNameValue(create, "BLOCKYSIZE", std::to_string(kT).c_str());
    create = CSLSetNameValue(create, "COMPRESS", "DEFLATE");
    create = CSLSetNameValue(create, "PREDICTOR", "3");
    create = CSLSetNameValue(create, "SPARSE_OK", "TRUE");
    // IF_SAFER lets GDAL switch to BigTIFF when the classic 4 GiB offset limit may be exceeded.
    create = CSLSetNameValue(create, "BIGTIFF", "IF_SAFER");
    create = CSLSetNameValue(create, "INTERLEAVE", "BAND");
    GDALDatasetH ds = GDALCreate(driver, path.c_str(), r.Width, r.Height, 3, GDT_Float32, create);
    CSLDestroy(create);
    if (!ds) {
        error = GdalMessage(("cannot create " + path).c_str());
        return false;
    }
    SetGeoreference(ds, surface, r, srs);
    static const char* const kNames[3] = {"Depth", "Uncertainty", "Count"};
    for (int b = 0; b < 3; ++b) {
        GDALRasterBandH band = GDALGetRasterBand(ds, b + 1);
        GDALSetDescription(band, kNames[b]);
        GDALSetRasterNoDataValue(band, kSurfaceNoData);
        // Only Depth and Uncertainty carry metres; Count has no unit.
        if (b < 2) GDALSetRasterUnitType(band, "m");
    }
    GDALSetMetadataItem(ds, "DEPTH_POSITIVE", "down", nullptr);
    GDALSetMetadataItem(ds, "UNCERTAINTY_CONFIDENCE", "95%", nullptr);
    GDALSetMetadataItem(ds, "VERTICAL_REFERENCE", o.VerticalReference.c_str(), nullptr);
    GDALSetMetadataItem(ds, "CELL_SIZE_METRES", CPLSPrintf("%.6g", surface.CellMeters()), nullptr);

    // One tile is one block: blocks without data are never written (sparse).
    std::vector<float> depth(size_t(kT) * kT), unc(depth.size()), count(depth.size());
    bool ok = true;
    for (const SurfaceTile* tile : surface.SortedTiles()) {
        // i0 and j0 are the tile's lowest cell column and row.
        const int64_t i0 = int64_t(tile->X) * kT, j0 = int64_t(tile->Y) * kT;
        surface.CopyRegion(i0, j0, kT, kT, kSurfaceNoData, depth.data(), unc.data(), count.data());
        // The raster row of the tile's northmost row, j0 + kT − 1, measured down from RowTop. For
        // example, kT = 64, RowTop = 200 and tile Y = 2 give j0 = 128, top row 191, and y = 9.
        const int x = int(i0 - r.Column0), y = int(r.RowTop - (j0 + kT - 1));
        float* planes[3] = {depth.data(), unc.data(), count.data()};
        for (int b = 0; b < 3 && ok; ++b)
            ok = GDALRasterIO(GDALGetRasterBand(ds, b + 1), GF_Write, x, y, kT, kT, planes[b], kT, kT, GDT_Float32,
                              0, 0) == CE_None;
        if (!ok) break;
    }
    if (ok && o.Overviews) {
        std::vector<int> levels;
        // Factors double while the longer side divided by the factor stays at least 128, with a
        // cap of 2^20. For example, 1000 cells across give factors 2 and 4 (500 and 250 cells); 8
        // would give 125 and stops the loop.
        for (int f = 2; std::max(r.Width, r.Height) / f >= 128 && f <= (1 << 20); f *= 2) levels.push_back(f);
        if (!levels.empty())
            ok = GDALBuildOverviews(ds, "AVERAGE", int(levels.size()), levels.data(), 0, nullptr, nullptr,
                                    nullptr) == CE_None;
    }
    // The write error is set before closing, and the close error below replaces it only when
    // nothing failed earlier, so the first cause is the one reported.
    if (!ok) error = GdalMessage(("cannot write " + path).c_str());
    if (!CloseReportingFailure(ds) && ok) {
        error = GdalMessage(("cannot finish " + path).c_str());
        ok = false;
    }
    return ok;
}

bool WriteBag(const Surface& surface, const std::string& path, const SurfaceFileOptions& o, std::string& error) {
    SpatialReference srs;
    if (!MakeCrs(o, srs, error)) return false;
    Raster r;
    if (!RasterOf(surface, r, error)) return false;
    GDALDriverH driver = GDALGetDriverByName("BAG");
    if (!driver) {
        error = "GDAL has no BAG driver";
        return false;
    }
    // Double quotes are removed so the datum name cannot end the quoted WKT string early.
    std::string datum = o.VerticalReference.empty() ? std::string("unknown") : o.VerticalReference;
    std::erase(datum, '"');
    const std::string vertical = "VERT_CS[\"" + datum + "\",VERT_DATUM[\"" + datum + "\",2000]]";
    const std::string abstract =
        "Gridded bathymetry: per cell the weighted mean depth of the accepted soundings; uncertainty at 95 % "
        "confidence, the larger of the propagated vertical uncertainty of the mean and the spread of the soundings.";
    char** create = nullptr;
    create = CSLSetNameValue(create, "VAR_VERT_WKT", vertical.c_str());
    create = CSLSetNameValue(create, "VAR_ABSTRACT", abstract.c_str());
    create = CSLSetNameValue(create, "VAR_PROCESS_STEP_DESCRIPTION",
                             "Soundings gridded by TVU-weighted mean with distance-inflated weights.");
    create = CSLSetNameValue(create, "VAR_VERTICAL_UNCERT_CODE", "productUncert");
    create = CSLSetNameValue(create, "COMPRESS", "DEFLATE");
    create = CSLSetNameValue(create, "BLOCK_SIZE", std::to_string(kT).c_str());
    // Two bands, elevation and uncertainty, with no count band.
    GDALDatasetH ds = GDALCreate(driver, path.c_str(), r.Width, r.Height, 2, GDT_Float32, create);
    CSLDestroy(create);
    if (!ds) {
        error = GdalMessage(("cannot create " + path).c_str());
        return false;
    }
    SetGeoreference(ds, surface, r, srs);
    // Strips one tile high across the whole raster: a BAG has no empty blocks.
    std::vector<float> elevation(size_t(r.Width) * kT), unc(elevation.size());
    bool ok = true;
    // Horizontal strips of kT rows run from the north edge down. The buffers hold one full-width
    // strip, so memory grows with the raster width, not its area.
    for (int y = 0; y < r.Height && ok; y += kT) {
        // The last strip can be shorter. For example, Height 100 with kT 64 gives strips of 64 and
        // 36 rows.
        const int rows = std::min(kT, r.Height - y);
        // The southmost surface row of this strip. For the 36-row strip at y = 64 it is RowTop −
        // 99, which is the raster's bottom row.
        const int64_t rowBottom = r.RowTop - y - rows + 1;
        surface.CopyRegion(r.Column0, rowBottom, r.Width, rows, kSurfaceNoData, elevation.data(), unc.data(),
                           nullptr);
        const size_t n = size_t(r.Width) * size_t(rows);
        // Depth is positive down while BAG elevation is positive up, so real values are negated;
        // no-data cells keep kSurfaceNoData.
        for (size_t k = 0; k < n; ++k)
            if (elevation[k] != kSurfaceNoData) elevation[k] = -elevation[k];
        ok = GDALRasterIO(GDALGetRasterBand(ds, 1), GF_Write, 0, y, r.Width, rows, elevation.data(), r.Width, rows,
                          GDT_Float32, 0, 0) == CE_None &&
             GDALRasterIO(GDALGetRasterBand(ds, 2), GF_Write, 0, y, r.Width, rows, unc.data(), r.Width, rows,
                          GDT_Float32, 0, 0) == CE_None;
    }
    if (!ok) error = GdalMessage(("cannot write " + path).c_str());
    if (!CloseReportingFailure(ds) && ok) {
        error = GdalMessage(("cannot finish " + path).c_str());
        ok = false;
    }
    return ok;
}

// Atomic so that concurrent writers in one process get distinct staging names; the process id
// separates processes.
std::atomic<unsigned> stagingCounter{0};

// The converter's staging pattern, so its cleanup and listing know these files.
std::string StagingNameFor(const std::string& path) {
    // "out/a.tif" from process 1234 becomes "out/.partial-1234-s1-a.tif". The staging file stays
    // in the same folder, so the rename does not cross file systems. It keeps the final ending, so
    // SurfaceFormatOf picks the same format.
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    return folder + ".partial-" + std::to_string(::getpid()) + "-s" + std::to_string(stagingCounter.fetch_add(1) + 1) +
           "-" + base;
}

bool SyncFolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    // A bare name means the current folder, and "/x" means the root.
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// Flushes the finished file's data before the rename, so the final name does not point at
// unwritten data after a crash.
bool SyncFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

// call_once registers the drivers once even when several threads write at the same time.
void EnsureGdalRegistered() {
    static std::once_flag once;
    std::call_once(once, [] { GDALAllRegister(); });
}

SurfaceFormat SurfaceFormatOf(const std::string& path) {
    const std::string e = LowerEnding(path);
    if (e == ".tif" || e == ".tiff") return SurfaceFormat::GeoTiff;
    if (e == ".bag") return SurfaceFormat::Bag;
    return SurfaceFormat::Unknown;
}

bool WriteSurfaceFileInPlace(const Surface& surface, const std::string& path, const SurfaceFileOptions& options,
                             std::string& error) {
    EnsureGdalRegistered();
    // The quiet handler stays installed until this writer returns, which covers creation, writing
    // and close.
    QuietGdal quiet;
    switch (SurfaceFormatOf(path)) {
        case SurfaceFormat::GeoTiff: return WriteGeoTiff(surface, path, options, error);
        case SurfaceFormat::Bag: return WriteBag(surface, path, options, error);
        case SurfaceFormat::Unknown: break;
    }
    error = path + ": a surface file ends in .tif, .tiff or .bag";
    return false;
}

bool WriteSurfaceFile(const Surface& surface, const std::string& path, const SurfaceFileOptions& options,
                      std::string& error) {
    // The name is checked here so that no staging file is created for a name neither writer
    // accepts.
    if (SurfaceFormatOf(path) == SurfaceFormat::Unknown) {
        error = path + ": a surface file ends in .tif, .tiff or .bag";
        return false;
    }
    const std::string staging = StagingNameFor(path);
    // A failed write can leave a partial staging file, so it is removed.
    if (!WriteSurfaceFileInPlace(surface, staging, options, error)) {
        ::unlink(staging.c_str());
        return false;
    }
    // errno comes from whichever of the sync or the rename failed.
    if (!SyncFile(staging) || ::rename(staging.c_str(), path.c_str()) != 0) {
        error = "cannot put " + path + " in place: " + std::strerror(errno);
        ::unlink(staging.c_str());
        return false;
    }
    // Makes the rename itself durable. Its result is ignored, because the file is already in place
    // under its final name.
    SyncFolderOf(path);
    return true;
}

}  // namespace varnok
