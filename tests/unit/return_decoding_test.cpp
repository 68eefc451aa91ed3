/*
 * Builds per-ping exchange records in memory and checks three things: how BuildReturnFrame gathers
 * their sample payloads into the return frame, how DecodeReturn turns that frame into head
 * information, channel I/Q arrays, beam-test rows or head-formed beam images, and how TakeAttitude
 * turns an attitude record into corrected angles. HeadPing describes one ping. WritePingHeader and
 * MakeRecord lay it out as packets behind command headers, and PatternStream or IqStream supply
 * the payload bytes. The fixture loads each record through the exchange's own append path, and the
 * tests call BuildReturnFrame before DecodeReturn, which decodes the frame the build left. One
 * SonarState carries settings such as RunMode, Xdcr and OverlappedIO between those steps and
 * across the cases of a loop.
 */
#include "link/return_decoding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/byte_order.h"
#include "core/range_table.h"
#include "state/sonar_state.h"
#include "core/timing.h"

namespace varnok {
namespace {

using bytes::PutF32LE;
using bytes::PutI16LE;
using bytes::PutI32LE;
using bytes::PutU16LE;

// What the head puts into one ping, and how the exchange lays it out.
struct HeadPing {
    // The defaults describe a format-11 ping of 500 points at 16 bits. With the 16-channel streams
    // used below that is 500 × 16 × 4 = 32000 sample bytes, spread over 4 packets of 8676 bytes.
    int format = 11;
    int bits = 16;
    int points = 500;
    int packetSize = 8676;
    int packets = 4;
    int sampleStart = 2176;  // byte of packet 0 where the samples begin
    // Adds one more command header after the starting block, which shifts every packet by its
    // size. The build finds packet 0 only when the state agrees: OverlappedIO when live,
    // RecordedOverlapped in playback.
    bool overlapped = false;
    // Written as the second byte of every packet. The test that sets the exchange's ReturnType to
    // 'U' shows that a mismatch with it stops decoding.
    char returnType = 'M';
    int serial = 1234;
    int receiverType = 0;
    int transmitterType = 0;
    int sonarCode = 0;
    // Echoed in the header. Only playback copies it, less one, into FIRFilter, and a value of 0
    // leaves that setting as it was.
    int filterUsed = 1;
    float rangeUsed = 30.0f;
    // 0.01 selects sample resolution 0 and 0.001 selects resolution 1 when decoded; any other
    // value leaves the resolution unchanged.
    float nativeResolution = 0.01f;
    float minFrequencyHz = 240000.0f;
    float maxFrequencyHz = 260000.0f;
    // Bounded when read back: below 0 or NaN gives 0, and above 200 gives 200.
    float temperature = 45.5f;
    // Written as 16 little-endian 16-bit values, from which DecodeReturn derives FilterPerBand for
    // six bands.
    std::array<int16_t, 16> filters{};
};

// Fills packet 0's ping header at fixed byte offsets. Every value the tests later expect in
// HeadInfo or the frame header starts here, so an offset moved on the decoding side needs the same
// move here.
void WritePingHeader(std::span<uint8_t> p, const HeadPing& ping) {
    // Bytes 4 and 6 come back as CommandTypeMajor 1 and CommandTypeMinor 2.
    PutI16LE(p, 4, 1);
    PutI16LE(p, 6, 2);
    // Byte 9 reappears as byte 9 of the frame header, and byte 10 as HeadId 0x21.
    p[9] = 0x5A;
    p[10] = 0x21;
    PutI16LE(p, 16, int16_t(ping.format));
    // The range in metres. In playback it chooses the range index, as the PlaybackRangeIndex table
    // lists.
    PutF32LE(p, 136, ping.rangeUsed);
    PutF32LE(p, 144, 260000.0f);
    // Points and bits are bounded when decoded. In the tested cases, points other than 500 or 1000
    // fall back to 500, and bits other than 8 or 16 fall back to 8.
    PutI16LE(p, 160, int16_t(ping.points));
    p[162] = uint8_t(ping.bits);
    PutI32LE(p, 164, ping.filterUsed);
    const char model[] = "Test Head 7";
    // sizeof includes the terminator, so the model field reads back as exactly "Test Head 7".
    std::memcpy(p.data() + 1152, model, sizeof model);
    PutI16LE(p, 1216, int16_t(ping.serial));
    PutI16LE(p, 1218, 2001);
    PutI16LE(p, 1220, 3002);
    PutI16LE(p, 1222, 1);
    // Bytes 1224 and 1227 are the first and last of the four address bytes. The two between stay
    // zero, which gives 127.0.0.9.
    p[1224] = 127;
    p[1227] = 9;
    std::memset(p.data() + 1240, 'H', 64);  // no terminator: the text ends with the field
    // Sonar code and transmitter type together set the range index limits and the maximum pulse
    // length.
    PutI32LE(p, 1472, ping.sonarCode);
    // Given in Hz; HeadInfo reports the limits in kHz, both as integers and as floats.
    PutF32LE(p, 1480, ping.minFrequencyHz);
    PutF32LE(p, 1484, ping.maxFrequencyHz);
    // A receiver type n above 0 becomes XdcrType n − 1; 0 and negative values become 0.
    PutI32LE(p, 1496, ping.receiverType);
    PutI32LE(p, 1500, ping.transmitterType);
    PutF32LE(p, 1504, ping.nativeResolution);
    p[1516] = 0x08;  // external trigger state
    for (size_t i = 0; i < 16; ++i) PutI16LE(p, 1520 + 2 * i, ping.filters[i]);
    PutF32LE(p, 1604, ping.temperature);
    PutF32LE(p, 1608, 1.0f);
}

// The per-ping record: the starting command, in overlapped mode one more command
// header, then the packets, each later one behind the header that requested it.
// The sample stream is spread over the packet payloads in order.
std::vector<uint8_t> MakeRecord(const HeadPing& ping, const std::vector<uint8_t>& stream) {
    std::vector<uint8_t> record;
    // A command header carries the packet number at byte 8, the packet size at byte 12 and the
    // format at byte 16. One starts the record, and each later packet gets one of its own.
    auto commandHeader = [&](int packetNumber) {
        std::vector<uint8_t> h(kCommandHeaderSize);
        h[0] = 'Q';
        h[1] = 'M';
        h[2] = 'K';
        h[3] = 'D';
        PutU16LE(h, 4, 1);
        PutU16LE(h, 8, uint16_t(packetNumber));
        PutI32LE(h, 12, ping.packetSize);
        PutI16LE(h, 16, int16_t(ping.format));
        return h;
    };
    auto append = [&](const std::vector<uint8_t>& b) { record.insert(record.end(), b.begin(), b.end()); };
    // By the tests' arithmetic, the starting header and its zero block put packet 0 at byte 1152
    // of a non-overlapped record, the base of every spoiled offset below.
    append(commandHeader(0));
    append(std::vector<uint8_t>(kCommandBlockSize));
    if (ping.overlapped) append(commandHeader(0));

    // next walks the stream across the packets, so the payloads read in order concatenate to a
    // prefix of the stream.
    size_t next = 0;
    for (int k = 0; k < ping.packets; ++k) {
        // Each later packet is led by its own request header. In a default record, packet k
        // therefore starts at 1152 + k × 8804 (an 8676-byte packet plus a 128-byte header).
        if (k > 0) append(commandHeader(k));
        std::vector<uint8_t> packet(size_t(ping.packetSize));
        packet[0] = 'Q';
        packet[1] = uint8_t(ping.returnType);
        packet[2] = 'K';
        packet[3] = 'U';
        // The packet number that the misnumbered-packet case overwrites.
        PutU16LE(packet, 8, uint16_t(k));
        if (k == 0) WritePingHeader(packet, ping);
        // Packet 0's samples start after the ping header at sampleStart, and later packets carry
        // samples from byte 128. Copying stops when the stream runs out, leaving the rest of the
        // packet zero as padding.
        for (size_t at = k == 0 ? size_t(ping.sampleStart) : 128; at < packet.size() && next < stream.size(); ++at)
            packet[at] = stream[next++];
        append(packet);
    }
    return record;
}

// A byte stream in which every position is told apart from its neighbours.
std::vector<uint8_t> PatternStream(size_t n) {
    std::vector<uint8_t> s(n);
    // Consecutive bytes differ by 131 mod 256 (138 across a 256-byte boundary), and bytes 256
    // apart differ by 7. So a copy shifted by one byte, or by a whole block, fails the comparison.
    for (size_t i = 0; i < n; ++i) s[i] = uint8_t(i * 131 + (i >> 8) * 7 + 1);
    return s;
}

// Sample-major I/Q data: for each sample, each channel's I then Q.
std::vector<uint8_t> IqStream(int channels, int points, int bits, int extraBytes,
                              const std::function<std::pair<int, int>(int channel, int sample)>& value) {
    const int valueBytes = bits / 8;
    const int channelBytes = 2 * valueBytes + extraBytes;
    // For the default 16 channels × 500 points at 16 bits this is 32000 bytes, exactly the default
    // ping's sample count.
    std::vector<uint8_t> s(size_t(channels * points * channelBytes));
    size_t at = 0;
    for (int sample = 0; sample < points; ++sample)
        for (int c = 0; c < channels; ++c, at += size_t(channelBytes)) {
            const auto [i, q] = value(c, sample);
            // 16-bit values go in as signed little-endian pairs and 8-bit values as one signed
            // byte each; values outside those ranges wrap through the casts.
            if (bits == 16) {
                PutI16LE(s, at, int16_t(i));
                PutI16LE(s, at + 2, int16_t(q));
            } else {
                s[at] = uint8_t(int8_t(i));
                s[at + 1] = uint8_t(int8_t(q));
            }
            if (extraBytes) s[at + size_t(2 * valueBytes)] = 0xFF;
        }
    return s;
}

// Each test starts from a fresh SonarState with overlapped I/O off, a clock that returns the
// fixture's now, and a host taken from RecordingHost; tests then change RunMode, Xdcr and other
// settings as they need.
class ReturnDecodingTest : public ::testing::Test {
protected:
    void SetUp() override {
        state = std::make_unique<SonarState>();
        state->settings.OverlappedIO = 0;
        // The lambda reads now on every call, so a test moves time by assigning now before
        // building, as the ping-period test does.
        state->timing.Clock = [this] { return now; };
        state->host = host.MakeHost();
    }

