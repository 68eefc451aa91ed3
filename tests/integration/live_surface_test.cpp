// Live survey end to end: the head simulator over loopback, the sensor
// simulator on the serial ports (position, heading, motion), a recording, and
// at Record Stop the recording's surface beside it, in the UTM zone of the
// simulated vessel, where the vessel sailed, at the simulated depth.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <GeographicLib/UTMUPS.hpp>
#include <gdal.h>
#include <ogr_srs_api.h>

#include "core/settings_file.h"
#include "engine/acquisition.h"
#include "engine/apply_range_frequency.h"
#include "engine/recorder.h"
#include "engine/serial_port.h"
#include "engine/surface_output.h"
#include "loopback_state.h"
#include "survey/surface_writer.h"
#include "tests/support/sensor_test_state.h"
#include "tools/headsim/simulator.h"
#include "tools/sensorsim/sensorsim.h"

namespace varnok {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(LiveSurface, RecordStopWritesTheRecordingsSurfaceWhereTheVesselSailed) {
    // The process id keeps concurrent runs apart, and removing the folder first clears files left
    // by an earlier run.
    const fs::path folder = fs::temp_directory_path() / ("varnok_live_surface_" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);

    headsim::Config config;
    // Port 0 lets the simulator pick a free port, which Start returns.
    config.port = 0;
    config.head.scene.depthMeters = 20.0;
    headsim::Simulator head(config);
    const uint16_t port = head.Start();

    sensorsim::VesselOptions vessel;
    vessel.Latitude = 51.5;
    vessel.Longitude = -7.675;
    vessel.Heading = 30.0;
    vessel.SpeedKnots = 6.0;
    vessel.NmeaRateHz = 10.0;
    sensorsim::SensorSimulator sensors(vessel);
    // The sensor simulator needs pseudo-terminals for its serial ports.
    ASSERT_TRUE(sensors.Ready()) << "no pseudo-terminal available";

    testing_support::SensorTestState state;
    SonarState& s = *state;
    // The load rules set the depth window detection searches, as at the program's start.
    LoadSettingsText(s, std::string());
    testing_loopback::UseLoopback(s, port);
    // Steady seconds as a double, so the acquisition's timestamps follow real time.
    s.timing.Clock = [] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    };
    s.sensors.ports.SetupPause = 0ms;
    s.settings.UsePPSBox = 0;
    s.settings.AutoTimeSync = 0;
    s.settings.RunMode = 0;
    // ComPortGPS and ComPortPRH set port indices, and the _bits_per_second fields set speed
    // indices. Both are paired with DevicePathFor below.
    s.settings.ComPortGPS = 0;
    s.settings.ComPortPRH = 1;
    s.settings.ComPortGPSEnable = s.settings.ComPortPRHEnable = 1;
    s.settings.ComPortSVEnable = 0;
    s.settings.ComPortGPS_bits_per_second = 0;
    s.settings.ComPortPRH_bits_per_second = 3;
    const std::array<std::string, 2> paths = {sensors.GpsPath(), sensors.MruPath()};
    // Port numbers 1 and 2 map to the GPS and motion pseudo-terminals. Any other number gets an
    // empty path.
    s.sensors.ports.DevicePathFor = [paths](const SonarState&, int com) {
        return com >= 1 && com <= 2 ? paths[size_t(com - 1)] : std::string();
    };
    s.settings.ProfilePointDetection = 1;
    // The simulated receiver reports an autonomous fix (metres): accepted for Order 1a, not Special.
    s.survey.settings.Order = IhoOrder::Order1a;
    s.settings.AvgFilter = 0;
    s.settings.AutoFilename = 0;
    // The file name the test host answers when the recording asks where to save, since
    // AutoFilename is off. The surface name below is derived from it.
    state.host.saveFileAnswers = {(folder / "live.qgk").string()};
    ForceApplyRangeAndFrequency(s, float(s.settings.Frequency));

