// The output channel over real UDP sockets on the loopback interface only:
// S7P, S7B and S7Z datagrams as a receiver sees them, and control commands
// sent from a test socket. Every address here is 127.0.0.1 (a second sender
// binds 127.0.0.2, which also lies on the loopback interface).

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "engine/external_control.h"
#include "engine/acquisition.h"
#include "core/byte_order.h"
#include "state/sonar_model.h"
#include "engine/apply_range_frequency.h"
#include "state/sonar_state.h"
#include "core/timing.h"
#include "loopback_socket.h"
#include "loopback_state.h"
#include "engine/ping_outputs.h"
#include "formats/s7b_output.h"
#include "formats/s7p_output.h"
#include "engine/udp_output.h"
#include "tools/headsim/simulator.h"
#include "engine/outputs/s7p.h"
#include "engine/outputs/s7b.h"

namespace varnok {
namespace {

using namespace std::chrono_literals;

using testing_udp::LoopbackSocket;

// The 32-byte S7Z datagram the tests expect: the three letters S, 7 and Z, then 29 zero bytes.
// Both the empty-datagram sends and the pings that send nothing else are compared against it byte
// for byte.
std::vector<uint8_t> EmptyDatagramBytes() {
    std::vector<uint8_t> d(32, 0);
    d[0] = 'S';
    d[1] = '7';
    d[2] = 'Z';
    return d;
}

// A state whose output goes to the receiver on 127.0.0.1.
class UdpOutputTest : public ::testing::Test {
protected:
    // Both loopback sockets must be bound before the channel is opened, because the receiver's
    // port becomes the output destination on 127.0.0.1.
    void SetUp() override {
        ASSERT_TRUE(receiver.Bound());
        ASSERT_TRUE(controller.Bound());
        SonarState& st = State();
        LoadFactoryValues(st);
        st.settings.IPAddress_Output1 = "127.0.0.1";
        st.settings.RemotePort_Output1 = receiver.Port();
        // 240 beams with 240 point records give a point packet of 256 + 4 × 240 = 1216 bytes.
        // Point tenths 1000 + i and intensity i are the values the packet test reads back.
        st.geometry.BeamCount = 240;
        st.points.PointRecordCount = 240;
        for (int i = 0; i < 240; ++i) {
            st.points.PointTenths[size_t(i)] = 1000 + i;
            st.points.PointRecords[size_t(i)].Intensity = i;
        }
        UpdateWallClock(st);
        ASSERT_TRUE(OpenUdpChannel(st));
    }

    SonarState& State() { return *state; }

    // A command whose fields equal the state, control on.
    std::vector<uint8_t> Command(uint8_t displayGain) {
        const Settings& s = State().settings;
        std::vector<uint8_t> c(48, 0);
        c[control::ControlEnable] = 1;
        c[control::Range] = uint8_t(s.Range);
        c[control::Gain] = uint8_t(s.Gain);
        c[control::DisplayGain] = displayGain;
        c[control::GainEqualization] = uint8_t(s.GainEqualization);
        c[control::SectorSize] = uint8_t(s.SectorSize);
        c[control::ProcessingMode] = uint8_t(s.ProcessingMode);
        c[control::StepSize] = uint8_t(s.StepSize);
        c[control::Averaging] = uint8_t(s.AvgFilterIndex);
        bytes::PutU16BE(c, control::SoundVelocity, 15000);
        c[control::DisplayMode] = uint8_t(s.DisplayType);
        c[control::ProfileDetection] = uint8_t(s.ProfilePointDetection);
        c[control::ProfileThreshold] = 25;
        c[control::TiltAngle] = 180;
        c[control::ProfileMethod] = uint8_t(s.ProfilePointFilter);
        return c;
    }

    // The local port of the channel's own socket, which is where control commands must be sent.
    uint16_t ChannelPort() { return LoopbackSocket::LocalPort(UdpChannelFd(State())); }