    // Collects the record as the exchange does: appended, held at the capacity.
    void Load(const std::vector<uint8_t>& record, int packetSize) {
        PingExchange& x = state->exchange;
        // Resetting the fill makes each Load start a new record instead of appending to the
        // previous one.
        x.RecordFill = 0;
        x.AppendToRecord(record.data(), int(record.size()));
        // The length is the fill that AppendToRecord reached, so a record larger than the buffer
        // is cut at its capacity, as in the 25-packet case. Tests may overwrite it afterwards.
        x.PingRecordLength = x.RecordFill;
        // The live packet size. In playback, BuildReturnFrame replaces it with the size found in
        // the record.
        x.PingPacketSize = packetSize;
    }

    // Returns whether the frame was built and leaves decoding to the caller.
    bool Build(const HeadPing& ping, const std::vector<uint8_t>& stream) {
        Load(MakeRecord(ping, stream), ping.packetSize);
        return BuildReturnFrame(*state);
    }

    // Ignores the build result, so a failed build shows up as DecodeReturn returning 0.
    int BuildAndDecode(const HeadPing& ping, const std::vector<uint8_t>& stream) {
        Build(ping, stream);
        return DecodeReturn(*state);
    }

    // The frame starts with kFrameHeaderSize header bytes; the gathered samples follow them.
    const uint8_t* SampleArea() const { return state->ret.ReturnFrame.data() + kFrameHeaderSize; }

    std::unique_ptr<SonarState> state;
    RecordingHost host;
    // Starts at 100 s and is what the state's clock returns.
    double now = 100.0;
};

TEST_F(ReturnDecodingTest, SixteenBitFiveHundredPointsCopiesEachPacketPayload) {
    const std::vector<uint8_t> stream = PatternStream(40000);
    // Prefilling with 0xEE lets bytes the build did not write be told apart from copied ones.
    std::fill(state->ret.ReturnFrame.begin(), state->ret.ReturnFrame.end(), 0xEE);
    ASSERT_TRUE(Build(HeadPing{}, stream));
    // 1152 + 4 × 8676 + 3 × 128 = 36240.
    EXPECT_EQ(state->exchange.PingRecordLength, 36240);
    ASSERT_EQ(state->ret.SampleBytes, 32000);
    // 6500 from packet 0, 8548 from each of packets 1 and 2, 8404 from packet 3.
    const int pieces[] = {6500, 8548, 8548, 8404};
    // Each piece is compared at its own offset, so a payload taken from the wrong packet or the
    // wrong start fails with that offset printed.
    int at = 0;
    for (int piece : pieces) {
        EXPECT_TRUE(std::equal(SampleArea() + at, SampleArea() + at + piece, stream.begin() + at)) << at;
        at += piece;
    }
    EXPECT_EQ(SampleArea()[32000], 0xEE);  // nothing past the copied bytes
}

TEST_F(ReturnDecodingTest, ByteCountsForEveryFormatAndPacketSize) {
    struct Case {
        int format, bits, points, packetSize, packets, sampleStart;
        // In the two older-format cases (0 and 4), the copy is the rest of packet 0 after byte
        // 2048 plus 1492 bytes of packet 1, whatever the points and bits.
        int expectedBytes;
    } cases[] = {
        {10, 8, 500, 8676, 3, 2176, 16000},
        {10, 8, 500, 2892, 7, 2176, 16000},
        {10, 8, 1000, 8676, 4, 2176, 32000},
        {10, 8, 1000, 2892, 13, 2176, 32540},
        {11, 16, 500, 8676, 4, 2176, 32000},
        {11, 16, 500, 2892, 13, 2176, 32540},
        {11, 16, 1000, 8676, 8, 2176, 64540},
        // 76524 bytes of exchange: the 75000-byte record keeps every sample byte
        // and loses only padding of the last packet.
        {11, 16, 1000, 2892, 25, 2176, 64540},
        {0, 16, 500, 8676, 2, 2048, 8676 - 2048 + 1492},
        {4, 8, 500, 8676, 2, 2048, 8676 - 2048 + 1492},
    };
    // 80000 bytes cover the largest expected count, 64540.
    const std::vector<uint8_t> stream = PatternStream(80000);
    // Each case runs without and with the overlap header; the setting and the record's layout
    // change together.
    for (bool overlapped : {false, true}) {
        state->settings.OverlappedIO = overlapped ? 1 : 0;
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.format << "/" << c.bits << "/" << c.points << "/"
                                              << c.packetSize << (overlapped ? " overlapped" : ""));
            HeadPing ping;
            ping.format = c.format;
            ping.bits = c.bits;
            ping.points = c.points;
            ping.packetSize = c.packetSize;
            ping.packets = c.packets;
            ping.sampleStart = c.sampleStart;
            ping.overlapped = overlapped;
            ASSERT_TRUE(Build(ping, stream));
            EXPECT_EQ(state->ret.SampleBytes, c.expectedBytes);
            // Samples land at the start of the sample area in stream order, however the packets
            // split them.
            EXPECT_TRUE(std::equal(SampleArea(), SampleArea() + c.expectedBytes, stream.begin()));
            EXPECT_EQ(state->ret.ReturnFrame[5], c.packets - 1);  // number of the last packet
        }
    }
}

