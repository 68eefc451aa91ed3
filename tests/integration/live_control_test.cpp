// External control of a live program: the simulator delivers the pings, the
// output goes to 127.0.0.1, and command datagrams arrive from the output host
// (allowed) and from 127.0.0.2 (not allowed). All of 127.0.0.0/8 is loopback.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <vector>

#include "tests/support/control_test_support.h"
#include "tests/support/qgk_test_support.h"
#include "engine/external_control.h"
#include "engine/acquisition.h"
#include "core/byte_order.h"
#include "state/sonar_model.h"
#include "engine/apply_range_frequency.h"
#include "state/sonar_state.h"
#include "loopback_socket.h"
#include "loopback_state.h"
#include "engine/ping_outputs.h"
#include "formats/qgk_record.h"
#include "engine/recorder.h"
#include "formats/s7p_output.h"
#include "engine/udp_output.h"
#include "tools/headsim/simulator.h"

namespace varnok {
namespace {

using namespace std::chrono_literals;
using testing_qgk::ReadBytes;
using testing_qgk::TempDir;
using testing_udp::LoopbackSocket;

// A command whose every field equals the state, control on and recording as it is.
std::vector<uint8_t> CommandFromState(const SonarState& state) {
    const testing_control::Command c = testing_control::CommandFromState(state);
    return std::vector<uint8_t>(c.begin(), c.begin() + 48);
}

// What the commands may change, read under the state lock.
struct Observed {
    int Range = 0, DisplayGain = 0, RangeCode = 0;
    float SoundVelocity = 0, Tilt = 0;
    bool Recording = false, Indicator = false;
    std::string RecordingName;
    DatagramPeer Destination;
};

class LiveControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir.Path().empty());
        ASSERT_TRUE(receiver.Bound());
        ASSERT_TRUE(controller.Bound());
        if (!stranger.Bound()) GTEST_SKIP() << "127.0.0.2 cannot be bound here";

        headsim::Config config;
        config.port = 0;
        config.head.scene.depthMeters = 15.0;
        simulator = std::make_unique<headsim::Simulator>(config);
        const uint16_t sonarPort = simulator->Start();

        SonarState& st = *state;
        st.host = host.MakeHost();
        LoadFactoryValues(st);
        testing_loopback::UseLoopback(st, sonarPort, receiver.Port());
        st.settings.DisplayType = 3;
        st.settings.ProfilePointDetection = 1;
        st.settings.ProfileMinDepthBelowSonar = 0.5f;
        st.settings.ProfileMaxDepthBelowSonar = 30.0f;
        st.settings.DataOutputType = kDataOutputS7p;
        st.settings.OverlappedIO = 0;
        // The operator's own choices, which the command overrides.
        st.settings.AutoFilenameType = 0;
        st.settings.SoundVelocityMeters = 1480.0f;
        st.settings.ProfileTiltAngle = 10.0f;
        st.recording.recorder.StartDirectory = dir.Path();
        ForceApplyRangeAndFrequency(st, float(st.settings.Frequency));
        ASSERT_TRUE(OpenUdpChannel(st));
        StartAcquisition(st);
        started = true;
    }

    void TearDown() override {
        if (started) StopAcquisition(*state);
        if (simulator) simulator->Stop();
        StopRecording(*state, StopCause::ProgramExit);
    }

    Observed Observe() {
        std::lock_guard lock(state->Lock);
        const SonarState& st = *state;
        Observed o;
        o.Range = st.settings.Range;
        o.DisplayGain = st.settings.DisplayGain;
        o.RangeCode = st.range.RangeCode;
        o.SoundVelocity = st.settings.SoundVelocityMeters;
        o.Tilt = st.settings.ProfileTiltAngle;
        o.Recording = st.recording.recorder.RecordingOn;
        o.Indicator = st.outputs.control.IndicatorShown;
        o.RecordingName = st.recording.recorder.RecordingFileName;
        OutputDestination(st, o.Destination);
        return o;
    }

    std::vector<uint8_t> CurrentCommand() {
        std::lock_guard lock(state->Lock);
        return CommandFromState(*state);
    }

    // The program's output socket takes its port with its first send.
    uint16_t OutputSocketPort() {
        uint16_t port = 0;
        EXPECT_TRUE(receiver.Receive(10s, &port)) << "no output datagram from the live program";
        return port;
    }

    // Hands the waiting datagram to the program, as the user-interface thread would.
    int Deliver() {
        int read = 0;
        for (int tries = 0; tries < 20 && read == 0; ++tries) read = ServeControlDatagrams(*state, 250);
        return read;
    }

    // The next S7P packet arriving at `socket` (S7Z datagrams are passed over).
    std::optional<std::vector<uint8_t>> NextPointPacket(const LoopbackSocket& socket) {
        for (int i = 0; i < 40; ++i) {
            auto d = socket.Receive(1s);
            if (!d) return std::nullopt;
            if (d->size() >= size_t(kS7pHeaderLength) && (*d)[2] == 'P') return d;
        }
        return std::nullopt;
    }

    TempDir dir;
    LoopbackSocket receiver{"127.0.0.1"};
    LoopbackSocket controller{"127.0.0.1"};  // on the output host: allowed
    LoopbackSocket stranger{"127.0.0.2"};  // any other host: not allowed
    std::unique_ptr<headsim::Simulator> simulator;
    std::unique_ptr<SonarState> state = std::make_unique<SonarState>();
    RecordingHost host;
    bool started = false;
};