    std::unique_ptr<SonarState> state = std::make_unique<SonarState>();
    LoopbackSocket receiver;
    LoopbackSocket controller;
};

TEST_F(UdpOutputTest, PointPacketAndEmptyDatagramArriveByteExact) {
    SonarState& st = State();
    BeginPingOutputs(st);
    SendS7p(st);
    const auto s7p = receiver.Receive();
    ASSERT_TRUE(s7p);
    // The datagram must equal the first S7pLength bytes of the packet the state built, with
    // nothing added or cut.
    const std::vector<uint8_t> built(st.outputs.S7pPacket.begin(), st.outputs.S7pPacket.begin() + st.outputs.S7pLength);
    EXPECT_EQ(*s7p, built);
    // Tenths fill 2 bytes per beam from offset 256, and intensities follow 480 bytes later. Beam
    // 239's intensity therefore sits at 256 + 480 + 478 = 1214.
    EXPECT_EQ(s7p->size(), 256u + 4u * 240u);
    EXPECT_EQ(bytes::GetU16BE(*s7p, s7p::Length), s7p->size());
    EXPECT_EQ(bytes::GetU16BE(*s7p, 256), 1000);
    EXPECT_EQ(bytes::GetU16BE(*s7p, 256 + 480 + 2 * 239), 239);
    // BytesSent holds only the last send: 1216 after the S7P, then 32 after the S7Z.
    EXPECT_EQ(st.outputs.channel.BytesSent, int64_t(s7p->size()));

    SendEmptyDatagram(st);
    const auto s7z = receiver.Receive();
    ASSERT_TRUE(s7z);
    EXPECT_EQ(*s7z, EmptyDatagramBytes());
    EXPECT_EQ(st.outputs.channel.BytesSent, 32);
}

TEST_F(UdpOutputTest, BeamPacketArrivesInDatagramsOfAtMost64000Bytes) {
    // The largest case sends 480256 bytes in eight datagrams without reading in between, so a
    // small receive buffer would drop parts.
    if (receiver.ReceiveBufferBytes() < (1 << 20)) GTEST_SKIP() << "the receive buffer cannot hold a whole beam packet";
    struct Case {
        int beams, points;
        std::vector<size_t> parts;
    } cases[] = {
        {120, 500, {60256}},
        {480, 500, {64000, 64000, 64000, 48256}},
        {480, 1000, {64000, 64000, 64000, 64000, 64000, 64000, 64000, 32256}},
    };
    SonarState& st = State();
    // Row bytes are r × 13 truncated to a byte, so a part that is lost, doubled or out of order
    // changes the joined bytes.
    for (int r = 0; r < kBeamRowCount * kBeamRowLength; ++r) st.display.BeamRows[size_t(r)] = uint8_t(r * 13);
    for (const Case& c : cases) {
        st.geometry.BeamCount = c.beams;
        st.settings.DataPoints = c.points;
        SendS7b(st);
        std::vector<uint8_t> joined;
        for (size_t i = 0; i < c.parts.size(); ++i) {
            const auto part = receiver.Receive();
            ASSERT_TRUE(part) << c.beams << "x" << c.points << " part " << i;
            EXPECT_EQ(part->size(), c.parts[i]) << c.beams << "x" << c.points << " part " << i;
            joined.insert(joined.end(), part->begin(), part->end());
        }
        // Concatenated in arrival order, the parts must rebuild the whole packet, which shows the
        // cuts fall every 64000 bytes in sequence.
        EXPECT_EQ(joined, BuildS7bPacket(st)) << c.beams << "x" << c.points;
        EXPECT_EQ(st.outputs.channel.BytesSent, int64_t(joined.size()));
        EXPECT_FALSE(receiver.Receive(50ms)) << "no further datagram";
    }
}

TEST_F(UdpOutputTest, CountsOnlyTheDatagramsThatWentOutWhole) {
    SonarState& st = State();
    // The reference follows the live counter, so every later check reads its current value.
    const uint64_t& sent = st.outputs.channel.DatagramsSent;
    EXPECT_EQ(sent, 0u);
    BeginPingOutputs(st);
    SendS7p(st);
    SendEmptyDatagram(st);
    ASSERT_TRUE(receiver.Receive());
    ASSERT_TRUE(receiver.Receive());
    EXPECT_EQ(sent, 2u);
    // A packet split over three datagrams counts three.
    ASSERT_TRUE(SendSplitPacket(st, std::vector<uint8_t>(2 * kMaxDatagramLength + 100, 7)));
    EXPECT_EQ(sent, 5u);

    // Failed sends: too long for one datagram, no usable destination, a closed socket.
    EXPECT_FALSE(SendDatagram(st, std::vector<uint8_t>(70000, 1)));
    EXPECT_LT(st.outputs.channel.BytesSent, 0);
    // The destination is saved so it can be put back before the closed-socket case is tried.
    const DatagramPeer destination{st.outputs.channel.DestinationAddress, st.outputs.channel.DestinationPort};
    // With port 0 as the destination, neither the empty datagram nor the split packet is counted.
    // The counter must still read 5 after the closed socket too.
    SetOutputDestination(st, {destination.Address, 0});
    SendEmptyDatagram(st);
    EXPECT_FALSE(SendSplitPacket(st, std::vector<uint8_t>(100, 7)));
    SetOutputDestination(st, destination);
    CloseUdpChannel(st);
    SendEmptyDatagram(st);
    EXPECT_EQ(sent, 5u);
}

TEST_F(UdpOutputTest, CommandChangesTheStateAndItsSenderReceivesTheOutput) {
    SonarState& st = State();
    // Only after this send does the channel have a port the controller can address.
    SendEmptyDatagram(st);  // the socket takes its local port with its first send
    ASSERT_TRUE(receiver.Receive());
    const uint16_t channelPort = ChannelPort();
    ASSERT_NE(channelPort, 0);

    ASSERT_TRUE(controller.SendTo(channelPort, Command(77)));
    // One datagram is read and applied: display gain 77, indicator shown.
    EXPECT_EQ(ServeControlDatagrams(st, 2000), 1);
    EXPECT_EQ(st.settings.DisplayGain, 77);
    EXPECT_TRUE(st.outputs.control.IndicatorShown);

    // After an applied command, output goes to the command's sender instead of the configured
    // receiver, as the two receives below check.
    SendEmptyDatagram(st);
    const auto atController = controller.Receive();
    ASSERT_TRUE(atController);
    EXPECT_EQ(*atController, EmptyDatagramBytes());
    EXPECT_FALSE(receiver.Receive(100ms));

    // A new socket (data-source switch, IP Address dialog) restores the configured destination.
    ASSERT_TRUE(OpenUdpChannel(st));
    SendEmptyDatagram(st);
    EXPECT_TRUE(receiver.Receive());
    EXPECT_FALSE(controller.Receive(100ms));
}

TEST_F(UdpOutputTest, StrangersAndOurOwnPacketsChangeNothing) {
    SonarState& st = State();
    SendEmptyDatagram(st);
    ASSERT_TRUE(receiver.Receive());
    const uint16_t channelPort = ChannelPort();

    LoopbackSocket stranger("127.0.0.2");
    ASSERT_TRUE(stranger.Bound());
    std::vector<uint8_t> s7pLike = Command(66);
    s7pLike[0] = 'S';
    s7pLike[1] = '7';
    s7pLike[2] = 'P';
    ASSERT_TRUE(stranger.SendTo(channelPort, Command(66)));
    ASSERT_TRUE(controller.SendTo(channelPort, s7pLike));

    int read = 0;
    // Up to 20 reads of 200 each, stopping once both datagrams are taken. Neither is applied: the
    // gain does not become 66 and the indicator stays off.
    for (int tries = 0; tries < 20 && read < 2; ++tries) read += ServeControlDatagrams(st, 200);
    EXPECT_EQ(read, 2);
    EXPECT_EQ(st.settings.DisplayGain, 50);
    EXPECT_FALSE(st.outputs.control.IndicatorShown);

    // Output still goes only to the configured receiver, not to either sender.
    SendEmptyDatagram(st);
    EXPECT_TRUE(receiver.Receive());
    EXPECT_FALSE(controller.Receive(100ms));
    EXPECT_FALSE(stranger.Receive(100ms));
}

TEST_F(UdpOutputTest, EveryPingSendsExactlyOneDatagram) {
    struct Case {
        const char* name;
        int display;
        int detection;
        int outputType;
        bool beamMode;
        size_t length;  // of each datagram
        uint32_t counterAfterThree;
    } cases[] = {
        {"Beam Test: only the empty datagram, counter stays", 4, 1, kDataOutputS7p, false, 32, 0},
        {"Beam Test with beam output", 4, 0, kDataOutputS7b, true, 32, 0},
        {"output None", 0, 1, kDataOutputNone, false, 32, 3},
        {"detection off, point output", 0, 0, kDataOutputS7p, false, 32, 0},
        {"point output", 0, 1, kDataOutputS7p, false, 256 + 4 * 240, 3},
        {"beam output", 0, 0, kDataOutputS7b, true, 256 + 60 * 500, 3},
        {"beam selection that sends nothing", 0, 0, 3, true, 32, 3},
    };
    SonarState& st = State();
    // A beam packet of 60 beams is 256 + 60 × 500 = 30256 bytes when DataPoints is 500, the length
    // the beam case expects.
    st.geometry.BeamCount = 60;  // a beam packet in one datagram; the points stay 240
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both counters are reset so each case numbers its pings from 1, which the PingNumber
        // check below relies on.
        st.pipeline.OutputPingCounter = 0;
        st.pipeline.PreviousOutputPingCounter = 0;
        st.settings.DisplayType = c.display;
        st.settings.ProfilePointDetection = c.detection;
        st.settings.DataOutputType = c.outputType;
        st.output.BeamOutputOn = c.beamMode;
        st.timing.DetectionMs = 100;  // no pacing wait
        for (int ping = 1; ping <= 3; ++ping) {
            BeginPingOutputs(st);
            RunPingOutputs(st);
            const auto d = receiver.Receive();
            ASSERT_TRUE(d) << "ping " << ping;
            EXPECT_EQ(d->size(), c.length) << "ping " << ping;
            if (c.length == 32) {
                EXPECT_EQ(*d, EmptyDatagramBytes());
            } else {
                EXPECT_EQ(bytes::GetU32BE(*d, s7p::PingNumber), uint32_t(ping));
            }
        }
        // No second datagram may follow the three pings, so each ping sent exactly one.
        EXPECT_FALSE(receiver.Receive(50ms));
        EXPECT_EQ(st.pipeline.OutputPingCounter, c.counterAfterThree);
    }
}

// Live pings from the simulator through the whole pipeline: each one sends a
// point packet to the receiver, numbered from 1.
TEST(LiveOutput, SimulatedPingsArriveAsNumberedPointPackets) {
    headsim::Config config;
    // Port 0 lets the simulator take a free port, and Start returns it.
    config.port = 0;
    config.head.scene.depthMeters = 15.0;
    headsim::Simulator simulator(config);
    const uint16_t sonarPort = simulator.Start();

    LoopbackSocket receiver;
    ASSERT_TRUE(receiver.Bound());
    auto state = std::make_unique<SonarState>();
    RecordingHost host;
    state->host = host.MakeHost();
    LoadFactoryValues(*state);
    // Acquisition connects to the simulator, and the output goes to the receiver.
    testing_loopback::UseLoopback(*state, sonarPort, receiver.Port());
    state->settings.DisplayType = 3;
    state->settings.ProfilePointDetection = 1;
    // The detection window the settings file would give for this range.
    state->settings.ProfileMinDepthBelowSonar = 0.5f;
    state->settings.ProfileMaxDepthBelowSonar = 30.0f;
    state->settings.DataOutputType = kDataOutputS7p;
    ForceApplyRangeAndFrequency(*state, float(state->settings.Frequency));
    ASSERT_TRUE(OpenUdpChannel(*state));

    StartAcquisition(*state);
    std::vector<std::vector<uint8_t>> packets;
    const auto end = std::chrono::steady_clock::now() + 20s;
    // Up to four packets are collected in at most 20 s. Each wait is 500, so the deadline is
    // checked between receives.
    while (packets.size() < 4 && std::chrono::steady_clock::now() < end)
        if (auto d = receiver.Receive(500ms)) packets.push_back(std::move(*d));
    StopAcquisition(*state);
    simulator.Stop();

    ASSERT_GE(packets.size(), 4u);
    for (size_t i = 0; i < packets.size(); ++i) {
        const std::vector<uint8_t>& p = packets[i];
        ASSERT_GE(p.size(), 256u);
        EXPECT_EQ(std::string(p.begin(), p.begin() + 3), "S7P");
        const int beams = bytes::GetU16BE(p, s7p::BeamCount);
        EXPECT_EQ(beams, 240);
        EXPECT_EQ(p.size(), size_t(256 + 4 * beams));
        EXPECT_EQ(bytes::GetU16BE(p, s7p::Length), p.size());
        // Numbers run 1, 2, 3, 4 with no gap, so no ping was skipped or sent twice.
        EXPECT_EQ(bytes::GetU32BE(p, s7p::PingNumber), uint32_t(i + 1));
        // A point never lies nearer than the seabed 15 m down (tenths of 6 cm samples).
        for (int b = 0; b < beams; ++b) {
            // A zero in the tenths field means the beam has no point, so only nonzero values are
            // held to the bound.
            const int tenths = bytes::GetU16BE(p, size_t(256 + 2 * b));
            if (tenths > 0) {
                EXPECT_GE(tenths, 2300) << "packet " << i << " beam " << b;
            }
        }
    }
    // Once the filters have a few pings behind them the seabed shows.
    int withPoint = 0;
    // Only the last packet is counted, because earlier pings may still have few points.
    for (int b = 0; b < 240; ++b) withPoint += bytes::GetU16BE(packets.back(), size_t(256 + 2 * b)) > 0;
    EXPECT_GT(withPoint, 10);
}

}  // namespace
}  // namespace varnok