TEST_F(ReturnDecodingTest, PlaybackTakesOverlapAndPacketSizeFromTheFile) {
    HeadPing ping;
    ping.overlapped = true;
    ping.packetSize = 2892;
    ping.packets = 13;
    const std::vector<uint8_t> stream = PatternStream(40000);
    Load(MakeRecord(ping, stream), 8676);  // the live geometry says otherwise
    state->settings.RunMode = 1;
    state->settings.OverlappedIO = 0;
    // In playback the overlap comes from RecordedOverlapped rather than OverlappedIO, so the live
    // setting of 0 does not matter.
    state->playback.RecordedOverlapped = true;
    ASSERT_TRUE(BuildReturnFrame(*state));
    // The packet size is read from the record and written back into the exchange, replacing the
    // 8676 passed to Load.
    EXPECT_EQ(state->exchange.PingPacketSize, 2892);
    // The same 32540 the byte-count table expects for 2892-byte packets.
    EXPECT_EQ(state->ret.SampleBytes, 32540);
    EXPECT_TRUE(std::equal(SampleArea(), SampleArea() + 32540, stream.begin()));

    state->playback.RecordedOverlapped = false;  // packet 0 is then looked for 128 bytes early
    EXPECT_FALSE(BuildReturnFrame(*state));
}

