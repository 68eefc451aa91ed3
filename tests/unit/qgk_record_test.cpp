/*
 * Unit tests for the QGK record format, covering the byte layout of records built from a live
 * sonar state and how those records come back through the recorder and playback. Header, block
 * table, time-stamp digits and the TSS1 motion block are checked byte by byte, and the header and
 * motion block are also parsed back into values. Further tests drive the recorder: they write
 * records with optional video frames appended, chain each record's previous-record length across
 * records and files, and check that a failed append leaves the file unchanged. The last test
 * writes one full record and reads it into a fresh state, so every recorded field must survive the
 * trip.
 */
#include "formats/qgk_record.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/byte_order.h"
#include "tests/support/qgk_test_support.h"
#include "engine/playback.h"
#include "engine/recorder.h"
#include "link/switch_command.h"
#include "sensors/tss1.h"
#include "engine/file_append.h"

namespace varnok {
namespace {

using namespace testing_qgk;

// Narrows each int to one byte, so chars and hex literals can sit in one list. A value above 255
// wraps modulo 256.
std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
    std::vector<uint8_t> out;
    for (int v : values) out.push_back(uint8_t(v));
    return out;
}

// Copies n bytes starting at `at`. There is no bounds check, so at + n must not exceed b.size().
std::vector<uint8_t> Slice(const std::vector<uint8_t>& b, size_t at, size_t n) {
    return {b.begin() + long(at), b.begin() + long(at + n)};
}

// A BMP image of w x h pixels, 24 bits, every pixel byte `fill`.
std::vector<uint8_t> MakeBmp(int w, int h, uint8_t fill) {
    // Pixel rows are packed with no padding: the 4 x 2 frames below give 24 pixel bytes, and with
    // the 54 header bytes the test at 439 counts, 78 bytes in all.
    const uint32_t pixels = uint32_t(w * h * 3);
    std::vector<uint8_t> bmp(kBmpHeaderLength + pixels, fill);
    // The vector starts filled with `fill`, so the header must be zeroed before its fields are
    // written, or `fill` would leak into them.
    std::fill(bmp.begin(), bmp.begin() + kBmpHeaderLength, 0);
    bmp[0] = 'B';
    bmp[1] = 'M';
    // Standard BMP fields: total size at 2, pixel data offset at 10, info header size 40 at 14,
    // width at 18, height at 22. The recorder reads the size at 2, as the test at 484 shows.
    bytes::PutU32LE(bmp, 2, pixels + kBmpHeaderLength);
    bytes::PutU32LE(bmp, 10, kBmpHeaderLength);
    bytes::PutU32LE(bmp, 14, 40);
    bytes::PutU32LE(bmp, 18, uint32_t(w));
    bytes::PutU32LE(bmp, 22, uint32_t(h));
    return bmp;
}

// Every record is the ping data plus 7168 bytes: 3072 before the data and 4096 of motion block
// after it. For n = 36240 that gives 43408, the length the factory-header test expects.
TEST(QgkRecord, LengthAndBlockTableFollowTheReturnLength) {
    // Runs from the factory length down to a tiny record and up to kPingRecordCapacity, so both
    // the smallest and the largest ping record are covered.
    for (int n : {36240, 1000, 16, kPingRecordCapacity}) {
        SCOPED_TRACE(n);
        LiveFixture f;
        FillPingRecord(*f.state, n, 9);
        const auto r = BuildRecord(*f.state, {});
        // The length field at offset 4 must agree with the actual size, since readers use it to
        // step to the next record.
        ASSERT_EQ(r.size(), size_t(n + 7168));
        EXPECT_EQ(bytes::GetU32LE(r, 4), uint32_t(n + 7168));
        const struct {
            size_t offset;
            uint32_t value;
        } table[] = {{75, 2048}, {79, 2048}, {83, 1024}, {87, 3072}, {91, uint32_t(n)},
                     {95, uint32_t(3072 + n)}, {99, 0}, {103, uint32_t(3072 + n)}, {107, 4096}};
        // The nine table words from offset 75 keep fixed values apart from those built from n: for
        // n = 1000, offset 91 holds 1000 and offsets 95 and 103 hold 4072, where the motion block
        // starts.
        for (const auto& t : table) EXPECT_EQ(bytes::GetU32LE(r, t.offset), t.value) << "offset " << t.offset;
        // The ping data is copied verbatim at 3072, straight after the header and reserved space.
        EXPECT_EQ(Slice(r, 3072, size_t(n)), Slice(f.state->exchange.PingRecord, 0, size_t(n)));
    }
}

// A fresh fixture's state written with only the ping number set. Every fixed field is pinned to
// its exact bytes, so a layout change cannot go unnoticed.
TEST(QgkRecord, HeaderOfAFactoryStateByteForByte) {
    LiveFixture f;
    RecordContext context;
    // 4242 is 0x1092, which appears little-endian as 0x92 0x10 at offset 377.
    context.PingNumber = 4242;
    const auto r = BuildRecord(*f.state, context);

    struct Field {
        size_t offset;
        std::vector<uint8_t> bytes;
        const char* what;
    } fields[] = {
        {0, Bytes({'Q', 'G', 'K', 2}), "magic and format"},
        {4, Bytes({0x90, 0xA9, 0, 0}), "record length 43408"},
        {8, Bytes({2, 0}), "version"},
        {10, std::vector<uint8_t>{'1', '4', '1', '2', '2', '0', '2', '6', '2', '3', '5', '9', '5', '9', '1', '2', '5', '0', 0},
         "time stamp and its terminator"},
        {59, Bytes({0, 0, 0, 0}), "no record before"},
        {63, Bytes({0x04, 0, 0x00}), "flags: motion block only"},
        {71, Bytes({0, 0, 0, 0}), "no frame"},
        {319, Bytes({0x40, 3}), "overlapped, transducer down; gain 3"},
        {333, Bytes({3, 0xB4, 0, 0, 0}), "averaging 3 shots; pulse 180 us"},
        {338, Bytes({0x00, 0x80, 0xBB, 0x44, 0x00, 0xE8, 0x7D, 0x48}), "1500 m/s; 260000 Hz"},
        {351, Bytes({0xF0, 0, 0xF4, 1, 0, 0, 0, 0, 0xF0, 0x42}), "240 beams, 500 points, 120 degrees"},
        {365, Bytes({0, 0, 0, 0x3F, 0, 0, 0xF0, 0x41}), "beam spacing 0.5; range 30 m"},
        {377, Bytes({0x92, 0x10, 0, 0, 0, 0, 0, 0, 8}), "ping number; constant 8"},
        {466, Bytes({2, 1, 0}), "LNA, PGA"},
    };
    // Each field is compared as raw little-endian bytes. For example, 1500 m/s is the float
    // 0x44BB8000 and 43408 is 0xA990.
    for (const Field& field : fields)
        EXPECT_EQ(Slice(r, field.offset, field.bytes.size()), field.bytes) << field.what;

    // Read as a C string from offset 29 up to its own terminator, so the loop below can check that
    // the padding after it stays zero.
    const std::string version(reinterpret_cast<const char*>(&r[29]));
    EXPECT_EQ(version, "Version 1.02.31 (20APR26)");
    // Everything between the named fields stays zero, so does the reserved block
    // and, with no motion sensor, the motion block.
    for (size_t i = 29 + version.size(); i < 59; ++i) EXPECT_EQ(r[i], 0) << i;
    // The bytes from the end of the block table (107 + 4) up to the orientation byte at 319.
    for (size_t i = 111; i < 319; ++i) ASSERT_EQ(r[i], 0) << i;
    // After the LNA and PGA bytes at 466 and 467, up to the start of the ping data.
    for (size_t i = 468; i < 3072; ++i) ASSERT_EQ(r[i], 0) << i;
    // The factory ping record is 36240 bytes, so this loop covers exactly the 4096-byte motion
    // block that follows it.
    for (size_t i = 3072 + 36240; i < r.size(); ++i) ASSERT_EQ(r[i], 0) << i;
}

// Digits are day, month, four-digit year, hour, minute, second, then milliseconds padded to three
// digits and a trailing 0: 42 ms becomes "0420". The month name matches in any letter case.
TEST(QgkRecord, TimeStampDigitsFromTheText) {
    struct Case {
        const char* date;
        const char* time;
        int ms;
        const char* digits;
    } cases[] = {
        {"07-SEP-2024", "13:05:09", 42, "070920241305090420"},
        {"07-sep-2024", "13:05:09", 42, "070920241305090420"},
        {"07-Sep-2024", "13:05:09", 42, "070920241305090420"},
        {"31-DEC-1999", "23:59:59", 999, "311219992359599990"},
        {"01-XYZ-2030", "00:00:00", 0, "010120300000000000"},  // unknown month: 01
    };
    for (const Case& c : cases) {
        TimeStamp stamp;
        stamp.DateText = c.date;
        stamp.TimeText = c.time;
        stamp.Milliseconds = c.ms;
        // The returned digit container is turned into a std::string so it can be compared with the
        // expected text.
        const auto digits = RecordTimeStampDigits(stamp);
        EXPECT_EQ(std::string(digits.begin(), digits.end()), c.digits) << c.date;
    }
}

// The return block holds the newest return, or in overlapped exchange the one
// before it; averaging and Bottom Following (the ping lag) change nothing.
TEST(QgkRecord, TimeStampIsThatOfThePingWhoseReturnItHolds) {
    // Both exchange modes are crossed with three ping lags, to show that only overlap changes
    // which stamp is used.
    for (int overlapped : {0, 1}) {
        for (int lag : {0, 2, 4}) {
            LiveFixture f;
            // Two ping starts, at .500 and .600 s. Non-overlapped records take the newest (.600
            // becomes "6000" at the end of the digits), and overlapped records take the one
            // before.
            f.now = {2026, 12, 15, 0, 0, 1, 500};
            UpdatePingStartClock(*f.state);
            f.now = {2026, 12, 15, 0, 0, 1, 600};
            UpdatePingStartClock(*f.state);
            f.state->settings.OverlappedIO = overlapped;
            f.state->timing.PingLag = lag;
            const auto r = BuildRecord(*f.state, {});
            EXPECT_EQ(std::string(r.begin() + 10, r.begin() + 28),
                      overlapped ? "151220260000015000" : "151220260000016000")
                << "overlapped " << overlapped << ", lag " << lag;
        }
    }
}

// The header fields are set to values that differ from the factory state, then read back through
// ParseRecordHeader rather than through raw offsets.
TEST(QgkRecord, HeaderParsesBackToTheStateItCameFrom) {
    LiveFixture f;
    SonarState& s = *f.state;
    s.settings.Xdcr = 1;
    s.settings.OverlappedIO = 0;
    s.settings.Gain = 17;
    s.settings.ProfileTiltAngle = -12.5f;
    s.settings.RangeOffset = 25;
    s.settings.AbsorptionOneWay = 1.7f;
    s.settings.AvgFilter = 0;
    s.settings.PulseLength = 1200;
    s.settings.SoundVelocityMeters = 1487.5f;
    s.settings.Frequency = 675;
    s.timing.PingPeriod = 125;
    s.settings.DisplayGain = 66;
    s.geometry.BeamCount = 480;
    s.geometry.SectorAngle = 90.0f;
    s.settings.DataPoints = 1000;
    s.range.RangeMeters = 50.0f;
    s.settings.SonarDepthMeters = 2.25f;
    s.settings.SonarXOffsetMeters = 1.5f;
    s.settings.SonarYOffsetMeters = -0.75f;
    s.settings.LNASwitch = 0;
    s.settings.PGASwitch = 0;
    GpsState& gps = s.sensors.gps;
    gps.PositionReceived = true;
    gps.FixParsed = true;
    gps.GPSHeadingValid = true;
    gps.LatitudeDegrees = -33.8568;
    gps.LongitudeDegrees = 151.2153;
    gps.SpeedOverGround = 4.5f;
    gps.CourseOverGround = 270.25f;
    s.ret.attitude.Heading = 123.5f;
    s.ret.attitude.Pitch = -1.25f;
    s.ret.attitude.Roll = 2.5f;
    // The attitude record is carried as opaque bytes and only compared whole below.
    s.navigation.attitude.PingAttitudeRecord = {4, 0x4A, 0xFF, 0xC7, 0x01, 0, 0, 0, 0};
    s.sensors.motion.HeaveValid = true;
    s.sensors.motion.Heave = -0.35f;

    // The aggregate sets, in order: ping number 77, previous record length 43408, a frame flag,
    // and a frame length of 320 x 240 x 3 + 54 = 230454.
    RecordContext context{77, 43408, true, 320 * 240 * 3 + 54};
    const auto r = BuildRecord(s, context);
    const RecordHeader h = ParseRecordHeader(std::span<const uint8_t, kHeaderBlockLength>(r.data(), kHeaderBlockLength));

    EXPECT_TRUE(h.HasMagic());
    EXPECT_EQ(h.PreviousRecordLength, 43408u);
    EXPECT_EQ(h.RecordFlags, kRecordFlagVideoFrame | kRecordFlagMotionBlock);
    // The motion-active bit is absent because the fixture's motion sensor is not switched on here,
    // while heave validity still sets its own bit.
    EXPECT_EQ(h.SensorFlags, kSensorGpsPosition | kSensorHeaveValid | kSensorGpsHeadingValid);
    EXPECT_EQ(h.VideoFrameLength, 230454u);
    // Against the factory 0x40 (overlapped), this case has OverlappedIO 0 and Xdcr 1 and yields
    // 0x80.
    EXPECT_EQ(h.Orientation, 0x80);
    EXPECT_EQ(h.Gain, 17);
    EXPECT_EQ(h.ProfileTiltAngle, -12.5f);
    EXPECT_EQ(h.RangeOffset, 25.0f);
    EXPECT_EQ(h.AbsorptionOneWay, 1.7f);
    EXPECT_EQ(h.AveragingDepth, 0);  // averaging off
    EXPECT_EQ(h.PulseLength, 1200u);
    EXPECT_EQ(h.SoundVelocity, 1487.5f);
    EXPECT_EQ(h.SoundVelocity2, 1487.5f);
    // Frequency is held in kHz and written in Hz: 675 becomes 675000.
    EXPECT_EQ(h.FrequencyHz, 675000.0f);
    // PingPeriod in milliseconds becomes seconds: 125 becomes 0.125.
    EXPECT_FLOAT_EQ(h.PingPeriodSeconds, 0.125f);
    EXPECT_EQ(h.DisplayGain, 66);
    EXPECT_EQ(h.BeamCount, 480);
    EXPECT_EQ(h.DataPoints, 1000u);
    EXPECT_EQ(h.SectorWidth, 90.0f);
    // The sector width divided by the beam count: 90 / 480 = 0.1875. The factory header's 0.5 is
    // 120 / 240.
    EXPECT_FLOAT_EQ(h.BeamSpacing, 0.1875f);
    EXPECT_EQ(h.RangeMeters, 50.0f);
    EXPECT_FLOAT_EQ(h.SampleSpacing, 0.005f);
    EXPECT_EQ(h.PingNumber, 77u);
    EXPECT_EQ(h.Constant8, 8);
    EXPECT_EQ(h.SonarDepth2, 2.25f);
    EXPECT_EQ(h.SonarDepth, 2.25f);
    EXPECT_EQ(h.Latitude, -33.8568);
    EXPECT_EQ(h.Longitude, 151.2153);
    EXPECT_EQ(h.Speed, 4.5f);
    EXPECT_EQ(h.Course, 270.25f);
    EXPECT_EQ(h.Heading, 123.5f);
    EXPECT_EQ(h.Pitch, -1.25f);
    EXPECT_EQ(h.Roll, 2.5f);
    EXPECT_EQ(h.Heave, -0.35f);
    EXPECT_EQ(h.XOffset, 1.5f);
    EXPECT_EQ(h.YOffset, -0.75f);
    EXPECT_EQ(h.Attitude, s.navigation.attitude.PingAttitudeRecord);
    EXPECT_EQ(h.LNASwitch, 0);
    EXPECT_EQ(h.PGASwitch, 0);
}

// The fixture fills three entries of the current motion table (status 'F') and two of the previous
// table (status 'H'). The two tables differ, so a test can tell which one a record carried.
class MotionBlockTest : public ::testing::Test {
protected:
    void SetUp() override {
        MotionState& m = f.state->sensors.motion;
        m.MotionSensorActive = true;
        m.MessageInterval = 0.01f;
        m.NewestHeave = -1.23f;
        m.NewestPitch = -1.0f;
        m.NewestRoll = 2.5f;
        m.NewestHeading = 45.0f;
        for (int i = 0; i < 3; ++i) {
            m.Table.Status[size_t(i)] = 'F';
            m.Table.Pitch[size_t(i)] = float(i);
            m.Table.Heave[size_t(i)] = 0.25f * float(i);
            m.PreviousTable.Status[size_t(i)] = 'H';
            m.PreviousTable.Roll[size_t(i)] = -float(i);
        }
        // LastEntry is the index of the last filled entry, not a count: 2 means three entries are
        // in use.
        m.Table.LastEntry = 2;
        m.PreviousTable.LastEntry = 1;
        // This setting reappears as byte 8 of the block, the baud index.
        f.state->settings.ComPortPRH_bits_per_second = 3;
    }

