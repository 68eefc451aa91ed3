/*
 * Checks WriteSurfaceFile, which writes a Surface to a GeoTIFF or a BAG chosen by the file ending
 * and refuses what it cannot write. Each test gets its own emptied temp folder and a surface of
 * two distant patches, so the raster is mostly no-data. The written files are reopened with GDAL
 * and checked for CRS, band names, no-data value, 64-cell blocks, compression, overviews,
 * geotransform and cell values. For BAG the checks also cover the negated depth and the XML
 * metadata. Refused writes must fill error and leave the folder empty.
 */
#include "survey/surface_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <cpl_string.h>
#include <gdal.h>
#include <ogr_srs_api.h>

namespace varnok {
namespace {

namespace fs = std::filesystem;

class SurfaceWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureGdalRegistered();
        // The process id and test name keep folders of concurrent runs and of different tests
        // apart; removing first clears anything an aborted run left.
        folder = fs::temp_directory_path() / ("varnok_surface_" + std::to_string(::getpid()) + "_" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
        fs::create_directories(folder);
        // Two patches in UTM 31N 40 tiles apart, so the raster is mostly empty.
        std::mt19937 rng(3);
        std::normal_distribution<double> noise(0, 0.03);
        std::vector<Sounding> soundings;
        // Patch one spans 150 × 100 m in 0.5 m steps, with depth rising 0.01 per metre east from
        // 12 to about 13.5 m; patch two spans 30 × 30 m at 40 m.
        for (double n = 5'700'000; n < 5'700'100; n += 0.5)
            for (double e = 500'000; e < 500'150; e += 0.5) soundings.push_back(Make(e, n, 12.0 + 0.01 * (e - 500'000) + noise(rng)));
        for (double n = 5'702'000; n < 5'702'030; n += 0.5)
            for (double e = 502'500; e < 502'530; e += 0.5) soundings.push_back(Make(e, n, 40.0 + noise(rng)));
        surface.Add(soundings);
        options.Epsg = 32631;
        // This text is later searched for in the BAG's XML metadata.
        options.VerticalReference = "Lowest Astronomical Tide";
    }
    void TearDown() override { fs::remove_all(folder); }

    static Sounding Make(double e, double n, double d) {
        Sounding s;
        s.Easting = e;
        s.Northing = n;
        s.Depth = d;
        s.Tvu = 0.2f;
        s.Thu = 0.4f;
        s.Accepted = true;
        return s;
    }
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        // Names come in the iterator's order, which matters only when more than one entry is
        // compared.
        for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
        return names;
    }

    fs::path folder;
    Surface surface{1.0};
    SurfaceFileOptions options;
};

std::string EpsgOf(GDALDatasetH ds) {
    OGRSpatialReferenceH srs = GDALGetSpatialRef(ds);
    if (!srs) return {};
    // A BAG's CRS is compound (horizontal + vertical): the projected part carries the code.
    const char* code = OSRGetAuthorityCode(srs, "PROJCS");
    return code ? code : "";
}

float Pixel(GDALDatasetH ds, int band, int x, int y) {
    // Stays NaN if the read fails, alongside the failed expectation.
    float v = NAN;
    EXPECT_EQ(GDALRasterIO(GDALGetRasterBand(ds, band), GF_Read, x, y, 1, 1, &v, 1, 1, GDT_Float32, 0, 0), CE_None);
    return v;
}

TEST_F(SurfaceWriterTest, GeoTiffCarriesCrsBandsNoDataTilingAndOverviews) {
    const std::string path = (folder / "line_surface.tif").string();
    std::string error;
    ASSERT_TRUE(WriteSurfaceFile(surface, path, options, error)) << error;
    EXPECT_EQ(Entries(), std::vector<std::string>{"line_surface.tif"});  // no staging file left

    GDALDatasetH ds = GDALOpen(path.c_str(), GA_ReadOnly);
    ASSERT_NE(ds, nullptr);
    EXPECT_STREQ(GDALGetDriverShortName(GDALGetDatasetDriver(ds)), "GTiff");
    EXPECT_EQ(EpsgOf(ds), "32631");
    ASSERT_EQ(GDALGetRasterCount(ds), 3);
    const char* names[] = {"Depth", "Uncertainty", "Count"};
    for (int b = 1; b <= 3; ++b) {
        GDALRasterBandH band = GDALGetRasterBand(ds, b);
        EXPECT_STREQ(GDALGetDescription(band), names[b - 1]);
        int has = 0;
        EXPECT_EQ(GDALGetRasterNoDataValue(band, &has), double(kSurfaceNoData));
        EXPECT_TRUE(has);
        int bx = 0, by = 0;
        GDALGetBlockSize(band, &bx, &by);
        // The 64 × 64 blocks, together with an origin on a multiple of 64 at 1 m cells, put block
        // edges on the shared 64-cell grid.
        EXPECT_EQ(bx, 64);
        EXPECT_EQ(by, 64);
        EXPECT_GT(GDALGetOverviewCount(band), 0);
    }
    EXPECT_STREQ(GDALGetMetadataItem(ds, "COMPRESSION", "IMAGE_STRUCTURE"), "DEFLATE");
    // Geotransform on the shared grid, and values cell for cell.
    double gt[6];
    ASSERT_EQ(GDALGetGeoTransform(ds, gt), CE_None);
    EXPECT_EQ(gt[1], 1.0);
    EXPECT_EQ(gt[5], -1.0);
    EXPECT_EQ(std::fmod(gt[0], 64.0), 0.0);
    const auto cell = [&](double e, double n) {
        // With 1 m cells and gt[5] = −1, a point 10.5 m east and 3.2 m south of the origin lands
        // in column 10, row 3.
        return std::pair<int, int>{int(std::floor(e - gt[0])), int(std::floor(gt[3] - n))};
    };
    for (const auto& [e, n] : std::vector<std::pair<double, double>>{{500'010.5, 5'700'050.5}, {502'510.2, 5'702'020.7}}) {
        const auto [x, y] = cell(e, n);
        const CellEstimate want = surface.CellAt(e, n);
        ASSERT_TRUE(want.HasData);
        // Exact equality: the file must hold the surface's float values unchanged.
        EXPECT_EQ(Pixel(ds, 1, x, y), want.Depth);
        EXPECT_EQ(Pixel(ds, 2, x, y), want.Uncertainty);
        EXPECT_EQ(Pixel(ds, 3, x, y), float(want.Count));
    }
    const auto [ex, ey] = cell(501'000.5, 5'701'000.5);  // between the patches
    // Between the patches both depth and count are no-data, not zero.
    EXPECT_EQ(Pixel(ds, 1, ex, ey), kSurfaceNoData);
    EXPECT_EQ(Pixel(ds, 3, ex, ey), kSurfaceNoData);
    GDALClose(ds);

    // gdalinfo itself, as a surveyor would look.
    if (std::system("command -v gdalinfo >/dev/null 2>&1") == 0) {
        FILE* p = ::popen(("gdalinfo " + path + " 2>&1").c_str(), "r");
        ASSERT_NE(p, nullptr);
        std::string text;
        char buffer[4096];
        for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, p)) > 0;) text.append(buffer, got);
        // pclose returns gdalinfo's exit status, which must be 0.
        EXPECT_EQ(::pclose(p), 0);
        // gdalinfo prints the CRS as WKT with an EPSG ID node and the no-data value in exponent
        // form.
        EXPECT_NE(text.find("ID[\"EPSG\",32631]"), std::string::npos) << text;
        EXPECT_NE(text.find("Description = Depth"), std::string::npos);
        EXPECT_NE(text.find("Description = Uncertainty"), std::string::npos);
        EXPECT_NE(text.find("Description = Count"), std::string::npos);
        EXPECT_NE(text.find("NoData Value=1e+06"), std::string::npos);
    }
}

TEST_F(SurfaceWriterTest, BagHoldsTheNegatedDepthTheUncertaintyAndTheReferences) {
    const std::string tif = (folder / "s.tif").string(), bag = (folder / "s.bag").string();
    std::string error;
    ASSERT_TRUE(WriteSurfaceFile(surface, tif, options, error)) << error;
    ASSERT_TRUE(WriteSurfaceFile(surface, bag, options, error)) << error;
    GDALDatasetH t = GDALOpen(tif.c_str(), GA_ReadOnly);
    GDALDatasetH b = GDALOpen(bag.c_str(), GA_ReadOnly);
    ASSERT_NE(t, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_STREQ(GDALGetDriverShortName(GDALGetDatasetDriver(b)), "BAG");
    EXPECT_EQ(EpsgOf(b), "32631");
    ASSERT_GE(GDALGetRasterCount(b), 2);
    EXPECT_STREQ(GDALGetDescription(GDALGetRasterBand(b, 1)), "elevation");
    EXPECT_STREQ(GDALGetDescription(GDALGetRasterBand(b, 2)), "uncertainty");
    int has = 0;
    EXPECT_EQ(GDALGetRasterNoDataValue(GDALGetRasterBand(b, 1), &has), 1000000.0);
    EXPECT_TRUE(has);
    // The xml:BAG domain gives the BAG's XML as its first string.
    char** xml = GDALGetMetadata(b, "xml:BAG");
    ASSERT_NE(xml, nullptr);
    EXPECT_NE(std::string(xml[0]).find("Lowest Astronomical Tide"), std::string::npos);
    const int w = GDALGetRasterXSize(t), h = GDALGetRasterYSize(t);
    ASSERT_EQ(GDALGetRasterXSize(b), w);
    ASSERT_EQ(GDALGetRasterYSize(b), h);
    double gt[6], gb[6];
    GDALGetGeoTransform(t, gt);
    GDALGetGeoTransform(b, gb);
    // Equal size and geotransform mean index k names the same cell in both files.
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(gt[k], gb[k], 1e-6) << k;
    std::vector<float> depth(size_t(w) * h), unc(depth.size()), elev(depth.size()), bunc(depth.size());
    ASSERT_EQ(GDALRasterIO(GDALGetRasterBand(t, 1), GF_Read, 0, 0, w, h, depth.data(), w, h, GDT_Float32, 0, 0), CE_None);
    ASSERT_EQ(GDALRasterIO(GDALGetRasterBand(t, 2), GF_Read, 0, 0, w, h, unc.data(), w, h, GDT_Float32, 0, 0), CE_None);
    ASSERT_EQ(GDALRasterIO(GDALGetRasterBand(b, 1), GF_Read, 0, 0, w, h, elev.data(), w, h, GDT_Float32, 0, 0), CE_None);
    ASSERT_EQ(GDALRasterIO(GDALGetRasterBand(b, 2), GF_Read, 0, 0, w, h, bunc.data(), w, h, GDT_Float32, 0, 0), CE_None);
    size_t cells = 0;
    for (size_t k = 0; k < depth.size(); ++k) {
        if (depth[k] == kSurfaceNoData) {
            ASSERT_EQ(elev[k], 1000000.0f) << k;
            continue;
        }
        ++cells;
        // Elevation is the depth negated and the uncertainty carries over, both within 0.01;
        // no-data cells in the GeoTIFF must be 1,000,000 in the BAG.
        ASSERT_NEAR(elev[k], -depth[k], 0.01) << k;
        ASSERT_NEAR(bunc[k], unc[k], 0.01) << k;
    }
    // Patch one alone covers 150 × 100 = 15,000 cells, so more than that shows the second patch
    // was written too.
    EXPECT_GT(cells, 15000u);
    GDALClose(t);
    GDALClose(b);
}

TEST_F(SurfaceWriterTest, RefusalsLeaveNoFile) {
    std::string error;
    // The cases are: no CRS, a geographic CRS, an unparsable definition, an unknown EPSG code, an
    // empty surface with a valid CRS, and a .png ending.
    const struct {
        SurfaceFileOptions o;
        const char* name;
        bool empty;
    } cases[] = {
        {{0, "", "unknown", true}, "no_crs.tif", false},
        {{0, "EPSG:4326", "unknown", true}, "geographic.tif", false},
        {{0, "not a crs at all", "unknown", true}, "garbage.bag", false},
        {{99999999, "", "unknown", true}, "bad_code.tif", false},
        {{32631, "", "unknown", true}, "empty.tif", true},
        {{32631, "", "unknown", true}, "wrong_ending.png", false},
    };
    for (const auto& c : cases) {
        error.clear();
        // Only the empty case writes this surface; every other case writes the filled fixture
        // surface.
        const Surface empty(1.0);
        EXPECT_FALSE(WriteSurfaceFile(c.empty ? empty : surface, (folder / c.name).string(), c.o, error)) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
    }
    // None of the refused writes may leave a file, finished or partial, in the folder.
    EXPECT_TRUE(Entries().empty());
    // Into a folder that does not exist: refused with a message, nothing anywhere.
    EXPECT_FALSE(WriteSurfaceFile(surface, (folder / "no" / "s.tif").string(), options, error));
    EXPECT_FALSE(error.empty());
    // A WKT definition works as well as the code.
    options.Epsg = 0;
    options.CrsDefinition = "EPSG:32631";
    EXPECT_TRUE(WriteSurfaceFile(surface, (folder / "wkt.tif").string(), options, error)) << error;
}

}  // namespace
}  // namespace varnok