TEST_F(ReturnDecodingTest, ShortOrCorruptRecordsAreRejected) {
    const std::vector<uint8_t> stream = PatternStream(40000);
    const std::vector<uint8_t> good = MakeRecord(HeadPing{}, stream);
    // Offsets take packet k to start at 1152 + k × 8804, with samples from 128 bytes in. Packet
    // 3's last sample byte is at 1152 + 3 × 8804 + 128 + 8403, packet 2's return-type byte at 1152
    // + 2 × 8804, and its number 8 bytes later.
    struct Case {
        const char* what;
        // Each case changes one of three things: the record bytes, the length used, or the packet
        // size passed to Load.
        std::function<void(std::vector<uint8_t>& record, int& length, int& packetSize)> spoil;
    } cases[] = {
        {"one byte short of the last sample", [](auto&, int& length, int&) { length = 1152 + 3 * 8804 + 128 + 8403; }},
        {"ends inside the last packet", [](auto&, int& length, int&) { length = 36240 - 8404 - 10; }},
        {"ends in the last packet header", [](auto&, int& length, int&) { length = 1152 + 3 * 8804 + 64; }},
        {"a later packet out of place", [](auto& record, int&, int&) { record[1152 + 2 * 8804] = 'X'; }},
        {"a later packet misnumbered", [](auto& record, int&, int&) { record[1152 + 2 * 8804 + 8] = 3; }},
        {"ends inside the ping header", [](auto&, int& length, int&) { length = 1152 + 1000; }},
        {"empty", [](auto&, int& length, int&) { length = 0; }},
        {"negative length", [](auto&, int& length, int&) { length = -5; }},
        {"packet 0 is no return", [](auto& record, int&, int&) { record[1152] = 'X'; }},
        {"packet size too small", [](auto&, int&, int& packetSize) { packetSize = 100; }},
        {"packet size too large", [](auto&, int&, int& packetSize) { packetSize = 20000; }},
        {"packet size negative", [](auto&, int&, int& packetSize) { packetSize = -8676; }},
        {"format 11 in packets too small for it", [](auto&, int&, int& packetSize) { packetSize = 5000; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A valid ping first, so that rejection visibly leaves the earlier frame invalid.
        Load(good, 8676);
        ASSERT_TRUE(BuildReturnFrame(*state));
        // Set after the good build, so the check at the end shows whether the rejected record
        // reached HeadInfo.
        state->head.SerialNumber = 77;

        std::vector<uint8_t> record = good;
        int length = int(record.size());
        int packetSize = 8676;
        c.spoil(record, length, packetSize);
        Load(record, packetSize);
        // Applied after Load, because Load sets the length to the fill.
        state->exchange.PingRecordLength = length;
        EXPECT_FALSE(BuildReturnFrame(*state));
        // DecodeReturn gives 0 even though the previous build succeeded.
        EXPECT_EQ(DecodeReturn(*state), 0);
        EXPECT_EQ(state->head.SerialNumber, 77);  // nothing taken from a rejected record
    }
}

TEST_F(ReturnDecodingTest, RecordLengthIsBoundedByTheBufferAndTheSamples) {
    Load(MakeRecord(HeadPing{}, PatternStream(40000)), 8676);
    // A length far past the fill is cut to what the buffer holds and the samples need, so the full
    // 32000 still comes out.
    state->exchange.PingRecordLength = 1 << 30;
    EXPECT_TRUE(BuildReturnFrame(*state));
    EXPECT_EQ(state->ret.SampleBytes, 32000);
    // Padding after the last sample byte may be missing.
    state->exchange.PingRecordLength = 1152 + 3 * 8804 + 128 + 8404;
    // That length ends at the last sample byte; the 8676 − 128 − 8404 = 144 bytes of padding after
    // it are absent.
    EXPECT_TRUE(BuildReturnFrame(*state));
    EXPECT_EQ(state->ret.SampleBytes, 32000);
}

TEST_F(ReturnDecodingTest, HeadInformationAndFrameHeader) {
    HeadPing ping;
    ping.serial = 8930;
    ping.minFrequencyHz = 240400.0f;
    ping.maxFrequencyHz = 260600.0f;
    ping.filters = {36, 37, 35, 7, 38, 34, 33, 0};  // 7 serves no band
    ping.rangeUsed = 30.7f;
    ping.receiverType = 12;
    ASSERT_EQ(BuildAndDecode(ping, PatternStream(40000)), 1);

    const HeadInfo& head = state->head;
    const HeadReport& h = head.Reported;
    EXPECT_EQ(h.ModelName, "Test Head 7");
    EXPECT_EQ(h.HardwareVersion, std::string(64, 'H'));
    EXPECT_EQ(head.SerialNumber, 8930);
    EXPECT_EQ(h.ReceiverSerialNumber, 2001);
    EXPECT_EQ(h.TransmitterSerialNumber, 3002);
    EXPECT_TRUE(h.ExternalTriggerSupported());
    // 127 and 9 were written at bytes 1224 and 1227.
    EXPECT_EQ(h.IPAddress, (std::array<uint8_t, 4>{127, 0, 0, 9}));
    EXPECT_EQ(h.CommandTypeMajor, 1);
    EXPECT_EQ(h.CommandTypeMinor, 2);
    EXPECT_EQ(h.HeadId, 0x21);
    EXPECT_EQ(h.ExternalTriggerState, 1);
    EXPECT_FLOAT_EQ(h.ProcessorTemperature, 45.5f);
    // 240400 Hz reads as 240 and 240.4; 260600 Hz reads as 261 and 260.6.
    EXPECT_EQ(head.MinFrequency, 240);
    EXPECT_EQ(head.MaxFrequency, 261);
    EXPECT_FLOAT_EQ(head.MinFrequencyF, 240.4f);
    EXPECT_FLOAT_EQ(head.MaxFrequencyF, 260.6f);
    // The bands take the listed filters other than 7, in order, each one lower: 36, 37, 35, 38, 34
    // and 33 become 35, 36, 34, 37, 33 and 32.
    EXPECT_EQ(head.FilterPerBand, (std::array<int, 6>{35, 36, 34, 37, 33, 32}));
    // Receiver type 12 gives XdcrType 11.
    EXPECT_EQ(head.XdcrType, 11);
    EXPECT_EQ(head.EchoedDataFormat, 11);

    const std::vector<uint8_t>& f = state->ret.ReturnFrame;
    // Byte 5 is the last packet number (3 of 4) and byte 8 the XdcrType; byte 9 is copied from the
    // ping header.
    const uint8_t expected[12] = {'Q', 'M', 'K', 16, 64, 3, 4, 30, 11, 0x5A, 0, 0};
    EXPECT_TRUE(std::equal(f.begin(), f.begin() + 12, expected));
    EXPECT_TRUE(state->ret.PingReceived);
}

TEST_F(ReturnDecodingTest, ImplausibleHeadReportsAreBounded) {
    struct Case {
        float temperature;
        // Temperatures below 0 or NaN read as 0, and above 200 as 200. Points and bits outside the
        // good values fall back to 500 and 8.
        int points, bits;
        float expectedTemperature;
        int expectedPoints, expectedBits;
    } cases[] = {
        {-5.0f, 0, 4, 0.0f, 500, 8},
        {250.0f, 499, 0, 200.0f, 500, 8},
        {std::nanf(""), -3, 16, 0.0f, 500, 16},
        {60.0f, 1000, 8, 60.0f, 1000, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.temperature);
        HeadPing ping;
        ping.temperature = c.temperature;
        ping.points = c.points;
        ping.bits = c.bits;
        ping.format = 3;  // older layout, 2 packets, so every points/bits value builds
        ping.packets = 2;
        ping.sampleStart = 2048;
        // 10000 pattern bytes are enough for the older format's fixed copy of 8676 − 2048 + 1492 =
        // 8120 bytes.
        ASSERT_TRUE(Build(ping, PatternStream(10000)));
        const HeadReport& h = state->head.Reported;
        EXPECT_FLOAT_EQ(h.ProcessorTemperature, c.expectedTemperature);
        EXPECT_EQ(h.DataPointsUsed, c.expectedPoints);
        EXPECT_EQ(h.DataBitsUsed, c.expectedBits);
        ASSERT_EQ(DecodeReturn(*state), 1);
        // Once decoded, the bounded bit count also becomes the DataBits setting.
        EXPECT_EQ(state->settings.DataBits, c.expectedBits);
    }
}

TEST_F(ReturnDecodingTest, PlaybackFilterAndLiveFrequencyLimits) {
    HeadPing ping;
    ping.filterUsed = 10;
    ping.minFrequencyHz = 100000.0f;
    state->settings.AutoPulseLength = 0;
    state->settings.FIRFilter = 3;
    ASSERT_TRUE(Build(ping, PatternStream(40000)));
    EXPECT_EQ(state->settings.FIRFilter, 3);  // live: the head only echoes the filter
    // 100000 Hz becomes 100 kHz in the live limits.
    EXPECT_EQ(state->head.MinFrequency, 100);

    state->settings.RunMode = 1;
    ping.minFrequencyHz = 50000.0f;
    ASSERT_TRUE(Build(ping, PatternStream(40000)));
    // Playback takes the echoed filter less one, so 10 gives 9.
    EXPECT_EQ(state->settings.FIRFilter, 9);
    EXPECT_EQ(state->head.MinFrequency, 100);  // limits follow the head only live

    ping.filterUsed = 0;
    ASSERT_TRUE(Build(ping, PatternStream(40000)));
    // An echoed filter of 0 leaves the previous 9.
    EXPECT_EQ(state->settings.FIRFilter, 9);
}

TEST_F(ReturnDecodingTest, ChannelOrderFollowsTransducerOrientation) {
    struct Case {
        int format, bits, packets, xdcr;
    } cases[] = {{11, 16, 4, 0}, {11, 16, 4, 1}, {10, 8, 3, 0}, {10, 8, 3, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "format " << c.format << " Xdcr " << c.xdcr);
        auto value = [&](int channel, int sample) {
            // 16-bit values encode both channel and sample, so any misplaced value shows where it
            // came from.
            if (c.bits == 16) return std::pair{1000 * channel + sample, -(1000 * channel + sample)};
            return std::pair{(channel - 8) * 15 + sample % 3, -(channel - 8) * 15};
        };
        HeadPing ping;
        ping.format = c.format;
        ping.bits = c.bits;
        ping.packets = c.packets;
        state->settings.Xdcr = c.xdcr;
        ASSERT_EQ(BuildAndDecode(ping, IqStream(16, 500, c.bits, 0, value)), 1);
        EXPECT_EQ(state->ret.DecodedSamples, 500);
        for (int channel = 0; channel < 16; ++channel) {
            // Xdcr 0 reverses the channel order, so channel 0 lands in index 15; Xdcr 1 keeps the
            // order.
            const size_t index = size_t(c.xdcr == 0 ? 15 - channel : channel);
            for (int sample : {0, 1, 250, 499}) {
                const auto [i, q] = value(channel, sample);
                EXPECT_EQ(state->ret.ChannelI[index][size_t(sample)], float(i)) << channel << "," << sample;
                EXPECT_EQ(state->ret.ChannelQ[index][size_t(sample)], float(q)) << channel << "," << sample;
            }
        }
    }
}

TEST_F(ReturnDecodingTest, ExtraByteFormatsSkipTheThirdByte) {
    // Format 2 recorded with 8-bit data: I, Q and one unsigned byte per channel.
    HeadPing ping;
    ping.format = 2;
    ping.bits = 8;
    ping.packets = 2;
    ping.sampleStart = 2048;
    state->settings.RunMode = 1;
    state->settings.Xdcr = 1;
    state->settings.DataPoints = 500;
    auto value = [](int channel, int sample) { return std::pair{channel - 3, sample % 100}; };
    // Only the first samples fit the bytes an older-format ping copies.
    ASSERT_EQ(BuildAndDecode(ping, IqStream(16, 500, 8, 1, value)), 1);
    EXPECT_EQ(state->geometry.ChannelCount, 16);
    // The older format copies 8676 − 2048 + 1492 = 8120 bytes. At 3 bytes per channel over 16
    // channels a row is 48 bytes, so 169 whole rows decode.
    const int rows = (8676 - 2048 + 1492) / (16 * 3);
    EXPECT_EQ(state->ret.DecodedSamples, rows);
    for (int channel : {0, 7, 15})
        for (int sample : {0, rows - 1}) {
            EXPECT_EQ(state->ret.ChannelI[size_t(channel)][size_t(sample)], float(channel - 3));
            EXPECT_EQ(state->ret.ChannelQ[size_t(channel)][size_t(sample)], float(sample % 100));
        }
}

TEST_F(ReturnDecodingTest, BeamTestMagnitudesGoIntoBeamRows) {
    struct Case {
        int format, bits, packets, xdcr;
        int i, q;
        // 16-bit magnitudes are divided by 10 and 8-bit magnitudes doubled, clipped at 255. So
        // sqrt(300² + 400²) = 500 gives 50, sqrt(30² + 40²) = 50 gives 100, and 5000 gives 255.
        uint8_t expected;
    } cases[] = {
        {11, 16, 4, 0, 3000, 4000, 255},
        {11, 16, 4, 0, 300, 400, 50},
        {11, 16, 4, 1, 300, 400, 50},
        {11, 16, 4, 0, -300, -400, 50},
        {10, 8, 3, 0, 30, 40, 100},
        {10, 8, 3, 1, -30, 40, 100},
        {10, 8, 3, 0, 127, 127, 255},  // 179 × 2 clipped
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "I " << c.i << " Q " << c.q << " format " << c.format);
        std::fill(state->display.BeamRows.begin(), state->display.BeamRows.end(), 0);
        state->settings.DisplayType = 4;
        state->settings.Xdcr = c.xdcr;
        // Filled with −1 so any write to the channel arrays would show.
        for (auto& row : state->ret.ChannelI) row.fill(-1.0f);
        // Channel 2 carries the tested value at sample 7; every other value is 0.
        auto value = [&](int channel, int sample) {
            return channel == 2 && sample == 7 ? std::pair{c.i, c.q} : std::pair{0, 0};
        };
        HeadPing ping;
        ping.format = c.format;
        ping.bits = c.bits;
        ping.packets = c.packets;
        ASSERT_EQ(BuildAndDecode(ping, IqStream(16, 500, c.bits, 0, value)), 1);
        // Channel c goes to row 84 − c with Xdcr 0 and to row 69 + c with Xdcr 1, here 82 and 71;
        // the sample index is the column.
        const int row = c.xdcr == 0 ? 16 + 68 - 2 : 69 + 2;
        const auto& rows = state->display.BeamRows;
        EXPECT_EQ(rows[size_t(row) * kBeamRowLength + 7], c.expected);
        EXPECT_EQ(rows[size_t(row) * kBeamRowLength + 6], 0);
        // Exactly one byte in all the rows is non-zero.
        EXPECT_EQ(std::count(rows.begin(), rows.end(), uint8_t(0)), ptrdiff_t(rows.size()) - 1);
        EXPECT_EQ(state->ret.ChannelI[2][7], -1.0f);  // channel arrays untouched in Beam Test
    }
}

TEST_F(ReturnDecodingTest, BeamTestWithThousandPointsKeepsTheLargerOfEachPair) {
    state->settings.DisplayType = 4;
    state->settings.Xdcr = 1;
    state->settings.DataPointsSwitch = 1;  // live data points follow the switch
    auto value = [](int channel, int sample) {
        if (channel != 0) return std::pair{0, 0};
        switch (sample) {
            case 0: return std::pair{10, 0};   // column 0: max(20, 8) = 20
            case 1: return std::pair{4, 0};
            case 2: return std::pair{3, 4};    // column 1: max(10, 60) = 60
            case 3: return std::pair{30, 0};
            case 999: return std::pair{50, 0};  // column 499
            default: return std::pair{0, 0};
        }
    };
    HeadPing ping;
    ping.format = 10;
    ping.bits = 8;
    ping.points = 1000;
    ping.packets = 4;
    // 1000 points × 16 channels × 2 bytes = 32000 bytes, spread over 4 packets.
    ASSERT_EQ(BuildAndDecode(ping, IqStream(16, 1000, 8, 0, value)), 1);
    // Channel 0 with Xdcr 1 lands in row 69. Each column holds a pair of samples, so sample 999
    // reaches column 499.
    const uint8_t* row = state->display.BeamRows.data() + size_t(69) * kBeamRowLength;
    EXPECT_EQ(row[0], 20);
    EXPECT_EQ(row[1], 60);
    EXPECT_EQ(row[2], 0);
    EXPECT_EQ(row[499], 100);
}

TEST_F(ReturnDecodingTest, OlderFormatsUseTheirOwnBeamTestRowsAndSixtyFourChannels) {
    state->settings.RunMode = 1;
    state->settings.DisplayType = 4;
    state->settings.Xdcr = 0;
    HeadPing ping;
    ping.format = 1;
    ping.bits = 8;
    ping.packets = 2;
    ping.sampleStart = 2048;
    auto value = [](int channel, int sample) {
        return channel == 5 && sample == 0 ? std::pair{6, 8} : std::pair{0, 0};
    };
    // 64 channels × 60 samples × 2 bytes = 7680 bytes, which fits the older format's copy.
    ASSERT_EQ(BuildAndDecode(ping, IqStream(64, 60, 8, 0, value)), 1);
    EXPECT_EQ(state->geometry.ChannelCount, 64);
    // (6, 8) has magnitude 10, doubled to 20, and lands in column 0 of row 64 + 44 − 5 = 103 for
    // channel 5 with Xdcr 0.
    EXPECT_EQ(state->display.BeamRows[size_t(64 + 44 - 5) * kBeamRowLength], 20);
}

TEST_F(ReturnDecodingTest, HeadFormedBeamsGoIntoTheHeadBeamImage) {
    state->settings.RunMode = 1;
    HeadPing ping;
    ping.format = 4;
    ping.bits = 16;
    ping.packets = 2;
    ping.sampleStart = 2048;
    std::vector<uint8_t> stream(20000);
    for (int sample = 0; sample < 3; ++sample)
        for (int beam = 0; beam < 256; ++beam)
            PutU16LE(stream, size_t(sample * 512 + beam * 2), uint16_t(sample * 1000 + beam + 40000));
    for (auto& row : state->ret.ChannelI) row.fill(-1.0f);
    ASSERT_EQ(BuildAndDecode(ping, stream), 1);
    // 8120 copied bytes / 512 = 15 whole rows.
    EXPECT_EQ(state->ret.DecodedSamples, (8676 - 2048 + 1492) / 512);
    EXPECT_EQ(state->ret.HeadBeamImage[0][0], 40000.0f);
    // Indexed by beam, then sample: beam 255, sample 2 is 2 × 1000 + 255 + 40000.
    EXPECT_EQ(state->ret.HeadBeamImage[255][2], 42255.0f);
    // Head-formed beams leave the channel arrays as they were.
    EXPECT_EQ(state->ret.ChannelI[0][0], -1.0f);
}

TEST_F(ReturnDecodingTest, NativeResolutionSelectsSampleResolution) {
    struct Case {
        float native;
        int start, expected;
        float rangeMeters;  // range 5 as sent to the head
    } cases[] = {
        {0.001f, 0, 1, 3.0f},
        {0.01f, 1, 0, 30.0f},
        {0.005f, 0, 0, 30.0f},  // neither: unchanged
        {0.005f, 1, 1, 3.0f},
        {0.0f, 1, 1, 3.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.native);
        state->settings.Range = 5;
        state->settings.SampleResolution = c.start;
        // Refreshing first makes RangeMeters match the starting resolution.
        RefreshRangeState(*state);
        HeadPing ping;
        ping.nativeResolution = c.native;
        ASSERT_EQ(BuildAndDecode(ping, PatternStream(40000)), 1);
        EXPECT_EQ(state->settings.SampleResolution, c.expected);
        // Decoding already refreshed the range for the new resolution: Range 5 reads 3 m at
        // resolution 1 and 30 m at resolution 0.
        EXPECT_FLOAT_EQ(state->range.RangeMeters, c.rangeMeters);
        RefreshRangeState(*state);
        // A second refresh changes nothing, so settings and range state agree after decoding.
        EXPECT_FLOAT_EQ(state->range.RangeMeters, c.rangeMeters);
    }
}

TEST_F(ReturnDecodingTest, ReceiverTransducerTypeBecomesXdcrType) {
    // Each pair is a receiver type and the XdcrType expected from it: the type minus one, with 0
    // and negative values giving 0.
    const std::pair<int, int> cases[] = {{0, 0}, {1, 0}, {5, 4}, {12, 11}, {-7, 0}};
    for (const auto& [receiver, expected] : cases) {
        HeadPing ping;
        ping.receiverType = receiver;
        ASSERT_EQ(BuildAndDecode(ping, PatternStream(40000)), 1) << receiver;
        EXPECT_EQ(state->head.XdcrType, expected) << receiver;
        // The frame header repeats the XdcrType at byte 8.
        EXPECT_EQ(state->ret.ReturnFrame[8], expected) << receiver;
    }
}

TEST_F(ReturnDecodingTest, SerialNumber9761WithoutTransducerTypeIsType17InPlayback) {
    HeadPing ping;
    ping.serial = 9761;
    ASSERT_EQ(BuildAndDecode(ping, PatternStream(40000)), 1);
    EXPECT_EQ(state->head.XdcrType, 0);  // live: as reported
    state->settings.RunMode = 1;
    ASSERT_EQ(BuildAndDecode(ping, PatternStream(40000)), 1);
    EXPECT_EQ(state->head.XdcrType, 17);
}

TEST_F(ReturnDecodingTest, WrongReturnTypeIsNotDecoded) {
    auto value = [](int channel, int sample) { return std::pair{channel + sample, 1}; };
    ASSERT_TRUE(Build(HeadPing{}, IqStream(16, 500, 16, 0, value)));
    // Filled after the build, so any write by a rejected decode would show.
    for (auto& row : state->ret.ChannelI) row.fill(-1.0f);
    // The record's packets say 'M', but the exchange now expects 'U'.
    state->exchange.ReturnType = 'U';
    EXPECT_EQ(DecodeReturn(*state), 0);
    EXPECT_FALSE(state->ret.PingReceived);
    for (const auto& row : state->ret.ChannelI)
        EXPECT_TRUE(std::all_of(row.begin(), row.end(), [](float v) { return v == -1.0f; }));

    // A frame whose first bytes were cleared after processing is not decoded again.
    state->exchange.ReturnType = 'M';
    ASSERT_EQ(DecodeReturn(*state), 1);
    state->ret.ReturnFrame[0] = state->ret.ReturnFrame[1] = state->ret.ReturnFrame[2] = 0;
    EXPECT_EQ(DecodeReturn(*state), 0);
}

TEST_F(ReturnDecodingTest, RangeLimitsBySonarCodeAndTransmitter) {
    struct Case {
        // Each case starts from the same wide limits, so its result depends only on its sonar code
        // and transmitter. The minimum index comes out 2 in every case, and the pulse limit drops
        // only for code 3 with transmitter 15.
        int sonarCode, transmitter, minIndex, maxIndex, maxPulse;
    } cases[] = {
        {3, 10, 2, 14, 2000}, {3, 15, 2, 10, 30}, {3, 21, 2, 10, 2000}, {3, 22, 2, 10, 2000},
        {3, 7, 2, 11, 2000},  {6, 13, 2, 11, 2000}, {6, 14, 2, 14, 2000}, {6, 15, 2, 10, 2000},
        {6, 16, 2, 12, 2000}, {6, 2, 2, 14, 2000},  {0, 10, 2, 11, 2000}, {7, 15, 2, 11, 2000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "code " << c.sonarCode << " tx " << c.transmitter);
        state->head.MinRangeIndex = 0;
        state->head.MaxRangeIndex = 16;
        state->head.MaxPulseLength = 2000;
        HeadPing ping;
        ping.sonarCode = c.sonarCode;
        ping.transmitterType = c.transmitter;
        ASSERT_EQ(BuildAndDecode(ping, PatternStream(40000)), 1);
        EXPECT_EQ(state->head.MinRangeIndex, c.minIndex);
        EXPECT_EQ(state->head.MaxRangeIndex, c.maxIndex);
        EXPECT_EQ(state->head.MaxPulseLength, c.maxPulse);
    }
}

TEST_F(ReturnDecodingTest, PlaybackRangeIndexFromTheRangeUsed) {
    struct Case {
        // At resolution 0, both 3 m and 5 m give index 2, while 7 m and 0.5 m match no entry. At
        // resolution 1 the same index takes a tenth of the metres, so 30 m and 3 m both give 5.
        float rangeUsed;
        float native;  // decides the resolution
        int expected;  // -1: unchanged
    } cases[] = {
        {1.25f, 0.01f, 0},   {2.5f, 0.01f, 1},    {3.0f, 0.01f, 2},   {5.0f, 0.01f, 2},
        {10.0f, 0.01f, 3},   {20.0f, 0.01f, 4},   {30.0f, 0.01f, 5},  {40.0f, 0.01f, 6},
        {50.0f, 0.01f, 7},   {60.0f, 0.01f, 8},   {80.0f, 0.01f, 9},  {100.0f, 0.01f, 10},
        {150.0f, 0.01f, 11}, {200.0f, 0.01f, 12}, {250.0f, 0.01f, 13}, {300.0f, 0.01f, 14},
        {400.0f, 0.01f, 15}, {500.0f, 0.01f, 16}, {7.0f, 0.01f, -1},  {0.5f, 0.01f, -1},
        {0.125f, 0.001f, 0}, {0.25f, 0.001f, 1},  {0.5f, 0.001f, 2},  {3.0f, 0.001f, 5},
        {30.0f * 0.1f, 0.001f, 5}, {15.0f, 0.001f, 11}, {50.0f, 0.001f, 16}, {7.0f, 0.001f, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rangeUsed << " m, native " << c.native);
        state->settings.RunMode = 1;
        // Starting at 9 makes it visible when a range matches no index and leaves the setting
        // alone.
        state->settings.Range = 9;
        HeadPing ping;
        ping.rangeUsed = c.rangeUsed;
        ping.nativeResolution = c.native;
        ASSERT_EQ(BuildAndDecode(ping, PatternStream(40000)), 1);
        EXPECT_EQ(state->settings.Range, c.expected < 0 ? 9 : c.expected);
    }
    // Live, the range is the operator's.
    state->settings.RunMode = 0;
    state->settings.Range = 9;
    HeadPing ping;
    ping.rangeUsed = 30.0f;
    ASSERT_EQ(BuildAndDecode(ping, PatternStream(40000)), 1);
    EXPECT_EQ(state->settings.Range, 9);
}

TEST_F(ReturnDecodingTest, DecodingMeasuresThePingPeriod) {
    const std::vector<uint8_t> stream = PatternStream(40000);
    ResetRates(*state);
    for (int k = 1; k <= 3; ++k) {
        // Pings 0.125 s apart give a 125 ms period and 8 Hz.
        now = 100.0 + 0.125 * k;
        ASSERT_EQ(BuildAndDecode(HeadPing{}, stream), 1);
    }
    EXPECT_EQ(state->timing.PeriodText, "125 ms");
    EXPECT_EQ(state->timing.RateText, "8 Hz");
    state->settings.AvgFilter = 1;
    state->settings.AvgFilterIndex = 5;
    state->settings.OverlappedIO = 0;
    ASSERT_EQ(BuildAndDecode(HeadPing{}, stream), 1);
    EXPECT_EQ(state->timing.PingLag, 2 + 1);
}

TEST_F(ReturnDecodingTest, OverlapRequestSkipsOneLivePing) {
    state->ret.OverlapRequested = true;
    // With an overlap request pending, the live build fails.
    EXPECT_FALSE(Build(HeadPing{}, PatternStream(40000)));
    EXPECT_EQ(DecodeReturn(*state), 0);
    // The failed build also switches OverlappedIO on and clears the request.
    EXPECT_EQ(state->settings.OverlappedIO, 1);
    EXPECT_FALSE(state->ret.OverlapRequested);

    HeadPing overlapped;
    overlapped.overlapped = true;
    // The next record is found only when it carries the overlap header.
    EXPECT_TRUE(Build(overlapped, PatternStream(40000)));
    EXPECT_EQ(DecodeReturn(*state), 1);
}

TEST_F(ReturnDecodingTest, ResetSampleDataBlanksSamplesAndPacketBuffer) {
    std::fill(state->ret.ReturnFrame.begin(), state->ret.ReturnFrame.end(), 0);
    std::fill(state->exchange.PacketBuffer.begin(), state->exchange.PacketBuffer.end(), 0);
    state->geometry.ChannelCount = 16;
    state->settings.DataPoints = 500;
    ResetSampleData(*state);
    const uint8_t* area = SampleArea();
    // 16 channels × 500 points = 8000 bytes set to 127; the byte after them stays 0.
    EXPECT_TRUE(std::all_of(area, area + 8000, [](uint8_t v) { return v == 127; }));
    EXPECT_EQ(area[8000], 0);
    const auto& packet = state->exchange.PacketBuffer;
    EXPECT_EQ(packet[11], 0);
    // In the packet buffer the 127 fill runs from byte 12 to byte 1111.
    EXPECT_TRUE(std::all_of(packet.begin() + 12, packet.begin() + 1112, [](uint8_t v) { return v == 127; }));
    EXPECT_EQ(packet[1112], 0);
    EXPECT_EQ(state->ret.ReturnFrame[0], 0);  // the frame header is left alone
}

// Attitude record of a source type with angles in degrees.
AttitudeBytes MakeAttitude(int type, double pitch, double roll, double heading, int counter = 0) {
    AttitudeBytes r{};
    r[0] = uint8_t(type);
    // Degrees become a 16-bit binary angle of 65536 per turn, so 90° is 16384. Angles from 180° up
    // come out negative in the int16_t.
    auto angle = [](double degrees) { return int16_t(std::lround(degrees * 65536.0 / 360.0)); };
    PutI16LE(r, 1, angle(pitch));
    PutI16LE(r, 3, angle(roll));
    PutI16LE(r, 5, angle(heading));
    // The record counter sits at byte 7, and TakeAttitude differences it between calls.
    PutU16LE(r, 7, uint16_t(counter));
    return r;
}

TEST_F(ReturnDecodingTest, TakeAttitudeBySourceType) {
    struct Case {
        int type, xdcr;
        bool gps, playback;
        float pitch, roll, heading;
        uint8_t startFlags, flags;
    } cases[] = {
        // Offsets: pitch +1, roll −2, declination +2. Record: pitch 10, roll −5, heading 90.
        {3, 0, false, false, 11, -7, 92, 0x08, 0x0F},
        {1, 0, false, false, -9, 3, 272, 0x0F, 0x08},  // orientation rule: negated, turned round
        {1, 1, false, false, 11, -7, 92, 0x08, 0x08},
        {2, 0, false, false, 11, -7, 92, 0x08, 0x08},  // negated twice
        {2, 1, false, false, -9, 3, 272, 0x08, 0x08},
        {4, 0, false, false, 11, -7, 0, 0x01, 0x07},   // heading only with a GPS heading
        {4, 0, true, false, 11, -7, 90, 0x08, 0x0F},   // no declination on a GPS heading
        {6, 0, false, true, 11, -7, 92, 0x00, 0x0F},  // playback sets bit 3
        {5, 1, false, false, 11, -7, 92, 0x08, 0x08},
        {0, 0, false, false, 1, -2, 0, 0x07, 0x00},    // no attitude: the offsets alone
        {11, 0, true, false, 1, -2, 0, 0x08, 0x09},
    };
    state->settings.PitchOffset = 1.0f;
    state->settings.RollOffset = -2.0f;
    state->settings.CompassDeclination = 2.0f;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "type " << c.type << " Xdcr " << c.xdcr);
        state->settings.Xdcr = c.xdcr;
        state->settings.RunMode = c.playback ? 1 : 0;
        state->sensors.gps.GPSHeadingValid = c.gps;
        // Set before each call, because TakeAttitude changes the flags.
        state->navigation.attitude.AttitudeFlags = c.startFlags;
        state->navigation.attitude.TakeAttitudeRecord = MakeAttitude(c.type, 10.0, -5.0, 90.0);
        TakeAttitude(*state);
        const AttitudeOutputs& a = state->ret.attitude;
        EXPECT_NEAR(a.Pitch, c.pitch, 0.01);
        EXPECT_NEAR(a.Roll, c.roll, 0.01);
        EXPECT_NEAR(a.Heading, c.heading, 0.01);
        EXPECT_EQ(state->navigation.attitude.AttitudeFlags, c.flags);
    }
}

