// Soundings of a moving, rolling, pitching and heaving vessel over a known
// seabed about 20 m deep, recorded with echoes the head simulator synthesises
// for the pose of every ping, converted with the factory averaging on, and
// compared with the scene's own geometry: the true depth at each sounding's
// position and the true point of its beam at the sounding's epoch.
//
// The scene traces its rays on its own (straight, or a fine march through the
// sound-velocity profile) and reaches positions through GeographicLib's
// geodesic and UTM, not through the program's survey code.

#include <numbers>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <GeographicLib/Geodesic.hpp>
#include <GeographicLib/UTMUPS.hpp>
#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include "survey/tide.h"
#include "core/byte_order.h"
#include "core/host.h"
#include "core/timing.h"
#include "engine/apply_range_frequency.h"
#include "engine/ping_pipeline.h"
#include "engine/recorder.h"
#include "link/return_decoding.h"
#include "state/sonar_model.h"
#include "state/sonar_state.h"
#include "survey/uncertainty.h"
#include "test_paths.h"
#include "tools/headsim/collect.h"

namespace varnok {
namespace {

namespace fs = std::filesystem;
constexpr double kRad = std::numbers::pi / 180.0;
constexpr double kPingInterval = 0.1;  // s
constexpr int kPings = 160;
constexpr int kWarmUp = 12;  // averaging and the tracking gate settle
constexpr double kStartE = 431000.0, kStartN = 6572000.0;  // UTM zone 31N
constexpr double kStartSeconds = 1772359200.0;  // 2026-03-01T10:00:00Z

// The seabed, in the grid: about 20 m, sloping gently both ways.
double SeabedDepth(double e, double n) { return 20.0 + 0.01 * (n - kStartN) - 0.006 * (e - kStartE); }

struct Motion {
    double distance, roll, pitch, heading, heave;  // m along the course, degrees, m (+ up)
};
constexpr double kCourse = 30.0;
constexpr double kSpeed = 2.0;  // m/s

Motion VesselAt(double t) {
    Motion m;
    m.distance = kSpeed * t;
    m.roll = 4.0 * std::sin(2 * std::numbers::pi * t / 6.5);
    m.pitch = 2.0 * std::sin(2 * std::numbers::pi * t / 4.7 + 1.0);
    m.heave = 0.4 * std::sin(2 * std::numbers::pi * t / 5.3 + 0.5);
    m.heading = kCourse + 1.5 * std::sin(2 * std::numbers::pi * t / 9.0);
    return m;
}

struct Installation {
    double x = 0, y = 0, depth = 1.0;  // head from the antenna's water-line point
    double rollOffset = 0, pitchOffset = 0, headingOffset = 0;
};

struct Layer {
    double z, c;
};

struct Scene {
    Installation inst;
    std::vector<Layer> svp;  // empty: 1500 m/s everywhere
    double lat0 = 0, lon0 = 0;
};

double SpeedAt(const Scene& s, double z) {
    if (s.svp.empty() || z <= s.svp.front().z) return s.svp.empty() ? 1500.0 : s.svp.front().c;
    for (size_t i = 1; i < s.svp.size(); ++i)
        if (z <= s.svp[i].z)
            return s.svp[i - 1].c + (s.svp[i].c - s.svp[i - 1].c) * (z - s.svp[i - 1].z) / (s.svp[i].z - s.svp[i - 1].z);
    return s.svp.back().c;
}

using M3 = std::array<std::array<double, 3>, 3>;
M3 Mul(const M3& a, const M3& b) {
    M3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) r[i][j] += a[i][k] * b[k][j];
    return r;
}
M3 Roll(double d) {
    const double c = std::cos(d * kRad), s = std::sin(d * kRad);
    return M3{{{1, 0, 0}, {0, c, -s}, {0, s, c}}};
}
M3 Pitch(double d) {
    const double c = std::cos(d * kRad), s = std::sin(d * kRad);
    return M3{{{c, 0, s}, {0, 1, 0}, {-s, 0, c}}};
}
M3 Yaw(double d) {
    const double c = std::cos(d * kRad), s = std::sin(d * kRad);
    return M3{{{c, -s, 0}, {s, c, 0}, {0, 0, 1}}};
}

struct Antenna {
    double lat, lon, e, n, gamma, k;
};

Antenna AntennaAt(const Scene& s, double t) {
    Antenna a;
    GeographicLib::Geodesic::WGS84().Direct(s.lat0, s.lon0, kCourse, VesselAt(t).distance, a.lat, a.lon);
    int zone;
    bool north;
    GeographicLib::UTMUPS::Forward(a.lat, a.lon, zone, north, a.e, a.n, a.gamma, a.k, 31);
    return a;
}

struct Hit {
    bool ok = false;
    double e = 0, n = 0, depth = 0, time = 0;  // grid position, depth below the water line, one-way s
};

// The ray of head-frame angle `angle` at time t, to the seabed.
Hit TraceScene(const Scene& s, double t, double angle) {
    const Motion m = VesselAt(t);
    const Antenna a = AntennaAt(s, t);
    const Installation& in = s.inst;
    const M3 vessel = Mul(Yaw(m.heading), Mul(Pitch(m.pitch), Roll(m.roll)));
    const M3 head = Mul(Mul(Yaw(m.heading), Mul(Pitch(m.pitch + in.pitchOffset), Roll(m.roll + in.rollOffset))),
                        Yaw(in.headingOffset));
    double h[3], u[3];
    const double arm[3] = {in.x, in.y, in.depth};
    const double b[3] = {0, std::sin(angle * kRad), std::cos(angle * kRad)};
    for (int i = 0; i < 3; ++i) {
        h[i] = vessel[i][0] * arm[0] + vessel[i][1] * arm[1] + vessel[i][2] * arm[2];
        u[i] = head[i][0] * b[0] + head[i][1] * b[1] + head[i][2] * b[2];
    }
    h[2] -= m.heave;
    // True north and east from the antenna to the grid.
    const double cg = std::cos(a.gamma * kRad), sg = std::sin(a.gamma * kRad);
    const auto grid = [&](double dn, double de, double& e, double& n) {
        e = a.e + a.k * (de * cg - dn * sg);
        n = a.n + a.k * (dn * cg + de * sg);
    };
    Hit hit;
    const double horizontal = std::hypot(u[0], u[1]);
    const double toN = horizontal > 0 ? u[0] / horizontal : 0, toE = horizontal > 0 ? u[1] / horizontal : 0;
    const double p = horizontal / SpeedAt(s, h[2]);  // sin θ0 / c at the head
    double z = h[2], x = 0, time = 0;
    constexpr double kStep = 0.005;
    for (int i = 0; i < 40000; ++i) {
        double e, n;
        grid(h[0] + x * toN, h[1] + x * toE, e, n);
        const double below = SeabedDepth(e, n) - z;
        if (below <= kStep) {
            // The last bit is a straight piece, in the direction of the ray at z.
            const double c = SpeedAt(s, z), sn = p * c, cs = std::sqrt(1 - sn * sn);
            // Solve z + l cs = depth at the moved point; the seabed is a plane.
            double e1, n1;
            grid(h[0] + (x + sn) * toN, h[1] + (x + sn) * toE, e1, n1);
            const double slope = SeabedDepth(e1, n1) - SeabedDepth(e, n);  // per metre of horizontal
            const double l = below / (cs - slope * sn);
            x += l * sn;
            z += l * cs;
            time += l / c;
            grid(h[0] + x * toN, h[1] + x * toE, hit.e, hit.n);
            hit.depth = z;
            hit.time = time;
            hit.ok = true;
            return hit;
        }
        const double c = SpeedAt(s, z + 0.5 * kStep), sn = p * c;
        if (sn >= 1.0) return hit;
        const double cs = std::sqrt(1 - sn * sn);
        x += kStep * sn / cs;
        z += kStep;
        time += kStep / (c * cs);
    }
    return hit;
}

void PutAngle(AttitudeBytes& rec, size_t at, double degrees) {
    const int v = int(std::lround(degrees * 65536.0 / 360.0));
    rec[at] = uint8_t(v & 0xFF);
    rec[at + 1] = uint8_t((v >> 8) & 0xFF);
}

// Records the scene: each ping's echoes from the head's pose at its time, its
// position, heave and a TSS1-type attitude record as the sensors gave them.
void RecordScene(const Scene& scene, const std::string& path) {
    auto state = std::make_unique<SonarState>();
    RecordingHost host;
    state->host = host.MakeHost();
    LoadFactoryValues(*state);
    SonarState& s = *state;
    s.settings.RunMode = 0;
    s.settings.OverlappedIO = 0;
    // The record then carries its own ping's time; averaging is the converter's.
    s.settings.AvgFilter = 0;
    s.settings.ProfilePointFilter = 0;
    s.settings.Range = 7;  // 50 m: the swath to ±55° within the first 70 % of the range
    s.settings.SonarXOffsetMeters = float(scene.inst.x);
    s.settings.SonarYOffsetMeters = float(scene.inst.y);
    s.settings.SonarDepthMeters = float(scene.inst.depth);
    UtcTime now{2026, 3, 1, 10, 0, 0, 0};
    s.timing.UtcNow = [&now] { return now; };
    ForceApplyRangeAndFrequency(s, float(s.settings.Frequency));
    ASSERT_TRUE(BeginRecording(s, path));

    headsim::HeadModel model;
    model.seed = 11;
    model.scene.seabedDb = 20.0;  // a hard seabed, strong to the edge of the swath
    for (int ping = 0; ping < kPings; ++ping) {
        const double t = ping * kPingInterval;
        UpdateWallClock(s);
        model.scene.profile.clear();
        for (double angle = -80.0; angle <= 80.0; angle += 0.25) {
            const Hit hit = TraceScene(scene, t, angle);
            if (!hit.ok) continue;
            const double r = 1500.0 * hit.time;  // the head times at 1500 m/s
            model.scene.profile.push_back({r * std::sin(angle * kRad), r * std::cos(angle * kRad)});
        }
        ASSERT_GT(model.scene.profile.size(), 100u);
        for (size_t i = 1; i < model.scene.profile.size(); ++i)
            ASSERT_GT(model.scene.profile[i].acrossTrack, model.scene.profile[i - 1].acrossTrack);
        ASSERT_TRUE(headsim::CollectPing(s, model, uint64_t(ping)));

        const Motion m = VesselAt(t);
        const Antenna a = AntennaAt(scene, t);
        GpsState& gps = s.sensors.gps;
        gps.PositionReceived = true;
        gps.FixParsed = true;
        gps.LatitudeDegrees = a.lat;
        gps.LongitudeDegrees = a.lon;
        gps.SpeedOverGround = float(kSpeed * 3600.0 / 1852.0);
        gps.CourseOverGround = float(kCourse);
        gps.GPSHeadingValid = true;
        gps.GPSTrueHeading = float(m.heading);
        MotionState& motion = s.sensors.motion;
        motion.MotionSensorActive = true;
        motion.HeaveValid = true;
        motion.Heave = float(m.heave);
        AttitudeBytes rec{};
        rec[0] = 4;
        PutAngle(rec, 1, m.pitch);
        PutAngle(rec, 3, m.roll);
        PutAngle(rec, 5, m.heading);
        s.navigation.attitude.NewAttitudeRecord = rec;
        AttitudeHandOver(s.navigation.attitude, false);
        TakeAttitude(s);
        ASSERT_TRUE(BuildReturnFrame(s));
        RunPingPipeline(s);

        now.Millisecond += 100;
        if (now.Millisecond >= 1000) {
            now.Millisecond -= 1000;
            ++now.Second;
        }
    }
    StopRecording(s, StopCause::User);
    ASSERT_TRUE(host.messages.empty());
}

class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "varnok-survey-XXXXXX").string();
        if (::mkdtemp(pattern.data())) path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    std::string File(const std::string& name) const { return path_ + "/" + name; }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct ToolRun {
    int status = -1;
    std::string err;
};

