// The surface from recordings: varnok-convert --surface over simulated lines,
// the same bytes with any number of jobs, both lines' counts where they
// overlap, BAG beside GeoTIFF, varnok-dump's summary, and the live surface the
// recorder leaves beside each recording at Record Stop.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gdal.h>
#include <ogr_srs_api.h>

#include "survey/surface_writer.h"
#include "tests/support/simulated_recording.h"
#include "test_paths.h"

namespace varnok {
namespace {

namespace fs = std::filesystem;

// A fresh folder for one test, named by process id and test name, so it must be built while a test
// is running. Any leftover from an earlier run is removed first, and the whole tree is removed on
// destruction.
struct Folder {
    fs::path path;
    Folder() {
        path = fs::temp_directory_path() /
               ("varnok_surface_it_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~Folder() { fs::remove_all(path); }
    std::string File(const std::string& name) const { return (path / name).string(); }
};

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

struct ToolResult {
    int status = -1;
    std::string out, err;
};

// Runs a built tool with stdout and stderr sent to the hidden files ".out" and ".err" in the
// folder, then reads and deletes them so they never appear in the folder's listing. Calls must not
// overlap, since every call reuses the same two names. The result is the exit code, 128 plus the
// signal number if the tool was killed, or -1 with a test failure if it could not start.
ToolResult Tool(const std::string& program, const std::vector<std::string>& args, const Folder& dir) {
    ToolResult run;
    const std::string path = std::string(VARNOK_BINARY_DIR) + "/" + program;
    const std::string out = dir.File(".out"), err = dir.File(".err");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> text{path};
    text.insert(text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers point into the strings in `text`, which must stay alive and unchanged until
    // posix_spawn returns.
    for (std::string& a : text) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    // The child inherits this process's environment.
    if (posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (pid < 0) {
        ADD_FAILURE() << "cannot start " << path;
        return run;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = ReadText(out);
    run.err = ReadText(err);
    fs::remove(out);
    fs::remove(err);
    return run;
}

// A surface file read whole through GDAL, looked up by map coordinates.
struct Grid {
    bool Opened = false;
    std::string Epsg;
    int Width = 0, Height = 0, Bands = 0;
    double Gt[6] = {};
    std::vector<std::vector<float>> Band;

    // If GDAL cannot open the file, Opened stays false, all sizes stay zero and Band stays empty,
    // so callers check Opened before using At or Cells.
    explicit Grid(const std::string& path) {
        EnsureGdalRegistered();
        GDALDatasetH ds = GDALOpen(path.c_str(), GA_ReadOnly);
        if (!ds) return;
        Opened = true;
        Width = GDALGetRasterXSize(ds);
        Height = GDALGetRasterYSize(ds);
        Bands = GDALGetRasterCount(ds);
        GDALGetGeoTransform(ds, Gt);
        // Epsg is the projected CRS's authority code, and stays empty for a geographic CRS or one
        // without a code.
        if (OGRSpatialReferenceH srs = GDALGetSpatialRef(ds))
            if (const char* code = OSRGetAuthorityCode(srs, "PROJCS")) Epsg = code;
        for (int b = 1; b <= Bands; ++b) {
            // Each band is read whole as 32-bit floats into a row-major Width × Height vector.
            Band.emplace_back(size_t(Width) * Height);
            EXPECT_EQ(GDALRasterIO(GDALGetRasterBand(ds, b), GF_Read, 0, 0, Width, Height, Band.back().data(), Width,
                                   Height, GDT_Float32, 0, 0), CE_None);
        }
        GDALClose(ds);
    }
    // Maps a map coordinate to a cell with the axis-aligned terms of the geotransform, ignoring
    // the rotation terms. For example, with Gt[0] = 500000, Gt[1] = 2 and e = 500005, x =
    // floor(2.5) = 2. `band` is 1-based. Points outside the grid read as no-data, like empty
    // cells.
    float At(int band, double e, double n) const {
        const int x = int(std::floor((e - Gt[0]) / Gt[1])), y = int(std::floor((n - Gt[3]) / Gt[5]));
        if (x < 0 || y < 0 || x >= Width || y >= Height) return kSurfaceNoData;
        return Band[size_t(band - 1)][size_t(y) * Width + x];
    }
    // Centres of the cells with data.
    std::vector<std::pair<double, double>> Cells() const {
        std::vector<std::pair<double, double>> out;
        // A cell counts as having data when band 1 has data; the other bands are not checked.
        for (int y = 0; y < Height; ++y)
            for (int x = 0; x < Width; ++x)
                if (Band[0][size_t(y) * Width + x] != kSurfaceNoData)
                    out.emplace_back(Gt[0] + (x + 0.5) * Gt[1], Gt[3] + (y + 0.5) * Gt[5]);
        return out;
    }
};

class SurfaceConvertTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Two stationary "lines" 4 m apart east-west over a 20 m flat seabed:
        // the simulated detections span about 14 m across, so they overlap by about 10 m.
        testsupport::Navigation a, b;
        a.heading = b.heading = 0.0f;
        a.roll = b.roll = 0.0f;
        a.pitch = b.pitch = 0.0f;
        // Shifts line b 4 m east by turning metres into degrees of longitude, at about 111320 m
        // per degree scaled by the cosine of latitude. At 60° north that is 4 / 55660 ≈ 7.2e-5
        // degrees.
        b.longitude = a.longitude + 4.0 / (111320.0 * std::cos(a.latitude * M_PI / 180.0));
        testsupport::MakeRecording(dir.File("line1.qgk"), 60, a);
        testsupport::MakeRecording(dir.File("line2.qgk"), 60, b);
    }
    Folder dir;
};

TEST_F(SurfaceConvertTest, OneSurfaceOfTwoLinesIsTheSameWithAnyJobsAndHoldsBothCounts) {
    const std::vector<std::string> both = {dir.File("line1.qgk"), dir.File("line2.qgk")};
    auto convert = [&](const std::string& out, const std::string& jobs, std::vector<std::string> files) {
        std::vector<std::string> args = {"--surface", dir.File(out), "-j", jobs, "--no-progress"};
        args.insert(args.end(), files.begin(), files.end());
        return Tool("varnok-convert", args, dir);
    };
    // Runs the same two lines with one job and with two jobs. The outputs must match byte for
    // byte, so splitting the work must not change the order or the sums.
    ToolResult r = convert("j1.tif", "1", both);
    ASSERT_EQ(r.status, 0) << r.err;
    r = convert("j2.tif", "2", both);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadText(dir.File("j1.tif")), ReadText(dir.File("j2.tif")));  // same bytes
    // Each line gridded alone gives the counts that the combined surface's band 3 must add up.
    ASSERT_EQ(convert("a.tif", "1", {both[0]}).status, 0);
    ASSERT_EQ(convert("b.tif", "1", {both[1]}).status, 0);

    const Grid all(dir.File("j1.tif")), a(dir.File("a.tif")), b(dir.File("b.tif"));
    ASSERT_TRUE(all.Opened && a.Opened && b.Opened);
    EXPECT_EQ(all.Epsg.substr(0, 3), "326");  // the UTM zone of the lines, north
    EXPECT_EQ(all.Bands, 3);
    int overlap = 0, onlyOne = 0;
    for (const auto& [e, n] : all.Cells()) {
        const float ca = a.At(3, e, n), cb = b.At(3, e, n), c = all.At(3, e, n);
        // No-data in a single-line surface counts as zero soundings, so a cell seen by only one
        // line still satisfies c == na + nb.
        const float na = ca == kSurfaceNoData ? 0 : ca, nb = cb == kSurfaceNoData ? 0 : cb;
        ASSERT_EQ(c, na + nb) << e << " " << n;
        if (na > 0 && nb > 0) ++overlap;
        else ++onlyOne;
        // Band 1 is the depth, which over the 20 m flat seabed must be near 20 wherever any line
        // has data.
        EXPECT_NEAR(all.At(1, e, n), 20.0, 0.5);
    }
    // With about 10 m of overlap, both kinds of cell must occur: some counted by both lines and
    // some by only one.
    EXPECT_GE(overlap, 6);
    EXPECT_GE(onlyOne, 4);
}

TEST_F(SurfaceConvertTest, BagAndOtherOutputsInOneRunAndTheDumpSummary) {
    // A single run writes the BAG surface and, beside each input, its S7P file and soundings CSV.
    // A second run with -q writes a GeoTIFF of the same lines and cell size, to compare against.
    const ToolResult r = Tool("varnok-convert",
                       {"--surface", dir.File("s.bag"), "--s7p", "--soundings", "--cell", "2", "--no-progress", "-j", "2",
                        dir.File("line1.qgk"), dir.File("line2.qgk")},
                       dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(dir.File("line1.S7P")));
    EXPECT_TRUE(fs::exists(dir.File("line2.S7P")));
    EXPECT_TRUE(fs::exists(dir.File("line1_soundings.csv")));
    ASSERT_EQ(Tool("varnok-convert", {"--surface", dir.File("s.tif"), "--cell", "2", "-q", dir.File("line1.qgk"),
                                      dir.File("line2.qgk")}, dir)
                  .status,
              0);
    const Grid bag(dir.File("s.bag")), tif(dir.File("s.tif"));
    ASSERT_TRUE(bag.Opened && tif.Opened);
    // The BAG's cell width must equal the requested 2 m.
    EXPECT_EQ(bag.Gt[1], 2.0);
    EXPECT_EQ(bag.Epsg, tif.Epsg);
    int cells = 0;
    for (const auto& [e, n] : tif.Cells()) {
        ++cells;
        // Band 1 of the BAG holds the negation of the GeoTIFF's band 1 depth; band 2 holds the
        // same uncertainty.
        ASSERT_NEAR(bag.At(1, e, n), -tif.At(1, e, n), 0.01);
        ASSERT_NEAR(bag.At(2, e, n), tif.At(2, e, n), 0.01);
    }
    EXPECT_GE(cells, 6);

    const ToolResult dump = Tool("varnok-dump", {dir.File("s.tif"), dir.File("s.bag")}, dir);
    ASSERT_EQ(dump.status, 0) << dump.err;
    // The dump writes one line per input, in argument order. The second part is everything after
    // the first newline, so it may keep a trailing newline, which does not affect the searches.
    const size_t second = dump.out.find('\n');
    ASSERT_NE(second, std::string::npos);
    for (const std::string& line : {dump.out.substr(0, second), dump.out.substr(second + 1)}) {
        EXPECT_NE(line.find("\"type\":\"surface\""), std::string::npos) << line;
        EXPECT_NE(line.find("\"id\":\"EPSG:" + tif.Epsg + "\""), std::string::npos) << line;
        EXPECT_NE(line.find("\"cell_size_x\":2"), std::string::npos) << line;
        // Both summaries must report the number of data cells counted from the GeoTIFF, so the two
        // formats hold the same cells.
        EXPECT_NE(line.find("\"cells_with_data\":" + std::to_string(cells)), std::string::npos) << line;
        EXPECT_NE(line.find("\"depth_min\":19."), std::string::npos) << line;
    }
    EXPECT_NE(dump.out.find("\"description\":\"Count\""), std::string::npos);
}

TEST_F(SurfaceConvertTest, RefusedSurfacesSaySoAndLeaveNothing) {
    // An output name that is neither .tif nor .bag is refused with status 2, and the message names
    // the allowed suffixes.
    ToolResult r = Tool("varnok-convert", {"--surface", dir.File("s.png"), dir.File("line1.qgk")}, dir);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(".tif or .bag"), std::string::npos) << r.err;
    // A cell size of zero is also refused with status 2.
    r = Tool("varnok-convert", {"--surface", dir.File("s.tif"), "--cell", "0", dir.File("line1.qgk")}, dir);
    EXPECT_EQ(r.status, 2);
    // A folder that does not exist: the files convert, the surface is refused with exit status 1.
    r = Tool("varnok-convert", {"--surface", dir.File("none/s.tif"), "-q", dir.File("line1.qgk")}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("s.tif"), std::string::npos) << r.err;
    // No refusal may leave a ".partial" file in the folder.
    for (const auto& entry : fs::directory_iterator(dir.path))
        EXPECT_EQ(entry.path().filename().string().find(".partial"), std::string::npos) << entry.path();
}

}  // namespace
}  // namespace varnok
