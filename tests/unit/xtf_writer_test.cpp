/*
 * Tests the XTF sidescan writer at two levels. The first is pure builders: day-of-year and time
 * fields from a time stamp, the 1024-byte file header, and per-ping packets laid out byte by byte
 * from the sonar state. The second is the file path: OpenXtfFile holds the header until the first
 * WriteXtfPing, keeps a byte count and a kilobyte status line, and stops recording when the
 * free-space test refuses a write. CloseXtfFile ends it. The ParseXtfFileHeader and ParseXtfPacket
 * readers check round trips and reject damaged bytes with a reason. Every fixture starts from a
 * known trace, position, attitude and time.
 */
#include "formats/xtf_writer.h"

#include <gtest/gtest.h>

#include "core/timing.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>

#include "core/byte_order.h"
#include "tests/support/qgk_test_support.h"
#include "engine/free_space.h"
#include "engine/outputs/xtf.h"

namespace varnok {
namespace {

using namespace testing_qgk;

// A state with a recognisable trace: port sample i is i % 251, starboard
// sample i is 255 − i % 200.
struct XtfFixture {
    // Supplies the state, a settable clock and a host that records messages and repaints. The
    // TempDir gives file paths that each test can create.
    LiveFixture f;
    TempDir dir;

    // The value becomes both DataPoints and SampleCount. At 500 a ping is 256 + 2 × (64 + 500) =
    // 1384 bytes.
    explicit XtfFixture(int dataPoints = 500) {
        SonarState& s = *f.state;
        s.settings.RunMode = 1;
        s.settings.DataPoints = dataPoints;
        // Pings carry half this velocity, 740, which is the value read back at byte 32.
        s.settings.SoundVelocityMeters = 1480.0f;
        s.range.RangeMeters = 30.0f;
        for (int i = 0; i < dataPoints; ++i) {
            // The trace holds port in its first dataPoints entries and starboard in the next
            // dataPoints. Each channel copies one half in this order.
            s.beams.SidescanTrace[size_t(i)] = i % 251;
            s.beams.SidescanTrace[size_t(dataPoints + i)] = 255 - i % 200;
        }
        s.beams.SampleCount = dataPoints;
        s.sensors.gps.LatitudeDegrees = -33.856784;
        s.sensors.gps.LongitudeDegrees = 151.215297;
        s.sensors.gps.SpeedOverGround = 4.5f;
        s.ret.attitude.Heading = 271.5f;
        s.ret.attitude.Pitch = -2.25f;
        s.ret.attitude.Roll = 1.75f;
        s.sensors.motion.Heave = 0.32f;
        // At 13:05:09.456 the ping header reads second 9, hundredths 45 and day of year 61.
        Stamp(UtcTime{2000, 3, 1, 13, 5, 9, 456});
    }