TEST_F(ReturnDecodingTest, TakeAttitudeLimitsAndWraps) {
    struct Case {
        double pitch, roll, heading;
        float pitchOffset, declination;
        float expectedPitch, expectedRawPitch, expectedHeading;
        // The final heading in tenths of a degree with the fraction dropped, so 12.34 gives 123.
        // 359.95° is stored as −9 in 16 bits (about −0.05°), and only the wrap into 0..360 brings
        // it back to 359.95.
        int expectedTenths;
    } cases[] = {
        {120.0, 0, 0, 5.0f, 0, 90.0f, 90.0f, 0.0f, 0},     // clamped before and after the offset
        {-89.0, 0, 0, -5.0f, 0, -90.0f, -89.0f, 0.0f, 0},
        {0, 0, -10.0, 0, 2.0f, 0, 0, 352.0f, 3520},         // wrapped into 0..360
        {0, 0, 359.95, 0, 0, 0, 0, 359.95f, 3599},          // just below 360 stays there
        {0, 0, 0.05, 0, 0, 0, 0, 0.05f, 0},                 // just above 0 stays there
        {0, 0, 180.0, 0, 180.0f, 0, 0, 0.0f, 0},            // 360 itself is 0
        {0, 0, 179.0, 0, 359.0f, 0, 0, 178.0f, 1780},
        {0, 0, 12.34, 0, 0, 0, 0, 12.34f, 123},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.pitch << " " << c.heading);
        state->settings.PitchOffset = c.pitchOffset;
        state->settings.CompassDeclination = c.declination;
        state->navigation.attitude.TakeAttitudeRecord = MakeAttitude(3, c.pitch, c.roll, c.heading);
        TakeAttitude(*state);
        const AttitudeOutputs& a = state->ret.attitude;
        EXPECT_NEAR(a.Pitch, c.expectedPitch, 0.01);
        EXPECT_NEAR(a.RawPitch, c.expectedRawPitch, 0.01);
        EXPECT_NEAR(a.Heading, c.expectedHeading, 0.01);
        EXPECT_EQ(a.HeadingTenths, c.expectedTenths);
    }
}

