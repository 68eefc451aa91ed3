// GPS through a real gpsd on loopback, fed by gpsfake replaying receiver
// captures. gpsd listens on 127.0.0.1 only (it never binds elsewhere without
// -G), on a port picked free for each run, inside the test's network namespace;
// no serial device is ever touched (every COMn maps to nothing).
//
// Skipped, with the reason, when the program was built without libgps or gpsd
// or gpsfake is not installed (scripts/install-deps.sh installs them).

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "formats/s7p_output.h"
#include "sensors/clock_sync.h"
#include "sensors/gps_display.h"
#include "engine/gpsd_source.h"
#include "engine/serial_port.h"
#include "tests/support/sensor_test_state.h"

namespace varnok {
namespace {

using namespace std::chrono_literals;
using testing_support::SensorTestState;

std::string FindProgram(const std::string& name) {
    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    path += ":/usr/sbin:/usr/bin:/sbin:/bin";
    std::stringstream dirs(path);
    for (std::string dir; std::getline(dirs, dir, ':');) {
        if (dir.empty()) continue;
        const std::string candidate = dir + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

bool ConnectsTo(int port) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
}

int FreeLoopbackPort() {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    int port = 0;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &length) == 0)
        port = ntohs(a.sin_port);
    ::close(s);
    return port;
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return done();
}

// gpsfake and the gpsd it starts, in a process group of their own so that
// stopping ends both.
class GpsFake {
public:
    GpsFake(std::string program, std::string workDirectory)
        : program_(std::move(program)), work_(std::move(workDirectory)) {}
    ~GpsFake() { Stop(); }
    GpsFake(const GpsFake&) = delete;
    GpsFake& operator=(const GpsFake&) = delete;

    bool Start(const std::string& capture, int port) {
        Stop();
        const std::string log = work_ + "/gpsfake-" + std::to_string(++runs_) + ".log";
        const std::string portText = std::to_string(port);
        // -n: gpsd reads the capture at once; -c: 20 ms between sentences, looping.
        std::vector<std::string> args = {program_, "-q", "-n", "-c", "0.02", "-P", portText, capture};
        // The control socket goes to the test's own folder.
        std::vector<std::string> environment = {"TMPDIR=" + work_};
        for (char** e = environ; *e; ++e)
            if (std::string_view(*e).rfind("TMPDIR=", 0) != 0) environment.emplace_back(*e);
        std::vector<char*> argv, envp;
        for (std::string& a : args) argv.push_back(a.data());
        for (std::string& e : environment) envp.push_back(e.data());
        argv.push_back(nullptr);
        envp.push_back(nullptr);

        posix_spawn_file_actions_t files;
        posix_spawnattr_t attributes;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&files, 1, 2);
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);  // a group of its own, with the gpsd it starts
        const int failed = ::posix_spawn(&pid_, program_.c_str(), &files, &attributes, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&files);
        posix_spawnattr_destroy(&attributes);
        if (failed != 0) {
            pid_ = -1;
            return false;
        }
        port_ = port;
        return true;
    }

    // Ends gpsfake and its gpsd; returns once the port no longer answers.
    void Stop() {
        if (pid_ <= 0) return;
        ::kill(-pid_, SIGTERM);
        bool ended = WaitUntil([&] { return ::waitpid(pid_, nullptr, WNOHANG) == pid_; }, 20s);
        if (!ended) {
            ::kill(-pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        // gpsd may outlive its parent by a moment.
        if (!WaitUntil([&] { return !ConnectsTo(port_); }, 20s)) ::kill(-pid_, SIGKILL);
        pid_ = -1;
    }

private:
    std::string program_, work_;
    pid_t pid_ = -1;
    int port_ = 0;
    int runs_ = 0;
};

// " dd.mm.ddddd Nddd.mm.ddddd W" straight from the sentence's fields: degrees,
// whole minutes, five minute decimals.
std::string PositionTextOf(const std::string& latitude, char ns, const std::string& longitude, char ew) {
    auto part = [](const std::string& field, size_t integerDigits) {
        const size_t point = field.find('.');
        std::string whole = field.substr(0, point);
        whole.insert(0, integerDigits > whole.size() ? integerDigits - whole.size() : 0, '0');
        std::string decimals = point == std::string::npos ? "" : field.substr(point + 1, 5);
        decimals.resize(5, '0');
        return whole.substr(0, integerDigits - 2) + "." + whole.substr(integerDigits - 2) + "." + decimals;
    };
    return " " + part(latitude, 4) + " " + ns + part(longitude, 5) + " " + ew;
}

struct Fix {
    int quality = 0;
    int satellites = 0;
    bool operator<(const Fix& o) const { return std::pair(quality, satellites) < std::pair(o.quality, o.satellites); }
};

// The positions and fixes of the capture's GGA sentences that carry a position.
struct CapturePositions {
    std::set<std::string> texts;
    std::set<Fix> fixes;
};

CapturePositions GgaPositions(const std::string& text) {
    CapturePositions out;
    std::stringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.size() < 7 || line[0] != '$' || line.compare(3, 4, "GGA,") != 0) continue;
        std::vector<std::string> f;
        std::stringstream fields(line.substr(0, line.find('*')));
        for (std::string field; std::getline(fields, field, ',');) f.push_back(field);
        if (f.size() < 8 || f[3].size() != 1 || f[5].size() != 1 || f[2].empty() || f[4].empty()) continue;
        out.texts.insert(PositionTextOf(f[2], f[3][0], f[4], f[5][0]));
        out.fixes.insert({std::atoi(f[6].c_str()), std::atoi(f[7].c_str())});
    }
    return out;
}

class GpsdTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!GpsdSupportBuilt()) GTEST_SKIP() << "built without libgps (libgps-dev): gpsd cannot be the GPS source";
        gpsd_ = FindProgram("gpsd");
        gpsfake_ = FindProgram("gpsfake");
        if (gpsd_.empty()) GTEST_SKIP() << "gpsd is not installed (Debian package gpsd)";
        if (gpsfake_.empty()) GTEST_SKIP() << "gpsfake is not installed (Debian package gpsd-clients)";
        for (const char* capture : {"nmea/nmea-rtk.log", "nmea/ac12.log"})
            if (!testing_support::ReadWholeFile(testing_support::SharedDataPath(capture), captures_[capture]))
                GTEST_SKIP() << "receiver captures not found under " << testing_support::SharedDataDir() << "/nmea";

        char folder[] = "/tmp/varnok-gpsd-XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        work_ = folder;
        port_ = FreeLoopbackPort();
        ASSERT_GT(port_, 0);
        fake_ = std::make_unique<GpsFake>(gpsfake_, work_);

        Settings& s = state->settings;
        s.RunMode = 0;
        s.ComPortGPSEnable = 1;
        s.ComPortPRHEnable = 0;
        s.ComPortSVEnable = 0;
        s.GPSHeadingType = 1;  // GGA
        s.UsePPSBox = 1;
        s.AutoTimeSync = 1;
        s.GPSSource = 1;
        s.GPSDHost = "127.0.0.1";
        s.GPSDPort = port_;
        // No serial device is ever opened.
        state->sensors.ports.DevicePathFor = [](const SonarState&, int) { return std::string(); };
        state->sensors.ports.SetupPause = 0ms;
        state->sensors.gpsd.RetryDelay = 50ms;
    }

    void TearDown() override {
        if (state->sensors.gpsd.Client.joinable()) CloseSerialPorts(*state);
        fake_.reset();
        if (!work_.empty()) std::filesystem::remove_all(work_);
    }

    // Polls a condition on the state under its lock.
    bool WaitFor(const std::function<bool(const SonarState&)>& done, std::chrono::seconds limit = 60s) {
        return WaitUntil(
            [&] {
                std::lock_guard<std::mutex> guard(state->Lock);
                return done(*state);
            },
            limit);
    }

    std::string Capture(const char* name) { return testing_support::SharedDataPath(name); }

    // Checks the GPS state and the S7P position text against the capture until
    // `distinct` different positions were seen; returns how many were.
    size_t ExpectPositionsOf(const CapturePositions& expected, size_t distinct) {
        std::set<std::string> seen;
        WaitUntil(
            [&] {
                std::lock_guard<std::mutex> guard(state->Lock);
                const GpsState& g = state->sensors.gps;
                const std::string text(g.PositionText.data(), kPositionTextLength);
                if (!expected.texts.count(text)) {
                    ADD_FAILURE() << "position not in the capture: '" << text << "'";
                    return true;
                }
                EXPECT_TRUE(expected.fixes.count({g.FixQuality, g.Satellites}))
                    << g.FixQuality << " " << g.Satellites;
                std::array<uint8_t, 256> header{};
                PutCommonHeader(*state, header, OutputHeaderKind::S7P, state->geometry.BeamCount);
                EXPECT_EQ(std::string(header.begin() + s7p::Latitude, header.begin() + s7p::Latitude + 14),
                          text.substr(0, 14));
                EXPECT_EQ(std::string(header.begin() + s7p::Longitude, header.begin() + s7p::Longitude + 14),
                          text.substr(14, 14));
                // Degrees, minutes and minute decimals of the text, as decimal degrees.
                auto degrees = [&](size_t at, int degreeDigits) {
                    return std::stod(text.substr(at, size_t(degreeDigits))) +
                           (std::stod(text.substr(at + size_t(degreeDigits) + 1, 2)) +
                            std::stod(text.substr(at + size_t(degreeDigits) + 4, 5)) * 1e-5) /
                               60.0;
                };
                const double latitude = degrees(1, 2) * (text[13] == 'S' ? -1 : 1);
                const double longitude = degrees(14, 3) * (text[27] == 'W' ? -1 : 1);
                EXPECT_NEAR(g.LatitudeDegrees, latitude, 1e-9);
                EXPECT_NEAR(g.LongitudeDegrees, longitude, 1e-9);
                seen.insert(text);
                return seen.size() >= distinct;
            },
            60s);
        return seen.size();
    }

    SensorTestState state;
    std::unique_ptr<GpsFake> fake_;
    std::map<std::string, std::string> captures_;
    std::string gpsd_, gpsfake_, work_;
    int port_ = 0;
};

