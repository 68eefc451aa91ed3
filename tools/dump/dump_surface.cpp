// Surfaces (GeoTIFF from Varnok or anyone, BAG): opened through GDAL, read
// block row by block row, summed up in one JSON object.

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <cpl_error.h>
#include <gdal.h>
#include <ogr_srs_api.h>

#include "survey/surface_writer.h"
#include "tools/dump/dump_formats.h"
#include "tools/dump/json_line.h"

namespace varnok::dump {
namespace {

// Running statistics for one band. Valid counts the kept cells, Min and Max start at the
// infinities so the first kept value replaces both, and Sum adds every kept value.
struct BandSummary {
    uint64_t Valid = 0;
    double Min = std::numeric_limits<double>::infinity();
    double Max = -std::numeric_limits<double>::infinity();
    double Sum = 0;
};

bool Summarise(GDALRasterBandH band, int width, int height, BandSummary& out) {
    int hasNoData = 0;
    const double noData = GDALGetRasterNoDataValue(band, &hasNoData);
    int bx = 0, by = 0;
    GDALGetBlockSize(band, &bx, &by);
    // Reads as many rows at a time as the block height, held between 1 and 1024 so that a reported
    // height of 0 or a huge block still works. A height of 1000 with 256-row blocks is read as
    // 256, 256, 256 and 232 rows.
    const int rows = std::clamp(by, 1, 1024);
    std::vector<double> line(size_t(width) * size_t(rows));
    for (int y = 0; y < height; y += rows) {
        const int n = std::min(rows, height - y);
        // Every data type is read as double, so one loop serves all bands. The first failed read
        // returns false, leaving a summary of only the rows read before it.
        if (GDALRasterIO(band, GF_Read, 0, y, width, n, line.data(), width, n, GDT_Float64, 0, 0) != CE_None)
            return false;
        for (size_t k = 0; k < size_t(width) * size_t(n); ++k) {
            const double v = line[k];
            // NaN, the infinities and the band's nodata value, when it has one, are not counted.
            if (!std::isfinite(v) || (hasNoData && v == noData)) continue;
            ++out.Valid;
            out.Min = std::min(out.Min, v);
            out.Max = std::max(out.Max, v);
            out.Sum += v;
        }
    }
    return true;
}

std::string CrsCode(OGRSpatialReferenceH srs) {
    if (!srs) return {};
    // Tries the root node first, then the projected and the geographic nodes. It returns the first
    // authority name and code found, joined as name:code, or an empty string.
    for (const char* node : {static_cast<const char*>(nullptr), "PROJCS", "GEOGCS"}) {
        const char* name = OSRGetAuthorityName(srs, node);
        const char* code = OSRGetAuthorityCode(srs, node);
        if (name && code) return std::string(name) + ":" + code;
    }
    return {};
}

}  // namespace

void DumpSurface(DumpContext& c) {
    EnsureGdalRegistered();
    // The quiet handler keeps GDAL messages off the output while this file is handled, and it is
    // popped on both the failure and the success path. The reset makes sure the message read on
    // failure comes from this open.
    CPLPushErrorHandler(CPLQuietErrorHandler);
    CPLErrorReset();
    GDALDatasetH ds = GDALOpenEx(c.Path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr);
    if (!ds) {
        const std::string why = CPLGetLastErrorMsg();
        CPLPopErrorHandler();
        c.Problem(0, "not a surface GDAL can read" + (why.empty() ? std::string() : ": " + why));
        return;
    }
    const std::string driver = GDALGetDriverShortName(GDALGetDatasetDriver(ds));
    const int width = GDALGetRasterXSize(ds), height = GDALGetRasterYSize(ds);
    // The default transform is printed nowhere, because bounds are added only when the dataset
    // reports a transform.
    double gt[6] = {0, 1, 0, 0, 0, 1};
    const bool georeferenced = GDALGetGeoTransform(ds, gt) == CE_None;
    OGRSpatialReferenceH srs = GDALGetSpatialRef(ds);
    const bool bag = driver == "BAG";

    JsonObject crs;
    crs.Add("id", CrsCode(srs));
    crs.Add("name", srs && OSRGetName(srs) ? OSRGetName(srs) : "");
    crs.Add("projected", srs ? OSRIsProjected(srs) != 0 : false);

    JsonArray bands;
    bool readable = true;
    int depthBand = 0, uncertaintyBand = 0, countBand = 0;
    std::vector<BandSummary> summaries(size_t(GDALGetRasterCount(ds)));
    for (int b = 1; b <= GDALGetRasterCount(ds); ++b) {
        GDALRasterBandH band = GDALGetRasterBand(ds, b);
        std::string description = GDALGetDescription(band);
        std::string lower = description;
        for (char& ch : lower) ch = char(std::tolower(static_cast<unsigned char>(ch)));
        // Band descriptions are compared case-insensitively, and when several bands match, the
        // last one wins.
        if (lower == "depth" || lower == "elevation") depthBand = b;
        if (lower == "uncertainty") uncertaintyBand = b;
        if (lower == "count") countBand = b;
        BandSummary& s = summaries[size_t(b - 1)];
        // Summarise is called first so that every band is still read after an earlier failure.
        // Once any band fails, readable stays false.
        readable = Summarise(band, width, height, s) && readable;
        int hasNoData = 0;
        const double noData = GDALGetRasterNoDataValue(band, &hasNoData);
        JsonObject o;
        o.Add("band", b).Add("description", description).Add("type", GDALGetDataTypeName(GDALGetRasterDataType(band)));
        o.Add("unit", GDALGetRasterUnitType(band));
        if (hasNoData)
            o.Add("nodata", noData);
        else
            o.Raw("nodata", "null");
        o.Add("cells_with_data", s.Valid);
        if (s.Valid) o.Add("min", s.Min).Add("max", s.Max);
        bands.Add(o);
    }

    JsonObject o;
    o.Add("type", "surface").Add("file", c.Path).Add("driver", driver).Add("crs", crs);
    o.Add("width", width).Add("height", height);
    if (georeferenced) {
        o.Add("cell_size_x", gt[1]).Add("cell_size_y", std::fabs(gt[5]));
        o.Add("west", gt[0]).Add("north", gt[3]);
        // East and south extend the origin by the cell sizes. A north of 100 with a y size of -2
        // over 50 rows gives a south of 0.
        o.Add("east", gt[0] + gt[1] * width).Add("south", gt[3] + gt[5] * height);
    }
    o.Add("bands", bands);
    if (depthBand) {
        const BandSummary& d = summaries[size_t(depthBand - 1)];
        o.Add("cells_with_data", d.Valid);
        // A BAG band holding -40 to -5 gives depth_min 5 and depth_max 40.
        if (d.Valid) {
            // Depths positive down; a BAG holds elevations, positive up.
            o.Add("depth_min", bag ? -d.Max : d.Min).Add("depth_max", bag ? -d.Min : d.Max);
        }
    }
    if (uncertaintyBand && summaries[size_t(uncertaintyBand - 1)].Valid)
        o.Add("uncertainty_max", summaries[size_t(uncertaintyBand - 1)].Max);
    // The sum of the count band, truncated to a whole number.
    if (countBand) o.Add("soundings", uint64_t(summaries[size_t(countBand - 1)].Sum));
    // Overviews are counted on band 1 only, and reported as 0 when there are no bands.
    o.Add("overviews", GDALGetRasterCount(ds) ? GDALGetOverviewCount(GDALGetRasterBand(ds, 1)) : 0);
    c.Emit(o.Text());
    // The summary is printed even when some reads failed, and the problem is reported after it.
    if (!readable) c.Problem(0, "some blocks could not be read");
    GDALClose(ds);
    CPLPopErrorHandler();
}

}  // namespace varnok::dump