TEST_F(ReturnDecodingTest, IntegratedRollAddsTheTiltAndDisplayRollIsLimited) {
    state->settings.IntegratedRoll = 1;
    state->settings.ProfileTiltAngle = 20.0f;
    // Starts at 80 and reads 90 after the call.
    state->sensors.motion.NewestRoll = 80.0f;
    state->navigation.attitude.TakeAttitudeRecord = MakeAttitude(3, 0.0, 5.0, 0.0);
    TakeAttitude(*state);
    // Roll is the tilt plus the recorded roll, 20 + 5 = 25; the raw value keeps the recorded 5.
    EXPECT_NEAR(state->ret.attitude.Roll, 25.0, 0.01);
    EXPECT_NEAR(state->ret.attitude.RawRoll, 5.0, 0.01);
    // Here both the display roll and the beam roll correction are held to ±15.
    EXPECT_NEAR(state->ret.attitude.RollDisplay, 15.0, 0.01);
    EXPECT_NEAR(state->beams.RollCorrectionAngle, 15.0, 0.01);
    EXPECT_NEAR(state->sensors.motion.NewestRoll, 90.0, 0.01);

    state->settings.IntegratedRoll = 0;
    state->navigation.attitude.TakeAttitudeRecord = MakeAttitude(3, 0.0, -40.0, 0.0);
    TakeAttitude(*state);
    EXPECT_NEAR(state->ret.attitude.Roll, -40.0, 0.01);
    EXPECT_NEAR(state->ret.attitude.RollDisplay, -15.0, 0.01);
    EXPECT_NEAR(state->beams.RollCorrectionAngle, -15.0, 0.01);

    state->navigation.attitude.TakeAttitudeRecord = MakeAttitude(3, 0.0, 7.5, 0.0);
    TakeAttitude(*state);
    // Within the limit, the correction follows the roll unchanged.
    EXPECT_NEAR(state->beams.RollCorrectionAngle, 7.5, 0.01);
}