ToolRun Converter(const std::vector<std::string>& args, const TempDir& dir) {
    const std::string program = std::string(VARNOK_BINARY_DIR) + "/varnok-convert";
    std::vector<std::string> text{program};
    text.insert(text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : text) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string err = dir.File("convert.err");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The event log goes into the test's folder.
    std::vector<std::string> envText{"XDG_STATE_HOME=" + dir.Path(), "HOME=" + dir.Path(), "PATH=/usr/bin:/bin"};
    std::vector<char*> env;
    for (std::string& e : envText) env.push_back(e.data());
    env.push_back(nullptr);
    pid_t pid = -1;
    ToolRun run;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), env.data()) != 0) return run;
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.err = ReadText(err);
    return run;
}

struct Row {
    double time, angle, lat, lon, e, n, depth, tvu, thu;
    int ping, beam, accepted;
};

double ParseIsoTime(const std::string& t) {
    int y, mo, d, h, mi;
    double s;
    if (std::sscanf(t.c_str(), "%d-%d-%dT%d:%d:%lfZ", &y, &mo, &d, &h, &mi, &s) != 6) return -1;
    return UtcSeconds(y, mo, d, h, mi, s);
}

std::vector<Row> ReadCsv(const std::string& path, std::string& header) {
    std::ifstream in(path);
    std::vector<Row> rows;
    std::getline(in, header);
    std::string line;
    while (std::getline(in, line)) {
        Row r{};
        char time[64] = {};
        int intensity = 0;
        if (std::sscanf(line.c_str(), "%63[^,],%d,%d,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%d,%d", time, &r.ping, &r.beam,
                        &r.angle, &r.lat, &r.lon, &r.e, &r.n, &r.depth, &r.tvu, &r.thu, &intensity, &r.accepted) != 13)
            continue;
        r.time = ParseIsoTime(time) - kStartSeconds;
        rows.push_back(r);
    }
    return rows;
}

