// What the ping pipeline and the acquisition thread take from the sensors.

#include "sensors/sensor_ping.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>

#include "tests/support/sensor_test_state.h"
#include "sensors/gps_display.h"
#include "sensors/tss1.h"

namespace varnok {
namespace {

using testing_support::SensorTestState;

// The probe's value replaces the typed sound velocity only while `ProbeActive` is set and
// `RunMode` is not 1. `ApplyProbeSoundVelocity` returns true only on the call that changes the
// setting, so three pings at 1482.5 give one change.
TEST(SensorPing, ProbeValueRulesLiveWhileTheProbeIsActive) {
    SensorTestState state;
    state->settings.SoundVelocityMeters = 1500.0f;
    EXPECT_FALSE(ApplyProbeSoundVelocity(*state));
    EXPECT_FLOAT_EQ(state->settings.SoundVelocityMeters, 1500.0f);  // no probe yet

    state->sensors.sv.ProbeActive = true;
    state->sensors.sv.ProbeValue = 1482.5f;
    int changes = 0;
    for (int ping = 0; ping < 3; ++ping) changes += ApplyProbeSoundVelocity(*state) ? 1 : 0;
    EXPECT_FLOAT_EQ(state->settings.SoundVelocityMeters, 1482.5f);
    EXPECT_EQ(changes, 1);  // reported once, on the change: the pipeline redraws the grid then

    // The typed value applies again after the dialog (probe inactive); playback ignores the probe.
    state->settings.SoundVelocityMeters = 1450.0f;
    state->sensors.sv.ProbeActive = false;
    // Once the probe is inactive, the value it last reported (1482.5) is ignored and the typed
    // 1450 stays.
    EXPECT_FALSE(ApplyProbeSoundVelocity(*state));
    EXPECT_FLOAT_EQ(state->settings.SoundVelocityMeters, 1450.0f);
    state->sensors.sv.ProbeActive = true;
    state->settings.RunMode = 1;
    // With the probe active again and `RunMode` 1, the setting still stays at 1450 and nothing is
    // reported.
    EXPECT_FALSE(ApplyProbeSoundVelocity(*state));
    EXPECT_FLOAT_EQ(state->settings.SoundVelocityMeters, 1450.0f);
}

TEST(SensorPing, PlaybackRecordsDriveTheGpsDisplayAndTrack) {
    SensorTestState state;
    state->settings.RunMode = 1;
    GpsState& g = state->sensors.gps;
    g.PositionReceived = true;
    g.LatitudeIntegerPart = "5130";
    g.LatitudeDecimals = "25";
    g.LongitudeIntegerPart = "00740";
    g.LongitudeDecimals = std::string(1, '5');  // a move: GCC 12 misreads the char* assignment (-Wrestrict)
    g.LongitudeHemisphere = 'W';
    g.SpeedOverGround = 4.5f;
    g.CourseOverGround = 90.0f;
    PlaybackNavigationUpdate(*state);
    const GpsDisplayState& d = state->sensors.display;
    EXPECT_EQ(d.Latitude.Text, " 51.30.250 N");
    EXPECT_EQ(d.Longitude.Text, "007.40.500 W");
    EXPECT_EQ(d.Speed.Text, "4.5  KTS");
    EXPECT_TRUE(d.Satellites.NotAvailable);  // fix rows only live
    EXPECT_NEAR(g.LatitudeDegrees, 51.5041667, 1e-6);
    // `W` makes the longitude negative: 7 + 40.5/60 = 7.675.
    EXPECT_NEAR(g.LongitudeDegrees, -7.675, 1e-9);
    // A write index of 1 means exactly one track point was stored.
    EXPECT_EQ(state->sensors.track.WriteIndex, 1);

    // A record without a position runs the age out at once.
    g.PositionReceived = false;
    // With no position the rows turn not available and the speed drops to 0. The track index stays
    // at 1, so no point is added.
    PlaybackNavigationUpdate(*state);
    EXPECT_TRUE(d.Latitude.NotAvailable);
    EXPECT_TRUE(d.Speed.NotAvailable);
    EXPECT_FLOAT_EQ(g.SpeedOverGround, 0.0f);
    EXPECT_EQ(state->sensors.track.WriteIndex, 1);
}

// In these cases types 4, 6 and 10 start a new table, while type 3, a disabled port or an inactive
// sensor leave it untouched.
TEST(SensorPing, MotionPingStartOnlyForAnActiveSensorOfAMotionSourceType) {
    SensorTestState state;
    std::mutex& m = state->Lock;
    MotionState& motion = state->sensors.motion;
    const struct {
        int enable;
        bool active;
        uint8_t type;
        bool started;
    } cases[] = {{1, true, 4, true},  {1, true, 6, true},  {1, true, 10, true}, {1, true, 3, false},
                 {0, true, 4, false}, {1, false, 4, false}};
    for (const auto& c : cases) {
        state->settings.ComPortPRHEnable = c.enable;
        motion.MotionSensorActive = c.active;
        state->navigation.attitude.NewAttitudeRecord[0] = c.type;
        // Marker values: a start moves the table into `PreviousTable` (whose `LastEntry` then
        // reads 7), empties the current one and clears `FirstMessage`.
        motion.Table.LastEntry = 7;
        motion.FirstMessage = true;
        std::unique_lock<std::mutex> lock(m);
        MotionPingStartAndWait(*state, lock);  // no message comes: returns after the 20 ms wait
        // The caller's lock must be held again on return, whatever the wait did with it.
        EXPECT_TRUE(lock.owns_lock());
        EXPECT_EQ(motion.Table.LastEntry == 0, c.started) << c.type << " " << c.enable << " " << c.active;
        EXPECT_EQ(motion.PreviousTable.LastEntry == 7, c.started);
        EXPECT_EQ(motion.FirstMessage, !c.started);
        // Cleared so that a copy left by an earlier case cannot satisfy the next case's check for
        // 7.
        motion.PreviousTable = MotionMessageTable{};
    }
}

// A change of data source clears heading and heave validity, deactivates the motion sensor and
// marks the satellites row not available, so no value from the old source remains.
TEST(SensorPing, DataSourceChangeForgetsHeadingMotionAndFixRows) {
    SensorTestState state;
    state->sensors.gps.GPSHeadingValid = true;
    state->sensors.motion.MotionSensorActive = true;
    state->sensors.motion.HeaveValid = true;
    state->sensors.display.Satellites = {"9", false};
    ResetSensorsForDataSource(*state);
    EXPECT_FALSE(state->sensors.gps.GPSHeadingValid);
    EXPECT_FALSE(state->sensors.motion.MotionSensorActive);
    EXPECT_FALSE(state->sensors.motion.HeaveValid);
    EXPECT_TRUE(state->sensors.display.Satellites.NotAvailable);
}

}  // namespace
}  // namespace varnok