TEST_F(LiveControlTest, AllowedSenderSteersTheNextPingsAndOthersChangeNothing) {
    const uint16_t program = OutputSocketPort();
    ASSERT_NE(program, 0);
    const Observed before = Observe();
    ASSERT_FALSE(before.Recording);
    const int newRange = before.Range + 1;

    std::vector<uint8_t> command = CurrentCommand();
    command[control::Recording] = 1;
    command[control::Range] = uint8_t(newRange);
    command[control::SoundVelocity] = 0x3A;  // 15000: 1500.0 m/s
    command[control::SoundVelocity + 1] = 0x98;
    command[control::TiltAngle] = 180;  // 0 degrees

    // From a host that is not allowed: dropped, the output stays with the receiver.
    std::vector<uint8_t> foreign = command;
    foreign[control::DisplayGain] = 77;
    ASSERT_TRUE(stranger.SendTo(program, foreign));
    ASSERT_EQ(Deliver(), 1);
    const Observed ignored = Observe();
    EXPECT_EQ(ignored.Range, before.Range);
    EXPECT_EQ(ignored.DisplayGain, before.DisplayGain);
    EXPECT_EQ(ignored.SoundVelocity, 1480.0f);
    EXPECT_EQ(ignored.Tilt, 10.0f);
    EXPECT_FALSE(ignored.Recording);
    EXPECT_FALSE(ignored.Indicator);
    EXPECT_EQ(ignored.Destination.Port, receiver.Port());
    EXPECT_TRUE(NextPointPacket(receiver)) << "the output still goes to the configured receiver";
    EXPECT_FALSE(stranger.Receive(200ms));

    // From the output host: obeyed.
    ASSERT_TRUE(controller.SendTo(program, command));
    ASSERT_EQ(Deliver(), 1);
    // Read at once: the pipeline clears the indicator again after ten pings.
    const bool indicatorShown = Observe().Indicator;
    // What the receiver still holds was sent before the command was applied.
    while (receiver.Receive(100ms)) {
    }
    // The speed reaches the state as a probe reading at the next ping.
    const Observed obeyed = Observe();
    EXPECT_EQ(obeyed.Range, newRange);
    EXPECT_FLOAT_EQ(obeyed.SoundVelocity, 1500.0f);
    EXPECT_EQ(obeyed.Tilt, 0.0f);
    EXPECT_TRUE(indicatorShown);
    EXPECT_EQ(obeyed.Destination.Port, controller.Port());
    ASSERT_TRUE(obeyed.Recording);
    // A Date-Time name in the start folder, although the operator had chosen Date-Number.
    const std::filesystem::path name(obeyed.RecordingName);
    EXPECT_EQ(name.parent_path().string(), dir.Path());
    EXPECT_TRUE(std::regex_match(name.filename().string(), std::regex("[0-9]{2}[a-z]{3}[0-9]{4}-[0-9]{6}\\.qgk")))
        << name;

    // The next ping's packet goes to the commanding socket with the event mark
    // and the new settings; the one after it has no mark.
    const auto marked = NextPointPacket(controller);
    ASSERT_TRUE(marked);
    EXPECT_EQ((*marked)[s7p::EventMark], 1);
    EXPECT_EQ(bytes::GetU16BE(*marked, s7p::Range), obeyed.RangeCode);
    EXPECT_EQ(bytes::GetU16BE(*marked, s7p::SoundVelocity), 0x8000 | 15000);
    EXPECT_EQ(bytes::GetU16BE(*marked, s7p::Tilt), 180);
    const auto next = NextPointPacket(controller);
    ASSERT_TRUE(next);
    EXPECT_EQ((*next)[s7p::EventMark], 0);
    EXPECT_GT(bytes::GetU32BE(*next, s7p::PingNumber), bytes::GetU32BE(*marked, s7p::PingNumber));
    EXPECT_FALSE(receiver.Receive(200ms)) << "nothing goes to the configured receiver any more";

    // A tilt code of 226 (+46 degrees) lies outside the accepted angles.
    std::vector<uint8_t> steep = CurrentCommand();
    steep[control::TiltAngle] = 226;
    ASSERT_TRUE(controller.SendTo(program, steep));
    ASSERT_EQ(Deliver(), 1);
    EXPECT_EQ(Observe().Tilt, 0.0f);

    // The recording holds the pings since the command.
    {
        std::lock_guard lock(state->Lock);
        StopRecording(*state, StopCause::User);
    }
    const std::vector<uint8_t> recorded = ReadBytes(obeyed.RecordingName);
    ASSERT_GE(recorded.size(), size_t(kHeaderBlockLength));
    EXPECT_EQ(std::string(recorded.begin(), recorded.begin() + 3), "QGK");
}

}  // namespace
}  // namespace varnok