struct Figures {
    size_t rows = 0, accepted = 0;
    double withinOrder = 0;  // share of accepted soundings within the order's TVU and 1 m
    double withinOwnTvu = 0;  // share of accepted soundings whose error is within their TVU
    double acceptedWithin55 = 0;  // accepted soundings per beam within ±55° of the pings used
    double horizontalMedian = 0;  // m, of the accepted soundings from their true points
};

Figures Judge(const Scene& scene, const std::vector<Row>& rows, IhoOrder order) {
    Figures f;
    f.rows = rows.size();
    size_t inOrder = 0, inOwn = 0, accepted55 = 0;
    std::vector<double> horizontal;
    int firstPing = 1 << 30, lastPing = 0;
    for (const Row& r : rows) {
        if (r.ping <= kWarmUp) continue;
        firstPing = std::min(firstPing, r.ping);
        lastPing = std::max(lastPing, r.ping);
        if (!r.accepted) continue;
        ++f.accepted;
        if (std::fabs(r.angle) <= 55.0) ++accepted55;
        const double trueDepth = SeabedDepth(r.e, r.n);
        const double dz = std::fabs(r.depth - trueDepth);
        const Hit hit = TraceScene(scene, r.time, r.angle);
        const double dh = hit.ok ? std::hypot(hit.e - r.e, hit.n - r.n) : 1e9;
        horizontal.push_back(dh);
        if (dz <= MaxTvu(order, trueDepth) && dh <= 1.0) ++inOrder;
        if (dz <= r.tvu) ++inOwn;
    }
    // Displayed beams of 240 over 120°: 0.5° apart from ±59.75°; 220 within ±55°.
    const int pings = lastPing >= firstPing ? lastPing - firstPing + 1 : 0;
    f.withinOrder = f.accepted ? double(inOrder) / double(f.accepted) : 0;
    f.withinOwnTvu = f.accepted ? double(inOwn) / double(f.accepted) : 0;
    f.acceptedWithin55 = pings ? double(accepted55) / (220.0 * pings) : 0;
    if (!horizontal.empty()) {
        std::nth_element(horizontal.begin(), horizontal.begin() + horizontal.size() / 2, horizontal.end());
        f.horizontalMedian = horizontal[horizontal.size() / 2];
    }
    return f;
}