    std::span<const uint8_t> Block(const std::vector<uint8_t>& r) const {
        // The motion block sits right after the ping data, at 3072 + PingRecordLength, and spans
        // the 4096 bytes counted in the record overhead.
        return std::span<const uint8_t>(r).subspan(size_t(3072 + f.state->exchange.PingRecordLength), 4096);
    }

    LiveFixture f;
};

// The motion-block flag at 63 stays set even with the sensor off, because the block is always
// present. Only the sensor bit at 65 clears and the block is all zeros.
TEST_F(MotionBlockTest, InactiveSensorLeavesTheBlockZero) {
    f.state->sensors.motion.MotionSensorActive = false;
    const auto r = BuildRecord(*f.state, {});
    EXPECT_EQ(r[65] & kSensorMotionActive, 0);
    EXPECT_EQ(r[63] & kRecordFlagMotionBlock, kRecordFlagMotionBlock);
    for (uint8_t b : Block(r)) ASSERT_EQ(b, 0);
}

// The raw layout checked here: the "TSS1" tag at 0, the baud index at 8, LastEntry at 100, and
// 4-byte status slots from 104. The parsed values must then equal the state's current table.
TEST_F(MotionBlockTest, ActiveSensorFillsTagValuesAndTables) {
    f.state->settings.OverlappedIO = 0;
    const auto r = BuildRecord(*f.state, {});
    const auto block = Block(r);
    EXPECT_EQ(r[65] & kSensorMotionActive, kSensorMotionActive);
    EXPECT_EQ(std::string(block.begin(), block.begin() + 4), "TSS1");
    EXPECT_EQ(block[8], 3);
    EXPECT_EQ(block[100], 2);
    // Status in the low byte of each slot, the other three bytes zero.
    EXPECT_EQ(std::vector<uint8_t>(block.begin() + 104, block.begin() + 112), Bytes({'F', 0, 0, 0, 'F', 0, 0, 0}));

    const MotionBlockValues v = ParseMotionBlock(block);
    EXPECT_EQ(v.BaudIndex, 3);
    EXPECT_EQ(v.Interval, 0.01f);
    EXPECT_EQ(v.Heave, -1.23f);
    EXPECT_EQ(v.Pitch, -1.0f);
    EXPECT_EQ(v.Roll, 2.5f);
    EXPECT_EQ(v.Heading, 45.0f);
    EXPECT_EQ(v.Table.LastEntry, 2);
    EXPECT_EQ(v.Table.Status, f.state->sensors.motion.Table.Status);
    EXPECT_EQ(v.Table.Pitch, f.state->sensors.motion.Table.Pitch);
    EXPECT_EQ(v.Table.Heave, f.state->sensors.motion.Table.Heave);
    // The tables end before 2504. The rest of the 4096-byte block is padding and must be zero.
    for (size_t i = 2504; i < 4096; ++i) ASSERT_EQ(block[i], 0) << i;
}

// An overlapped record belongs to the earlier ping, so it must carry PreviousTable, recognised by
// its LastEntry of 1 and negated roll values.
TEST_F(MotionBlockTest, OverlappedRecordCarriesThePreviousPingsTable) {
    f.state->settings.OverlappedIO = 1;
    const auto r = BuildRecord(*f.state, {});
    const MotionBlockValues v = ParseMotionBlock(Block(r));
    EXPECT_EQ(v.Table.LastEntry, 1);
    EXPECT_EQ(v.Table.Status, f.state->sensors.motion.PreviousTable.Status);
    EXPECT_EQ(v.Table.Roll, f.state->sensors.motion.PreviousTable.Roll);
}

// Overlapped, the record of a ping is written two ping starts after that
// ping's own (the first record one start after): its motion block carries the
// messages received during that ping, whose time stamp it also carries.
TEST(QgkRecord, OverlappedRecordCarriesTheMotionOfThePingItHolds) {
    LiveFixture f;
    SonarState& s = *f.state;
    s.settings.OverlappedIO = 1;
    s.settings.ComPortPRH_bits_per_second = 3;
    double clock = 100.0;
    // A controlled clock gives the motion messages predictable times, 0.01 s apart.
    s.timing.Clock = [&clock] { return clock; };
    PingExchange& x = s.exchange;
    for (int ping = 1; ping <= 6; ++ping) {
        SCOPED_TRACE(ping);
        MotionPingStart(s);
        f.now.Millisecond = 100 * ping;
        UpdatePingStartClock(s);
        x.PacketNumber = 0;
        x.OverlapPhase = 1;
        BuildCommand(s);
        if (ping >= 2) {
            // Now the record collected after the previous start is written.
            const int held = std::max(ping - 2, 1);
            const auto r = BuildRecord(s, {});
            char millis[4];
            std::snprintf(millis, sizeof millis, "%03d", 100 * held);
            // Offsets 24 to 26 are the milliseconds within the digits written at offset 10.
            EXPECT_EQ(std::string(r.begin() + 24, r.begin() + 27), millis);
            const MotionBlockValues v = ParseMotionBlock(
                std::span<const uint8_t>(r).subspan(size_t(3072 + x.PingRecordLength), 4096));
            // Three messages per ping fill entries 0 to 2, so LastEntry is 2 whichever ping is
            // held.
            EXPECT_EQ(v.Table.LastEntry, 2);
            // The message's heave field is in centimetres, so ping k reads back as 0.01 * k
            // metres.
            for (size_t e = 0; e < 3; ++e) EXPECT_FLOAT_EQ(v.Table.Heave[e], 0.01f * float(held)) << e;
        }
        // The messages of this ping: heave in centimetres = the ping's number.
        for (int m = 0; m < 3; ++m) {
            clock += 0.01;
            char message[32];
            std::snprintf(message, sizeof message, "00A4BC  %04dG+0000  0000", ping);
            HandleTss1Message(s, message);
        }
        x.OverlapPhase = 2;
        BuildCommand(s);
        // Each ping's packet is filled with its own number. Setting PingRecordLength to RecordFill
        // makes the next BuildRecord place its motion block after exactly this data.
        const std::vector<uint8_t> packet(size_t(x.PacketSize), uint8_t(ping));
        x.AppendToRecord(packet.data(), int(packet.size()));
        x.PingRecordLength = x.RecordFill;
    }
}

// Only the first 120 bytes are supplied. Fields beyond them parse as zero instead of reading past
// the span, and the heave float at offset 26 still comes through.
TEST(QgkRecord, ShortMotionBlockReadsAsFarAsItGoes) {
    std::vector<uint8_t> block(120, 0);
    // 250 is clamped to kMotionTableEntries - 1 rather than left to index outside the table.
    block[100] = 250;  // an index past the table is held at the last entry
    bytes::PutF32LE(block, 26, 3.0f);
    const MotionBlockValues v = ParseMotionBlock(block);
    EXPECT_EQ(v.Table.LastEntry, kMotionTableEntries - 1);
    EXPECT_EQ(v.Heave, 3.0f);
    EXPECT_EQ(v.Table.Pitch[99], 0.0f);
}

// The expected intervals all fit round(1 / (rate x period in seconds)), limited to 1..100. For
// example, 5 fps at 50 ms gives 0.2 / 0.05 = 4 records.
TEST(QgkRecord, VideoFrameInterval) {
    struct Case {
        float rate;
        int periodMs;
        int interval;
    } cases[] = {
        {2.0f, 100, 5},  // every fifth record
        {5.0f, 50, 4},
        {1000.0f, 100, 1},  // limited to every record
        {0.1f, 50, 100},  // 200 would be too rare: every hundredth
        {3.0f, 0, 1},  // no period measured: P = 1 s, 1/3 rounds to 0 -> 1
        {1.0f, 20000, 1},  // period held at 10 s
        {0.0f, 100, 100},  // no rate at all: as rare as allowed
    };
    for (const Case& c : cases)
        EXPECT_EQ(VideoFrameInterval(c.rate, c.periodMs), c.interval) << c.rate << " fps, " << c.periodMs << " ms";
}

// 5 fps at 50 ms gives an interval of 4, so twelve calls yield frames on calls 4, 8 and 12. Both a
// connected camera and RecordVideo are needed, or no call yields a frame.
TEST(QgkRecord, VideoFrameOnlyWithACameraAndRecordingOn) {
    struct Case {
        int connected, recordVideo, framesIn12;
    } cases[] = {{1, 1, 3}, {0, 1, 0}, {1, 0, 0}};
    for (const Case& c : cases) {
        LiveFixture f;
        f.state->recording.video.VideoConnected = c.connected;
        f.state->settings.RecordVideo = c.recordVideo;
        f.state->settings.RecordVideoRate = 5.0f;
        f.state->timing.MeasuredPeriodMs = 50;
        int frames = 0;
        std::vector<int> which;
        for (int i = 1; i <= 12; ++i) {
            if (DecideVideoFrame(*f.state)) {
                ++frames;
                which.push_back(i);
            }
        }
        EXPECT_EQ(frames, c.framesIn12);
        if (frames) {
            // The decision counts calls, so the first frame comes on the fourth call, not the
            // first.
            EXPECT_EQ(which, (std::vector<int>{4, 8, 12}));
        }
    }
}

// Records written through the recorder, with a camera that gives a frame or not.
class VideoRecordingTest : public ::testing::Test {
protected:
    void SetUp() override {
        // With automatic names off, the recorder takes its file path from the host's save-file
        // answer, which is queued here.
        f.state->settings.AutoFilename = 0;
        f.host.saveFileAnswers = {dir.File("video.qgk")};
        // The host is rebuilt after the answers are queued, so it serves the new answer list.
        f.state->host = f.host.MakeHost();
        VideoCapture& video = f.state->recording.video;
        video.VideoConnected = 1;
        video.VideoFrameWidth = 4;
        video.VideoFrameHeight = 2;
        f.state->settings.RecordVideo = 1;
        f.state->settings.RecordVideoRate = 5.0f;
        // 2000-byte ping records give 9168-byte records on disk.
        f.state->timing.MeasuredPeriodMs = 100;  // W = 2
        FillPingRecord(*f.state, 2000, 3);
        StartRecording(*f.state);
        // The tests below rely on the recorder being open. Otherwise WriteRecord would not reach
        // the file.
        ASSERT_TRUE(f.state->recording.recorder.RecordingOn);
    }

