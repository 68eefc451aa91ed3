// The sonar head simulator: protocol over loopback, ping header, element
// physics against the beam former's steering convention, faults, determinism.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstring>
#include <memory>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/byte_order.h"
#include "state/sonar_model.h"
#include "engine/apply_range_frequency.h"
#include "state/sonar_state.h"
#include "link/switch_command.h"
#include "tools/headsim/command.h"
#include "tools/headsim/options.h"
#include "tools/headsim/ping.h"
#include "tools/headsim/simulator.h"

namespace varnok::headsim {
namespace {

using Packets = std::vector<std::vector<uint8_t>>;
using Complex = std::complex<double>;
using namespace std::chrono_literals;


// ---------------------------------------------------------------- helpers

std::unique_ptr<SonarState> ProgramState(int format, int bits, int points, bool reduced, bool overlapped) {
    // The settings are written before SettlePacketGeometry so that the packet count and packet
    // size in state->exchange are derived from them. The Protocol test checks LastPacketIndex + 1
    // against the packet column of kGeometries before any traffic.
    auto state = std::make_unique<SonarState>();
    LoadFactoryValues(*state);
    state->settings.DataFormat = format;
    state->settings.DataBits = bits;
    state->settings.DataPoints = points;
    state->settings.ReducedEthernetThroughputEnable = reduced ? 1 : 0;
    state->settings.OverlappedIO = overlapped ? 1 : 0;
    SettlePacketGeometry(*state);
    return state;
}

// A blocking loopback client that never waits more than a few seconds.
class Client {
public:
    explicit Client(uint16_t port) {
        // The 5 s receive timeout bounds every recv in Receive, so a silent head ends a read
        // instead of hanging the test. TCP_NODELAY makes each 128-byte command leave at once
        // rather than wait to be merged with later writes.
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        timeval tv{5, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        const int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A failed connect is recorded, not asserted, so RefusesConnectionsForAWhileThenAccepts
        // can inspect it. errno is read straight after connect, before any other call can
        // overwrite it.
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        connectErrno_ = connected_ ? 0 : errno;
    }
    // Closing the socket is what lets the simulator go on to the next waiting client in the
    // one-client and fault tests.
    ~Client() { ::close(fd_); }
    bool Connected() const { return connected_; }
    int ConnectErrno() const { return connectErrno_; }

    // send may write only part of the buffer, so it loops until every byte is out. MSG_NOSIGNAL
    // turns a peer that has closed into an error return instead of SIGPIPE. ASSERT_GT leaves only
    // this void function on failure, and the test continues.
    void Send(const uint8_t* data, size_t size) {
        size_t sent = 0;
        while (sent < size) {
            const ssize_t n = ::send(fd_, data + sent, size - sent, MSG_NOSIGNAL);
            ASSERT_GT(n, 0) << std::strerror(errno);
            sent += size_t(n);
        }
    }
    // Reads up to `size` bytes; fewer when the head closes or says nothing for 5 s.
    std::vector<uint8_t> Receive(size_t size, int* reads = nullptr, size_t* firstRead = nullptr) {
        // The loop ends on 0 (the head closed), on -1 (the SO_RCVTIMEO timeout or another error),
        // or when size bytes have arrived. The buffer is then shrunk to what arrived, so callers
        // judge the outcome by size() alone. reads and firstRead let the trickle test see how the
        // packet was split.
        std::vector<uint8_t> data(size);
        size_t got = 0;
        int count = 0;
        while (got < size) {
            const ssize_t n = ::recv(fd_, data.data() + got, size - got, 0);
            if (n <= 0) break;
            if (count == 0 && firstRead) *firstRead = size_t(n);
            ++count;
            got += size_t(n);
        }
        if (reads) *reads = count;
        data.resize(got);
        return data;
    }
    // True when something (data or the close) arrives within the time.
    bool Readable(int ms) {
        // poll reports POLLIN both for data and for an orderly close, so false means only that
        // nothing happened within ms.
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, ms) > 0;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
    int connectErrno_ = 0;
};

// Runs one ping the way the acquisition loop does: a command per packet,
// built by the program's own BuildCommand and sent with its send length.
Packets ExchangePing(SonarState& state, Client& client) {
    // In the overlapped mode the ping opens with a full command in phase 1 that the head does not
    // answer. Each packet is then requested in phase 2. In the plain mode, packet 0's command
    // carries the block itself.
    PingExchange& x = state.exchange;
    Packets packets;
    x.PacketNumber = 0;
    if (state.settings.OverlappedIO == 1) {
        x.OverlapPhase = 1;
        BuildCommand(state);
        EXPECT_EQ(CommandSendLength(state), kCommandSize);
        client.Send(state.command.SwitchCommandBuffer.data(), size_t(CommandSendLength(state)));
        x.OverlapPhase = 2;
    }
    // One command per packet, each answered by exactly PacketSize bytes. A short read stops the
    // ping so that a broken head does not cost a 5 s timeout for every packet that remains.
    for (int p = 0; p <= x.LastPacketIndex; ++p) {
        x.PacketNumber = p;
        BuildCommand(state);
        client.Send(state.command.SwitchCommandBuffer.data(), size_t(CommandSendLength(state)));
        packets.push_back(client.Receive(size_t(x.PacketSize)));
        if (packets.back().size() != size_t(x.PacketSize)) break;
    }
    // PacketNumber and OverlapPhase are put back to their starting values so the next ExchangePing
    // on the same state begins a ping the same way.
    x.PacketNumber = 0;
    x.OverlapPhase = 1;
    return packets;
}

// Packet 0 carries a 2176-byte ping header and every later packet a 128-byte packet header; the
// rest of each packet is samples. Three 8676-byte packets give 6500 + 8548 + 8548 = 23596 sample
// bytes, of which format 10 at 8 bits and 500 points uses 16000; the remainder is padding.
std::vector<uint8_t> SampleBytes(const Packets& packets) {
    std::vector<uint8_t> data;
    for (size_t i = 0; i < packets.size(); ++i) {
        const size_t from = i == 0 ? 2176 : 128;
        data.insert(data.end(), packets[i].begin() + long(from), packets[i].end());
    }
    return data;
}

// Element samples per return channel, [sample][channel].
using Channels = std::vector<std::array<Complex, 16>>;

Channels DecodeSamples(const Packets& packets) {
    const std::vector<uint8_t> data = SampleBytes(packets);
    const int points = bytes::GetI16LE(packets[0], 160);
    const int bits = packets[0][162];
    Channels out(static_cast<size_t>(points));
    for (int s = 0; s < points; ++s)
        for (int c = 0; c < 16; ++c) {
            const size_t at = (size_t(s) * 16 + size_t(c)) * 2 * size_t(bits / 8);
            if (bits == 8)
                out[size_t(s)][size_t(c)] = Complex(int8_t(data[at]), int8_t(data[at + 1]));
            else
                out[size_t(s)][size_t(c)] = Complex(bytes::GetI16LE(data, at), bytes::GetI16LE(data, at + 2));
        }
    return out;
}

// The beam former's steering: array index e takes the weight
// exp(i (e - M/2) sin(theta) (d/c) omega) times the scaled Hamming window.
double BeamPower(const std::array<Complex, 16>& byIndex, double thetaRadians, double frequencyHz,
                 double soundVelocity, double spacing) {
    // The window is a 16-point Hamming window over e = 0..15 scaled by 1.3. The phase uses the
    // element's offset from index 8, times the delay d/c between neighbours, times the angular
    // frequency. The result is the squared magnitude of the weighted sum.
    const double omega = 2.0 * std::numbers::pi * frequencyHz;
    Complex sum = 0.0;
    for (int e = 0; e < 16; ++e) {
        const double window = (0.54 - 0.46 * std::cos(2.0 * std::numbers::pi * e / 15.0)) * 1.3;
        const double phi = (e - 8) * std::sin(thetaRadians) * (spacing / soundVelocity) * omega;
        sum += byIndex[size_t(e)] * window * std::polar(1.0, phi);
    }
    return std::norm(sum);
}

// The program's channel order: with the transducer down, return channel c sits at index 15 - c.
std::array<Complex, 16> ArrayOrder(const std::array<Complex, 16>& byChannel, bool xdcrUp) {
    // With the transducer down, channel 0 goes to index 15 and channel 15 to index 0. With it up,
    // channel c stays at index c.
    std::array<Complex, 16> out{};
    for (int c = 0; c < 16; ++c) out[size_t(xdcrUp ? c : 15 - c)] = byChannel[size_t(c)];
    return out;
}

// Scans -70° to +70° in 0.1° steps, 1401 angles in all. Because of the strict >, equal powers keep
// the first angle found.
double SteeredPeakDegrees(const std::array<Complex, 16>& byIndex, double f, double c, double d) {
    double best = -1.0, bestAngle = 0.0;
    for (int i = -700; i <= 700; ++i) {
        const double deg = i * 0.1;
        const double p = BeamPower(byIndex, deg * std::numbers::pi / 180.0, f, c, d);
        if (p > best) best = p, bestAngle = deg;
    }
    return bestAngle;
}

// Only flags, range, offset, points and bits are set here. Every other field keeps CommandBlock's
// own default, which the tests rely on when they expect the head's defaults.
CommandBlock Block(float range, int points, int bits, float offset = 0.0f) {
    CommandBlock b;
    b.flags = 0;
    b.rangeMeters = range;
    b.rangeOffset = offset;
    b.dataPoints = int16_t(points);
    b.dataBits = uint8_t(bits);
    return b;
}

// 8676 is the size used for the normal, non-reduced packet geometry in these tests.
CommandHeader Header(int format, int packetSize = 8676) {
    CommandHeader h;
    h.dataFormat = int16_t(format);
    h.packetSize = packetSize;
    return h;
}

// Reads characters from offset at up to the first zero byte of the packet.
std::string Text(const std::vector<uint8_t>& p, size_t at) { return std::string(reinterpret_cast<const char*>(&p[at])); }

// ---------------------------------------------------------------- protocol

struct GeometryCase {
    // packets is the expected packet count of one ping. sampleBytes is the number of sample bytes
    // before the zero padding begins.
    int format, bits, points;
    bool reduced;
    int packets;
    size_t sampleBytes;
};

// Each geometry runs with both the plain exchange (false) and the overlapped exchange (true).
class Protocol : public ::testing::TestWithParam<std::tuple<GeometryCase, bool>> {};

TEST_P(Protocol, EveryPacketOfAPingHasItsSizeHeaderAndNumber) {
    const auto [g, overlapped] = GetParam();
    auto state = ProgramState(g.format, g.bits, g.points, g.reduced, overlapped);
    // Checks that the program's own geometry agrees with the table before the head is asked
    // anything.
    ASSERT_EQ(state->exchange.LastPacketIndex + 1, g.packets);
    Config config;
    // Port 0 lets the system choose a free port; Start returns the port that was bound, and the
    // client connects to it.
    config.port = 0;
    Simulator sim(config);
    Client client(sim.Start());
    ASSERT_TRUE(client.Connected());

    // A second ping on the same state and connection shows that the reset at the end of
    // ExchangePing leaves both sides ready for another ping.
    for (int ping = 0; ping < 2; ++ping) {
        SCOPED_TRACE("ping " + std::to_string(ping));
        const Packets packets = ExchangePing(*state, client);
        ASSERT_EQ(packets.size(), size_t(g.packets));
        for (size_t n = 0; n < packets.size(); ++n) {
            const auto& p = packets[n];
            ASSERT_EQ(p.size(), size_t(state->exchange.PacketSize)) << "packet " << n;
            EXPECT_EQ(p[0], 'Q');
            EXPECT_EQ(p[1], 'M');
            EXPECT_EQ(p[2], 'K');
            EXPECT_EQ(p[3], 'U');
            // Offset 8 holds the packet's number within the ping, little-endian, counted from 0.
            EXPECT_EQ(bytes::GetU16LE(p, 8), n);
        }
        // Format, points and bits are echoed only in packet 0's ping header.
        EXPECT_EQ(bytes::GetI16LE(packets[0], 16), g.format);
        EXPECT_EQ(bytes::GetI16LE(packets[0], 160), g.points);
        EXPECT_EQ(packets[0][162], g.bits);
        const std::vector<uint8_t> data = SampleBytes(packets);
        ASSERT_GE(data.size(), g.sampleBytes);
        // Past the samples the packets are padding.
        for (size_t i = g.sampleBytes; i < data.size(); ++i) ASSERT_EQ(data[i], 0) << "byte " << i;
        // The seabed shows up somewhere in the samples.
        size_t nonZero = 0;
        for (size_t i = 0; i < g.sampleBytes; ++i) nonZero += data[i] != 0;
        // More than a tenth of the sample bytes must be non-zero. With 32000 sample bytes, that
        // means over 3200.
        EXPECT_GT(nonZero, g.sampleBytes / 10);
    }

    // The commands as the head saw them: overlapped pings start with an
    // unanswered 1152-byte command, then ask for packet 0 with a bare header.
    // The count moves once a packet has left, which may be after the client has it.
    const int packets = 2 * g.packets;
    // WaitFor polls the counter for up to 5 s, because the head updates packetsSent only after a
    // send has completed.
    EXPECT_TRUE(sim.WaitFor([&](const Traffic& t) { return t.packetsSent == packets; }, 5s));
    const Traffic t = sim.GetTraffic();
    std::vector<CommandRecord> expected;
    for (int ping = 0; ping < 2; ++ping) {
        // For a plain ping of 3 packets, the expected commands are 1152 bytes for packet 0, then
        // 128 bytes for packets 1 and 2: 6 records over two pings. An overlapped ping adds the
        // unanswered 1152-byte command first and uses 128 bytes for every request: 8 records.
        if (overlapped) expected.push_back({1, 1152, 0, true, false});
        for (int n = 0; n < g.packets; ++n)
            expected.push_back({1, (n == 0 && !overlapped) ? 1152 : 128, uint16_t(n), false, true});
    }
    ASSERT_EQ(t.commands.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("command " + std::to_string(i));
        EXPECT_EQ(t.commands[i].length, expected[i].length);
        EXPECT_EQ(t.commands[i].packetNumber, expected[i].packetNumber);
        EXPECT_EQ(t.commands[i].overlapped, expected[i].overlapped);
        EXPECT_EQ(t.commands[i].answered, expected[i].answered);
    }
    EXPECT_EQ(t.badCommands, 0);
}

// Sample bytes from the byte-count table of the decoder.
const GeometryCase kGeometries[] = {
    {10, 8, 500, false, 3, 16000},  {10, 8, 500, true, 7, 16000},   {10, 8, 1000, false, 4, 32000},
    {10, 8, 1000, true, 13, 32000}, {11, 16, 500, false, 4, 32000}, {11, 16, 500, true, 13, 32000},
    {11, 16, 1000, false, 8, 64000}, {11, 16, 1000, true, 25, 64000},
};

// 8 geometries times 2 modes make 16 cases, named like F10_8bit_500_normal_plain. gtest accepts
// only letters, digits and underscores in these names.
INSTANTIATE_TEST_SUITE_P(AllGeometries, Protocol,
                         ::testing::Combine(::testing::ValuesIn(kGeometries), ::testing::Bool()),
                         [](const auto& info) {
                             const GeometryCase& g = std::get<0>(info.param);
                             return "F" + std::to_string(g.format) + "_" + std::to_string(g.bits) + "bit_" +
                                    std::to_string(g.points) + (g.reduced ? "_reduced" : "_normal") +
                                    (std::get<1>(info.param) ? "_overlapped" : "_plain");
                         });

TEST(HeadsimProtocol, ServedBytesAreThoseOfThePureBuilder) {
    // A fixed seed makes the simulator and the direct call to BuildPingPackets below draw the same
    // noise, so their bytes can be compared exactly.
    auto state = ProgramState(11, 16, 500, false, false);
    Config config;
    config.port = 0;
    config.head.seed = 77;
    Simulator sim(config);
    Client client(sim.Start());
    const Packets served = ExchangePing(*state, client);

    CommandHeader header;
    // After the ping, SwitchCommandHeader holds the header of the last packet request, so its
    // packet number is reset to 0 to describe the ping as a whole.
    ASSERT_TRUE(ParseCommandHeader(std::span<const uint8_t>(state->command.SwitchCommandHeader), header));
    header.packetNumber = 0;
    BuildCommand(*state);  // packet 0 again, so the block is the ping's
    const CommandBlock block = ParseCommandBlock(state->command.SwitchCommandBlock);
    // The final 0 is the ping index, since this was the connection's first ping.
    EXPECT_EQ(served, BuildPingPackets(config.head, header, block, 0));
}

TEST(HeadsimProtocol, OverlappedPacketsBelongToThePingTriggeredOneCommandEarlier) {
    // The program records each overlapped ping behind the command sent one ping
    // earlier; the head's answers must match that (the first ping is its own).
    auto state = ProgramState(11, 16, 500, false, true);
    Config config;
    config.port = 0;
    Simulator sim(config);
    Client client(sim.Start());
    // The range at offset 136 of each ping is the range commanded one ping earlier, so 30, 50 and
    // 80 come back as 30, 30 and 50. The first ping's trigger is its own command.
    const float ranges[] = {30.0f, 50.0f, 80.0f};
    const float echoed[] = {30.0f, 30.0f, 50.0f};
    for (int i = 0; i < 3; ++i) {
        state->range.RangeMeters = ranges[i];
        const Packets packets = ExchangePing(*state, client);
        // Format 11 at 16 bits and 500 points without reduced throughput gives 4 packets, as in
        // kGeometries.
        ASSERT_EQ(packets.size(), 4u);
        EXPECT_FLOAT_EQ(bytes::GetF32LE(packets[0], 136), echoed[i]) << "ping " << i;
    }
}

TEST(HeadsimProtocol, ParsesTheProgramsCommand) {
    // Reduced throughput with 16 bits and 1000 points gives 2892-byte packets. That is the packet
    // size expected in the header below.
    auto state = ProgramState(11, 16, 1000, true, true);
    Settings& s = state->settings;
    s.Gain = 7;
    s.PulseLength = 300;
    s.Frequency = 255;
    s.FIRFilter = 9;
    s.Absorption = 30;
    s.LNASwitch = 0;
    s.PGASwitch = 0;
    s.Transmit = 1;
    s.ExternalTriggerControl = 2;
    s.ExternalTriggerXmitDelay = 15;
    s.RangeOffset = 10;
    state->range.RangeMeters = 50.0f;
    state->exchange.PacketNumber = 0;
    // Packet 0 in phase 1 builds the full command, so the buffer holds a 128-byte header followed
    // by the block. The two are parsed as separate spans.
    BuildCommand(*state);

    CommandHeader h;
    ASSERT_TRUE(ParseCommandHeader(std::span<const uint8_t>(state->command.SwitchCommandBuffer).first(128), h));
    const CommandBlock b = ParseCommandBlock(std::span<const uint8_t>(state->command.SwitchCommandBuffer).subspan(128));
    EXPECT_EQ(h.packetNumber, 0);
    EXPECT_EQ(h.packetSize, 2892);
    EXPECT_EQ(h.dataFormat, 11);
    // The pairs pinned here are Frequency 255 to 255000 Hz, PulseLength 300 to 300e-6 s,
    // Absorption 30 to 0.15, and FIRFilter 9 to filter number 10. They also include
    // ExternalTriggerXmitDelay 15 to 0.0015 s, LNASwitch 0 to 12 dB, PGASwitch 0 to 24 dB, and
    // Transmit 1 to transmit disabled.
    EXPECT_TRUE(b.Overlapped());
    EXPECT_TRUE(b.TransmitDisabled());
    EXPECT_EQ(b.ExternalTrigger(), 2);
    EXPECT_FLOAT_EQ(b.rangeMeters, 50.0f);
    EXPECT_FLOAT_EQ(b.rangeOffset, 10.0f);
    EXPECT_FLOAT_EQ(b.frequencyHz, 255000.0f);
    EXPECT_FLOAT_EQ(b.absorptionOneWay, 0.15f);
    EXPECT_FLOAT_EQ(b.pulseLengthSeconds, 300e-6f);
    EXPECT_EQ(b.dataPoints, 1000);
    EXPECT_EQ(b.dataBits, 16);
    EXPECT_EQ(b.filterNumber, 10);
    EXPECT_EQ(b.gainDb, 7);
    EXPECT_FLOAT_EQ(b.triggerDelaySeconds, 0.0015f);
    EXPECT_EQ(b.lnaDb, 12);
    EXPECT_EQ(b.pgaDb, 24);

    // With every command value usable, SettleSettings keeps the command's values rather than those
    // of the identity passed in.
    const PingSettings used = SettleSettings(h, b, DefaultIdentity(4));
    EXPECT_TRUE(used.transmitDisabled);
    EXPECT_EQ(used.dataPoints, 1000);
    EXPECT_DOUBLE_EQ(used.frequencyHz, 255000.0);
}

TEST(HeadsimProtocol, UnusableCommandValuesFallBackToTheHeadsOwn) {
    // A NaN range, 12345 points, 3 bits, a negative frequency, a pulse of 1e9 s and format 4 are
    // all rejected. They are replaced by 30 m, 500 points, 16 bits, 260 kHz, 200 µs and format 11.
    CommandBlock b = Block(std::nanf(""), 12345, 3);
    b.frequencyHz = -5.0f;
    b.pulseLengthSeconds = 1e9f;
    CommandHeader h = Header(4);
    const PingSettings used = SettleSettings(h, b, DefaultIdentity(4));
    EXPECT_EQ(used.dataPoints, 500);
    EXPECT_EQ(used.dataBits, 16);
    EXPECT_EQ(used.dataFormat, 11);
    EXPECT_DOUBLE_EQ(used.rangeMeters, 30.0);
    EXPECT_DOUBLE_EQ(used.frequencyHz, 260000.0);
    EXPECT_DOUBLE_EQ(used.pulseLengthSeconds, 200e-6);
    // A packet size the head cannot use is answered with the normal size.
    h.packetSize = 100;
    // A requested packet size of 100 is answered with 8676-byte packets.
    EXPECT_EQ(BuildPingPackets(HeadModel{}, h, Block(30, 500, 16), 0)[0].size(), 8676u);
}

// ---------------------------------------------------------------- ping header

TEST(HeadsimPingHeader, IdentityAndEchoedSettingsSitAtTheirOffsets) {
    // Identity values and echoed settings are given distinct values so that each offset check
    // below can only pass on its own field.
    HeadModel model;
    model.identity = DefaultIdentity(7);
    HeadIdentity& id = model.identity;
    id.modelName = "TEST HEAD 9";
    id.serialNumber = 10526;
    id.receiverSerialNumber = 4321;
    id.transmitterSerialNumber = 4322;
    id.headId = 0x5A;
    id.capabilityBits = 1;
    id.ipAddress = {127, 0, 0, 1};
    id.sonarCode = 6;
    id.transmitterType = 16;
    id.nativeResolution = 0.001f;
    id.processorTemperature = 51.0f;

    CommandBlock b = Block(50.0f, 1000, 16, 5.0f);
    b.frequencyHz = 120000.0f;
    b.absorptionOneWay = 0.04f;
    b.pulseLengthSeconds = 600e-6f;
    b.filterNumber = 4;
    b.triggerDelaySeconds = 0.002f;
    b.gainDb = 9;
    b.flags = 0x20;  // external trigger mode 2
    // Format 11 at 16 bits and 1000 points spans several packets, so packets[1] exists for the
    // check on later packets at the end.
    const Packets packets = BuildPingPackets(model, Header(11), b, 0);
    const std::vector<uint8_t>& p = packets[0];

    // Byte 10 of packet 0 carries the head id.
    EXPECT_EQ(p[10], 0x5A);
    EXPECT_EQ(bytes::GetI16LE(p, 16), 11);
    EXPECT_FLOAT_EQ(bytes::GetF32LE(p, 136), 50.0f);
    EXPECT_FLOAT_EQ(bytes::GetF32LE(p, 144), 120000.0f);
    EXPECT_FLOAT_EQ(bytes::GetF32LE(p, 148), 0.04f);
    EXPECT_FLOAT_EQ(bytes::GetF32LE(p, 152), 600e-6f);
    EXPECT_FLOAT_EQ(bytes::GetF32LE(p, 156), 0.002f);
    EXPECT_EQ(bytes::GetI16LE(p, 160), 1000);
    EXPECT_EQ(p[162], 16);
    EXPECT_EQ(bytes::GetI32LE(p, 164), 4);

    EXPECT_EQ(Text(p, 1152), "TEST HEAD 9");
    EXPECT_EQ(bytes::GetI16LE(p, 1216), 10526);
    EXPECT_EQ(bytes::GetI16LE(p, 1218), 4321);
    EXPECT_EQ(bytes::GetI16LE(p, 1220), 4322);
    EXPECT_EQ(bytes::GetU16LE(p, 1222) & 1, 1);
    EXPECT_EQ(std::vector<uint8_t>(p.begin() + 1224, p.begin() + 1228), (std::vector<uint8_t>{127, 0, 0, 1}));
    EXPECT_FALSE(Text(p, 1240).empty());
    EXPECT_FALSE(Text(p, 1304).empty());
    EXPECT_EQ(Text(p, 1324).rfind("headsim ", 0), 0u);
    EXPECT_FALSE(Text(p, 1388).empty());
    EXPECT_FALSE(Text(p, 1408).empty());
    EXPECT_EQ(bytes::GetI32LE(p, 1472), 6);
    EXPECT_FLOAT_EQ(bytes::GetF32LE(p, 1476), 120000.0f);
    // For this identity the minimum and maximum frequencies are the nominal 120 kHz minus and plus
    // 5 kHz.
    EXPECT_FLOAT_EQ(bytes::GetF32LE(p, 1480), 115000.0f);
    EXPECT_FLOAT_EQ(bytes::GetF32LE(p, 1484), 125000.0f);
    EXPECT_GT(bytes::GetF32LE(p, 1492), bytes::GetF32LE(p, 1488));
    EXPECT_EQ(bytes::GetI32LE(p, 1496), 8);  // transducer type 7 + 1
    EXPECT_EQ(bytes::GetI32LE(p, 1500), 16);
    EXPECT_FLOAT_EQ(bytes::GetF32LE(p, 1504), 0.001f);
    EXPECT_EQ(p[1516] & 0x08, 0x08);  // external trigger in use
    // Filter codes of the six pulse-length bands, as the program maps them.
    const int16_t bandCodes[] = {1, 2, 10, 9, 4, 12};
    // The six codes sit as consecutive 16-bit values from offset 1520 to 1530.
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(bytes::GetI16LE(p, 1520 + 2 * i), bandCodes[i]);
    EXPECT_FLOAT_EQ(bytes::GetF32LE(p, 1552), 0.01f);
    EXPECT_EQ(bytes::GetI16LE(p, 1572), 500);
    EXPECT_EQ(bytes::GetI16LE(p, 1574), 1000);
    EXPECT_EQ(p[1584], 8);
    EXPECT_EQ(p[1585], 16);
    EXPECT_EQ(bytes::GetI16LE(p, 1588), 10);
    EXPECT_EQ(bytes::GetI16LE(p, 1590), 11);
    // The temperature is checked only within 0.5 degrees of the identity's value.
    EXPECT_NEAR(bytes::GetF32LE(p, 1604), 51.0f, 0.5f);
    const float nominal[] = {1.0f, 1.8f, 1.0f, 1.8f, 1.0f, 1.5f};
    for (size_t i = 0; i < 6; ++i) EXPECT_NEAR(bytes::GetF32LE(p, 1608 + 4 * i), nominal[i], 0.01f);

    // Later packets carry only the packet header before their samples.
    for (size_t i = 18; i < 128; ++i) EXPECT_EQ(packets[1][i], 0) << "byte " << i;
}

TEST(HeadsimPingHeader, ElementSpacingAndFrequencyAgreeWithTheProgramsTransducerTable) {
    // For each listed type, the program's ApplyTransducerType result is compared with the head's
    // table. Spacing is compared using serial 12001.
    for (int type : {0, 1, 2, 4, 5, 7, 9, 10, 11, 14, 17, 18}) {
        SCOPED_TRACE("transducer type " + std::to_string(type));
        auto state = std::make_unique<SonarState>();
        LoadFactoryValues(*state);
        state->head.XdcrType = type;  // as the program reads it: receiver type - 1
        ApplyTransducerType(*state);
        EXPECT_NEAR(ElementSpacingMeters(type, 12001), state->geometry.ElementSpacing, 1e-9);
        const HeadIdentity id = DefaultIdentity(type);
        // For types 5 and 17 the test checks only that the nominal frequency lies between the
        // head's minimum and maximum.
        if (type != 5 && type != 17) {  // these keep the operator's frequency
            EXPECT_FLOAT_EQ(id.nominalFrequencyHz, float(state->settings.Frequency) * 1000.0f);
        }
        EXPECT_LE(id.minFrequencyHz, id.nominalFrequencyHz);
        EXPECT_GE(id.maxFrequencyHz, id.nominalFrequencyHz);
    }
}

// ---------------------------------------------------------------- physics

struct SeabedCase {
    // Each case sets the data format, bits and points, the range offset, and the true sound
    // velocity of the water.
    const char* name;
    int format, bits, points;
    float offset;
    double soundVelocity;
    // 60 counts for raw 16-bit data; 4 for 8-bit format 10 data.
    double threshold;  // echo/noise boundary in output counts
};

class Seabed : public ::testing::TestWithParam<SeabedCase> {};

TEST_P(Seabed, EveryChannelSeesTheEchoBeginAtTheSeabedRange) {
    const SeabedCase& k = GetParam();
    HeadModel model;
    model.seed = 5;
    model.scene.depthMeters = 20.0;
    model.scene.soundVelocity = k.soundVelocity;
    CommandBlock b = Block(30.0f, k.points, k.bits, k.offset);
    b.pulseLengthSeconds = 200e-6f;
    const Channels x = DecodeSamples(BuildPingPackets(model, Header(k.format), b, 0));

    // Sample s covers range offset + s * range / points; the head times with 1500 m/s.
    const double dr = 30.0 / k.points;
    const double apparent = 20.0 * 1500.0 / k.soundVelocity;
    const double echoSample = (apparent - k.offset) / dr;
    const double pulseSamples = 0.5 * 1500.0 * 200e-6 / dr;
    for (int c = 0; c < 16; ++c) {
        SCOPED_TRACE("channel " + std::to_string(c));
        int first = -1;
        double before = 0.0;
        for (int s = 0; s < k.points; ++s) {
            const double m = std::abs(x[size_t(s)][size_t(c)]);
            // Only samples up to two before the expected echo count as the quiet water ahead of
            // the seabed.
            if (s < int(echoSample) - 1) before = std::max(before, m);
            if (first < 0 && m > k.threshold) first = s;
        }
        EXPECT_LT(before, k.threshold) << "echo before the seabed";
        // The first sample above the threshold must lie between one sample before the echo and one
        // sample after the pulse has passed.
        EXPECT_GE(first, echoSample - 1.0);
        EXPECT_LE(first, echoSample + pulseSamples + 1.0);
    }
}

// Cases are named by their name field, for example raw16_slow_water.
INSTANTIATE_TEST_SUITE_P(Cases, Seabed,
                         ::testing::Values(SeabedCase{"raw16_500", 11, 16, 500, 0.0f, 1500.0, 60.0},
                                           SeabedCase{"raw16_1000", 11, 16, 1000, 0.0f, 1500.0, 60.0},
                                           SeabedCase{"raw16_offset10", 11, 16, 500, 10.0f, 1500.0, 60.0},
                                           SeabedCase{"raw16_slow_water", 11, 16, 500, 0.0f, 1450.0, 60.0},
                                           SeabedCase{"tvg8_500", 10, 8, 500, 0.0f, 1500.0, 4.0},
                                           SeabedCase{"tvg8_1000_offset5", 10, 8, 1000, 5.0f, 1500.0, 4.0}),
                         [](const auto& info) { return std::string(info.param.name); });

struct TargetCase {
    // xdcrType selects the identity, and with it the frequency and element spacing. angle is in
    // degrees. xdcrUp reverses the channel order.
    int xdcrType;
    double angle;
    bool xdcrUp;
};

class PointTargetPhase : public ::testing::TestWithParam<TargetCase> {};

TEST_P(PointTargetPhase, ElementPhaseSteersTheBeamFormerToTheTargetAngle) {
    const TargetCase& k = GetParam();
    HeadModel model;
    model.identity = DefaultIdentity(k.xdcrType);
    // With no seabed and no noise, the single target at 8 m is the only signal. This makes the
    // peak and the phase differences exact.
    model.scene.seabed = false;
    model.scene.noiseRms = 0.0;
    model.scene.xdcrUp = k.xdcrUp;
    model.scene.targets = {{8.0, k.angle, 0.0}};
    const double f = model.identity.nominalFrequencyHz;
    CommandBlock b = Block(10.0f, 500, 16);
    b.frequencyHz = float(f);
    const Channels x = DecodeSamples(BuildPingPackets(model, Header(11), b, 0));

    size_t peak = 0;
    for (size_t s = 0; s < x.size(); ++s)
        if (std::abs(x[s][0]) > std::abs(x[peak][0])) peak = s;
    // The peak on channel 0 must lie within 0.1 m of 8 m, that is at sample 400 ± 5 with 500
    // points over 10 m.
    EXPECT_NEAR(peak * 10.0 / 500, 8.0, 0.1);

    // Return channel c + 1 leads channel c by k d sin(theta) (transducer down).
    const double d = ElementSpacingMeters(k.xdcrType, model.identity.serialNumber);
    // The phase advance between neighbouring channels is 2πf/c · d · sin(θ). Its sign is reversed
    // when the transducer points up.
    const double step = 2.0 * std::numbers::pi * f / 1500.0 * d * std::sin(k.angle * std::numbers::pi / 180.0) * (k.xdcrUp ? -1.0 : 1.0);
    for (int c = 0; c < 15; ++c) {
        const double measured = std::arg(x[peak][size_t(c + 1)] * std::conj(x[peak][size_t(c)]));
        // std::remainder folds the difference into [-π, π], so a step that wraps past ±π still
        // compares as 0.
        EXPECT_NEAR(std::remainder(measured - step, 2.0 * std::numbers::pi), 0.0, 0.01) << "channels " << c << "-" << c + 1;
    }
    // Steered with the program's weights and channel order, the beam at the
    // target's angle is the strongest.
    const double steered = SteeredPeakDegrees(ArrayOrder(x[peak], k.xdcrUp), f, 1500.0, d);
    EXPECT_NEAR(steered, k.angle, 0.3);
}

INSTANTIATE_TEST_SUITE_P(Cases, PointTargetPhase,
                         ::testing::Values(TargetCase{4, -50.0, false}, TargetCase{4, -20.0, false},
                                           TargetCase{4, 0.0, false}, TargetCase{4, 12.5, false},
                                           TargetCase{4, 45.0, false}, TargetCase{4, 30.0, true},
                                           TargetCase{7, -35.0, false}, TargetCase{11, 25.0, false},
                                           TargetCase{1, -10.0, true}),
                         [](const auto& info) {
                             // The angle is written in tenths of a degree, with a leading 'm' for
                             // negative values. -50° gives type4_decim500_down and 12.5° gives
                             // type4_deci125_down.
                             const TargetCase& k = info.param;
                             std::string angle = std::to_string(int(std::lround(k.angle * 10)));
                             if (angle[0] == '-') angle[0] = 'm';
                             return "type" + std::to_string(k.xdcrType) + "_deci" + angle + (k.xdcrUp ? "_up" : "_down");
                         });

struct FirstEchoCase {
    // profile holds points given as (across, depth), in metres. An empty profile leaves the slope
    // in charge.
    const char* name;
    double slopeDegrees;
    std::vector<ProfilePoint> profile;
    double range;  // of the nearest seabed
    double angle;  // degrees, where it lies
};

class FirstEcho : public ::testing::TestWithParam<FirstEchoCase> {};

// The echo onset gives the range to the nearest seabed. A beam scan over the first samples of that
// echo gives its direction.
TEST_P(FirstEcho, TheNearestSeabedIsSeenFirstAndInItsDirection) {
    const FirstEchoCase& k = GetParam();
    HeadModel model;
    model.scene.depthMeters = 20.0;
    model.scene.slopeDegrees = k.slopeDegrees;
    model.scene.profile = k.profile;
    // The scene uses 4000 seabed scatterers.
    model.scene.seabedScatterers = 4000;
    const Channels x = DecodeSamples(BuildPingPackets(model, Header(11), Block(30.0f, 500, 16), 0));
    const double dr = 30.0 / 500;
    int first = -1;
    // The first sample at which any channel exceeds 60 counts marks the nearest seabed. With dr =
    // 0.06 m, the range must match within 0.12 m.
    for (int s = 0; s < 500 && first < 0; ++s)
        for (int c = 0; c < 16; ++c)
            if (std::abs(x[size_t(s)][size_t(c)]) > 60.0) first = s;
    ASSERT_GE(first, 0);
    EXPECT_NEAR(first * dr, k.range, 2 * dr);

    // The steering uses type 4's spacing for serial 12001 and 260 kHz, with the channels in
    // transducer-down order.
    const double d = ElementSpacingMeters(4, 12001);
    double best = -1.0, bestAngle = 0.0;
    // Power is summed over four samples from the onset and scanned from -60° to +60° in 0.1°
    // steps. Summing over several samples steadies the estimate against speckle from individual
    // scatterers.
    for (int i = -600; i <= 600; ++i) {
        double p = 0.0;
        for (int s = first; s < first + 4; ++s)
            p += BeamPower(ArrayOrder(x[size_t(s)], false), i * 0.1 * std::numbers::pi / 180.0, 260000.0, 1500.0, d);
        if (p > best) best = p, bestAngle = i * 0.1;
    }
    EXPECT_NEAR(bestAngle, k.angle, 4.0);
}

// In the ridge case the nearest point is (5, 10), so the range is √125 ≈ 11.18 m at atan2(5, 10) ≈
// 26.6°. In the level profile case the slope of 30° is given, yet the expected seabed is the
// profile's flat 14 m straight below.
INSTANTIATE_TEST_SUITE_P(
    Cases, FirstEcho,
    ::testing::Values(
        // Deeper to starboard by 20°: the nearest seabed lies 20° to port at depth × cos 20°.
        FirstEchoCase{"slope_starboard_down", 20.0, {}, 20.0 * std::cos(20.0 * std::numbers::pi / 180.0), -20.0},
        FirstEchoCase{"slope_port_down", -15.0, {}, 20.0 * std::cos(15.0 * std::numbers::pi / 180.0), 15.0},
        // A ridge 5 m to starboard rising to 10 m.
        FirstEchoCase{"ridge", 0.0, {{-50, 20}, {3, 20}, {5, 10}, {7, 20}, {50, 20}}, std::hypot(5.0, 10.0),
                      std::atan2(5.0, 10.0) * 180.0 / std::numbers::pi},
        // A level profile is the flat seabed.
        FirstEchoCase{"level_profile", 30.0, {{-10, 14}, {10, 14}}, 14.0, 0.0}),
    [](const auto& info) { return std::string(info.param.name); });

double Rms(const Channels& x, size_t from, size_t to) {
    double sum = 0.0;
    for (size_t s = from; s < to; ++s)
        for (const Complex& v : x[s]) sum += std::norm(v);
    return std::sqrt(sum / double((to - from) * 32));
}

double MaxMagnitude(const Channels& x) {
    double m = 0.0;
    for (const auto& row : x)
        for (const Complex& v : row) m = std::max(m, std::abs(v));
    return m;
}

// Flag bit 4 disables the transmitter, as TransmitDisabled showed in ParsesTheProgramsCommand.
// With noise RMS 4, nothing may exceed 28 counts, and the RMS must stay near 4.
TEST(HeadsimPhysics, TransmitDisableLeavesNoiseOnly) {
    HeadModel model;
    model.scene.noiseRms = 4.0;
    model.scene.targets = {{10.0, 0.0, 10.0}};
    CommandBlock b = Block(30.0f, 500, 16);
    const Channels on = DecodeSamples(BuildPingPackets(model, Header(11), b, 0));
    b.flags |= 4u;
    const Channels off = DecodeSamples(BuildPingPackets(model, Header(11), b, 0));
    EXPECT_GT(MaxMagnitude(on), 500.0);
    EXPECT_LT(MaxMagnitude(off), 4.0 * 7.0);
    EXPECT_NEAR(Rms(off, 0, 500), 4.0, 0.4);
    // Where the seabed and the target were, it is as quiet as anywhere else.
    EXPECT_NEAR(Rms(off, 160, 400), Rms(off, 0, 160), 0.6);
}

TEST(HeadsimPhysics, AmplifierAndStartGainsScaleTheSamples) {
    // Noise is off, so the ratios measure gain alone. Samples 330 to 420 span 19.8 m to 25.2 m.
    HeadModel model;
    model.scene.noiseRms = 0.0;
    model.scene.seabedDb = -12.0;
    const auto echo = [&](int format, int bits, uint8_t lna, uint8_t pga, int16_t gain) {
        CommandBlock b = Block(30.0f, 500, bits);
        b.lnaDb = lna;
        b.pgaDb = pga;
        b.gainDb = gain;
        return Rms(DecodeSamples(BuildPingPackets(model, Header(format), b, 0)), 330, 420);
    };
    const double base = echo(11, 16, 24, 30, 3);
    ASSERT_GT(base, 20.0);
    // Lowering LNA from 24 to 12 dB scales the samples by 10^(-12/20) ≈ 0.251. Lowering PGA from
    // 30 to 24 dB scales them by 10^(-6/20) ≈ 0.501.
    EXPECT_NEAR(echo(11, 16, 12, 30, 3) / base, std::pow(10.0, -12.0 / 20), 0.01);
    EXPECT_NEAR(echo(11, 16, 24, 24, 3) / base, std::pow(10.0, -6.0 / 20), 0.01);
    // Raw data carries no start gain; the head's time-varying gain of format 10 does.
    EXPECT_DOUBLE_EQ(echo(11, 16, 24, 30, 13), base);
    const double tvgBase = echo(10, 16, 24, 30, 0);
    // In format 10, a start gain of 6 dB raises the samples by 10^(6/20) ≈ 1.995.
    EXPECT_NEAR(echo(10, 16, 24, 30, 6) / tvgBase, std::pow(10.0, 6.0 / 20), 0.01);
}

TEST(HeadsimPhysics, EchoesWeakenWithRangeBeforeTheProgramsTvg) {
    // Two equal targets: the farther one is weaker by spreading (1/R² each) and absorption.
    HeadModel model;
    model.scene.seabed = false;
    model.scene.noiseRms = 0.0;
    // The water absorption is set to 0.1.
    model.scene.waterAbsorption = 0.1;
    model.scene.targets = {{10.0, 0.0, 0.0}, {20.0, 0.0, 0.0}};
    const Channels x = DecodeSamples(BuildPingPackets(model, Header(11), Block(30.0f, 500, 16), 0));
    double near = 0.0, far = 0.0;
    // Samples 150 to 190 (9 m to 11.4 m) bracket the near target, and samples 320 to 360 (19.2 m
    // to 21.6 m) the far one, both read on channel 3.
    for (size_t s = 150; s < 190; ++s) near = std::max(near, std::abs(x[s][3]));
    for (size_t s = 320; s < 360; ++s) far = std::max(far, std::abs(x[s][3]));
    // Spreading gives (10/20)² = 0.25. The extra 10 m out and back at 0.1 adds 2 dB, a factor of
    // 10^(-0.1) ≈ 0.794. The expected ratio is therefore about 0.199.
    const double expected = 0.25 * std::pow(10.0, -0.05 * 2.0 * 0.1 * 10.0);
    EXPECT_NEAR(far / near, expected, 0.01);
}

TEST(HeadsimPhysics, SameSeedSameBytesOtherSeedOtherSpeckle) {
    HeadModel a;
    a.seed = 42;
    HeadModel b = a;
    b.seed = 43;
    const CommandBlock block = Block(30.0f, 500, 16);
    // Both the seed and the ping index (3 or 4) select the speckle. Equal inputs must give
    // identical packets.
    EXPECT_EQ(BuildPingPackets(a, Header(11), block, 3), BuildPingPackets(a, Header(11), block, 3));
    EXPECT_NE(SampleBytes(BuildPingPackets(a, Header(11), block, 3)), SampleBytes(BuildPingPackets(b, Header(11), block, 3)));
    EXPECT_NE(SampleBytes(BuildPingPackets(a, Header(11), block, 3)), SampleBytes(BuildPingPackets(a, Header(11), block, 4)));
}

TEST(HeadsimPhysics, SameSeedGivesTheSameBytesOverLoopback) {
    // Each run starts its own simulator with seed 9 and collects three overlapped pings of 13
    // packets each.
    const auto run = [] {
        Config config;
        config.port = 0;
        config.head.seed = 9;
        Simulator sim(config);
        Client client(sim.Start());
        auto state = ProgramState(10, 8, 1000, true, true);
        Packets all;
        for (int i = 0; i < 3; ++i)
            for (auto& p : ExchangePing(*state, client)) all.push_back(std::move(p));
        return all;
    };
    const Packets first = run();
    ASSERT_EQ(first.size(), 3u * 13u);
    EXPECT_EQ(first, run());
}

// ---------------------------------------------------------------- faults and server

Config FaultConfig() {
    // Port 0 only; every fault stays at Config's default until a test sets it.
    Config config;
    config.port = 0;
    return config;
}

// Asks for one packet with the program's command for it.
std::vector<uint8_t> Request(SonarState& state, Client& client, int number) {
    // Asks for one packet without touching OverlapPhase, so the command length follows whatever
    // phase the state is in.
    state.exchange.PacketNumber = number;
    BuildCommand(state);
    client.Send(state.command.SwitchCommandBuffer.data(), size_t(CommandSendLength(state)));
    return client.Receive(size_t(state.exchange.PacketSize));
}

TEST(HeadsimFaults, OneWrongHeaderThenTheSameNumberIsServed) {
    Config config = FaultConfig();
    // The fault hits the second packet served, which is packet 1 here, and only once.
    config.faults.wrongHeaderAtPacket = 2;
    Simulator sim(config);
    Client client(sim.Start());
    auto state = ProgramState(11, 16, 500, false, false);
    EXPECT_EQ(Request(*state, client, 0)[3], 'U');
    const auto bad = Request(*state, client, 1);
    ASSERT_EQ(bad.size(), 8676u);
    // Byte 3 carries 'X' instead of 'U', while the packet keeps its full size and its number 1.
    EXPECT_EQ(bad[3], 'X');
    EXPECT_EQ(bytes::GetU16LE(bad, 8), 1);
    const auto again = Request(*state, client, 1);
    EXPECT_EQ(again[3], 'U');
    EXPECT_EQ(Request(*state, client, 2)[3], 'U');
    EXPECT_EQ(sim.GetTraffic().wrongHeaders, 1);
}

TEST(HeadsimFaults, OverlappedWrongHeaderOnPacketZeroIsAskedForAgainBare) {
    Config config = FaultConfig();
    // The fault hits the first packet served, which is packet 0 requested with a bare header after
    // the unanswered command.
    config.faults.wrongHeaderAtPacket = 1;
    Simulator sim(config);
    Client client(sim.Start());
    auto state = ProgramState(11, 16, 500, false, true);
    state->exchange.PacketNumber = 0;
    state->exchange.OverlapPhase = 1;
    // Phase 1 sends the full overlapped command, which the head must not answer; phase 2 then asks
    // with 128-byte headers.
    BuildCommand(*state);
    client.Send(state->command.SwitchCommandBuffer.data(), size_t(CommandSendLength(*state)));
    state->exchange.OverlapPhase = 2;
    EXPECT_EQ(Request(*state, client, 0)[3], 'X');
    const auto again = Request(*state, client, 0);
    EXPECT_EQ(again[3], 'U');
    EXPECT_EQ(bytes::GetU16LE(again, 8), 0);
    EXPECT_EQ(Request(*state, client, 1)[3], 'U');
    const Traffic t = sim.GetTraffic();
    ASSERT_EQ(t.commands.size(), 4u);
    // The first command is the 1152-byte unanswered one. The three requests after it are all 128
    // bytes, including the repeated request for packet 0.
    const int lengths[] = {1152, 128, 128, 128};
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(t.commands[i].length, lengths[i]);
}

TEST(HeadsimServer, OneClientAtATime) {
    Simulator sim(FaultConfig());
    const uint16_t port = sim.Start();
    auto state = ProgramState(11, 16, 500, false, false);
    // The first client is held in a unique_ptr so it can be closed in the middle of the test with
    // reset().
    auto first = std::make_unique<Client>(port);
    EXPECT_EQ(Request(*state, *first, 0).size(), 8676u);
    Client second(port);
    // The connection completes at the TCP level even while the simulator is still serving the
    // first client.
    ASSERT_TRUE(second.Connected());  // waits in the backlog
    state->exchange.PacketNumber = 0;
    BuildCommand(*state);
    // 1152 bytes is the full command of a plain packet 0, which the head would answer at once if
    // it were serving this client.
    second.Send(state->command.SwitchCommandBuffer.data(), 1152);
    EXPECT_FALSE(second.Readable(300));
    first.reset();
    EXPECT_EQ(second.Receive(8676).size(), 8676u);
    EXPECT_EQ(sim.GetTraffic().connections, 2);
}

TEST(HeadsimFaults, OneOutOfSequenceNumber) {
    Config config = FaultConfig();
    // The second packet served carries number 2 instead of 1.
    config.faults.outOfSequenceAtPacket = 2;
    Simulator sim(config);
    Client client(sim.Start());
    auto state = ProgramState(11, 16, 500, false, false);
    Request(*state, client, 0);
    EXPECT_EQ(bytes::GetU16LE(Request(*state, client, 1), 8), 2);
    // The program restarts the ping; everything is in order again.
    EXPECT_EQ(bytes::GetU16LE(Request(*state, client, 0), 8), 0);
    EXPECT_EQ(bytes::GetU16LE(Request(*state, client, 1), 8), 1);
    const Traffic t = sim.GetTraffic();
    EXPECT_EQ(t.outOfSequence, 1);
    // The numbers as sent, including the out-of-sequence 2 and the restarted ping.
    EXPECT_EQ(t.packetNumbersSent, (std::vector<uint16_t>{0, 2, 0, 1}));
}

TEST(HeadsimFaults, StallAfterNPacketsThenServeTheNextClient) {
    Config config = FaultConfig();
    // The stall begins after three packets have been served.
    config.faults.stallAfterPackets = 3;
    Simulator sim(config);
    const uint16_t port = sim.Start();
    auto state = ProgramState(11, 16, 500, false, false);
    {
        Client client(port);
        for (int n = 0; n < 3; ++n) EXPECT_EQ(Request(*state, client, n).size(), 8676u);
        state->exchange.PacketNumber = 3;
        BuildCommand(*state);
        // 128 bytes is the bare header for packet 3.
        client.Send(state->command.SwitchCommandBuffer.data(), 128);
        // The stall counter confirms that the head received the request and chose not to answer
        // it.
        ASSERT_TRUE(sim.WaitFor([](const Traffic& t) { return t.stalls == 1; }, 5s));
        EXPECT_FALSE(client.Readable(300));  // silent, and the connection stays open
    }
    Client next(port);
    EXPECT_EQ(Request(*state, next, 0).size(), 8676u);
    EXPECT_EQ(sim.GetTraffic().connections, 2);
}

TEST(HeadsimFaults, CloseMidPingAfterHalfAPacket) {
    Config config = FaultConfig();
    // Two whole packets are sent, then half of the third, then the connection is closed.
    config.faults.closeAfterPackets = 2;
    Simulator sim(config);
    const uint16_t port = sim.Start();
    auto state = ProgramState(11, 16, 500, false, false);
    {
        Client client(port);
        EXPECT_EQ(Request(*state, client, 0).size(), 8676u);
        EXPECT_EQ(Request(*state, client, 1).size(), 8676u);
        // Half of 8676 is 4338 bytes; Receive returns early when the close arrives.
        EXPECT_EQ(Request(*state, client, 2).size(), 8676u / 2);  // then the close
    }
    Client next(port);
    EXPECT_EQ(Request(*state, next, 0).size(), 8676u);
    EXPECT_EQ(sim.GetTraffic().closes, 1);
}

TEST(HeadsimFaults, SlowTrickleStillDeliversTheSamePacket) {
    Config config = FaultConfig();
    // Packets are trickled out in pieces of at most 1000 bytes with a 40 ms delay between them.
    config.faults.trickleBytes = 1000;
    config.faults.trickleDelayMs = 40;
    config.head.seed = 3;
    Simulator sim(config);
    Client client(sim.Start());
    auto state = ProgramState(11, 16, 500, false, false);
    state->exchange.PacketNumber = 0;
    BuildCommand(*state);
    client.Send(state->command.SwitchCommandBuffer.data(), 1152);
    int reads = 0;
    size_t firstRead = 0;
    const auto packet = client.Receive(8676, &reads, &firstRead);
    // The first read gets at most one piece, and an 8676-byte packet needs at least two reads. The
    // bytes must still equal what the builder produces with seed 3.
    EXPECT_LE(firstRead, 1000u);
    EXPECT_GE(reads, 2);
    CommandHeader h;
    ParseCommandHeader(std::span<const uint8_t>(state->command.SwitchCommandHeader), h);
    EXPECT_EQ(packet, BuildPingPackets(config.head, h, ParseCommandBlock(state->command.SwitchCommandBlock), 0)[0]);
}

TEST(HeadsimFaults, RefusesConnectionsForAWhileThenAccepts) {
    Config config = FaultConfig();
    // The simulator refuses connections for the first 2 s.
    config.faults.refuseSeconds = 2.0;
    Simulator sim(config);
    const uint16_t port = sim.Start();
    {
        Client early(port);
        EXPECT_FALSE(early.Connected());
        EXPECT_EQ(early.ConnectErrno(), ECONNREFUSED);
    }
    std::unique_ptr<Client> client;
    // Up to 100 attempts 100 ms apart, which is well beyond the 2 s of refusal.
    for (int attempt = 0; attempt < 100; ++attempt) {
        client = std::make_unique<Client>(port);
        if (client->Connected()) break;
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(client->Connected());
    auto state = ProgramState(11, 16, 500, false, false);
    EXPECT_EQ(Request(*state, *client, 0).size(), 8676u);
}

TEST(HeadsimServer, GarbageClosesTheConnectionAndTheNextClientIsServed) {
    Simulator sim(FaultConfig());
    const uint16_t port = sim.Start();
    {
        Client client(port);
        // 128 bytes of 0xAB are sent, which the head does not accept as a command.
        std::vector<uint8_t> junk(128, 0xAB);
        client.Send(junk.data(), junk.size());
        // Empty means the head closed the connection or sent nothing for 5 s. The badCommands
        // count below shows which happened.
        EXPECT_TRUE(client.Receive(1).empty());
    }
    Client next(port);
    auto state = ProgramState(11, 16, 500, false, false);
    EXPECT_EQ(Request(*state, next, 0).size(), 8676u);
    const Traffic t = sim.GetTraffic();
    EXPECT_EQ(t.badCommands, 1);
    EXPECT_EQ(t.connections, 2);
}

TEST(HeadsimServer, ABareHeaderForPacketZeroOnAFreshConnectionIsAnswered) {
    // After a reconnect in the middle of overlapped collection the program asks
    // for packet 0 with a bare header; the head must not wait for a block forever.
    Simulator sim(FaultConfig());
    Client client(sim.Start());
    // The state is put straight into phase 2 on a new connection, as after a reconnect in the
    // middle of overlapped collection, so packet 0 is asked for with a 128-byte header only.
    auto state = ProgramState(11, 16, 500, false, true);
    state->exchange.OverlapPhase = 2;
    const auto packet = Request(*state, client, 0);
    ASSERT_EQ(packet.size(), 8676u);
    EXPECT_EQ(bytes::GetU16LE(packet, 8), 0);
    EXPECT_EQ(Request(*state, client, 1).size(), 8676u);
}

TEST(HeadsimServer, StopEndsAConnectedSession) {
    Simulator sim(FaultConfig());
    Client client(sim.Start());
    // Waiting for the connection count ensures the session exists before Stop, so Stop has a live
    // session to end.
    ASSERT_TRUE(sim.WaitFor([](const Traffic& t) { return t.connections == 1; }, 5s));
    sim.Stop();
    // An empty read shows the connection was closed by Stop.
    EXPECT_TRUE(client.Receive(1).empty());
}

TEST(HeadsimOptions, ParsesSceneIdentityAndFaults) {
    Options o;
    std::string error;
    // Options may be given as "--name value" or "--name=value", as with --serial.
    ASSERT_TRUE(ParseOptions({"--port", "0", "--xdcr-type", "7", "--serial=9903", "--depth", "35.5", "--slope", "-10",
                              "--target", "12,-30,6", "--target", "20,15,0", "--seed", "123", "--resolution", "1",
                              "--stall-after", "40", "--trickle", "512", "--xdcr-up"},
                             o, error))
        << error;
    EXPECT_EQ(o.config.port, 0);
    EXPECT_EQ(o.config.head.identity.xdcrType, 7);
    // --xdcr-type 7 brings its own identity, including 120 kHz, the same value DefaultIdentity(7)
    // puts in the ping header.
    EXPECT_FLOAT_EQ(o.config.head.identity.nominalFrequencyHz, 120000.0f);
    EXPECT_EQ(o.config.head.identity.serialNumber, 9903);
    // --resolution 1 becomes a native resolution of 0.001.
    EXPECT_FLOAT_EQ(o.config.head.identity.nativeResolution, 0.001f);
    EXPECT_DOUBLE_EQ(o.config.head.scene.depthMeters, 35.5);
    EXPECT_DOUBLE_EQ(o.config.head.scene.slopeDegrees, -10.0);
    ASSERT_EQ(o.config.head.scene.targets.size(), 2u);
    EXPECT_DOUBLE_EQ(o.config.head.scene.targets[0].angleDegrees, -30.0);
    EXPECT_EQ(o.config.head.seed, 123u);
    EXPECT_TRUE(o.seedGiven);
    EXPECT_EQ(o.config.faults.stallAfterPackets, 40);
    EXPECT_EQ(o.config.faults.trickleBytes, 512);
    EXPECT_TRUE(o.config.head.scene.xdcrUp);
    EXPECT_EQ(o.config.address, "127.0.0.1");

    // Each vector is parsed alone, and each must fail with a non-empty error message.
    const std::vector<std::vector<std::string>> bad = {
        {"--depth", "-3"}, {"--port", "70000"}, {"--profile", "5:20,1:20"}, {"--profile", "0:20"}, {"--target", "10,5"}, {"--resolution", "5"},
        {"--address", "example.org"}, {"--bogus"}, {"--seed"}, {"--scatterers", "1e9"}};
    for (const auto& args : bad) {
        Options rejected;
        EXPECT_FALSE(ParseOptions(args, rejected, error)) << args[0];
        EXPECT_FALSE(error.empty());
    }
}

// Each name must appear in the usage text and must parse on its own.
TEST(HeadsimOptions, HelpNamesEveryOption) {
    const std::string usage = UsageText();
    for (const char* name :
         {"--address", "--port", "--xdcr-type", "--model", "--serial", "--receiver-serial", "--transmitter-serial",
          "--head-id", "--sonar-code", "--transmitter-type", "--resolution", "--temperature", "--no-external-trigger",
          "--depth", "--slope", "--profile", "--no-seabed", "--seabed-db", "--scatterers", "--target", "--noise",
          "--sound-velocity", "--water-absorption", "--xdcr-up", "--stall-after", "--close-after", "--wrong-header-at",
          "--out-of-sequence-at", "--trickle", "--trickle-delay", "--refuse-for", "--seed", "--verbose", "--help",
          "--version"}) {
        EXPECT_NE(usage.find(name), std::string::npos) << name;
        Options o;
        std::string error;
        // Every documented option is also accepted (with a plausible value).
        std::vector<std::string> args{name};
        const std::string n = name;
        // Options whose names contain "no-", along with --xdcr-up, --verbose, --help and
        // --version, are passed with no value. The rest get "1" unless a specific value is given
        // above.
        if (n == "--address") args.push_back("127.0.0.1");
        else if (n == "--model") args.push_back("X");
        else if (n == "--target") args.push_back("10,0,0");
        else if (n == "--profile") args.push_back("-10:20,0:18.5,10:25");
        else if (n == "--resolution") args.push_back("1");
        else if (n == "--sound-velocity") args.push_back("1480");
        else if (n.find("no-") == std::string::npos && n != "--xdcr-up" && n != "--verbose" && n != "--help" &&
                 n != "--version")
            args.push_back("1");
        EXPECT_TRUE(ParseOptions(args, o, error)) << name << ": " << error;
    }
}

}  // namespace
}  // namespace varnok::headsim