Scene MakeScene() {
    Scene s;
    double gamma, k;
    GeographicLib::UTMUPS::Reverse(31, true, kStartE, kStartN, s.lat0, s.lon0, gamma, k);
    return s;
}

// Converts `qgk` for both orders and checks the figures; returns the
// exclusive run's figures for the caller's notes.
void ConvertAndJudge(const Scene& scene, const TempDir& dir, const std::string& qgk,
                     const std::vector<std::string>& extra, const std::string& settings) {
    for (const char* name : {"special", "exclusive"}) {
        IhoOrder order;
        ASSERT_TRUE(ParseIhoOrder(name, order));
        const std::string out = dir.File(std::string("out-") + name);
        fs::create_directories(out);
        std::vector<std::string> args{"-q", "--soundings", "--order", name, "--out", out};
        args.insert(args.end(), extra.begin(), extra.end());
        if (!settings.empty()) {
            const std::string ini = dir.File("Varnok.INI");
            std::ofstream(ini) << settings;
            args.insert(args.end(), {"--settings", ini});
        }
        args.push_back(qgk);
        const ToolRun run = Converter(args, dir);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.err.find("EPSG:32631"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("below the water line"), std::string::npos) << run.err;
        std::string header;
        const std::vector<Row> rows = ReadCsv(out + "/scene_soundings.csv", header);
        ASSERT_EQ(header, "time,ping,beam,angle,latitude,longitude,easting,northing,depth,tvu,thu,intensity,accepted");
        const Figures f = Judge(scene, rows, order);
        std::printf("%s: %zu soundings, %zu accepted; within the order %.1f %%, within their own TVU %.1f %%, "
                    "accepted within ±55° %.1f %%, horizontal error median %.3f m\n",
                    name, f.rows, f.accepted, 100 * f.withinOrder, 100 * f.withinOwnTvu, 100 * f.acceptedWithin55,
                    f.horizontalMedian);
        EXPECT_LT(f.horizontalMedian, 0.15) << name;
        EXPECT_GE(f.withinOrder, 0.95) << name;
        EXPECT_GE(f.withinOwnTvu, 0.95) << name;
        EXPECT_GE(f.acceptedWithin55, order == IhoOrder::Special ? 0.85 : 0.70) << name;
    }
}