    // With RunMode 1, as here, the ping header's time fields come from this slot.
    void Stamp(const UtcTime& t) { f.state->timing.TimeStamps[0] = MakeTimeStamp(t); }
    SonarState& State() { return *f.state; }
};

TEST(XtfDates, JulianDayFollowsTheLeapYearSpan) {
    struct Case {
        int year, month, day, julian;
    };
    // The expected days count 1992, 2000 and 2048 as leap years but 1988 and 2052 as common years.
    // February 29 of 2001 gives 31 + 29 = 60. A day, month or day-in-month out of range gives 1.
    const Case cases[] = {
        {2000, 3, 1, 61},   {2001, 3, 1, 60},  {2052, 3, 1, 60},   {1988, 3, 1, 60},  {1992, 3, 1, 61},
        {2048, 3, 1, 61},   {2024, 1, 15, 15}, {1992, 12, 31, 366}, {1993, 12, 31, 365}, {2001, 2, 29, 60},
        {2024, 1, 0, 1},    {2023, 12, 40, 1}, {2023, 13, 5, 1},    {2023, 0, 5, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(XtfJulianDay(c.year, c.month, c.day), c.julian) << c.year << "-" << c.month << "-" << c.day;
}

TEST(XtfDates, FieldsComeFromTheWallClockTexts) {
    // For 14 September 2026, the eight months before it hold 243 days, so the day of year is 243 +
    // 14 = 257. The 987 ms truncate to 98 hundredths.
    XtfPingTime t = XtfTimeFromStamp(MakeTimeStamp(UtcTime{2026, 9, 14, 23, 59, 58, 987}));
    EXPECT_EQ(t.Year, 2026);
    EXPECT_EQ(t.Month, 9);
    EXPECT_EQ(t.Day, 14);
    EXPECT_EQ(t.Hour, 23);
    EXPECT_EQ(t.Minute, 59);
    EXPECT_EQ(t.Second, 58);
    EXPECT_EQ(t.HSeconds, 98);
    EXPECT_EQ(t.JulianDay, 257);

    TimeStamp lower = MakeTimeStamp(UtcTime{2000, 3, 1, 0, 0, 0, 0});
    // A lower-case month text still gives month 3.
    lower.DateText = "01-mar-2000";
    EXPECT_EQ(XtfTimeFromStamp(lower).Month, 3);
    EXPECT_EQ(XtfTimeFromStamp(lower).JulianDay, 61);

    // Playback of a record with month 14 leaves the month name empty.
    t = XtfTimeFromStamp(MakeTimeStamp(UtcTime{2001, 14, 20, 1, 2, 3, 0}));
    // With no month name the month falls back to 1, so day 20 is also day of year 20.
    EXPECT_EQ(t.Month, 1);
    EXPECT_EQ(t.Day, 20);
    EXPECT_EQ(t.JulianDay, 20);

    // Texts that were never filled give zeros, never a crash.
    t = XtfTimeFromStamp(TimeStamp{});
    EXPECT_EQ(t.Year, 0);
    EXPECT_EQ(t.Hour, 0);
    EXPECT_EQ(t.JulianDay, 1);
}

TEST(XtfFileHeader, EveryNamedFieldAndNothingElse) {
    // 500 is written as the sample count of both channels.
    const auto header = BuildXtfFileHeader(500);
    std::span<const uint8_t> b(header);
    std::vector<bool> named(header.size(), false);
    // A text field must match exactly and be padded with zeros to its width. Every byte checked is
    // marked as named.
    auto text = [&](size_t at, size_t width, const std::string& expected) {
        for (size_t i = 0; i < width; ++i) {
            EXPECT_EQ(b[at + i], i < expected.size() ? uint8_t(expected[i]) : 0) << "byte " << at + i;
            named[at + i] = true;
        }
    };
    // Numbers are read little-endian over the given width, so a 4-byte 500 is F4 01 00 00.
    auto number = [&](size_t at, size_t width, uint32_t expected) {
        uint32_t v = 0;
        for (size_t i = 0; i < width; ++i) {
            v |= uint32_t(b[at + i]) << (8 * i);
            named[at + i] = true;
        }
        EXPECT_EQ(v, expected) << "offset " << at;
    };
    number(0, 1, 123);
    number(1, 1, 1);
    text(2, 8, "Tolvarex");
    text(10, 8, "100");
    text(18, 16, "S71 Sidescan");
    number(34, 2, 16);
    text(36, 64, "Tolvarex Technology Corp.");
    text(100, 64, "tolvarex.xtf");
    number(164, 2, 3);
    number(166, 2, 2);
    // Channel blocks sit at 256 and 384. They differ only in type and name, and each holds a
    // sample count of 500 at offset 8.
    const struct {
        size_t at;
        uint32_t type;
        const char* name;
    } channels[] = {{256, 1, "PORT"}, {384, 2, "STBD"}};
    for (const auto& c : channels) {
        number(c.at + 0, 1, c.type);
        number(c.at + 1, 1, 0);
        number(c.at + 2, 2, 1);
        number(c.at + 4, 2, 1);
        number(c.at + 6, 2, 1);
        number(c.at + 8, 4, 500);
        text(c.at + 12, 16, c.name);
    }
    // Any byte that no named field covered must be zero.
    for (size_t i = 0; i < header.size(); ++i)
        if (!named[i]) {
            EXPECT_EQ(b[i], 0) << "unnamed byte " << i;
        }

    XtfFileHeader parsed;
    std::string error;
    // Parsing the built header must give back the same names and sample counts.
    ASSERT_TRUE(ParseXtfFileHeader(b, parsed, error)) << error;
    EXPECT_EQ(parsed.SonarName, "S71 Sidescan");
    EXPECT_EQ(parsed.Channels[1].ChannelName, "STBD");
    EXPECT_EQ(parsed.Channels[0].SamplesPerChannel, 500u);
}

// Live, the ping time is the start of the ping whose return the trace is made
// of: the newest in normal exchange, two starts back in overlapped exchange.
TEST(XtfPing, LivePingTimeIsThatOfThePingWhoseReturnItIs) {
    // Each pass builds a fresh fixture, so the ping-start clock begins anew.
    for (int overlapped : {0, 1}) {
        XtfFixture x;
        SonarState& s = x.State();
        s.settings.RunMode = 0;
        s.settings.OverlappedIO = overlapped;
        for (int second : {1, 2, 3}) {
            x.f.now = UtcTime{2026, 12, 14, 10, 0, second, 0};
            // The clock advances one second per start, so the three starts fall at seconds 1, 2
            // and 3.
            UpdatePingStartClock(s);
        }
        const uint64_t now = s.timing.PingStartCount;
        s.exchange.RecordPingStart = now;          // normal: the record of the newest start
        s.exchange.RetiredRecordPingStart = now - 2;  // overlapped: the one processed now
        const std::vector<uint8_t> ping = BuildXtfPing(s, 1);
        // Byte 20 is the seconds field. Normal exchange reads the newest start, second 3.
        // Overlapped exchange reads the start two back, second 1.
        EXPECT_EQ(ping[20], overlapped ? 1 : 3) << "overlapped " << overlapped;
    }
}

TEST(XtfPing, HeaderFieldsFromTheState) {
    XtfFixture x;
    const std::vector<uint8_t> ping = BuildXtfPing(x.State(), 42);
    // 256 header bytes plus two channels of 64 header bytes and 500 samples each.
    ASSERT_EQ(ping.size(), 1384u);
    std::span<const uint8_t> b(ping);
    using namespace bytes;
    // The magic bytes come first. Header type 0 follows at byte 2, the channel count at 4 and the
    // record length at 10. The parse cases change each of these.
    EXPECT_EQ(b[0], 0xCE);
    EXPECT_EQ(b[1], 0xFA);
    EXPECT_EQ(b[2], 0);
    EXPECT_EQ(GetU16LE(b, 4), 2);
    EXPECT_EQ(GetU32LE(b, 6), 0u);
    EXPECT_EQ(GetU32LE(b, 10), 1384u);
    // The time fields run from byte 14 to byte 23 and come from the stamp 2000-03-01 13:05:09.456,
    // giving day of year 61.
    EXPECT_EQ(GetU16LE(b, 14), 2000);
    EXPECT_EQ(b[16], 3);
    EXPECT_EQ(b[17], 1);
    EXPECT_EQ(b[18], 13);
    EXPECT_EQ(b[19], 5);
    EXPECT_EQ(b[20], 9);
    EXPECT_EQ(b[21], 45);
    EXPECT_EQ(GetU16LE(b, 22), 61);
    EXPECT_EQ(GetU32LE(b, 24), 0u);
    // The ping number passed to BuildXtfPing appears at byte 28.
    EXPECT_EQ(GetU32LE(b, 28), 42u);
    // 1480 / 2 = 740.
    EXPECT_FLOAT_EQ(GetF32LE(b, 32), 740.0f);
    EXPECT_FLOAT_EQ(GetF32LE(b, 120), 4.5f);
    EXPECT_FLOAT_EQ(GetF32LE(b, 124), 271.5f);
    // Latitude and longitude in full double precision.
    EXPECT_EQ(GetF64LE(b, 128), -33.856784);
    EXPECT_EQ(GetF64LE(b, 136), 151.215297);
    EXPECT_FLOAT_EQ(GetF32LE(b, 152), 4.5f);
    EXPECT_EQ(GetF64LE(b, 160), -33.856784);
    EXPECT_EQ(GetF64LE(b, 168), 151.215297);
    EXPECT_FLOAT_EQ(GetF32LE(b, 204), -2.25f);
    EXPECT_FLOAT_EQ(GetF32LE(b, 208), 1.75f);
    EXPECT_FLOAT_EQ(GetF32LE(b, 212), 271.5f);
    EXPECT_FLOAT_EQ(GetF32LE(b, 216), 0.32f);
    EXPECT_FLOAT_EQ(GetF32LE(b, 220), 271.5f);
    // Unnamed spans stay zero.
    const std::pair<size_t, size_t> zero[] = {{36, 120}, {144, 152}, {156, 160}, {176, 204}, {224, 256}};
    for (auto [from, to] : zero)
        for (size_t i = from; i < to; ++i) EXPECT_EQ(b[i], 0) << "byte " << i;
}

TEST(XtfPing, ChannelsCarryTheTraceHalvesInTraceOrder) {
    for (int n : {500, 1000}) {
        XtfFixture x(n);
        // Only port sample 0 is changed to 255. The pattern would give 0 there, so the check at
        // byte 320 can only pass if the far-range sample comes first.
        x.State().beams.SidescanTrace[0] = 255;  // far-range port sample
        const std::vector<uint8_t> ping = BuildXtfPing(x.State(), 1);
        ASSERT_EQ(ping.size(), size_t(256 + 2 * (64 + n)));
        std::span<const uint8_t> b(ping);
        using namespace bytes;
        for (int side = 0; side < 2; ++side) {
            // Channel blocks follow the 256-byte header back to back, each 64 + n bytes long.
            const size_t h = 256 + size_t(side) * size_t(64 + n);
            EXPECT_EQ(GetU16LE(b, h + 0), side);
            EXPECT_EQ(GetU16LE(b, h + 2), 2);
            EXPECT_FLOAT_EQ(GetF32LE(b, h + 4), 30.0f);
            EXPECT_EQ(GetU32LE(b, h + 8), 0u);
            EXPECT_EQ(GetU32LE(b, h + 12), 0u);
            // 30 m at the halved velocity of 740 gives 30 / 740 ≈ 0.0405 s.
            EXPECT_FLOAT_EQ(GetF32LE(b, h + 16), 30.0f / 740.0f);
            // The sample count sits at offset 42. Every other byte from 20 to 63 must stay zero.
            EXPECT_EQ(GetU32LE(b, h + 42), uint32_t(n));
            for (size_t i = 20; i < 64; ++i)
                if (i < 42 || i >= 46) {
                    EXPECT_EQ(b[h + i], 0) << "side " << side << " byte " << i;
                }
            for (int i = 0; i < n; ++i)
                ASSERT_EQ(b[h + 64 + size_t(i)], uint8_t(x.State().beams.SidescanTrace[size_t(side * n + i)]))
                    << "side " << side << " sample " << i;
        }
        EXPECT_EQ(b[256 + 64], 255);  // port data starts with the far range
        // Starboard sample 0 is 255 − 0 % 200 = 255.
        EXPECT_EQ(b[256 + 64 + n + 64], 255);  // starboard data starts next to the nadir
    }
}

TEST(XtfPing, SamplesBeyondTheFormedTraceAreZero) {
    // A record whose header says 1000 points while its ping carried 500.
    XtfFixture x(500);
    // Packet sizes follow DataPoints, 1000 here, while only the 500 samples of SampleCount come
    // from the trace.
    x.State().settings.DataPoints = 1000;
    const std::vector<uint8_t> ping = BuildXtfPing(x.State(), 1);
    ASSERT_EQ(ping.size(), size_t(256 + 2 * (64 + 1000)));
    const size_t port = 256 + 64, starboard = port + 1000 + 64;
    // The last port sample of the trace is 499 % 251 = 248.
    EXPECT_EQ(ping[port + 499], uint8_t(499 % 251));
    EXPECT_EQ(ping[starboard], 255);
    for (size_t i = 500; i < 1000; ++i) {
        // Both channels are padded with zeros from sample 500 to 999.
        ASSERT_EQ(ping[port + i], 0);
        ASSERT_EQ(ping[starboard + i], 0);
    }
}

class XtfFileTest : public ::testing::Test {
protected:
    XtfFixture x;
    SonarState& S() { return x.State(); }
    std::string Name(const std::string& file) { return x.dir.File(file); }
};

TEST_F(XtfFileTest, FileIsHeaderThenWholePings) {
    // Creating the file writes nothing yet. HeaderPending holds the 1024-byte header back until
    // the first ping.
    ASSERT_TRUE(OpenXtfFile(S(), Name("Line1_SSS.XTF")));
    EXPECT_TRUE(S().conversion.Xtf.HeaderPending);
    EXPECT_EQ(ReadBytes(Name("Line1_SSS.XTF")).size(), 0u);  // the header waits for the first ping
    for (uint32_t p = 1; p <= 3; ++p) WriteXtfPing(S(), p);
    EXPECT_FALSE(S().conversion.Xtf.HeaderPending);
    const std::vector<uint8_t> file = ReadBytes(Name("Line1_SSS.XTF"));
    // The file is one header plus three 1384-byte pings, and BytesWritten counts the same total.
    ASSERT_EQ(file.size(), 1024u + 3u * 1384u);
    EXPECT_EQ(S().conversion.Xtf.BytesWritten, file.size());

    XtfFileHeader header;
    std::string error;
    ASSERT_TRUE(ParseXtfFileHeader(file, header, error)) << error;
    size_t at = 1024;
    for (uint32_t p = 1; p <= 3; ++p) {
        XtfPacket packet;
        ASSERT_TRUE(ParseXtfPacket(std::span<const uint8_t>(file).subspan(at), header, packet, error)) << error;
        EXPECT_EQ(packet.PingNumber, p);
        ASSERT_EQ(packet.Channels.size(), 2u);
        EXPECT_EQ(packet.Channels[1].Samples.front(), 255);
        // Packets are walked by their own record length, and the last one must end exactly at the
        // end of the file.
        at += packet.NumBytesThisRecord;
    }
    EXPECT_EQ(at, file.size());
}

TEST_F(XtfFileTest, StatusLineShowsTheLowerCasedNameAndKilobytes) {
    ASSERT_TRUE(OpenXtfFile(S(), Name("Line1_SSS.XTF")));
    WriteXtfPing(S(), 1);  // 2408 bytes
    // The kilobytes are the bytes written divided by 1024 and truncated: 2408 gives 2. The name is
    // shown in lower case.
    EXPECT_EQ(S().conversion.Xtf.StatusText, "Recording to " + Name("line1_sss.xtf") + " - 2 kB");
    const size_t repaints = x.f.host.repaints.size();
    WriteXtfPing(S(), 2);  // 3792 bytes
    EXPECT_EQ(S().conversion.Xtf.StatusText, "Recording to " + Name("line1_sss.xtf") + " - 3 kB");
    // A changed status text comes with at least one new repaint.
    EXPECT_GT(x.f.host.repaints.size(), repaints);
    WriteXtfPing(S(), 3);  // 5176 bytes: 5 kB
    const size_t afterThird = x.f.host.repaints.size();
    WriteXtfPing(S(), 4);  // 6560 bytes: 6 kB
    WriteXtfPing(S(), 5);  // 7944 bytes: 7 kB
    EXPECT_EQ(S().conversion.Xtf.StatusText, "Recording to " + Name("line1_sss.xtf") + " - 7 kB");
    EXPECT_GT(x.f.host.repaints.size(), afterThird);
    CloseXtfFile(S());
    EXPECT_EQ(S().conversion.Xtf.StatusText, "");
    EXPECT_FALSE(S().conversion.Xtf.Open);
    // The file keeps the name it was created with.
    EXPECT_EQ(ReadBytes(Name("Line1_SSS.XTF")).size(), 1024u + 5u * 1384u);
}

TEST_F(XtfFileTest, StatusLineRedrawnOnlyWhenTheKilobytesChange) {
    // Pings of 584 bytes: the count moves on a kilobyte every second ping or so.
    S().settings.DataPoints = 100;
    ASSERT_TRUE(OpenXtfFile(S(), Name("a_sss.XTF")));
    int unchanged = 0;
    for (uint32_t p = 1; p <= 8; ++p) {
        const size_t before = x.f.host.repaints.size();
        const std::string old = S().conversion.Xtf.StatusText;
        WriteXtfPing(S(), p);
        const bool changed = S().conversion.Xtf.StatusText != old;
        // A repaint happens exactly when the status text changes.
        EXPECT_EQ(x.f.host.repaints.size() > before, changed) << "ping " << p;
        if (!changed) ++unchanged;
    }
    EXPECT_GT(unchanged, 0);
    // 1024 + 8 × 584 = 5696 bytes: 5 kB.
    EXPECT_EQ(S().conversion.Xtf.StatusText, "Recording to " + Name("a_sss.xtf") + " - 5 kB");
}

TEST_F(XtfFileTest, FreeSpaceRefusalWarnsOnceAndCloses) {
    int asked = 0;
    // Only the first query succeeds. That lets OpenXtfFile create the file and makes the first
    // ping's write be refused.
    S().recording.FreeSpaceTest = [&](const std::string&, uint64_t) { return ++asked == 1; };  // room to create
    ASSERT_TRUE(OpenXtfFile(S(), Name("full_sss.XTF")));
    WriteXtfPing(S(), 1);
    EXPECT_FALSE(S().conversion.Xtf.Open);
    EXPECT_EQ(S().recording.FreeSpaceRefusals, 1);
    ASSERT_EQ(x.f.host.messages.size(), 1u);
    EXPECT_EQ(x.f.host.messages[0].caption, kDiskFullCaption);
    EXPECT_EQ(x.f.host.messages[0].text, "Disk Drive is full.\nData will NOT be recorded.");
    WriteXtfPing(S(), 2);  // closed: nothing more happens
    EXPECT_EQ(x.f.host.messages.size(), 1u);
    // The refused ping took the pending header with it, so the file stays empty.
    EXPECT_EQ(ReadBytes(Name("full_sss.XTF")).size(), 0u);

    // A new file starts counting refusals afresh.
    asked = 0;
    ASSERT_TRUE(OpenXtfFile(S(), Name("full2_sss.XTF")));
    // Opening a new file resets the refusal count.
    EXPECT_EQ(S().recording.FreeSpaceRefusals, 0);
    WriteXtfPing(S(), 1);
    EXPECT_EQ(x.f.host.messages.size(), 2u);
}

TEST_F(XtfFileTest, CreationFailuresAreSilent) {
    EXPECT_FALSE(OpenXtfFile(S(), Name("missing/folder_sss.XTF")));
    // A missing folder, an empty name or no room at creation each return false without showing a
    // message.
    EXPECT_FALSE(OpenXtfFile(S(), ""));
    S().recording.FreeSpaceTest = [](const std::string&, uint64_t) { return false; };
    EXPECT_FALSE(OpenXtfFile(S(), Name("nospace_sss.XTF")));
    EXPECT_FALSE(S().conversion.Xtf.Open);
    // A ping sent while no file is open writes nothing and shows no message.
    WriteXtfPing(S(), 1);
    EXPECT_TRUE(x.f.host.messages.empty());
}

TEST_F(XtfFileTest, NeverCreatedOverTheFilePlayedBack) {
    const std::string source = Name("line1.qgk");
    WriteBytes(source, {'Q', 'G', 'K', 2, 9, 9, 9});
    // The playback descriptor is open on the same path. The test then checks that OpenXtfFile
    // refuses that path and leaves the file's 7 bytes unchanged.
    S().recording.playback.PlaybackFile.Reset(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_FALSE(OpenXtfFile(S(), source));
    EXPECT_EQ(ReadBytes(source).size(), 7u);
}

TEST(XtfParse, DamagedPacketsGiveReasonsNotCrashes) {
    XtfFixture x;
    const auto fileHeader = BuildXtfFileHeader(500);
    XtfFileHeader header;
    std::string error;
    ASSERT_TRUE(ParseXtfFileHeader(fileHeader, header, error));
    const std::vector<uint8_t> good = BuildXtfPing(x.State(), 7);

    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
        bool ok;
    };
    // Each case damages a copy of a good 500-point ping. The error text must be empty exactly when
    // parsing succeeds.
    const Case cases[] = {
        {"intact", [](std::vector<uint8_t>&) {}, true},
        {"cut in the samples", [](std::vector<uint8_t>& p) { p.pop_back(); }, false},
        {"cut in the header", [](std::vector<uint8_t>& p) { p.resize(10); }, false},
        {"wrong magic", [](std::vector<uint8_t>& p) { p[0] = 0; }, false},
        {"record length below the header", [](std::vector<uint8_t>& p) { bytes::PutU32LE(p, 10, 100); }, false},
        {"record length beyond the bytes", [](std::vector<uint8_t>& p) { bytes::PutU32LE(p, 10, 0xFFFFFFFFu); },
         false},
        {"sample count beyond the packet",
         [](std::vector<uint8_t>& p) { bytes::PutU32LE(p, 256 + 42, 0xFFFFFFF0u); }, false},
        {"more channels than the packet holds", [](std::vector<uint8_t>& p) { bytes::PutU16LE(p, 4, 60000); },
         false},
        {"other header type is skipped whole", [](std::vector<uint8_t>& p) { p[2] = 3; }, true},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> p = good;
        c.damage(p);
        XtfPacket packet;
        error.clear();
        // A packet with another header type counts as parsed and skipped as a whole, with no
        // error.
        EXPECT_EQ(ParseXtfPacket(p, header, packet, error), c.ok) << c.what;
        EXPECT_EQ(error.empty(), c.ok) << c.what << ": " << error;
    }

    // A 500-byte start of the 1024-byte header is too short to parse.
    std::vector<uint8_t> shortHeader(fileHeader.begin(), fileHeader.begin() + 500);
    EXPECT_FALSE(ParseXtfFileHeader(shortHeader, header, error));
    std::vector<uint8_t> notXtf(fileHeader.begin(), fileHeader.end());
    // Changing the first byte makes the header fail to parse as XTF.
    notXtf[0] = 'Q';
    EXPECT_FALSE(ParseXtfFileHeader(notXtf, header, error));
}

}  // namespace
}  // namespace varnok