    StartSerialPorts(s);
    sensors.Start();
    // Polls the predicate under s.Lock, because acquisition threads write the state. It checks
    // every 10 ms and returns false after 20 s without blocking the test.
    const auto waitFor = [&](const std::function<bool(const SonarState&)>& done) {
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < end) {
            {
                std::lock_guard guard(s.Lock);
                if (done(s)) return true;
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    };
    // Acquisition starts only once position and heading are valid, so the first pings can be
    // positioned.
    ASSERT_TRUE(waitFor([](const SonarState& x) { return x.sensors.gps.PositionReceived && x.sensors.gps.GPSHeadingValid; }));
    StartAcquisition(s);
    {
        std::lock_guard guard(s.Lock);
        StartRecording(s);
        ASSERT_TRUE(s.recording.recorder.RecordingOn);
    }
    // The result is kept and asserted only after teardown. An ASSERT here would return early and
    // leave threads, ports and simulators running.
    const bool enough = waitFor([](const SonarState& x) { return x.survey.SoundingsMade >= 300; });
    {
        std::lock_guard guard(s.Lock);
        StopRecording(s, StopCause::User);  // Record Stop
    }
    // Acquisition stops before its serial ports close, and both happen before the simulators
    // feeding them stop.
    StopAcquisition(s);
    CloseSerialPorts(s);
    sensors.Stop();
    head.Stop();
    ASSERT_TRUE(enough) << "soundings made: " << s.survey.SoundingsMade << " pings " << s.link.PingsDecoded
                        << " with " << s.survey.PingsWithSoundings << " without position " << s.survey.PingsWithoutPosition
                        << " points " << s.points.PointRecordCount << " crs " << s.survey.Crs.Epsg << " age "
                        << s.sensors.gps.GPSAge << " filter " << s.settings.ProfilePointFilter;

    // The surface write is queued at Record Stop and runs asynchronously, so it must be finished
    // before the report is read.
    WaitForSurfaceWrites(s);
    const SurfaceWriteReport report = SurfaceWrites(s);
    ASSERT_EQ(report.Written, 1u) << report.LastError << " failed " << report.Failed << " queued " << s.surface.WritesQueued << " file " << s.surface.FileSurfaceName;
    // From live.qgk, the surface is written beside it as live_surface.tif.
    const std::string path = (folder / "live_surface.tif").string();
    ASSERT_EQ(report.LastWritten, path);

    EnsureGdalRegistered();
    GDALDatasetH ds = GDALOpen(path.c_str(), GA_ReadOnly);
    ASSERT_NE(ds, nullptr);
    OGRSpatialReferenceH srs = GDALGetSpatialRef(ds);
    ASSERT_NE(srs, nullptr);
    // Zone = floor((−7.675 + 180) / 6) + 1 = 29. EPSG 32629 is WGS 84 / UTM zone 29N.
    EXPECT_STREQ(OSRGetAuthorityCode(srs, "PROJCS"), "32629");  // 7.675° W: UTM zone 29 north
    const int w = GDALGetRasterXSize(ds), h = GDALGetRasterYSize(ds);
    double gt[6];
    // gt[0] and gt[3] are the easting and northing of the raster's top-left corner, and gt[1] and
    // gt[5] are the cell width and signed height.
    GDALGetGeoTransform(ds, gt);
    std::vector<float> depth(size_t(w) * h);
    ASSERT_EQ(GDALRasterIO(GDALGetRasterBand(ds, 1), GF_Read, 0, 0, w, h, depth.data(), w, h, GDT_Float32, 0, 0), CE_None);
    GDALClose(ds);

    // Where the vessel was: its start and its newest position, in UTM 29.
    int zone = 0;
    bool north = true;
    double e0, n0, e1, n1;
    // The final argument forces zone 29, so the track is in the raster's zone even if a position
    // fell across a zone edge.
    GeographicLib::UTMUPS::Forward(vessel.Latitude, vessel.Longitude, zone, north, e0, n0, 29);
    const sensorsim::LatLon last = sensors.LastPosition();
    GeographicLib::UTMUPS::Forward(last.Latitude, last.Longitude, zone, north, e1, n1, 29);
    int cells = 0, nearTrack = 0, atDepth = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float d = depth[size_t(y) * w + x];
            if (d == kSurfaceNoData) continue;
            ++cells;
            // The cell's centre, half a cell in from its corner.
            const double e = gt[0] + (x + 0.5) * gt[1], n = gt[3] + (y + 0.5) * gt[5];
            // Distance from the segment start–newest position.
            const double ux = e1 - e0, uy = n1 - n0, len2 = ux * ux + uy * uy;
            // t is the projection of the cell onto the segment, clamped to its ends. It falls back
            // to the start point when the vessel never moved.
            const double t = len2 > 0 ? std::clamp(((e - e0) * ux + (n - n0) * uy) / len2, 0.0, 1.0) : 0.0;
            const double dx = e - (e0 + t * ux), dy = n - (n0 + t * uy);
            if (std::hypot(dx, dy) < 60.0) ++nearTrack;
            if (std::fabs(d - 20.0) < 1.5) ++atDepth;
        }
    EXPECT_GT(cells, 20);
    EXPECT_EQ(nearTrack, cells);
    // Integer arithmetic: with 25 cells, 25 * 9 / 10 = 22 cells must lie within 1.5 m of the 20 m
    // depth.
    EXPECT_GE(atDepth, cells * 9 / 10);
    fs::remove_all(folder);
}

}  // namespace
}  // namespace varnok
