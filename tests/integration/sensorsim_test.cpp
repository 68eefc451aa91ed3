// The sensor simulator drives the program's serial ports end to end: its
// pseudo-terminals are COM1..COM3, the ports open as at start-up, and what the
// reader threads parse lands in the sensor state.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "engine/serial_port.h"
#include "sensors/track.h"
#include "tests/support/sensor_test_state.h"
#include "tools/sensorsim/sensorsim.h"

namespace varnok {
namespace {

using namespace std::chrono_literals;
using testing_support::SensorTestState;

class SensorSimulatorTest : public ::testing::Test {
protected:
    // The simulator is built first so its three device paths exist for the mapping below, and the
    // serial ports are started before `sim_->Start()`, so the ports are already open when the
    // simulator begins sending.
    void Start(const sensorsim::VesselOptions& options) {
        sim_ = std::make_unique<sensorsim::SensorSimulator>(options);
        // A failed ASSERT here returns only from Start, which is why the tests wrap the call in
        // ASSERT_NO_FATAL_FAILURE to stop there as well.
        ASSERT_TRUE(sim_->Ready()) << "no pseudo-terminal available";
        SonarState& s = *state;
        // Sensor timing reads the real steady clock in seconds as a double, so the times stamped
        // on parsed data follow the simulator's live output.
        s.timing.Clock = [] {
            return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
        };
        // No pause before each port is opened, so starting three ports costs no waiting.
        s.sensors.ports.SetupPause = 0ms;
        s.settings.UsePPSBox = 0;
        s.settings.AutoTimeSync = 0;
        s.settings.RunMode = 0;
        // Port numbers here are zero-based: 0, 1 and 2 reach DevicePathFor as COM1, COM2 and COM3.
        s.settings.ComPortGPS = 0;
        s.settings.ComPortPRH = 1;
        s.settings.ComPortSV = 2;
        s.settings.ComPortGPSEnable = s.settings.ComPortPRHEnable = s.settings.ComPortSVEnable = 1;
        // Speed codes, as the line-settings test shows: 0 is 4800, 3 is 38400 and 2 is 19200 baud.
        s.settings.ComPortGPS_bits_per_second = 0;
        s.settings.ComPortPRH_bits_per_second = 3;
        s.settings.ComPortSV_bits_per_second = 2;
        const std::array<std::string, 3> paths = {sim_->GpsPath(), sim_->MruPath(), sim_->SvPath()};
        // COM1..COM3 resolve to the GPS, MRU and SV pseudo-terminals in that order; any other COM
        // number gets an empty path, so no other port is found.
        s.sensors.ports.DevicePathFor = [paths](const SonarState&, int com) {
            return com >= 1 && com <= 3 ? paths[size_t(com - 1)] : std::string();
        };
        StartSerialPorts(s);
        sim_->Start();
    }
    void TearDown() override {
        // Ports close before the simulator stops; `sim_` is null when Start never ran.
        CloseSerialPorts(*state);
        if (sim_) sim_->Stop();
    }

