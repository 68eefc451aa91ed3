/*
 * Checks the surfaces built while recording. Each ping's soundings go into a file surface and a
 * session surface through AddPingSoundingsToSurfaces before WriteRecord stores the ping.
 * StopRecording then writes GeoTIFFs named after the recording. The tests wait for those writes,
 * reopen the files with GDAL and compare depth and count cell by cell. They also cover split
 * recordings, a memory cap that pushes the oldest tiles into part files, and the naming rule.
 */
#include "engine/surface_output.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <gdal.h>

#include "engine/recorder.h"
#include "survey/surface_writer.h"
#include "tests/support/qgk_test_support.h"

namespace varnok {
namespace {

using namespace testing_qgk;

// Ping k: ten soundings in a row at northing 10·k, depth 10 + k, reaching only their own cells.
std::vector<Sounding> PingSoundings(int k) {
    std::vector<Sounding> out;
    // Eastings 400,000.5 to 400,009.5 put each sounding at a cell centre, and with THU 0 ping k
    // fills ten cells of one row and nothing else.
    for (int b = 0; b < 10; ++b) {
        Sounding s;
        s.Easting = 400'000.5 + b;
        s.Northing = 6'000'000.5 + 10.0 * k;
        s.Depth = 10.0 + k;
        s.Tvu = 0.2f;
        s.Thu = 0.0f;
        s.Accepted = true;
        out.push_back(s);
    }
    return out;
}

struct SurfaceFile {
    bool Opened = false;
    std::vector<float> Depth, Count;
    double Gt[6] = {};
    int Width = 0, Height = 0;

    // Opened stays false when GDAL cannot open the path; band 1 is read as depth and band 3 as
    // count, both as float.
    explicit SurfaceFile(const std::string& path) {
        EnsureGdalRegistered();
        GDALDatasetH ds = GDALOpen(path.c_str(), GA_ReadOnly);
        if (!ds) return;
        Opened = true;
        Width = GDALGetRasterXSize(ds);
        Height = GDALGetRasterYSize(ds);
        GDALGetGeoTransform(ds, Gt);
        Depth.resize(size_t(Width) * Height);
        Count.resize(Depth.size());
        EXPECT_EQ(GDALRasterIO(GDALGetRasterBand(ds, 1), GF_Read, 0, 0, Width, Height, Depth.data(), Width, Height,
                               GDT_Float32, 0, 0), CE_None);
        EXPECT_EQ(GDALRasterIO(GDALGetRasterBand(ds, 3), GF_Read, 0, 0, Width, Height, Count.data(), Width, Height,
                               GDT_Float32, 0, 0), CE_None);
        GDALClose(ds);
    }
    // Depth of the cell holding the point, or no-data (also outside the raster).
    float At(double e, double n) const {
        // Gt[5] is negative, so the row counts down from the north edge. A point west of or north
        // of the origin gets a negative index, which the range check turns into no-data.
        const int x = int(std::floor((e - Gt[0]) / Gt[1])), y = int(std::floor((n - Gt[3]) / Gt[5]));
        if (x < 0 || y < 0 || x >= Width || y >= Height) return kSurfaceNoData;
        return Depth[size_t(y) * Width + x];
    }
    // Sums only count cells holding data, giving the number of soundings that reached the file.
    double Soundings() const {
        double sum = 0;
        for (float c : Count)
            if (c != kSurfaceNoData) sum += c;
        return sum;
    }
};

class LiveSurfaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        f.state->settings.AutoFilename = 0;
        f.state->surface.CrsEpsg = 32633;
    }
    // One live ping: its soundings into the surfaces, then its record, as the pipeline does.
    void Ping(int k) {
        const std::vector<Sounding> s = PingSoundings(k);
        AddPingSoundingsToSurfaces(*f.state, s);
        WriteRecord(*f.state, uint32_t(k));
    }
    TempDir dir;
    LiveFixture f{dir.Path()};
};

