/*
 * Drives a freshly loaded state through the program's own recording path to make a file: a
 * hand-advanced UTC clock stamps each ping, the head simulator collects it, fixed navigation
 * values are stored for it, and RunPingPipeline writes its record. The gtest assertions sit in a
 * void function, so the first failure returns at once and can leave the file partial. The caller
 * sees the failure only through the test's result.
 */
#include "tests/support/simulated_recording.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "core/host.h"
#include "link/return_decoding.h"
#include "state/sonar_model.h"
#include "state/sonar_state.h"
#include "link/switch_command.h"
#include "core/timing.h"
#include "engine/apply_range_frequency.h"
#include "engine/ping_pipeline.h"
#include "engine/recorder.h"
#include "tools/headsim/collect.h"

namespace varnok::testsupport {

void MakeRecording(const std::string& path, int pings, const Navigation& nav, double depthMeters) {
    auto state = std::make_unique<SonarState>();
    RecordingHost host;
    state->host = host.MakeHost();
    LoadFactoryValues(*state);
    SonarState& s = *state;
    s.settings.RunMode = 0;
    s.settings.OverlappedIO = 0;
    // Without averaging and the lagging profile filter each record carries its own ping's time.
    s.settings.AvgFilter = 0;
    s.settings.ProfilePointFilter = 0;
    // A fixed start time that the lambda below reads by reference, so each 100 ms step made at the
    // end of the loop is seen by the next ping's UpdateWallClock.
    UtcTime now{2026, 3, 1, 10, 0, 0, 0};
    s.timing.UtcNow = [&now] { return now; };
    ForceApplyRangeAndFrequency(s, float(s.settings.Frequency));
    ASSERT_TRUE(BeginRecording(s, path));

    headsim::HeadModel model;
    model.seed = 7;
    model.scene.depthMeters = depthMeters;
    PingExchange& x = s.exchange;
    for (int ping = 0; ping < pings; ++ping) {
        UpdateWallClock(s);
        ASSERT_TRUE(headsim::CollectPing(s, model, uint64_t(ping)));
        // Every ping must have the fixed return length, because the final file-size check counts
        // exactly one record length per ping.
        ASSERT_EQ(x.PingRecordLength, kSimulatedReturnLength);
        // The sensors' values in force at this ping.
        s.sensors.gps.PositionReceived = true;
        s.sensors.gps.FixParsed = true;
        s.sensors.gps.LatitudeDegrees = nav.latitude;
        s.sensors.gps.LongitudeDegrees = nav.longitude;
        s.sensors.gps.SpeedOverGround = nav.speed;
        s.sensors.gps.GPSHeadingValid = true;
        s.sensors.motion.MotionSensorActive = true;
        s.sensors.motion.HeaveValid = true;
        s.sensors.motion.Heave = nav.heave;
        // Heading, pitch and roll are written after TakeAttitude, so the values in nav are what
        // this ping's frame carries.
        TakeAttitude(s);
        s.ret.attitude.Heading = nav.heading;
        s.ret.attitude.Pitch = nav.pitch;
        s.ret.attitude.Roll = nav.roll;
        ASSERT_TRUE(BuildReturnFrame(s));
        // The pipeline writes the record of the ping while recording.
        RunPingPipeline(s);
        ASSERT_EQ(s.link.PingsDecoded.load(), ping + 1);

        // Only milliseconds carry into seconds; for example 900 + 100 gives 1000, which becomes 0
        // ms and one more second.
        now.Millisecond += 100;
        if (now.Millisecond >= 1000) {
            now.Millisecond -= 1000;
            ++now.Second;
        }
    }
    StopRecording(s, StopCause::User);
    // Recording must not have raised any host message.
    ASSERT_TRUE(host.messages.empty());
    // For example, 3 pings must give exactly 3 × kSimulatedRecordLength bytes, with no header or
    // trailing bytes.
    ASSERT_EQ(std::filesystem::file_size(path), size_t(pings) * size_t(kSimulatedRecordLength));
}

}  // namespace varnok::testsupport