TEST_F(ReturnDecodingTest, TakeAttitudeCounterAndOutputHandOver) {
    // Given in ms and handed over as 0.25 s.
    state->timing.PingPeriod = 250;
    state->settings.Xdcr = 1;
    const struct {
        int type, counter, difference;
        bool handedOver;
    } steps[] = {
        {3, 10, 10, true}, {3, 15, 5, true}, {0, 99, 5, false},  // no valid attitude: kept
        {4, 65535, 65520, false}, {5, 2, 3, true},              // the counter wraps at 16 bits
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.counter);
        // Cleared at each step, so a step that hands nothing over leaves zeros.
        state->ret.attitude.OutputRoll = 0.0f;
        state->ret.attitude.OutputPingPeriodSeconds = 0.0;
        state->navigation.attitude.TakeAttitudeRecord = MakeAttitude(step.type, 0.0, 4.0, 0.0, step.counter);
        TakeAttitude(*state);
        EXPECT_EQ(state->ret.attitude.CounterDifference, step.difference);
        EXPECT_NEAR(state->ret.attitude.OutputRoll, step.handedOver ? 4.0 : 0.0, 0.01);
        EXPECT_DOUBLE_EQ(state->ret.attitude.OutputPingPeriodSeconds, step.handedOver ? 0.25 : 0.0);
    }
}

TEST_F(ReturnDecodingTest, PlaybackStoresTheHeadingAsGpsHeading) {
    state->settings.RunMode = 1;
    state->sensors.gps.GPSHeadingValid = true;
    state->navigation.attitude.TakeAttitudeRecord = MakeAttitude(4, 0.0, 0.0, 45.0);
    TakeAttitude(*state);
    // In playback, with a GPS heading marked valid, the record's heading of 45° is stored as
    // GPSTrueHeading.
    EXPECT_NEAR(state->sensors.gps.GPSTrueHeading, 45.0, 0.01);
}

}  // namespace
}  // namespace varnok