TEST(SurveyScene, MovingVesselOverAKnownSeabed) {
    TempDir dir;
    const Scene scene = MakeScene();
    const std::string qgk = dir.File("scene.qgk");
    RecordScene(scene, qgk);
    ConvertAndJudge(scene, dir, qgk, {}, "");
}

TEST(SurveyScene, HeadOffsetFromTheAntennaAndTurnedOnItsMount) {
    TempDir dir;
    Scene scene = MakeScene();
    scene.inst = {3.2, -1.8, 1.6, 1.2, -0.8, 1.5};
    const std::string qgk = dir.File("scene.qgk");
    RecordScene(scene, qgk);
    // The converting machine's calibration, as a patch test left it.
    ConvertAndJudge(scene, dir, qgk, {},
                    "[Settings]\nRollOffset=1.2\nPitchOffset=-0.8\nHeadingOffset=1.5\n");

    // Without the calibration, or with one offset of the wrong sign, the soundings miss.
    for (const char* calibration : {"", "[Settings]\nRollOffset=-1.2\nPitchOffset=-0.8\nHeadingOffset=1.5\n",
                                    "[Settings]\nRollOffset=1.2\nPitchOffset=0.8\nHeadingOffset=1.5\n",
                                    "[Settings]\nRollOffset=1.2\nPitchOffset=-0.8\nHeadingOffset=-1.5\n"}) {
        const std::string out = dir.File("uncalibrated");
        fs::create_directories(out);
        const std::string ini = dir.File("Other.INI");
        std::ofstream(ini) << calibration;
        const ToolRun run = Converter({"-q", "--soundings", "--settings", ini, "--out", out, qgk}, dir);
        ASSERT_EQ(run.status, 0) << run.err;
        std::string header;
        const Figures f = Judge(scene, ReadCsv(out + "/scene_soundings.csv", header), IhoOrder::Special);
        EXPECT_TRUE(std::min(f.withinOrder, f.withinOwnTvu) < 0.9 || f.horizontalMedian > 0.3)
            << calibration << ": within the order " << f.withinOrder << ", own TVU " << f.withinOwnTvu
            << ", horizontal median " << f.horizontalMedian;
    }
}

TEST(SurveyScene, RaysBentByTheSoundVelocityProfile) {
    TempDir dir;
    Scene scene = MakeScene();
    scene.svp = {{0, 1500}, {3, 1500}, {8, 1480}, {14, 1468}, {40, 1462}};
    const std::string qgk = dir.File("scene.qgk");
    RecordScene(scene, qgk);
    const std::string svp = dir.File("cast.svp");
    std::ofstream(svp) << "# depth m, sound speed m/s\n0 1500\n3 1500\n8 1480\n14 1468\n40 1462\n";
    ConvertAndJudge(scene, dir, qgk, {"--svp", svp}, "");

    // Straight rays miss: the profile does bend them.
    const std::string out = dir.File("straight");
    fs::create_directories(out);
    const ToolRun run = Converter({"-q", "--soundings", "--order", "special", "--out", out, qgk}, dir);
    ASSERT_EQ(run.status, 0) << run.err;
    std::string header;
    const Figures straight = Judge(scene, ReadCsv(out + "/scene_soundings.csv", header), IhoOrder::Special);
    EXPECT_LT(straight.withinOrder, 0.9);
}


