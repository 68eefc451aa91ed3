// One simulated vessel behind both simulators: the scenario's frames and seabed,
// the head simulator's echoes from the head's pose, and its acoustic timing.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/byte_order.h"
#include "tools/headsim/command.h"
#include "tools/headsim/options.h"
#include "tools/headsim/ping.h"
#include "tools/headsim/simulator.h"
#include "tools/headsim/vessel_scene.h"
#include "tools/scenario/scenario.h"
#include "tools/sensorsim/sensorsim.h"

namespace varnok {
namespace {

using namespace std::chrono_literals;
using Complex = std::complex<double>;
constexpr double kDeg = std::numbers::pi / 180.0;

// ---------------------------------------------------------------- frames

struct FrameCase {
    const char* name;
    double roll, pitch, heading;
    scenario::Vec3 body;
    scenario::Vec3 world;  // east, north, down
};

class Frames : public ::testing::TestWithParam<FrameCase> {};

// TSS1 signs: roll + port up (starboard goes down), pitch + bow up (forward
// goes up, z is down), heading true (forward to east at 90°).
TEST_P(Frames, VesselVectorsLandWhereTheMotionSensorsSignsPutThem) {
    const FrameCase& k = GetParam();
    scenario::Pose p;
    p.Roll = k.roll;
    p.Pitch = k.pitch;
    p.Heading = k.heading;
    const scenario::Vec3 w = scenario::VesselToWorld(p, k.body);
    for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(w[i], k.world[i], 1e-12) << i;
}

const double s30 = 0.5, c30 = std::sqrt(3.0) / 2.0;
INSTANTIATE_TEST_SUITE_P(
    Cases, Frames,
    ::testing::Values(FrameCase{"forward_north", 0, 0, 0, {1, 0, 0}, {0, 1, 0}},
                      FrameCase{"forward_east", 0, 0, 90, {1, 0, 0}, {1, 0, 0}},
                      FrameCase{"starboard_south_at_east", 0, 0, 90, {0, 1, 0}, {0, -1, 0}},
                      FrameCase{"roll_port_up_starboard_down", 30, 0, 0, {0, 1, 0}, {c30, 0, s30}},
                      FrameCase{"roll_port_up_keel_to_port", 30, 0, 0, {0, 0, 1}, {-s30, 0, c30}},
                      FrameCase{"pitch_bow_up", 0, 30, 0, {1, 0, 0}, {0, c30, -s30}},
                      FrameCase{"pitch_bow_up_keel_aft", 0, 30, 0, {0, 0, 1}, {0, s30, c30}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Scenario, HeadSitsAtTheLeverArmAndRisesWithHeave) {
    scenario::Pose p;
    p.East = 100.0;
    p.North = 50.0;
    p.Heave = 0.5;  // up
    p.Heading = 90.0;
    const scenario::Vec3 h = scenario::HeadPosition(p, {2.0, 1.0, 3.0});
    // Forward is east, starboard south.
    EXPECT_NEAR(h[0], 102.0, 1e-12);
    EXPECT_NEAR(h[1], 49.0, 1e-12);
    EXPECT_NEAR(h[2], 2.5, 1e-12);
    // Roll lowers a starboard head: induced heave.
    p.Roll = 10.0;
    EXPECT_NEAR(scenario::HeadPosition(p, {0.0, 2.0, 3.0})[2], 2.0 * std::sin(10 * kDeg) + 3.0 * std::cos(10 * kDeg) - 0.5,
                1e-12);
}

TEST(Scenario, SeabedHasItsSlopeMoundsAndWrecks) {
    scenario::Seabed b;
    b.Depth = 30.0;
    b.Slope = 5.0;
    b.SlopeAzimuth = 90.0;  // deeper to the east
    b.Mounds.push_back({100.0, 0.0, 4.0, 10.0});
    b.Wrecks.push_back({-50.0, 20.0, 30.0, 8.0, 5.0, 0.0});  // along north
    EXPECT_NEAR(scenario::SeabedDepth(b, 0, 0), 30.0, 1e-12);
    EXPECT_NEAR(scenario::SeabedDepth(b, 10, 999), 30.0 + 10 * std::tan(5 * kDeg), 1e-9);
    EXPECT_NEAR(scenario::SeabedDepth(b, -10, 0), 30.0 - 10 * std::tan(5 * kDeg), 1e-9);
    const double slopeAt100 = 30.0 + 100 * std::tan(5 * kDeg);
    EXPECT_NEAR(scenario::SeabedDepth(b, 100, 0), slopeAt100 - 4.0, 1e-9);
    EXPECT_NEAR(scenario::SeabedDepth(b, 105, 0), slopeAt100 + 5 * std::tan(5 * kDeg) - 2.0, 1e-9);
    EXPECT_NEAR(scenario::SeabedDepth(b, 100, 10.5), slopeAt100, 1e-9);
    const double wreckBase = 30.0 - 50 * std::tan(5 * kDeg);
    EXPECT_NEAR(scenario::SeabedDepth(b, -50, 34), wreckBase - 5.0, 1e-9);   // inside its length
    EXPECT_NEAR(scenario::SeabedDepth(b, -50, 36), wreckBase, 1e-9);         // beyond its bow
    EXPECT_NEAR(scenario::SeabedDepth(b, -45.5, 20), wreckBase + 4.5 * std::tan(5 * kDeg), 1e-9);  // beside it

    // A ray straight down from above the mound's top stops on it.
    const auto hit = scenario::HitSeabed(b, {100.0, 0.0, 1.0}, {0, 0, 1}, 80.0);
    ASSERT_TRUE(hit);
    EXPECT_NEAR(hit->Range, slopeAt100 - 4.0 - 1.0, 1e-6);
    EXPECT_NEAR(hit->CosIncidence, std::cos(5 * kDeg), 1e-6);  // the top is level; the slope is not
    // Out of reach: nothing.
    EXPECT_FALSE(scenario::HitSeabed(b, {0, 0, 1.0}, {0, 0, 1}, 20.0));
    // A slant ray on the plain slope: range to the plane, incidence from its normal.
    const double a = 30 * kDeg;
    const auto slant = scenario::HitSeabed(b, {0, 0, 0}, {std::sin(a), 0, std::cos(a)}, 200.0);
    ASSERT_TRUE(slant);
    const double t = std::tan(5 * kDeg);
    EXPECT_NEAR(slant->Range, 30.0 / (std::cos(a) - t * std::sin(a)), 1e-6);
    EXPECT_NEAR(slant->CosIncidence, std::cos(a + 5 * kDeg), 1e-4);
}

TEST(Scenario, FileRoundTripsAndBadLinesAreNamed) {
    scenario::Scenario s;
    s.track = {-33.25, 151.5, 123.0, 7.5};
    s.motion.RollAmplitude = 4.5;
    s.motion.HeavePeriod = 11.0;
    s.seabed.Depth = 42.0;
    s.seabed.Slope = -3.0;
    s.seabed.Mounds.push_back({10, 20, 3, 8});
    s.seabed.Wrecks.push_back({-30, 40, 25, 6, 4, 77});
    s.head = {1.25, -0.5, 2.0};
    s.Seed = 99;
    s.StartUnixSeconds = 1700000000.25;
    const std::string path = ::testing::TempDir() + "scenario_round_trip.txt";
    {
        std::ofstream out(path);
        out << "# demo\n" << scenario::ScenarioText(s);
    }
    scenario::Scenario r;
    std::string error;
    ASSERT_TRUE(scenario::LoadScenarioFile(path, r, error)) << error;
    EXPECT_EQ(scenario::ScenarioText(r), scenario::ScenarioText(s));
    EXPECT_DOUBLE_EQ(r.track.Heading, 123.0);
    ASSERT_EQ(r.seabed.Wrecks.size(), 1u);
    EXPECT_DOUBLE_EQ(r.seabed.Wrecks[0].Heading, 77.0);
    EXPECT_EQ(r.StartUnixSeconds, 1700000000.25);

    for (const char* bad : {"depth 20", "colour = red", "seabed-depth = -4", "mound = 1,2,3", "lat = 95",
                            "wreck = 0,0,0,5,2,0", "seed = x"}) {
        {
            std::ofstream out(path);
            out << "lat = 59\n" << bad << "\n";
        }
        scenario::Scenario t;
        EXPECT_FALSE(scenario::LoadScenarioFile(path, t, error)) << bad;
        EXPECT_NE(error.find(":2:"), std::string::npos) << error;
    }
    EXPECT_FALSE(scenario::LoadScenarioFile(path + ".missing", r, error));
    std::remove(path.c_str());
}

// Both simulators read one scenario: the sensors report the pose the head
// simulator pings from.
TEST(Scenario, SensorSimulatorReportsTheScenariosVessel) {
    scenario::Scenario s;
    s.track = {10.0, 20.0, 30.0, 8.0};
    s.motion.RollAmplitude = 7.0;
    s.motion.RollPeriod = 9.0;
    s.motion.PitchPhase = 0.1;
    sensorsim::VesselOptions v;
    sensorsim::TakeScenario(v, s);
    for (double t : {0.0, 1.7, 33.3}) {
        const scenario::Pose p = scenario::PoseAt(s, t);
        double heave, roll, pitch;
        sensorsim::MotionAt(v, t, heave, roll, pitch);
        EXPECT_DOUBLE_EQ(roll, p.Roll);
        EXPECT_DOUBLE_EQ(pitch, p.Pitch);
        EXPECT_DOUBLE_EQ(heave, p.Heave);
        const sensorsim::LatLon at = sensorsim::PositionAfter(v, t);
        double east, north;
        scenario::FromLatLon(s.track, {at.Latitude, at.Longitude}, east, north);
        EXPECT_NEAR(east, p.East, 1e-6);
        EXPECT_NEAR(north, p.North, 1e-6);
    }
}

// ---------------------------------------------------------------- echoes from the pose

// Element samples of one ping of the head on the vessel at `seconds`.
std::vector<std::array<Complex, 16>> VesselPing(const headsim::HeadModel& model, double seconds, double range) {
    headsim::CommandHeader h;
    headsim::CommandBlock b;
    b.rangeMeters = float(range);
    b.dataPoints = 500;
    b.dataBits = 16;
    const headsim::PingSettings settings = headsim::SettleSettings(h, b, model.identity);
    headsim::HeadModel posed = model;
    posed.scene = headsim::SceneAt(model, settings, seconds);
    const std::vector<std::complex<float>> x = headsim::SynthesizeElementSamples(posed, settings, 7);
    std::vector<std::array<Complex, 16>> out(500);
    for (size_t s = 0; s < 500; ++s)
        for (size_t c = 0; c < 16; ++c) out[s][c] = Complex(x[s * 16 + c]);
    return out;
}

// Power of the beam former's steering (array index e = 15 - channel, transducer
// down) over a few samples, per angle from -70° in steps of 0.25°.
std::vector<double> SteeredPower(const std::vector<std::array<Complex, 16>>& x, int from, int count, double spacing) {
    std::vector<double> power;
    for (int i = -280; i <= 280; ++i) {
        const double theta = i * 0.25 * kDeg;
        double p = 0.0;
        for (int s = from; s < from + count; ++s) {
            Complex sum = 0.0;
            for (int e = 0; e < 16; ++e) {
                const double w = 0.54 - 0.46 * std::cos(2.0 * std::numbers::pi * e / 15.0);
                const double phi = (e - 8) * std::sin(theta) * spacing / 1500.0 * 2.0 * std::numbers::pi * 260000.0;
                sum += x[size_t(s)][size_t(15 - e)] * w * std::polar(1.0, phi);
            }
            p += std::norm(sum);
        }
        power.push_back(p);
    }
    return power;
}

// The direction of the nearest seabed: at the range where the seabed is seen
// 30° either side of it, the midpoint of the two arrivals.
double NearestSeabedAngle(const std::vector<std::array<Complex, 16>>& x, double nearestRange, double dr) {
    const int at = int(std::lround(nearestRange / std::cos(30 * kDeg) / dr));
    const std::vector<double> p = SteeredPower(x, at, 4, headsim::ElementSpacingMeters(4, 12001));
    auto angle = [](size_t i) { return -70.0 + 0.25 * double(i); };
    size_t first = 0;
    for (size_t i = 0; i < p.size(); ++i)
        if (p[i] > p[first]) first = i;
    size_t second = first == 0 ? p.size() - 1 : 0;
    for (size_t i = 0; i < p.size(); ++i)
        if (std::fabs(angle(i) - angle(first)) > 30.0 && p[i] > p[second]) second = i;
    return 0.5 * (angle(first) + angle(second));
}

struct PoseCase {
    const char* name;
    double roll, pitch, heave, heading;
    double slope;  // deepening to the east
    scenario::LeverArm head;
    double range;  // of the nearest seabed, true metres
    double angle;  // its across-track angle in the head's fan, degrees
};

class EchoesFromThePose : public ::testing::TestWithParam<PoseCase> {};

// A flat or sloping seabed 20 m below the water line; the nearest seabed must
// appear at the range and in the beam that the pose puts it in.
TEST_P(EchoesFromThePose, TheNearestSeabedIsWhereThePosePutsIt) {
    const PoseCase& k = GetParam();
    headsim::HeadModel model;
    model.scene.seabedScatterers = 4000;
    scenario::Scenario s;
    s.track.SpeedKnots = 0.0;
    s.track.Heading = k.heading;
    // At t = 1 s a sine of period 4 s is at its crest: the amplitudes are the pose.
    s.motion = {k.roll, 4.0, 0.0, k.pitch, 4.0, 0.0, k.heave, 4.0, 0.0};
    s.seabed.Depth = 20.0;
    s.seabed.Slope = k.slope;
    s.head = k.head;
    model.vessel = s;
    const scenario::Pose pose = scenario::PoseAt(s, 1.0);
    ASSERT_NEAR(pose.Roll, k.roll, 1e-9);

    const auto x = VesselPing(model, 1.0, 30.0);
    const double dr = 30.0 / 500;
    int first = -1;
    for (int i = 0; i < 500 && first < 0; ++i)
        for (int c = 0; c < 16; ++c)
            if (std::abs(x[size_t(i)][size_t(c)]) > 60.0) first = i;
    ASSERT_GE(first, 0);
    EXPECT_NEAR(first * dr, k.range, 2 * dr);
    EXPECT_NEAR(NearestSeabedAngle(x, k.range, dr), k.angle, 2.0);
}

const double kD = 20.0;
INSTANTIATE_TEST_SUITE_P(
    Cases, EchoesFromThePose,
    ::testing::Values(
        PoseCase{"level", 0, 0, 0, 0, 0, {0, 0, 2}, kD - 2, 0},
        // Starboard down: the head's vertical leans to port, nadir is seen to starboard.
        PoseCase{"roll_port_up", 10, 0, 0, 0, 0, {0, 0, 2}, kD - 2, 10},
        PoseCase{"roll_starboard_up", -10, 0, 0, 0, 0, {0, 0, 2}, kD - 2, -10},
        // Heave up lifts the head.
        PoseCase{"heave_up", 0, 0, 1.5, 0, 0, {0, 0, 2}, kD - 2 + 1.5, 0},
        // Pitch tilts the fan (and lifts the head on its lever arm): the nearest
        // point of the fan stays amidships, further off.
        PoseCase{"pitch_bow_up", 0, 20, 0, 0, 0, {0, 0, 2}, (kD - 2 * std::cos(20 * kDeg)) / std::cos(20 * kDeg), 0},
        // A starboard head rolled starboard down sits deeper.
        PoseCase{"lever_arm_roll", 10, 0, 0, 0, 0, {0, 2, 2}, kD - 2 * std::sin(10 * kDeg) - 2 * std::cos(10 * kDeg),
                 10},
        // Deeper to the east: heading north has east to starboard, so the nearest
        // seabed is to port; heading south turns it to starboard.
        PoseCase{"slope_heading_north", 0, 0, 0, 0, 20, {0, 0, 0}, kD * std::cos(20 * kDeg), -20},
        PoseCase{"slope_heading_south", 0, 0, 0, 180, 20, {0, 0, 0}, kD * std::cos(20 * kDeg), 20}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EchoesFromThePose, TheVesselsTrackCarriesTheHeadOverTheWreck) {
    headsim::HeadModel model;
    model.scene.seabedScatterers = 4000;
    scenario::Scenario s;
    s.track.Heading = 0.0;
    s.track.SpeedKnots = 10.0;  // 5.144 m/s north
    s.motion = {0, 4, 0, 0, 4, 0, 0, 4, 0};
    s.seabed.Depth = 25.0;
    s.seabed.Wrecks.push_back({0.0, 51.44, 10.0, 10.0, 8.0, 0.0});  // under the track 10 s on
    model.vessel = s;
    auto firstEcho = [&](double t) {
        const auto x = VesselPing(model, t, 30.0);
        for (int i = 0; i < 500; ++i)
            for (int c = 0; c < 16; ++c)
                if (std::abs(x[size_t(i)][size_t(c)]) > 60.0) return i * 30.0 / 500;
        return -1.0;
    };
    EXPECT_NEAR(firstEcho(0.0), 25.0, 0.15);
    EXPECT_NEAR(firstEcho(10.0), 17.0, 0.15);
}

// ---------------------------------------------------------------- acoustic timing

class RawClient {
public:
    explicit RawClient(uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        timeval tv{5, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        const int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~RawClient() { ::close(fd_); }
    bool Connected() const { return connected_; }
    bool Send(const std::vector<uint8_t>& bytes) {
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
    }
    // Blocks for the whole packet.
    bool Receive(size_t size) {
        std::vector<uint8_t> data(size);
        size_t got = 0;
        while (got < size) {
            const ssize_t n = ::recv(fd_, data.data() + got, size - got, 0);
            if (n <= 0) return false;
            got += size_t(n);
        }
        return true;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

std::vector<uint8_t> Command(uint16_t packet, const headsim::CommandBlock* block) {
    headsim::CommandHeader h;
    h.packetNumber = packet;
    std::vector<uint8_t> bytes(size_t(headsim::kHeaderSize) + (block ? headsim::kBlockSize : 0));
    headsim::WriteCommandHeader(h, std::span<uint8_t>(bytes).first(headsim::kHeaderSize));
    if (block) headsim::WriteCommandBlock(*block, std::span<uint8_t>(bytes).subspan(headsim::kHeaderSize));
    return bytes;
}

struct TimingCase {
    const char* name;
    float range, offset;
    bool overlapped;
};

class TravelTime : public ::testing::TestWithParam<TimingCase> {};

// The first packet of a ping never leaves before the sound could have come
// back from the far end of the commanded window. A lower bound, measured with
// the steady clock from the command that started the ping.
TEST_P(TravelTime, NoPingIsAnsweredBeforeItsTwoWayTravelTime) {
    const TimingCase& k = GetParam();
    headsim::Config config;
    config.port = 0;
    config.waitTravelTime = true;
    headsim::Simulator sim(config);
    RawClient client(sim.Start());
    ASSERT_TRUE(client.Connected());
    headsim::CommandBlock b;
    b.rangeMeters = k.range;
    b.rangeOffset = k.offset;
    b.flags = k.overlapped ? 1u : 0u;
    const auto bound = std::chrono::duration<double>(2.0 * (k.range + k.offset) / 1500.0);
    std::chrono::steady_clock::time_point firstSent{};
    for (int ping = 0; ping < 4; ++ping) {
        const auto sent = std::chrono::steady_clock::now();
        ASSERT_TRUE(client.Send(Command(0, &b)));
        // Overlapped: the starting command is not answered; packet 0 is asked for
        // bare and belongs to the ping started one command earlier (the first time, this one).
        if (k.overlapped) {
            ASSERT_TRUE(client.Send(Command(0, nullptr)));
        }
        ASSERT_TRUE(client.Receive(size_t(headsim::kDefaultPacketSize)));
        const auto took = std::chrono::steady_clock::now() - sent;
        if (!k.overlapped || ping == 0) {
            EXPECT_GE(took, bound) << "ping " << ping;
        }
        // One ping in the water at a time, also when the next is triggered
        // early: the n-th ping served cannot be in before n + 1 travel times
        // from the first command. (Overlapped, the first ping is served twice.)
        if (ping == 0) firstSent = sent;
        const int served = k.overlapped ? std::max(0, ping - 1) : ping;
        EXPECT_GE(std::chrono::steady_clock::now() - firstSent, (served + 1) * bound) << "ping " << ping;
        // The ping's later packets are not held back again.
        for (uint16_t p = 1; p < 4; ++p) {
            ASSERT_TRUE(client.Send(Command(p, nullptr)));
            ASSERT_TRUE(client.Receive(size_t(headsim::kDefaultPacketSize)));
        }
    }
    sim.Stop();
}

INSTANTIATE_TEST_SUITE_P(Ranges, TravelTime,
                         ::testing::Values(TimingCase{"range5", 5.0f, 0.0f, false},
                                           TimingCase{"range30", 30.0f, 0.0f, false},
                                           TimingCase{"range100", 100.0f, 0.0f, false},
                                           TimingCase{"range30_offset20", 30.0f, 20.0f, false},
                                           TimingCase{"range100_overlapped", 100.0f, 0.0f, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TravelTime, TheProgramWaitsByDefaultAndTheTestOptionTurnsItOff) {
    headsim::Options o;
    std::string error;
    ASSERT_TRUE(headsim::ParseOptions({"--port", "0"}, o, error)) << error;
    EXPECT_TRUE(o.config.waitTravelTime);
    EXPECT_FALSE(o.config.head.vessel);
    headsim::Options fast;
    ASSERT_TRUE(headsim::ParseOptions({"--no-travel-time"}, fast, error)) << error;
    EXPECT_FALSE(fast.config.waitTravelTime);
    EXPECT_FALSE(headsim::Config{}.waitTravelTime);
}

TEST(HeadsimScenarioOptions, ScenarioFileAndOptionsPutTheHeadOnTheVessel) {
    const std::string path = ::testing::TempDir() + "headsim_scenario.txt";
    {
        std::ofstream out(path);
        out << "lat = 58.5\nheading = 270\nseabed-depth = 33\nmound = 5,6,2,4\nseed = 77\nsonar-depth = 1.5\n";
    }
    headsim::Options o;
    std::string error;
    ASSERT_TRUE(headsim::ParseOptions({"--scenario", path, "--heading", "90", "--roll-amplitude=6"}, o, error))
        << error;
    ASSERT_TRUE(o.config.head.vessel);
    const scenario::Scenario& s = *o.config.head.vessel;
    EXPECT_DOUBLE_EQ(s.track.Latitude, 58.5);
    EXPECT_DOUBLE_EQ(s.track.Heading, 90.0);  // the later option wins
    EXPECT_DOUBLE_EQ(s.motion.RollAmplitude, 6.0);
    EXPECT_DOUBLE_EQ(s.seabed.Depth, 33.0);
    EXPECT_EQ(s.seabed.Mounds.size(), 1u);
    EXPECT_DOUBLE_EQ(s.head.Z, 1.5);
    EXPECT_EQ(o.config.head.seed, 77u);  // the scenario's seed
    headsim::Options seeded;
    ASSERT_TRUE(headsim::ParseOptions({"--scenario", path, "--seed", "5"}, seeded, error)) << error;
    EXPECT_EQ(seeded.config.head.seed, 5u);
    for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
             {"--scenario", path + ".missing"}, {"--mound", "1,2"}, {"--roll-amplitude", "x"}}) {
        headsim::Options r;
        EXPECT_FALSE(headsim::ParseOptions(bad, r, error)) << bad[0];
        EXPECT_FALSE(error.empty());
    }
    EXPECT_NE(headsim::UsageText().find("--scenario"), std::string::npos);
    EXPECT_NE(headsim::UsageText().find("--no-travel-time"), std::string::npos);
    std::remove(path.c_str());
}

}  // namespace
}  // namespace varnok