TEST_F(GpsdTest, PositionsOfTheCaptureReachTheStateAndTheS7pAndALostGpsdIsRecovered) {
    StartSerialPorts(*state);
    ASSERT_TRUE(GpsdSourceOpen(*state));
    ASSERT_TRUE(fake_->Start(Capture("nmea/nmea-rtk.log"), port_));

    const CapturePositions rtk = GgaPositions(captures_["nmea/nmea-rtk.log"]);
    ASSERT_GT(rtk.texts.size(), 20u);
    ASSERT_TRUE(WaitFor([](const SonarState& s) {
        return s.sensors.gpsd.Link == GpsdLink::Connected && s.sensors.track.WriteIndex >= 5;
    })) << "no positions through gpsd; see " << work_;
    EXPECT_GE(ExpectPositionsOf(rtk, 10), 10u);
    {
        std::lock_guard<std::mutex> guard(state->Lock);
        const SonarState& s = *state;
        EXPECT_EQ(s.sensors.gpsd.Connections, 1);
        const std::string text(s.sensors.gps.PositionText.data(), kPositionTextLength);
        EXPECT_FALSE(s.sensors.display.Latitude.NotAvailable);
        EXPECT_EQ(s.sensors.display.Latitude.Text, text.substr(0, 10) + " N");
        EXPECT_EQ(s.sensors.display.Longitude.Text, text.substr(14, 10) + " W");
        EXPECT_EQ(GpsClockWindowDiagnostics(s).GpsSource, "127.0.0.1:" + std::to_string(port_) + " - connected");
    }

    // gpsd goes away: the client sees it, and no position comes any more, so
    // the GPS age runs out as with a silent receiver.
    fake_->Stop();
    ASSERT_TRUE(WaitFor([](const SonarState& s) { return s.sensors.gpsd.Losses == 1; }));
    {
        std::lock_guard<std::mutex> guard(state->Lock);
        EXPECT_EQ(GpsClockWindowDiagnostics(*state).GpsSource, "127.0.0.1:" + std::to_string(port_) + " - lost");
        for (int second = 0; second < kGpsAgeLimit; ++second) GpsAgeTick(*state);
        EXPECT_TRUE(state->sensors.display.Latitude.NotAvailable);
        EXPECT_TRUE(state->sensors.display.Speed.NotAvailable);
    }

    // gpsd is back, now with another receiver: the client reconnects by itself.
    ASSERT_TRUE(fake_->Start(Capture("nmea/ac12.log"), port_));
    const CapturePositions ac12 = GgaPositions(captures_["nmea/ac12.log"]);
    ASSERT_TRUE(WaitFor([&](const SonarState& s) {
        return s.sensors.gpsd.Connections == 2 &&
               ac12.texts.count(std::string(s.sensors.gps.PositionText.data(), kPositionTextLength)) > 0;
    })) << "gpsd not recovered; see " << work_;
    EXPECT_GE(ExpectPositionsOf(ac12, 3), 3u);

    // Its ZDA sentences show the offset, but the clock is never stepped: with
    // gpsd the system's time service owns it.
    ASSERT_TRUE(WaitFor([](const SonarState& s) {
        return s.sensors.clock.Outcome == ClockSetOutcome::KeptForGpsd && !s.sensors.clock.UtcTimeText.empty();
    }));
    {
        std::lock_guard<std::mutex> guard(state->Lock);
        EXPECT_TRUE(state.clockSets.empty());
        EXPECT_FALSE(state->sensors.display.Latitude.NotAvailable);
        const GpsClockDiagnostics d = GpsClockWindowDiagnostics(*state);
        EXPECT_EQ(d.Source, "ZDA");  // gpsd passes no pulse line
        EXPECT_EQ(d.ClockNotice, "Not set: gpsd is the source");
        EXPECT_EQ(d.Utc.substr(0, 11), "23-DEC-2007");
    }

    CloseSerialPorts(*state);
    EXPECT_FALSE(GpsdSourceOpen(*state));
    EXPECT_EQ(state->sensors.gpsd.Link, GpsdLink::Off);
}

}  // namespace
}  // namespace varnok