// ---------------------------------------------------------------- the gridded surface of the scene

// Whether point p lies in the convex quadrilateral a b c d (in order).
bool InQuad(const std::array<double, 2>& p, const std::array<std::array<double, 2>, 4>& q) {
    int sign = 0;
    for (int i = 0; i < 4; ++i) {
        const auto& a = q[size_t(i)];
        const auto& b = q[size_t((i + 1) % 4)];
        const double cross = (b[0] - a[0]) * (p[1] - a[1]) - (b[1] - a[1]) * (p[0] - a[0]);
        const int s = cross > 0 ? 1 : cross < 0 ? -1 : 0;
        if (s == 0) continue;
        if (sign == 0) sign = s;
        else if (s != sign) return false;
    }
    return true;
}

TEST(SurveyScene, SurfaceAtOneMetreMatchesTheSeabedAndCoversTheSwath) {
    TempDir dir;
    const Scene scene = MakeScene();
    const std::string qgk = dir.File("scene.qgk");
    RecordScene(scene, qgk);
    const std::string tif = dir.File("scene.tif");
    // The default Special Order acceptance, 1 m cells.
    const ToolRun run = Converter({"-q", "--surface", tif, "--cell", "1", qgk}, dir);
    ASSERT_EQ(run.status, 0) << run.err;

    GDALAllRegister();
    GDALDatasetH ds = GDALOpen(tif.c_str(), GA_ReadOnly);
    ASSERT_NE(ds, nullptr);
    ASSERT_STREQ(OSRGetAuthorityCode(GDALGetSpatialRef(ds), "PROJCS"), "32631");
    const int w = GDALGetRasterXSize(ds), h = GDALGetRasterYSize(ds);
    double gt[6];
    GDALGetGeoTransform(ds, gt);
    std::vector<float> depth(size_t(w) * h), unc(depth.size()), count(depth.size());
    for (auto [band, data] : {std::pair{1, &depth}, std::pair{2, &unc}, std::pair{3, &count}})
        ASSERT_EQ(GDALRasterIO(GDALGetRasterBand(ds, band), GF_Read, 0, 0, w, h, data->data(), w, h, GDT_Float32, 0, 0),
                  CE_None);
    GDALClose(ds);
    const float noData = 1000000.0f;

    // The true swath of each ping to ±`angle`, where the echoes came from.
    struct Coverage {
        int footprint = 0, covered = 0, inner = 0, holes = 0;
    };
    const auto coverage = [&](double angle) {
        std::vector<std::array<std::array<double, 2>, 2>> edges;
        for (int ping = kWarmUp + 3; ping < kPings - 3; ++ping) {
            const Hit l = TraceScene(scene, ping * kPingInterval, -angle);
            const Hit r = TraceScene(scene, ping * kPingInterval, angle);
            if (l.ok && r.ok) edges.push_back({{{l.e, l.n}, {r.e, r.n}}});
        }
        const auto inside = [&](double e, double n) {
            for (size_t k = 1; k < edges.size(); ++k)
                if (InQuad({e, n}, {edges[k - 1][0], edges[k - 1][1], edges[k][1], edges[k][0]})) return true;
            return false;
        };
        Coverage c;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const double e = gt[0] + (x + 0.5) * gt[1], n = gt[3] + (y + 0.5) * gt[5];
                if (!inside(e, n)) continue;
                const bool has = depth[size_t(y) * w + x] != noData;
                ++c.footprint;
                if (has) ++c.covered;
                // Two metres inside every edge: no hole at all.
                if (inside(e - 2, n - 2) && inside(e + 2, n - 2) && inside(e - 2, n + 2) && inside(e + 2, n + 2)) {
                    ++c.inner;
                    if (!has) ++c.holes;
                }
            }
        return c;
    };

    int dense = 0, denseWithin = 0, withData = 0, bounded = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t at = size_t(y) * w + x;
            if (depth[at] == noData) continue;
            const double e = gt[0] + (x + 0.5) * gt[1], n = gt[3] + (y + 0.5) * gt[5];
            const double truth = SeabedDepth(e, n), error = std::fabs(depth[at] - truth);
            ++withData;
            if (unc[at] >= error) ++bounded;
            if (count[at] >= 3) {
                ++dense;
                if (error <= MaxTvu(IhoOrder::Exclusive, truth)) ++denseWithin;
            }
        }
    const Coverage at50 = coverage(50.0), at45 = coverage(45.0);
    for (const auto& [name, c] : {std::pair{"50", at50}, std::pair{"45", at45}})
        std::printf("surface: footprint ±%s° %d cells, %.1f %% covered, %d holes in %d inner cells\n", name,
                    c.footprint, 100.0 * c.covered / std::max(c.footprint, 1), c.holes, c.inner);
    std::printf("surface: %d cells with data; %.1f %% of %d cells with 3+ soundings within Exclusive TVU; "
                "uncertainty >= error in %.1f %%\n",
                withData, 100.0 * denseWithin / std::max(dense, 1), dense, 100.0 * bounded / std::max(withData, 1));
    ASSERT_GT(dense, 800);
    EXPECT_GE(denseWithin, dense * 95 / 100);
    EXPECT_GE(bounded, withData * 95 / 100);
    // The outer beams' soundings (46° to 55°) fail Special Order in part of the
    // pings (their TVU of 0.30 to 0.32 m is above the 0.29 m allowed at 20 m):
    // there the surface has nothing to grid. To ±45° every ping's are accepted.
    // Their TVU is not too cautious: the true errors of this scene's soundings
    // at 45° to 50° are 0.10 m shallow on the mean with 0.15 m spread, 0.35 m
    // at 95 % (TVU median 0.28 m), at 50° to 55° 0.42 m (0.34 m): worse than
    // Special Order, so ±50° cannot be covered at 95 % with its acceptance.
    ASSERT_GT(at45.footprint, 1000);
    EXPECT_GE(at45.covered, at45.footprint * 95 / 100);
    EXPECT_GT(at45.inner, 500);
    EXPECT_EQ(at45.holes, 0);
    EXPECT_GE(at50.covered, at50.footprint * 90 / 100);
}

}  // namespace
}  // namespace varnok