    TempDir dir;
    LiveFixture f{dir.Path()};
};

// Records at index 1 and 3 carry frames, filled with 0x41 and 0x42 by the counter. The file holds
// four records of 9168 bytes and two frames of 78 bytes.
TEST_F(VideoRecordingTest, FrameFollowsEverySecondRecordAndIsReadBeforeTheNext) {
    int grabbed = 0;
    f.state->recording.video.GrabVideoFrame = [&] { return MakeBmp(4, 2, uint8_t(0x40 + ++grabbed)); };
    for (int i = 0; i < 4; ++i) WriteRecord(*f.state, uint32_t(i));
    StopRecording(*f.state, StopCause::User);

    const auto file = ReadBytes(dir.File("video.qgk"));
    const size_t record = 2000 + 7168, frame = 54 + 24;
    ASSERT_EQ(file.size(), 4 * record + 2 * frame);
    EXPECT_EQ(f.state->recording.recorder.BytesWritten, file.size());
    // Record 2 (index 1) announces the frame and is followed by it.
    EXPECT_EQ(file[63] & kRecordFlagVideoFrame, 0);
    EXPECT_EQ(file[record + 63] & kRecordFlagVideoFrame, kRecordFlagVideoFrame);
    // The frame length field at 71 must equal the bytes that follow: 4 x 2 x 3 + 54 = 78.
    EXPECT_EQ(bytes::GetU32LE(file, record + 71), 4u * 2u * 3u + 54u);
    // The frame starts right after the second record, so the third record begins 78 bytes later
    // than it would otherwise.
    EXPECT_EQ(file[2 * record], 'B');
    EXPECT_EQ(file[2 * record + 1], 'M');

    LiveFixture reader;
    reader.state->settings.RunMode = 1;
    ASSERT_TRUE(OpenPlaybackFile(*reader.state, dir.File("video.qgk")));
    const VideoCapture& video = reader.state->recording.video;
    std::vector<bool> frameBefore;
    std::vector<uint8_t> frameFill;
    for (int i = 0; i < 4; ++i) {
        // Reading a record consumes the frame that follows the previous record, so the first frame
        // shows up on the third read.
        ASSERT_EQ(ReadOneRecord(*reader.state).read, RecordRead::Play) << i;
        frameBefore.push_back(video.PlaybackFrameAvailable);
        if (video.PlaybackFrameAvailable) frameFill.push_back(video.PlaybackFrame.back());
    }
    EXPECT_EQ(frameBefore, (std::vector<bool>{false, false, true, false}));
    // Only 0x41 is seen: the second frame follows the last record, and the read that reaches the
    // end consumes it.
    EXPECT_EQ(frameFill, Bytes({0x41}));
    // The frame after the last record is consumed by the read that then ends the file.
    EXPECT_EQ(ReadOneRecord(*reader.state).read, RecordRead::EndOfFile);
}

// The grab returns nothing, yet the second record still announces a frame. The file holds only the
// four records, and playback must read them without losing its place.
TEST_F(VideoRecordingTest, AnnouncedFrameThatNeverCameReadsNormally) {
    f.state->recording.video.GrabVideoFrame = [] { return std::vector<uint8_t>{}; };
    for (int i = 0; i < 4; ++i) WriteRecord(*f.state, uint32_t(i));
    StopRecording(*f.state, StopCause::User);
    const auto file = ReadBytes(dir.File("video.qgk"));
    ASSERT_EQ(file.size(), 4u * (2000 + 7168));
    EXPECT_EQ(file[2000 + 7168 + 63] & kRecordFlagVideoFrame, kRecordFlagVideoFrame);

    LiveFixture reader;
    reader.state->settings.RunMode = 1;
    ASSERT_TRUE(OpenPlaybackFile(*reader.state, dir.File("video.qgk")));
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(ReadOneRecord(*reader.state).read, RecordRead::Play) << i;
        EXPECT_FALSE(reader.state->recording.video.PlaybackFrameAvailable);
    }
    EXPECT_EQ(ReadOneRecord(*reader.state).read, RecordRead::EndOfFile);
}

