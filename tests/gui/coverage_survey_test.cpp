// Both simulators on one vessel scenario over loopback and the serial ports: a
// recorded line's surface lies on the scenario's seabed and covers its swath
// without an empty cell; a second line run with a gap left on purpose shows
// the gap as a hole in the session's surface, as the Coverage window draws it.

#include <gtest/gtest.h>

#include <GeographicLib/UTMUPS.hpp>
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gdal.h>

#include "core/settings_file.h"
#include "engine/acquisition.h"
#include "engine/apply_range_frequency.h"
#include "engine/recorder.h"
#include "engine/serial_port.h"
#include "engine/surface_output.h"
#include "gui_test_support.h"
#include "survey/surface_writer.h"
#include "survey/uncertainty.h"
#include "tests/support/sensor_test_state.h"
#include "tools/headsim/simulator.h"
#include "tools/scenario/scenario.h"
#include "tools/sensorsim/sensorsim.h"
#include "ui/coverage_view.h"
#include "ui/coverage_window.h"

namespace varnok {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int kZone = 29;  // 7.675° W

double NowUnix() { return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(); }

struct Cell {
    double along, across;  // metres in the first line's frame (north, east of its start)
    double depth, truth;
};

// Cells of a GeoTIFF surface with their place relative to the first line's start.
std::vector<Cell> ReadSurfaceCells(const std::string& path, const scenario::Scenario& first) {
    std::vector<Cell> cells;
    EnsureGdalRegistered();
    GDALDatasetH ds = GDALOpen(path.c_str(), GA_ReadOnly);
    if (!ds) return cells;
    const int w = GDALGetRasterXSize(ds), h = GDALGetRasterYSize(ds);
    double gt[6];
    GDALGetGeoTransform(ds, gt);
    std::vector<float> depth(size_t(w) * h);
    const CPLErr read = GDALRasterIO(GDALGetRasterBand(ds, 1), GF_Read, 0, 0, w, h, depth.data(), w, h, GDT_Float32, 0, 0);
    GDALClose(ds);
    if (read != CE_None) return cells;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float d = depth[size_t(y) * w + x];
            if (d == kSurfaceNoData) continue;
            double lat, lon;
            GeographicLib::UTMUPS::Reverse(kZone, true, gt[0] + (x + 0.5) * gt[1], gt[3] + (y + 0.5) * gt[5], lat, lon);
            double east, north;
            scenario::FromLatLon(first.track, {lat, lon}, east, north);
            cells.push_back({north, east, d, scenario::SeabedDepth(first.seabed, east, north)});
        }
    return cells;
}

class CoverageSurvey : public ::testing::Test {
protected:
    void SetUp() override {
        guitest::App();
        folder = fs::temp_directory_path() / ("varnok_coverage_survey_" + std::to_string(::getpid()));
        fs::remove_all(folder);
        fs::create_directories(folder);
        first.track = {51.5, -7.675, 0.0, 10.0};  // north at 10 knots
        first.motion = {3.0, 6.5, 0.0, 1.5, 5.0, 0.7, 0.4, 8.0, 0.0};
        first.seabed.Depth = 20.0;
        first.seabed.Slope = 2.0;  // deepening to the east, across the lines: a mirrored swath shows
        first.seabed.SlopeAzimuth = 90.0;
        first.head = {1.5, 0.5, 1.0};
        Configure(*state);
        Configure(*state2);
    }
    void TearDown() override { fs::remove_all(folder); }

    void Configure(SonarState& s) {
        LoadSettingsText(s, std::string());
        s.timing.Clock = [] {
            return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
        };
        s.sensors.ports.SetupPause = 0ms;
        s.settings.UsePPSBox = 0;
        s.settings.AutoTimeSync = 0;
        s.settings.RunMode = 0;
        s.settings.ComPortGPS = 0;
        s.settings.ComPortPRH = 1;
        s.settings.ComPortGPSEnable = s.settings.ComPortPRHEnable = 1;
        s.settings.ComPortSVEnable = 0;
        s.settings.ComPortGPS_bits_per_second = 0;
        s.settings.ComPortPRH_bits_per_second = 3;
        s.settings.ProfilePointDetection = 1;
        s.settings.AvgFilter = 0;
        s.settings.AutoFilename = 0;
        s.settings.Range = 5;  // 30 m
        s.survey.settings.Order = IhoOrder::Order1a;
        // The head where the scenario puts it on the vessel.
        s.settings.SonarXOffsetMeters = float(first.head.X);
        s.settings.SonarYOffsetMeters = float(first.head.Y);
        s.settings.SonarDepthMeters = float(first.head.Z);
        ForceApplyRangeAndFrequency(s, float(s.settings.Frequency));
    }