namespace varnok {
namespace {

size_t CsvRows(const std::string& path) {
    std::string header;
    return ReadCsv(path, header).size();
}

// The GeoPackage holds the same soundings as the CSV, as a point layer in the
// projected CRS that ogrinfo and QGIS read; the CRS and reference are stated.
TEST(SurveyOutputs, GeoPackageLayerMatchesTheCsv) {
    TempDir dir;
    const Scene scene = MakeScene();
    const std::string qgk = dir.File("scene.qgk");
    RecordScene(scene, qgk);
    const std::string out = dir.File("out");
    fs::create_directories(out);
    ToolRun run = Converter({"-q", "--soundings=csv", "--s7p", "--out", out, qgk}, dir);
    ASSERT_EQ(run.status, 0) << run.err;
    run = Converter({"-q", "--soundings=gpkg", "--out", out, qgk}, dir);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("scene_soundings.gpkg"), std::string::npos) << run.err;
    EXPECT_TRUE(fs::exists(out + "/scene.S7P"));
    const size_t rows = CsvRows(out + "/scene_soundings.csv");
    ASSERT_GT(rows, 1000u);
    for (const auto& entry : fs::directory_iterator(out))
        EXPECT_EQ(entry.path().filename().string().rfind(".partial", 0), std::string::npos) << entry.path();

    GDALAllRegister();
    GDALDataset* ds = static_cast<GDALDataset*>(
        GDALOpenEx((out + "/scene_soundings.gpkg").c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, nullptr, nullptr, nullptr));
    ASSERT_NE(ds, nullptr);
    ASSERT_EQ(ds->GetLayerCount(), 1);
    OGRLayer* layer = ds->GetLayer(0);
    EXPECT_EQ(wkbFlatten(layer->GetGeomType()), wkbPoint);
    EXPECT_EQ(size_t(layer->GetFeatureCount()), rows);
    const OGRSpatialReference* srs = layer->GetSpatialRef();
    ASSERT_NE(srs, nullptr);
    EXPECT_TRUE(srs->IsProjected());
    EXPECT_STREQ(srs->GetAuthorityCode(nullptr), "32631");
    EXPECT_STREQ(layer->GetMetadataItem("VERTICAL_REFERENCE"), "water line");
    OGRFeatureDefn* defn = layer->GetLayerDefn();
    for (const char* field : {"time", "ping", "beam", "angle", "latitude", "longitude", "easting", "northing", "depth",
                              "tvu", "thu", "intensity", "accepted"})
        EXPECT_GE(defn->GetFieldIndex(field), 0) << field;
    GDALClose(ds);