namespace varnok {
namespace {

// The output socket listens on the address that reaches the receiver, never on
// every interface.
TEST(OutputSocket, IsBoundToTheLocalAddressThatReachesTheReceiver) {
    for (const char* output : {"127.0.0.1", "127.0.0.5"}) {
        SCOPED_TRACE(output);
        SonarState state;
        LoadFactoryValues(state);
        state.settings.IPAddress_Output1 = output;
        state.settings.RemotePort_Output1 = 4041;
        ASSERT_TRUE(OpenUdpChannel(state));
        sockaddr_in local{};
        socklen_t length = sizeof local;
        ASSERT_EQ(::getsockname(UdpChannelFd(state), reinterpret_cast<sockaddr*>(&local), &length), 0);
        EXPECT_NE(local.sin_addr.s_addr, htonl(INADDR_ANY));
        // In host order, the top byte of any loopback address is 127.
        EXPECT_EQ(ntohl(local.sin_addr.s_addr) >> 24, 127u) << FormatIPv4Address(local.sin_addr.s_addr);
        EXPECT_NE(local.sin_port, 0);
        // The bound address must be the one the system reports as the route towards the saved
        // destination.
        EXPECT_EQ(local.sin_addr.s_addr, LocalAddressTowards(state.outputs.channel.DestinationAddress));
    }
}

}  // namespace
}  // namespace varnok