// The BMP size field claims 1 GiB while the buffer is 78 bytes. The recorder drops the frame but
// still writes both records.
TEST_F(VideoRecordingTest, FrameWhoseSizeFieldLiesIsNotAppended) {
    f.state->recording.video.GrabVideoFrame = [] {
        auto bmp = MakeBmp(4, 2, 1);
        bytes::PutU32LE(bmp, 2, 1u << 30);
        return bmp;
    };
    for (int i = 0; i < 2; ++i) WriteRecord(*f.state, uint32_t(i));
    StopRecording(*f.state, StopCause::User);
    EXPECT_EQ(ReadBytes(dir.File("video.qgk")).size(), 2u * (2000 + 7168));
}

// Each record stores the full length of the record before it. The first record of the first file
// stores 0, and the value carries over when a new file is started.
TEST(QgkRecord, PreviousRecordLengthChainsAcrossRecordsAndFiles) {
    TempDir dir;
    LiveFixture f(dir.Path());
    f.state->settings.AutoFilename = 0;
    f.host.saveFileAnswers = {dir.File("one.qgk"), dir.File("two.qgk")};
    f.state->host = f.host.MakeHost();

    StartRecording(*f.state);
    const int lengths[] = {1000, 2500, 36240};
    for (int n : lengths) {
        FillPingRecord(*f.state, n, uint8_t(n));
        WriteRecord(*f.state, 0);
    }
    StopRecording(*f.state, StopCause::User);
    StartRecording(*f.state);
    FillPingRecord(*f.state, 500, 5);
    WriteRecord(*f.state, 0);
    StopRecording(*f.state, StopCause::User);

    const auto one = ReadBytes(dir.File("one.qgk"));
    const auto two = ReadBytes(dir.File("two.qgk"));
    ASSERT_EQ(one.size(), size_t(1000 + 2500 + 36240 + 3 * 7168));
    EXPECT_EQ(bytes::GetU32LE(one, 59), 0u);
    // The second record points back over the first: 1000 + 7168.
    EXPECT_EQ(bytes::GetU32LE(one, 1000 + 7168 + 59), uint32_t(1000 + 7168));
    EXPECT_EQ(bytes::GetU32LE(one, 1000 + 2500 + 2 * 7168 + 59), uint32_t(2500 + 7168));
    // The first record of the next file points back to the last one of the previous file.
    ASSERT_EQ(two.size(), size_t(500 + 7168));
    // 43408 is the last record of one.qgk, so the chain runs on from one file into the next.
    EXPECT_EQ(bytes::GetU32LE(two, 59), uint32_t(36240 + 7168));
}