    bool WaitFor(SonarState& s, const std::function<bool(const SonarState&)>& done, std::chrono::seconds limit = 30s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            {
                std::lock_guard guard(s.Lock);
                if (done(s)) return true;
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    // Sails one line of the scenario from now, recording `pings` pings into `name`.
    // Returns how far the vessel went (metres along its heading).
    double RunLine(testing_support::SensorTestState& run, scenario::Scenario sc, const std::string& name, long pings) {
        SonarState& s = *run;
        sc.StartUnixSeconds = NowUnix();
        headsim::Config config;
        config.port = 0;
        config.waitTravelTime = true;
        config.head.vessel = sc;
        config.head.seed = 5;
        config.head.scene.seabedDb = 20.0;  // echoes strong enough for points across the swath
        config.head.scene.seabedScatterers = 8000;
        headsim::Simulator head(config);
        testing_loopback_port = head.Start();
        s.link.SonarPort = testing_loopback_port;
        s.settings.IPAddress_Sonar1 = "127.0.0.1";
        s.settings.IPAddress_Output1 = "127.0.0.1";

        sensorsim::VesselOptions v;
        sensorsim::TakeScenario(v, sc);
        v.NmeaRateHz = 10.0;
        v.FixQuality = 4;  // RTK: positions good to centimetres
        v.Hdop = 0.7;
        sensorsim::SensorSimulator sensors(v);
        EXPECT_TRUE(sensors.Ready());
        const std::array<std::string, 2> paths = {sensors.GpsPath(), sensors.MruPath()};
        s.sensors.ports.DevicePathFor = [paths](const SonarState&, int com) {
            return com >= 1 && com <= 2 ? paths[size_t(com - 1)] : std::string();
        };
        {
            std::lock_guard guard(s.Lock);
            s.sensors.gps.PositionReceived = false;
            s.sensors.gps.GPSHeadingValid = false;
        }
        StartSerialPorts(s);
        sensors.Start();
        EXPECT_TRUE(WaitFor(s, [](const SonarState& x) {
            return x.sensors.gps.PositionReceived && x.sensors.gps.GPSHeadingValid && x.sensors.motion.MotionSensorActive;
        }));
        StartAcquisition(s);
        const long start = s.link.PingsDecoded.load();
        {
            std::lock_guard guard(s.Lock);
            run.host.saveFileAnswers = {(folder / name).string()};
            StartRecording(s);
            EXPECT_TRUE(s.recording.recorder.RecordingOn);
        }
        EXPECT_TRUE(WaitFor(s, [&](const SonarState& x) { return x.link.PingsDecoded.load() >= start + pings; }, 60s))
            << "pings " << s.link.PingsDecoded.load() - start << " connected " << s.link.Connected
            << " head pings " << head.GetTraffic().pingsStarted << " connections " << head.GetTraffic().connections;
        {
            std::lock_guard guard(s.Lock);
            StopRecording(s, StopCause::User);
        }
        StopAcquisition(s);
        CloseSerialPorts(s);
        const scenario::LatLon last{sensors.LastPosition().Latitude, sensors.LastPosition().Longitude};
        sensors.Stop();
        head.Stop();
        double east, north;
        scenario::FromLatLon(sc.track, last, east, north);
        return std::hypot(east, north);
    }

    testing_support::SensorTestState state;   // line 1
    testing_support::SensorTestState state2;  // line 2: its own run of the program
    scenario::Scenario first;
    fs::path folder;
    uint16_t testing_loopback_port = 0;
};

TEST_F(CoverageSurvey, TwoLinesOnOneScenarioLieOnItsSeabedAndLeaveTheirGapAsAHole) {
    // Line 1: north from the start.
    const double length1 = RunLine(state, first, "line1.qgk", 150);
    WaitForSurfaceWrites(*state);
    const std::string surface1 = (folder / "line1_surface.tif").string();
    ASSERT_TRUE(fs::exists(surface1)) << SurfaceWrites(*state).LastError;
    const std::vector<Cell> cells = ReadSurfaceCells(surface1, first);
    ASSERT_GT(cells.size(), 500u) << "soundings made " << state->survey.SoundingsMade;

    // The surface lies on the scenario's seabed: the median of the differences
    // within the Special Order's TVU at this depth.
    std::vector<double> diffs;
    for (const Cell& c : cells) diffs.push_back(c.depth - c.truth);
    std::nth_element(diffs.begin(), diffs.begin() + long(diffs.size() / 2), diffs.end());
    const double median = diffs[diffs.size() / 2];
    EXPECT_LE(std::fabs(median), MaxTvu(IhoOrder::Special, first.seabed.Depth)) << median;

    // Its swath: the across-track extent on either side, well inside which no cell is empty.
    double port = 0.0, starboard = 0.0;
    for (const Cell& c : cells) {
        if (c.along < 5.0 || c.along > length1 - 5.0) continue;
        port = std::min(port, c.across);
        starboard = std::max(starboard, c.across);
    }
    EXPECT_LT(port, -15.0);
    EXPECT_GT(starboard, 15.0);
    // Across the swath, in 2 m bands out to its full reach, the mean
    // difference stays within the Special Order's TVU too: a roll, lever-arm or
    // side error tilts or bends the swath and fails here, not in the median.
    std::vector<double> sum(64, 0.0), count(64, 0.0);
    for (const Cell& c : cells) {
        if (c.across < port || c.across > starboard) continue;
        const size_t band = size_t(std::clamp(int(std::floor(c.across / 2.0)) + 32, 0, 63));
        sum[band] += c.depth - c.truth;
        count[band] += 1.0;
    }
    int bands = 0;
    for (size_t b = 0; b < 64; ++b) {
        if (count[b] < 10) continue;
        ++bands;
        EXPECT_LE(std::fabs(sum[b] / count[b]), MaxTvu(IhoOrder::Special, first.seabed.Depth))
            << "band from " << (int(b) - 32) * 2 << " m across: " << sum[b] / count[b];
    }
    EXPECT_GE(bands, 12);
    Surface session;
    {
        std::lock_guard guard(state->Lock);
        ASSERT_TRUE(state->surface.Session);
        session = *state->surface.Session;
    }
    int inner = 0, empty = 0;
    const double cell = session.CellMeters();
    std::string map;
    for (double along = 8.0; along < length1 - 8.0; along += cell, map += "\n")
        for (double across = 0.6 * port; across < 0.6 * starboard; across += cell) {
            const scenario::LatLon p = scenario::ToLatLon(first.track, across, along);
            int zone;
            bool north;
            double e, n;
            GeographicLib::UTMUPS::Forward(p.Latitude, p.Longitude, zone, north, e, n, kZone);
            ++inner;
            const bool has = session.CellAt(e, n).HasData;
            if (!has) ++empty;
            map += has ? '#' : '.';
        }
    EXPECT_GT(inner, 300);
    EXPECT_EQ(empty, 0) << "of " << inner << "\n" << map << " length " << length1;

    // Line 2: parallel, far enough east to leave a 10 m gap between the swaths.
    const double gap = 10.0;
    const double offset = starboard + gap - port;
    scenario::Scenario second = first;
    const scenario::LatLon start2 = scenario::ToLatLon(first.track, offset, 0.0);
    second.track.Latitude = start2.Latitude;
    second.track.Longitude = start2.Longitude;
    second.seabed.Depth = scenario::SeabedDepth(first.seabed, offset, 0.0);  // the same world seabed
    RunLine(state2, second, "line2.qgk", 150);
    WaitForSurfaceWrites(*state2);
    ASSERT_TRUE(fs::exists(folder / "line2_surface.tif"));

    // Both lines' session surfaces together, as the Coverage window sees them.
    Surface both;
    {
        std::lock_guard guard(state2->Lock);
        ASSERT_TRUE(state2->surface.Session);
        both = session;
        ASSERT_TRUE(both.Merge(*state2->surface.Session));
    }
    CoverageWindow window(*state2, nullptr);
    window.surfaceOf = [&both](const SonarState&) { return &both; };
    window.resize(900, 700);
    window.show();
    window.Refresh();
    CoverageView& view = window.view();
    ASSERT_FALSE(both.Bounds().Empty);
    auto markAt = [&](double across, double along) {
        const scenario::LatLon p = scenario::ToLatLon(first.track, across, along);
        int zone;
        bool north;
        double e, n;
        GeographicLib::UTMUPS::Forward(p.Latitude, p.Longitude, zone, north, e, n, kZone);
        return view.MarkOf(int64_t(std::floor(e / cell)), int64_t(std::floor(n / cell)));
    };
    int holes = 0, probes = 0;
    const double middle = starboard + gap / 2.0;
    for (double along = 10.0; along < length1 - 10.0; along += 2.0, ++probes)
        if (markAt(middle, along) == CellMark::Hole) ++holes;
    EXPECT_GE(holes, probes * 9 / 10) << holes << " of " << probes;
    // Inside the lines: data, not holes.
    EXPECT_NE(markAt(0.0, length1 / 2), CellMark::Hole);
    EXPECT_NE(markAt(offset, length1 / 2), CellMark::Hole);

    // A picture of the two lines for the guide.
    view.FitAll(window.canvas()->size());
    view.follow = false;
    window.canvas()->grab().toImage().save("coverage_window_two_lines.png");
}

}  // namespace
}  // namespace varnok
