/*
 * Exercises the S7B beam output: a packet length of 256 header bytes plus one byte per beam
 * sample, its split into datagrams of at most 64000 bytes, and the wait between beam outputs. It
 * also covers the header and data blocks BuildS7bPacket takes from SonarState and the display's
 * beam rows, which per-ping outputs run for each output selection, and the data output setup
 * dialog. S7bFixture gives a live state with a known clock, attitude and row pattern. Packets are
 * either built directly, or a ping runs as BeginPingOutputs followed by RunPingOutputs.
 */
#include "formats/s7b_output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/byte_order.h"
#include "tests/support/qgk_test_support.h"
#include "engine/ping_outputs.h"
#include "formats/s7p_output.h"
#include "engine/udp_output.h"
#include "engine/outputs/s7p.h"
#include "engine/outputs/s7b.h"

namespace varnok {
namespace {

using namespace testing_qgk;

// Row r, sample k of the display rows holds a value that names both.
uint8_t RowValue(int row, int sample) { return uint8_t(row * 7 + sample * 3); }

// Wraps a LiveFixture whose constructor sets every value the S7B header reads, so each test
// changes only the fields it checks.
struct S7bFixture {
    LiveFixture f;

    S7bFixture() {
        SonarState& st = *f.state;
        // Two clock updates leave both a previous ping time and a newest one for the header to
        // choose between.
        f.now = {2026, 12, 14, 23, 59, 58, 40};
        UpdateWallClock(st);
        f.now = {2026, 12, 14, 23, 59, 59, 125};
        UpdateWallClock(st);
        Settings& s = st.settings;
        s.OverlappedIO = 1;  // the S7B keeps the newest time even so
        s.DataPoints = 500;
        s.StepSize = 1;
        s.DisplayType = 0;
        s.ProfileTiltAngle = 0.0f;
        st.range.RangeCode = 30;
        st.range.RangeMeters = 30.0f;
        st.geometry.SectorAngle = 120.0f;
        st.geometry.BeamCount = 4;
        st.ret.attitude.Pitch = -3.4f;
        st.ret.attitude.Roll = 2.0f;
        st.ret.attitude.Heading = 359.96f;
        st.pipeline.OutputPingCounter = 9;
        st.head.Reported.HeadId = 0x1234;
        st.head.Reported.ProcessorTemperature = 40.0f;
        // Row r, sample k gets RowValue(r, k), so row 2, sample 1 holds 17, and a byte in a data
        // block shows which row and sample it was copied from.
        for (int r = 0; r < kBeamRowCount; ++r)
            for (int k = 0; k < kBeamRowLength; ++k)
                st.display.BeamRows[size_t(r) * kBeamRowLength + size_t(k)] = RowValue(r, k);
    }
    SonarState& State() { return *f.state; }
};

// Lengths are 256 + beams × points. 120 × 500 gives 60256, one datagram; 480 × 500 gives 240256,
// three full 64000-byte parts and a 48256-byte rest; with no beams only the 256-byte header is
// left.
TEST(S7bSplitting, LengthsAndDatagramParts) {
    struct Case {
        int beams, points;
        int64_t length;
        std::vector<size_t> parts;
    } cases[] = {
        {120, 500, 60256, {60256}},
        {480, 500, 240256, {64000, 64000, 64000, 48256}},
        {480, 1000, 480256, {64000, 64000, 64000, 64000, 64000, 64000, 64000, 32256}},
        {0, 500, 256, {256}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(S7bPacketLength(c.beams, c.points), c.length) << c.beams << "x" << c.points;
        EXPECT_EQ(DatagramParts(size_t(c.length)), c.parts) << c.beams << "x" << c.points;
    }
    // At the boundary, 64000 bytes stay one part and one byte more starts a second, while an empty
    // packet yields no part at all.
    EXPECT_EQ(DatagramParts(64000), std::vector<size_t>{64000});
    EXPECT_EQ(DatagramParts(64001), (std::vector<size_t>{64000, 1}));
    EXPECT_TRUE(DatagramParts(0).empty());
}

// The cases show the wait shrinking by one millisecond per millisecond of detection plus render
// time below a ceiling of 60, so 20 + 15 gives 35. Once the two together reach 60, the wait drops
// to 0.
TEST(S7bPacing, WaitFromDetectionAndRenderTimes) {
    struct Case {
        int detection, render, wait;
    } cases[] = {
        {20, 15, 35}, {20, 0, 50}, {0, 0, 60}, {5, 0, 60}, {3, 7, 60},
        {59, 0, 11}, {30, 30, 0}, {60, 0, 0}, {100, 250, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BeamOutputWaitMs(c.detection, c.render), c.wait) << c.detection << "+" << c.render;
}

TEST(S7bPacket, HeaderFieldsAndBlocksFromTheDisplayRows) {
    S7bFixture fx;
    const std::vector<uint8_t> p = BuildS7bPacket(fx.State());
    // One header plus 4 beams × 500 one-byte samples makes 2256 bytes.
    ASSERT_EQ(p.size(), 256u + 4u * 500u);
    const std::span<const uint8_t> b(p);

    EXPECT_EQ(std::string(p.begin(), p.begin() + 3), "S7B");
    EXPECT_EQ(p[3], 4);
    // The length 2256 is 0x0008D0, stored big-endian in bytes 4 to 6, a width that also holds the
    // 480256-byte packets above; byte 7 stays 0.
    EXPECT_EQ(p[4], 0x00);
    EXPECT_EQ(p[5], 0x08);
    EXPECT_EQ(p[6], 0xD0);  // 2256
    EXPECT_EQ(p[7], 0);
    // Date and time are fixed-width and NUL-padded; the hundredths, .12 from .125 s, follow the
    // time's terminator.
    EXPECT_EQ(std::string(p.begin() + 8, p.begin() + 20), std::string("14-DEC-2026\0", 12));
    EXPECT_EQ(std::string(p.begin() + 20, p.begin() + 32), std::string("23:59:59\0.12", 12));
    // Pitch −3.4° is stored as 900 + 10 × angle = 866, roll 2.0° as 920, and heading 359.96° is
    // held at 3599; all three carry bit 15 in this packet.
    EXPECT_EQ(bytes::GetU16BE(b, s7p::Pitch), 0x8000 | 866);
    EXPECT_EQ(bytes::GetU16BE(b, s7p::Roll), 0x8000 | 920);
    EXPECT_EQ(bytes::GetU16BE(b, s7p::Heading), 0x8000 | 3599);
    EXPECT_EQ(bytes::GetU16BE(b, s7p::BeamCount), 4);
    EXPECT_EQ(bytes::GetU16BE(b, s7p::DataPoints), 500);
    // 12025 is (180 + (−59.75)) × 100, where −59.75° is the first beam of a 120° sector at 0.5°
    // spacing, the same value the step-size cases below give for step 1.
    EXPECT_EQ(bytes::GetU16BE(b, s7p::StartAngle), 12025);
    EXPECT_EQ(p[s7p::BeamSpacing], 255);  // 30° × 100, kept in its byte
    EXPECT_EQ(bytes::GetU16BE(b, s7p::Range), 30);
    // 30 m over 500 points is 0.06 m, written as 60 in millimetres.
    EXPECT_EQ(bytes::GetU16BE(b, s7p::SampleSpacing), 60);
    EXPECT_EQ(bytes::GetU32BE(b, s7p::PingNumber), 9u);
    // Bytes 112 to 155 are zero and 156 holds 1, followed by the head id and a little-endian
    // temperature; the rest of the header, up to 256, is zero.
    for (size_t i = 112; i < 156; ++i) EXPECT_EQ(p[i], 0) << "byte " << i;
    EXPECT_EQ(p[156], 1);
    EXPECT_EQ(bytes::GetU16BE(b, s7p::HeadId), 0x1234);
    EXPECT_EQ(bytes::GetF32LE(b, s7p::HeadTemperature), 40.0f);
    for (size_t i = 163; i < 256; ++i) EXPECT_EQ(p[i], 0) << "byte " << i;

    // Block i is row i + 1: beam slot i, beams from the last down to beam 0.
    for (int i = 0; i < 4; ++i)
        for (int k : {0, 1, 250, 499})
            EXPECT_EQ(p[256 + size_t(i) * 500 + size_t(k)], RowValue(i + 1, k)) << "block " << i << " sample " << k;
}

// With 1000 points but 500-sample rows, sample k of a block comes from row sample k / 2, so every
// row sample appears twice and the spacing halves to 30.
TEST(S7bPacket, ThousandPointsSpreadEachRowSampleOverTwo) {
    S7bFixture fx;
    fx.State().settings.DataPoints = 1000;
    const std::vector<uint8_t> p = BuildS7bPacket(fx.State());
    ASSERT_EQ(p.size(), 256u + 4u * 1000u);
    EXPECT_EQ(bytes::GetU16BE(std::span<const uint8_t>(p), s7p::SampleSpacing), 30);
    for (int i = 0; i < 4; ++i)
        for (int k : {0, 1, 2, 3, 998, 999})
            EXPECT_EQ(p[256 + size_t(i) * 1000 + size_t(k)], RowValue(i + 1, k / 2)) << i << " " << k;
}

// The expected fields equal (180 + first beam angle) × 100, rounded: 480, 240, 120 or 60 beams
// across 120° start at −59.875°, −59.75°, −59.5° or −59°. The fixture's 4 beams at step 1 also
// give 12025. In display 3, a point record at −30.5° gives 14950, and with no records the
// step-based value returns.
TEST(S7bPacket, StartAngleByDisplayAndBeamDensity) {
    struct Case {
        int display, stepSize, beams;
        int records;
        float recordAngle;
        uint16_t field;
    } cases[] = {
        {0, 0, 480, 0, 0.0f, 12013},   {0, 1, 240, 0, 0.0f, 12025},   {2, 2, 120, 0, 0.0f, 12050},
        {0, 3, 60, 0, 0.0f, 12100},    {3, 1, 240, 1, -30.5f, 14950}, {3, 1, 240, 0, 0.0f, 12025},
    };
    for (const Case& c : cases) {
        S7bFixture fx;
        SonarState& st = fx.State();
        st.settings.DisplayType = c.display;
        st.settings.StepSize = c.stepSize;
        st.geometry.BeamCount = c.beams;
        st.points.PointRecordCount = c.records;
        st.points.PointRecords[0].Angle = c.recordAngle;
        const std::vector<uint8_t> p = BuildS7bPacket(st);
        EXPECT_EQ(bytes::GetU16BE(std::span<const uint8_t>(p), s7p::StartAngle), c.field)
            << "display " << c.display << " step " << c.stepSize;
    }
}

// With 1 mm samples the S7B range field stays the range code, 30, while the spacing follows the 3
// m range: 3 m over 500 points is 6 mm.
TEST(S7bPacket, FineResolutionKeepsTheRangeCode) {
    S7bFixture fx;
    SonarState& st = fx.State();
    st.settings.SampleResolution = 1;
    st.range.RangeMeters = 3.0f;
    const std::vector<uint8_t> p = BuildS7bPacket(st);
    EXPECT_EQ(bytes::GetU16BE(std::span<const uint8_t>(p), s7p::Range), 30);
    EXPECT_EQ(bytes::GetU16BE(std::span<const uint8_t>(p), s7p::SampleSpacing), 6);
}

// Which paths of one ping run, seen through the ping counter and the files.
TEST(PingOutputs, CounterAndFilesPerOutputSelection) {
    struct Case {
        const char* name;
        int display;
        int detection;
        int outputType;
        bool beamMode;
        uint32_t counter;  // after two pings
        size_t s7pRecords, s7bRecords;
    } cases[] = {
        {"points only", 0, 1, kDataOutputS7p, false, 2, 2, 0},
        {"beams only", 0, 0, kDataOutputS7b, true, 2, 0, 2},
        {"points and beams count once per ping", 0, 1, kDataOutputS7b, true, 2, 2, 2},
        {"type 3 counts and paces, writes nothing of beams", 0, 0, 3, true, 2, 0, 0},
        {"beam type without beam mode", 0, 0, kDataOutputS7b, false, 0, 0, 0},
        {"none selected, detection off", 0, 0, kDataOutputNone, false, 0, 0, 0},
        {"Beam Test display: nothing, counter stays", 4, 1, kDataOutputS7b, true, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        S7bFixture fx;
        SonarState& st = fx.State();
        // Every free-space query passes, so only the output selection decides what is written.
        st.recording.FreeSpaceTest = [](const std::string&, uint64_t) { return true; };
        // Four point records make each S7P record S7pPacketLength(4, true) bytes, and the
        // fixture's 4 beams make each S7B record 256 + 4 × 500 bytes.
        st.points.PointRecordCount = 4;
        ASSERT_TRUE(OpenS7pFile(st, dir.File("p.s7p")));
        ASSERT_TRUE(OpenS7bFile(st, dir.File("b.s7b")));
        st.settings.DisplayType = c.display;
        st.settings.ProfilePointDetection = c.detection;
        st.settings.DataOutputType = c.outputType;
        st.output.BeamOutputOn = c.beamMode;
        // Each pass starts a ping with BeginPingOutputs and runs the selected outputs, so each
        // written output gains one record per ping.
        for (int ping = 0; ping < 2; ++ping) {
            BeginPingOutputs(st);
            RunPingOutputs(st);
            // Without an open socket each ping still tries exactly one datagram.
            EXPECT_TRUE(st.outputs.channel.SentThisPing);
            EXPECT_LT(st.outputs.channel.BytesSent, 0);
        }
        // The counter rises once per ping when any output path runs, and the previous counter
        // matches it after the ping. A beam type without beam mode, no selection with detection
        // off, and the Beam Test display all leave it at 0.
        EXPECT_EQ(st.pipeline.OutputPingCounter, c.counter);
        EXPECT_EQ(st.pipeline.PreviousOutputPingCounter, c.counter);
        CloseS7pFile(st);
        CloseS7bFile(st);
        EXPECT_EQ(ReadBytes(dir.File("p.s7p")).size(), c.s7pRecords * size_t(S7pPacketLength(4, true)));
        EXPECT_EQ(ReadBytes(dir.File("b.s7b")).size(), c.s7bRecords * size_t(S7bPacketLength(4, 500)));
    }
}

TEST(DataOutputSetup, SelectionClosesOtherFilesAndOkStoresTheChoice) {
    TempDir dir;
    S7bFixture fx;
    SonarState& st = fx.State();
    st.recording.FreeSpaceTest = [](const std::string&, uint64_t) { return true; };
    st.settings.DataOutputType = kDataOutputS7p;
    // The dialog opens on the stored choice; its changes stay in the dialog until
    // AcceptDataOutputSetup.
    DataOutputSetupDialog dialog = OpenDataOutputSetup(st);
    EXPECT_EQ(dialog.Selection, kDataOutputS7p);

    fx.f.host.saveFileAnswers = {dir.File("x.s7p"), dir.File("y.s7b")};
    EXPECT_EQ(S7pFileButtonText(st), "Record To .S7P File...");
    PressS7bFileButton(st, dialog);  // not the selected type: nothing
    EXPECT_FALSE(st.outputs.s7b.Open);
    PressS7pFileButton(st, dialog);
    EXPECT_TRUE(st.outputs.s7p.Open);
    EXPECT_EQ(S7pFileButtonText(st), "Close .S7P File");

    SelectDataOutput(st, dialog, kDataOutputS7b);
    EXPECT_FALSE(st.outputs.s7p.Open);  // closed at once
    PressS7bFileButton(st, dialog);
    EXPECT_TRUE(st.outputs.s7b.Open);
    EXPECT_EQ(S7bFileButtonText(st), "Close .S7B File");
    EXPECT_EQ(st.settings.DataOutputType, kDataOutputS7p);  // not before "Ok"

    dialog.IncludeIntensities = false;
    const int rebuilds = st.applied.GeometryRebuilds;
    // Accepting stores the selection, turns beam output on for S7B, copies IncludeIntensities into
    // ProfilePointIntensityOutput and rebuilds the geometry at least once.
    AcceptDataOutputSetup(st, dialog);
    EXPECT_EQ(st.settings.DataOutputType, kDataOutputS7b);
    EXPECT_TRUE(st.output.BeamOutputOn);
    EXPECT_EQ(st.settings.ProfilePointIntensityOutput, 0);
    EXPECT_GT(st.applied.GeometryRebuilds, rebuilds);
    CloseS7bFile(st);
}

}  // namespace
}  // namespace varnok