    // ogrinfo, as a surveyor would look at it.
    const std::string info = dir.File("ogrinfo.txt");
    const std::string command = "ogrinfo -so -al " + out + "/scene_soundings.gpkg > " + info + " 2>&1";
    if (std::system(command.c_str()) == 0) {
        const std::string text = ReadText(info);
        EXPECT_NE(text.find("Feature Count: " + std::to_string(rows)), std::string::npos) << text;
        EXPECT_NE(text.find("Geometry: 3D Point"), std::string::npos) << text;
        EXPECT_NE(text.find("UTM zone 31N"), std::string::npos) << text;
    }
}

TEST(SurveyOutputs, DamagedProfileOrTideIsRefusedBeforeAnyOutput) {
    TempDir dir;
    const std::string qgk = dir.File("line.qgk");
    std::ofstream(qgk) << "QGK";  // never read: the refusal comes first
    const std::string svp = dir.File("cast.svp"), tide = dir.File("tide.txt");
    std::ofstream(svp) << "0 1500\n5 1498\n5 1490\n";
    std::ofstream(tide) << "2026-03-01T10:00:00Z 0.5\n2026-03-01T10:10:00Z x\n";
    const std::string out = dir.File("out");
    fs::create_directories(out);
    ToolRun run = Converter({"--soundings", "--s7p", "--svp", svp, "--out", out, qgk}, dir);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(svp + ":3:"), std::string::npos) << run.err;
    run = Converter({"--soundings", "--tide", tide, "--out", out, qgk}, dir);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(tide + ":2:"), std::string::npos) << run.err;
    run = Converter({"--soundings", "--crs", "EPSG:4326", "--out", out, qgk}, dir);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("not a projected CRS"), std::string::npos) << run.err;
    EXPECT_TRUE(fs::is_empty(out));
}

// A tide table and another CRS: depths below chart datum, easting and
// northing in the CRS asked for, whatever the zone.
TEST(SurveyOutputs, TideAndChosenCrs) {
    TempDir dir;
    const Scene scene = MakeScene();
    const std::string qgk = dir.File("scene.qgk");
    RecordScene(scene, qgk);
    const std::string tide = dir.File("tide.txt");
    std::ofstream(tide) << "# gauge\n2026-03-01T09:00:00Z 1.00\n2026-03-01T11:00:00Z 1.40\n";
    const std::string plain = dir.File("plain"), tided = dir.File("tided");
    fs::create_directories(plain);
    fs::create_directories(tided);
    ToolRun run = Converter({"-q", "--soundings", "--out", plain, qgk}, dir);
    ASSERT_EQ(run.status, 0) << run.err;
    run = Converter({"-q", "--soundings", "--tide", tide, "--crs", "EPSG:32632", "--out", tided, qgk}, dir);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("below chart datum"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("EPSG:32632"), std::string::npos) << run.err;
    std::string header;
    const std::vector<Row> a = ReadCsv(plain + "/scene_soundings.csv", header);
    const std::vector<Row> b = ReadCsv(tided + "/scene_soundings.csv", header);
    ASSERT_EQ(a.size(), b.size());
    ASSERT_FALSE(a.empty());
    for (size_t i = 0; i < a.size(); i += 97) {
        // 10:00 plus a few seconds: 1.2 m of tide, interpolated.
        const double height = 1.0 + 0.4 * (a[i].time + 3600.0) / 7200.0;
        EXPECT_NEAR(a[i].depth - b[i].depth, height, 0.0015);
        int zone;
        bool north;
        double e, n;
        GeographicLib::UTMUPS::Forward(b[i].lat, b[i].lon, zone, north, e, n, 32);
        EXPECT_NEAR(b[i].e, e, 0.002);
        EXPECT_NEAR(b[i].n, n, 0.002);
        EXPECT_NEAR(a[i].lat, b[i].lat, 1e-9);
    }
}

}  // namespace
}  // namespace varnok