    // Polls every 10 ms under `state->Lock`, the lock the reader threads write the state under,
    // and releases it before sleeping so the readers can go on; returns false once the timeout
    // passes without the condition holding.
    bool WaitFor(const std::function<bool(const SonarState&)>& done, std::chrono::milliseconds timeout = 10s) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            {
                std::lock_guard<std::mutex> guard(state->Lock);
                if (done(*state)) return true;
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    SensorTestState state;
    std::unique_ptr<sensorsim::SensorSimulator> sim_;
};

TEST(SensorSimulatorOutput, SentencesCarryTheVesselsPosition) {
    sensorsim::VesselOptions v;
    v.Latitude = -33.5;
    v.Longitude = -70.25;
    v.Heading = 90.0;
    v.SpeedKnots = 10.0;
    // One hour east at 10 knots: 18 520 m, latitude unchanged.
    const sensorsim::LatLon p = sensorsim::PositionAfter(v, 3600.0);
    EXPECT_NEAR(p.Latitude, -33.5, 1e-9);
    // The longitude change is turned into metres: degrees times 111194.93 m per degree times cos
    // 33.5° (about 0.834), so 18 520 m east is roughly 0.1997° of longitude.
    EXPECT_NEAR((p.Longitude + 70.25) * 111194.93 * std::cos(33.5 * 3.14159265358979 / 180.0), 18520.0, 1.0);
    // 33.5° is 33 degrees 30 minutes, south for a negative latitude; -70.25° is 070 degrees 15
    // minutes, west, with the degrees padded to three digits.
    EXPECT_EQ(sensorsim::NmeaLatitude(-33.5), "3330.00000,S");
    EXPECT_EQ(sensorsim::NmeaLongitude(-70.25), "07015.00000,W");
    EXPECT_EQ(sensorsim::NmeaSentence("GPHDT,90.00,T"), testing_support::Sentence("GPHDT,90.00,T"));
    // The arguments map to the fields in order: heave -1.23 gives -0123, status F, roll 2.5 gives
    // +0250 and pitch -1.0 gives -0100, all in hundredths.
    EXPECT_EQ(sensorsim::Tss1Message(-1.23, 'F', 2.5, -1.0), ":00A4BC -0123F+0250 -0100\r\n");
    const sensorsim::UtcClock t = sensorsim::UtcFromUnixMilliseconds(1709816709123);  // 2024-03-07 13:05:09.123
    EXPECT_EQ(t.Year, 2024);
    EXPECT_EQ(t.Month, 3);
    EXPECT_EQ(t.Day, 7);
    EXPECT_EQ(t.Hour, 13);
    EXPECT_EQ(t.Minute, 5);
    EXPECT_EQ(t.Second, 9);
    EXPECT_EQ(t.Millisecond, 123);
}

TEST_F(SensorSimulatorTest, PositionsAttitudeAndSoundVelocityArriveThroughThePorts) {
    sensorsim::VesselOptions v;
    v.Latitude = 51.5;
    v.Longitude = -7.675;
    v.Heading = 30.0;
    v.SpeedKnots = 6.0;
    v.SoundVelocity = 1487.5;
    v.NmeaRateHz = 10.0;
    v.ProbeRateHz = 20.0;
    ASSERT_NO_FATAL_FAILURE(Start(v));
    for (SensorDevice d : {SensorDevice::Gps, SensorDevice::Mru, SensorDevice::Sv})
        ASSERT_TRUE(PortIsOpen(*state, d)) << int(d);

    // GGA positions (the default choice), VTG speed and course, HDT heading.
    ASSERT_TRUE(WaitFor([](const SonarState& s) {
        // Waits for a position, a heading and at least three track entries before anything is
        // checked.
        return s.sensors.gps.PositionReceived && s.sensors.gps.GPSHeadingValid && s.sensors.track.WriteIndex >= 3;
    }));
    {
        std::lock_guard<std::mutex> guard(state->Lock);
        const GpsState& g = state->sensors.gps;
        const sensorsim::LatLon sent = sim_->LastPosition();
        // Within a few seconds' sailing of the simulator's newest position.
        EXPECT_NEAR(g.LatitudeDegrees, sent.Latitude, 3e-4);
        EXPECT_NEAR(g.LongitudeDegrees, sent.Longitude, 5e-4);
        EXPECT_EQ(g.LatitudeHemisphere, 'N');
        EXPECT_EQ(g.LongitudeHemisphere, 'W');
        EXPECT_FLOAT_EQ(g.SpeedOverGround, 6.0f);
        EXPECT_FLOAT_EQ(g.CourseOverGround, 30.0f);
        EXPECT_FLOAT_EQ(g.GPSTrueHeading, 30.0f);
        EXPECT_EQ(g.Satellites, 9);
        EXPECT_EQ(g.FixQuality, 1);
        EXPECT_EQ(g.GPSAge, 0);
        EXPECT_FALSE(state->sensors.clock.UtcTimeText.empty());  // ZDA
        EXPECT_EQ(state->sensors.display.Latitude.NotAvailable, false);
        const TrackEntry& e = state->sensors.track.Entries[0];
        EXPECT_EQ(e.Valid, 1);
        // -7.675° falls in UTM zone floor((-7.675 + 180) / 6) + 1 = 29.
        EXPECT_EQ(e.Zone, 29);
    }

    // TSS1: the motion table fills and the attitude record is made.
    ASSERT_TRUE(WaitFor([](const SonarState& s) {
        return s.sensors.motion.MotionSensorActive && s.sensors.motion.Table.LastEntry >= 5;
    }));
    {
        std::lock_guard<std::mutex> guard(state->Lock);
        const MotionState& m = state->sensors.motion;
        EXPECT_EQ(m.Table.Status[0], 'G');
        EXPECT_LE(std::fabs(m.Table.Roll[0]), 3.0f);
        EXPECT_LE(std::fabs(m.Table.Heave[0]), 0.4f);
        // Checks the newest table entry, the one at `LastEntry`, against the vessel heading of
        // 30°.
        EXPECT_FLOAT_EQ(m.Table.Heading[size_t(m.Table.LastEntry)], 30.0f);
        EXPECT_EQ(state->navigation.attitude.NewAttitudeRecord[0], 4);
    }

    // Digibar lines: accepted once five readings are in.
    ASSERT_TRUE(WaitFor([](const SonarState& s) { return s.sensors.sv.ProbeActive; }));
    {
        std::lock_guard<std::mutex> guard(state->Lock);
        EXPECT_FLOAT_EQ(state->sensors.sv.ProbeValue, 1487.5f);
    }
}

TEST_F(SensorSimulatorTest, Sbe37ProbeAndReopenedPorts) {
    sensorsim::VesselOptions v;
    // The simulator's probe type and the program's SVDeviceType are both 1 so that the SV reader
    // parses the lines the simulator writes.
    v.ProbeType = 1;
    v.SoundVelocity = 1512.25;
    v.ProbeRateHz = 20.0;
    state->settings.SVDeviceType = 1;
    ASSERT_NO_FATAL_FAILURE(Start(v));
    ASSERT_TRUE(WaitFor([](const SonarState& s) { return s.sensors.sv.ProbeActive; }));
    // The ports are closed first, and the value read before closing must still be there after.
    CloseSerialPorts(*state);
    {
        std::lock_guard<std::mutex> guard(state->Lock);
        EXPECT_FLOAT_EQ(state->sensors.sv.ProbeValue, 1512.25f);
        // Cleared so that the wait below can only succeed on a position read after the reopen.
        state->sensors.gps.PositionReceived = false;
    }
    // The simulator keeps its lines open; the ports read again after reopening.
    StartSerialPorts(*state);
    EXPECT_TRUE(WaitFor([](const SonarState& s) { return s.sensors.gps.PositionReceived; }));
}

}  // namespace
}  // namespace varnok