TEST_F(LiveSurfaceTest, EachSplitFileGetsTheSurfaceOfItsOwnPingsAtStop) {
    f.host.saveFileAnswers = {dir.File("A.qgk")};
    f.state->host = f.host.MakeHost();
    f.state->settings.MaximumFilesize = 1;  // 13 records a file
    // Filling each ping record to capacity makes the size limit split after 13 records, so 40
    // pings give files of 13, 13, 13 and 1.
    FillPingRecord(*f.state, kPingRecordCapacity, 2);
    StartRecording(*f.state);
    for (int k = 0; k < 3 * 13 + 1; ++k) Ping(k);
    StopRecording(*f.state, StopCause::User);
    WaitForSurfaceWrites(*f.state);
    EXPECT_EQ(SurfaceWrites(*f.state).Written, 4u) << SurfaceWrites(*f.state).LastError;

    const char* names[] = {"a-001_surface.tif", "a-002_surface.tif", "a-003_surface.tif", "a-004_surface.tif"};
    for (int file = 0; file < 4; ++file) {
        const SurfaceFile s(dir.File(names[file]));
        ASSERT_TRUE(s.Opened) << names[file];
        // For the fourth file, first = 39 and last = min(51, 39) = 39, so it must hold 10
        // soundings and only ping 39's row.
        const int first = file * 13, last = std::min(first + 12, 39);
        EXPECT_EQ(s.Soundings(), 10.0 * (last - first + 1)) << names[file];
        for (int k = 0; k < 40; ++k) {
            // 400,003.5 is beam 3's easting, a cell every ping fills.
            const float d = s.At(400'003.5, 6'000'000.5 + 10.0 * k);
            if (k >= first && k <= last)
                EXPECT_FLOAT_EQ(d, 10.0f + k) << names[file] << " ping " << k;
            else
                EXPECT_EQ(d, kSurfaceNoData) << names[file] << " ping " << k;
        }
    }
    // The session surface holds every ping.
    ASSERT_TRUE(f.state->surface.Session);
    // 40 pings × 10 soundings = 400.
    EXPECT_EQ(f.state->surface.Session->SoundingsAdded(), 400u);
    // Ping 39 lies at northing 6,000,390.5 with depth 10 + 39 = 49.
    EXPECT_FLOAT_EQ(f.state->surface.Session->CellAt(400'000.5, 6'000'390.5).Depth, 49.0f);
    // Nothing is gathered for files once the recording stopped.
    Ping(50);
    EXPECT_FALSE(f.state->surface.File);
}

TEST_F(LiveSurfaceTest, MemoryCapWritesTheOldestTilesAsPartsAndKeepsEverySounding) {
    f.host.saveFileAnswers = {dir.File("long.qgk")};
    f.state->host = f.host.MakeHost();
    f.state->surface.settings.MemoryCapMegabytes = 1;  // about seven tiles for file and session together
    StartRecording(*f.state);
    // Pings 640 m apart in northing: every ping its own tile.
    const int pings = 30;
    for (int k = 0; k < pings; ++k) {
        std::vector<Sounding> s = PingSoundings(0);
        for (Sounding& x : s) {
            x.Northing += 640.0 * k;
            x.Depth = 10.0 + k;
        }
        AddPingSoundingsToSurfaces(*f.state, s);
        // The memory of both surfaces is summed after every add and must stay under the 1 MB cap
        // before the record is even written.
        const size_t bytes = (f.state->surface.File ? f.state->surface.File->MemoryBytes() : 0) +
                             (f.state->surface.Session ? f.state->surface.Session->MemoryBytes() : 0);
        EXPECT_LE(bytes, 1024u * 1024u) << k;
        WriteRecord(*f.state, uint32_t(k));
    }
    StopRecording(*f.state, StopCause::User);
    WaitForSurfaceWrites(*f.state);
    const SurfaceWriteReport report = SurfaceWrites(*f.state);
    EXPECT_EQ(report.Failed, 0u) << report.LastError;
    const int parts = f.state->surface.FileParts;
    // With 30 pings on 30 separate tiles and room for about seven, eviction has to produce at
    // least two parts.
    ASSERT_GE(parts, 2);
    double total = 0;
    for (int p = 1; p <= parts; ++p) {
        const SurfaceFile s(dir.File("long_surface_part" + std::to_string(p) + ".tif"));
        ASSERT_TRUE(s.Opened) << p;
        total += s.Soundings();
    }
    const SurfaceFile main(dir.File("long_surface.tif"));
    ASSERT_TRUE(main.Opened);
    total += main.Soundings();
    // Parts plus the main file hold 30 × 10 = 300 soundings: evicted tiles lost none and none were
    // written twice.
    EXPECT_EQ(total, 10.0 * pings);
    // The newest ping is in the main file, not in a part.
    EXPECT_FLOAT_EQ(main.At(400'000.5, 6'000'000.5 + 640.0 * (pings - 1)), 10.0f + pings - 1);
    // The first ping's tile went to a part, so the main file has no data there.
    EXPECT_EQ(main.At(400'000.5, 6'000'000.5), kSurfaceNoData);
}

TEST(LiveSurfaceNames, BesideTheRecording) {
    // The extension is replaced whatever its case. A dot in a directory name is not taken for one,
    // and a part number goes after the _surface stem before .tif.
    EXPECT_EQ(LiveSurfaceName("/data/line-001.QGK"), "/data/line-001_surface.tif");
    EXPECT_EQ(LiveSurfaceName("/data/x.y/line"), "/data/x.y/line_surface.tif");
    EXPECT_EQ(LiveSurfaceName("/data/line_surface.tif", 3), "/data/line_surface_part3.tif");
}

}  // namespace
}  // namespace varnok