// AppendRecordToFile takes the descriptor, the record bytes and optional frame bytes. It reports
// how many of each were written.
TEST(QgkRecord, FailedAppendLeavesTheFileAsItWas) {
    TempDir dir;
    const std::string path = dir.File("append.qgk");
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const std::vector<uint8_t> record(10000, 0x5A);
    // An empty frame writes just the record, 10000 bytes.
    EXPECT_EQ(AppendRecordToFile(fd, record, {}).RecordBytes, record.size());
    ::close(fd);

    const int ro = ::open(path.c_str(), O_RDONLY);
    // A read-only descriptor makes the write fail. Both counts come back zero and the earlier
    // 10000 bytes are left untouched.
    const AppendResult failed = AppendRecordToFile(ro, record, record);
    ::close(ro);
    EXPECT_EQ(failed.RecordBytes, 0u);
    EXPECT_EQ(failed.FrameBytes, 0u);
    EXPECT_EQ(ReadBytes(path), record);
}

// A live state with a value in every recorded field, written by the recorder and
// read back by playback into a fresh state.
TEST(QgkRecord, RecordWrittenAndReadBackRestoresEveryField) {
    TempDir dir;
    LiveFixture live(dir.Path());
    SonarState& a = *live.state;
    a.settings.AutoFilename = 0;
    live.host.saveFileAnswers = {dir.File("all.qgk")};
    a.host = live.host.MakeHost();
    a.settings.Xdcr = 1;
    a.settings.OverlappedIO = 1;
    a.settings.Gain = 7;
    a.settings.ProfileTiltAngle = 12.5f;
    a.settings.RangeOffset = 15;
    a.settings.Absorption = 340;
    a.settings.AbsorptionOneWay = 1.7f;
    a.settings.AvgFilter = 1;
    a.settings.AvgFilterIndex = 5;
    a.settings.PulseLength = 600;
    a.settings.SoundVelocityMeters = 1487.5f;
    a.settings.Frequency = 675;
    a.timing.PingPeriod = 125;
    a.settings.DisplayGain = 66;
    a.settings.DataPoints = 1000;
    a.range.RangeMeters = 50.0f;
    a.settings.SonarDepthMeters = 2.25f;
    a.settings.SonarXOffsetMeters = 1.5f;
    a.settings.SonarYOffsetMeters = -0.75f;
    a.settings.LNASwitch = 1;
    a.settings.PGASwitch = 0;
    GpsState& gps = a.sensors.gps;
    gps.PositionReceived = true;
    gps.FixParsed = true;
    gps.GPSHeadingValid = true;
    // 51 degrees 30.25 minutes north and 7 degrees 40.5 minutes west. Playback rebuilds the text
    // parts of these positions from them below.
    gps.LatitudeDegrees = 51.0 + 30.25 / 60.0;
    gps.LongitudeDegrees = -(7.0 + 40.5 / 60.0);
    gps.SpeedOverGround = 4.5f;
    gps.CourseOverGround = 270.25f;
    AttitudeState& att = a.navigation.attitude;
    a.ret.attitude.Heading = 123.5f;
    a.ret.attitude.Pitch = -1.25f;
    a.ret.attitude.Roll = 2.5f;
    att.PingAttitudeRecord = {4, 0x4A, 0xFF, 0xFA, 0x00, 0x10, 0x20, 0, 0};
    MotionState& motion = a.sensors.motion;
    motion.MotionSensorActive = true;
    motion.HeaveValid = true;
    motion.Heave = -0.35f;
    motion.MessageInterval = 0.02f;
    motion.NewestHeave = -0.4f;
    motion.NewestPitch = -1.5f;
    motion.NewestRoll = 2.75f;
    motion.NewestHeading = 11.0f;
    motion.PreviousTable.LastEntry = 4;
    for (size_t i = 0; i < 5; ++i) {
        motion.PreviousTable.Status[i] = uint8_t('A' + i);
        motion.PreviousTable.Pitch[i] = float(i) * 0.5f;
        motion.PreviousTable.Roll[i] = -float(i);
        motion.PreviousTable.Heading[i] = 10.0f + float(i);
        motion.PreviousTable.Heave[i] = float(i) * 0.01f;
        motion.PreviousTable.Interval[i] = 0.02f;
    }
    FillPingRecord(a, 36240, 11);
    // The packet size word at offset 12 of the ping data is what playback uses to detect reduced
    // packets.
    bytes::PutI32LE(a.exchange.PingRecord, 12, kPacketSizeReduced);

    StartRecording(a);
    // One record with ping number 1 is written between start and stop, so the file holds exactly
    // that record.
    WriteRecord(a, 1);
    StopRecording(a, StopCause::User);

    LiveFixture playback;
    SonarState& b = *playback.state;
    // RunMode 1 is set before OpenPlaybackFile, which the playback tests here always do.
    b.settings.RunMode = 1;
    ASSERT_TRUE(OpenPlaybackFile(b, dir.File("all.qgk")));
    ASSERT_EQ(ReadOneRecord(b).read, RecordRead::Play);

    const FileValues& file = b.recording.playback.file;
    // The stamp is the fixture clock's: 14 December 2026, 23:59:59.125. Hundredths are the
    // milliseconds truncated, so 125 gives 12.
    EXPECT_EQ(b.timing.TimeStamps[0].DateText, "14-DEC-2026");
    EXPECT_EQ(b.timing.TimeStamps[0].TimeText, "23:59:59");
    EXPECT_EQ(b.timing.TimeStamps[0].Milliseconds, 125);
    EXPECT_EQ(b.timing.TimeStamps[0].Hundredths, 12);
    EXPECT_EQ(b.settings.Xdcr, 1);
    EXPECT_TRUE(b.playback.RecordedOverlapped);
    EXPECT_EQ(b.settings.Gain, 7);
    EXPECT_EQ(b.settings.ProfileTiltAngle, 12.5f);
    EXPECT_EQ(file.TiltAngle, 12.5f);
    EXPECT_EQ(b.settings.RangeOffset, 15);
    // Absorption is restored together with its one-way value, although the header test does not
    // read it.
    EXPECT_EQ(b.settings.Absorption, 340);
    EXPECT_EQ(b.settings.AbsorptionOneWay, 1.7f);
    // With AvgFilter on, the recorded averaging depth is AvgFilterIndex. With it off, the header
    // test shows 0.
    EXPECT_EQ(file.AveragingDepth, 5);
    EXPECT_EQ(b.settings.PulseLength, 600);
    EXPECT_EQ(b.settings.SoundVelocityMeters, 1487.5f);
    EXPECT_EQ(b.playback.RecordSoundVelocity, 1487.5f);
    EXPECT_EQ(b.playback.RecordFrequencyKHz, 675.0f);
    EXPECT_EQ(b.timing.PingPeriod, 125);
    EXPECT_EQ(file.DisplayGain, 66);
    EXPECT_EQ(b.settings.DataPoints, 1000);
    EXPECT_EQ(file.RangeMeters, 50.0f);
    EXPECT_EQ(file.DepthOffset, 2.25f);
    EXPECT_EQ(file.XOffset, 1.5f);
    EXPECT_EQ(file.YOffset, -0.75f);
    EXPECT_EQ(file.LNASwitch, 1);
    EXPECT_EQ(file.PGASwitch, 0);

    const GpsState& g = b.sensors.gps;
    EXPECT_TRUE(g.PositionReceived);
    EXPECT_TRUE(g.GPSHeadingValid);
    EXPECT_EQ(g.LatitudeDegrees, gps.LatitudeDegrees);
    EXPECT_EQ(g.LongitudeDegrees, gps.LongitudeDegrees);
    EXPECT_EQ(g.LatitudeHemisphere, 'N');
    EXPECT_EQ(g.LongitudeHemisphere, 'W');
    // Degrees and minutes are run together as "5130", and the minute fraction .25 is given as five
    // digits. Longitude takes three degree digits: "00740".
    EXPECT_EQ(g.LatitudeIntegerPart, "5130");
    EXPECT_EQ(g.LatitudeDecimals, "25000");
    EXPECT_EQ(g.LongitudeIntegerPart, "00740");
    EXPECT_EQ(g.LongitudeDecimals, "50000");
    EXPECT_EQ(g.SpeedOverGround, 4.5f);
    EXPECT_EQ(g.CourseOverGround, 270.25f);

    const AttitudeState& at = b.navigation.attitude;
    EXPECT_EQ(b.ret.attitude.Heading, 123.5f);
    EXPECT_EQ(b.ret.attitude.Pitch, -1.25f);
    EXPECT_EQ(b.ret.attitude.Roll, 2.5f);
    EXPECT_EQ(at.PingAttitudeRecord, att.PingAttitudeRecord);
    // The one recorded attitude record is copied into all three attitude slots.
    EXPECT_EQ(at.NewAttitudeRecord, att.PingAttitudeRecord);
    EXPECT_EQ(at.TakeAttitudeRecord, att.PingAttitudeRecord);

    const MotionState& m = b.sensors.motion;
    EXPECT_TRUE(m.MotionSensorActive);
    EXPECT_TRUE(m.HeaveValid);
    EXPECT_EQ(m.Heave, -0.35f);
    EXPECT_EQ(m.MessageInterval, 0.02f);
    EXPECT_EQ(m.NewestHeave, -0.4f);
    EXPECT_EQ(m.NewestPitch, -1.5f);
    EXPECT_EQ(m.NewestRoll, 2.75f);
    EXPECT_EQ(m.NewestHeading, 11.0f);
    // Restored, then saved away as at the end of a live ping.
    EXPECT_EQ(m.PreviousTable.LastEntry, 4);
    EXPECT_EQ(m.PreviousTable.Status, motion.PreviousTable.Status);
    EXPECT_EQ(m.PreviousTable.Pitch, motion.PreviousTable.Pitch);
    EXPECT_EQ(m.PreviousTable.Roll, motion.PreviousTable.Roll);
    EXPECT_EQ(m.PreviousTable.Heading, motion.PreviousTable.Heading);
    EXPECT_EQ(m.PreviousTable.Heave, motion.PreviousTable.Heave);
    EXPECT_EQ(m.PreviousTable.Interval, motion.PreviousTable.Interval);
    EXPECT_EQ(m.Table.LastEntry, 0);
    EXPECT_EQ(m.Table.Status[0], 0);

    // The ping data length comes from the record's block table, and its bytes must match the
    // source exactly.
    EXPECT_EQ(b.exchange.PingRecordLength, 36240);
    EXPECT_EQ(Slice(b.exchange.PingRecord, 0, 36240), Slice(a.exchange.PingRecord, 0, 36240));
    // Read from offset 12 of the ping data, which was written as kPacketSizeReduced above.
    EXPECT_EQ(b.recording.playback.PacketSize, kPacketSizeReduced);
    EXPECT_TRUE(b.recording.playback.ReducedPacketSize);
}

}  // namespace
}  // namespace varnok
