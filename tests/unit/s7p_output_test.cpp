/*
 * Checks the S7P profile-point output: the packet length rule, the attitude and heading encoders,
 * and every header field and range and intensity record built from a fully set S7pFixture. It also
 * covers header variants per setting, building once per ping, file recording with its disk checks
 * and failures, and the recording status line. Build refreshes the epoch lag, starts a ping with
 * BeginPingOutputs, then calls BuildS7pPacket and copies the result out of the output state.
 * ExpectFields compares expected byte runs at their offsets, written with the Bytes, Text and F32
 * helpers.
 */
#include "formats/s7p_output.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

#include "beamforming/ping_averaging.h"
#include "core/byte_order.h"
#include "tests/support/qgk_test_support.h"
#include "engine/free_space.h"
#include "engine/ping_outputs.h"
#include "sensors/nmea.h"
#include "engine/outputs/s7p.h"
#include "engine/outputs/output_files.h"

namespace varnok {
namespace {

using namespace testing_qgk;

// Each int keeps only its low byte, so big-endian fields are written byte by byte, such as 0x04,
// 0xC0 for 1216.
std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
    std::vector<uint8_t> v;
    for (int x : values) v.push_back(uint8_t(x));
    return v;
}

// Builds a fixed-width text field: zero-filled to width and cut off at width, like the NUL-padded
// header text.
std::vector<uint8_t> Text(const std::string& text, size_t width) {
    std::vector<uint8_t> v(width, 0);
    for (size_t i = 0; i < text.size() && i < width; ++i) v[i] = uint8_t(text[i]);
    return v;
}

// Gives the four bytes of a little-endian float, the form the header uses for offsets, heave,
// altitude and temperature.
std::vector<uint8_t> F32(float value) {
    std::vector<uint8_t> v(4);
    bytes::PutF32LE(v, 0, value);
    return v;
}

// A live ping with every value the S7P header carries set to something known.
// Two wall-clock updates: the previous ping at .040 s, the newest at .125 s.
struct S7pFixture {
    LiveFixture f;

    S7pFixture() {
        SonarState& st = *f.state;
        f.now = {2026, 12, 14, 23, 59, 58, 40};
        UpdatePingStartClock(st);
        f.now = {2026, 12, 14, 23, 59, 59, 125};
        UpdatePingStartClock(st);

        Settings& s = st.settings;
        // The ping is live and not overlapped, so the header carries the newest ping's time, .125
        // s.
        s.OverlappedIO = 0;
        s.DataPoints = 500;
        s.SampleResolution = 0;
        s.Frequency = 260;
        s.SoundVelocityMeters = 1500.0f;
        s.PulseLength = 180;
        s.ProfileTiltAngle = -2.5f;
        s.RangeOffset = 5;
        s.SonarXOffsetMeters = 1.5f;
        s.SonarYOffsetMeters = -2.25f;
        s.SonarDepthMeters = 3.0f;
        s.RollCorrection = 1;
        s.DisplayType = 3;  // Profile: the mode roll correction works in
        s.AvgFilter = 1;
        // Index 3 reads back as averaging 3 at byte 125 and puts the points 1.5 pings behind: 150
        // ms at 100 ms per ping, written as 1500.
        s.AvgFilterIndex = 3;
        s.ProfilePointIntensityOutput = 1;
        st.range.RangeCode = 30;
        st.range.RangeMeters = 30.0f;
        st.geometry.SectorAngle = 120.0f;
        st.geometry.BeamCount = 240;
        st.timing.PingPeriod = 125;
        // A latency of 12.34 ms is written as 123, ten times the value.
        st.timing.OutputLatencyMs = 12.34;
        // Pings 100 ms apart.
        st.timing.PeriodHistory.fill(100.0);
        st.pipeline.OutputPingCounter = 77;
        st.pipeline.altitude.PublishedAltitude = 12.5f;

        GpsState& gps = st.sensors.gps;
        gps.LatitudeIntegerPart = "5130";
        gps.LatitudeDecimals = "25";
        gps.LatitudeHemisphere = 'N';
        gps.LongitudeIntegerPart = "00740";
        gps.LongitudeDecimals = "5";
        gps.LongitudeHemisphere = 'W';
        // The header takes its position text from this update rather than from the parts.
        PositionUpdate(st);
        // Speed 12.37 is written as 123 and course 271.46 as 2714: ten times the value with the
        // fraction dropped, unlike heading, which rounds.
        gps.SpeedOverGround = 12.37f;
        gps.CourseOverGround = 271.46f;
        gps.GPSTrueHeading = 181.5f;
        st.sensors.motion.Heave = 0.75f;
        // Flags 0x0F let heave, motion pitch, motion roll and GPS heading reach the header; with
        // 0, all four read 0.
        st.navigation.attitude.AttitudeFlags = 0x0F;
        st.ret.attitude.Valid = true;
        st.ret.attitude.Pitch = -3.4f;
        st.ret.attitude.Roll = 2.0f;
        // The sensor's own readings differ from the offset-corrected attitude.
        st.sensors.motion.NewestPitch = -1.25f;
        st.sensors.motion.NewestRoll = 0.5f;
        st.ret.attitude.Heading = 359.96f;
        // Head id −2 appears as 0xFF, 0xFE, its 16-bit two's complement.
        st.head.Reported.HeadId = -2;
        st.head.Reported.ProcessorTemperature = 41.5f;

        ProfilePoints& p = st.points;
        p.PointRecordCount = 240;
        // Record i gets range 10i + 5 and angle −59.75 + 0.5i, so the records span the 120°
        // sector; record 239 has range 2395, 0x095B.
        for (int i = 0; i < 240; ++i) {
            p.PointTenths[size_t(i)] = i * 10 + 5;
            p.PointRecords[size_t(i)].Angle = -59.75f + 0.5f * float(i);
            p.PointRecords[size_t(i)].Intensity = i;
        }
        // Record 2 has no range and is written as 0; record 3's intensity of 300 does not fit a
        // byte and is written as 255.
        p.PointTenths[2] = 0;
        p.PointRecords[3].Intensity = 300;
    }

    SonarState& State() { return *f.state; }

    // Builds the packet of a new ping. BeginPingOutputs must come first, because BuildS7pPacket
    // builds only once per ping, and only the first S7pLength bytes are the packet.
    std::vector<uint8_t> Build() {
        // The records carry their epoch as the point-record builder gives it.
        State().points.EpochLagPings = ProfileEpochLagPings(State());
        BeginPingOutputs(State());
        BuildS7pPacket(State());
        const OutputState& out = State().outputs;
        return {out.S7pPacket.begin(), out.S7pPacket.begin() + out.S7pLength};
    }
};

// One expected byte run at its packet offset, named for failure messages.
struct Field {
    size_t offset;
    std::vector<uint8_t> expected;
    const char* name;
};

// ASSERT_LE returns from this function at the first field that would run past the packet, so no
// field after it is checked.
void ExpectFields(const std::vector<uint8_t>& packet, const std::vector<Field>& fields) {
    for (const Field& field : fields) {
        ASSERT_LE(field.offset + field.expected.size(), packet.size()) << field.name;
        const std::vector<uint8_t> actual(packet.begin() + std::ptrdiff_t(field.offset),
                                          packet.begin() + std::ptrdiff_t(field.offset + field.expected.size()));
        EXPECT_EQ(actual, field.expected) << field.name << " at " << field.offset;
    }
}

// The length is 256 + 4 bytes per beam with intensities, or 2 without, so 480 beams give 2176 or
// 1216. 600 and 700 beams both give 2656, so beams past 600 add nothing, and zero or negative
// counts leave the 256-byte header.
TEST(S7pLength, TwoOrFourBytesPerBeam) {
    struct Case {
        int beams;
        bool intensities;
        int length;
    } cases[] = {{480, true, 2176}, {480, false, 1216}, {240, true, 1216}, {600, true, 2656},
                 {700, true, 2656}, {0, true, 256},     {-3, false, 256}};
    for (const Case& c : cases) EXPECT_EQ(S7pPacketLength(c.beams, c.intensities), c.length) << c.beams;
}

// The angle cases fit 900 + RoundHalfAway(10 × degrees), held within 0 to 1800, with NaN giving
// 900. For −0.25°, −2.5 rounds to −3, giving 897; bit 15 adds 0x8000, and −90° with it gives
// 0x8000 alone.
TEST(S7pEncoding, AttitudeAnglesAndHeading) {
    struct AngleCase {
        float degrees;
        bool bit15;
        uint16_t field;
    } angles[] = {
        {-3.4f, false, 866},           {2.0f, true, 0x8000 | 920},  {95.0f, true, 0x8000 | 1800},
        {-95.0f, false, 0},            {0.25f, false, 903},         {-0.25f, false, 897},
        {NAN, false, 900},             {90.0f, false, 1800},        {-90.0f, true, 0x8000},
    };
    for (const AngleCase& c : angles) EXPECT_EQ(EncodeAttitudeAngle(c.degrees, c.bit15), c.field) << c.degrees;

    // Headings fit RoundHalfAway(10 × degrees), held within 0 to 3599: 359.96° rounds to 3600 and
    // is held at 3599, 100.05° gives 1001, and negative or NaN headings give 0.
    struct HeadingCase {
        float degrees;
        bool bit15;
        uint16_t field;
    } headings[] = {
        {359.96f, false, 3599}, {0.0f, false, 0},     {12.34f, false, 123}, {100.05f, true, 0x8000 | 1001},
        {-1.0f, false, 0},      {NAN, false, 0},      {359.94f, true, 0x8000 | 3599},
    };
    for (const HeadingCase& c : headings) EXPECT_EQ(EncodeHeading(c.degrees, c.bit15), c.field) << c.degrees;

    // Halves round away from zero in both directions, not to even.
    EXPECT_EQ(RoundHalfAway(2.5), 3);
    EXPECT_EQ(RoundHalfAway(-2.5), -3);
    EXPECT_EQ(RoundHalfAway(-2.4), -2);
}

// The header carries the GPS display's position text as it stands, not a text
// laid out afresh from the parts: shorter parts leave the leading places of the
// previous position, and parts changed without a position update (cleared when
// the GPS goes stale) do not reach the header.
TEST(S7pPacket, PositionFieldsCarryTheDisplayTextAsItStands) {
    struct Step {
        const char* latInt;
        const char* latDec;
        char ns;
        const char* lonInt;
        const char* lonDec;
        char ew;
        bool positionUpdate;
        const char* latitude;
        const char* longitude;
    } steps[] = {
        {"5130", "25", 'N', "00740", "5", 'W', true, " 51.30.25000 N", "007.40.50000 W"},
        {"730", "1234567", 'S', "4512", "98765", 'E', true, " 57.30.12345 S", "045.12.98765 E"},
        {"", "", 'N', "", "", 'E', false, " 57.30.12345 S", "045.12.98765 E"},
        {"", "", 'N', "", "", 'E', true, " 57.30.00000 N", "045.12.00000 E"},
    };
    S7pFixture fx;
    GpsState& gps = fx.State().sensors.gps;
    // One fixture serves all steps, so each step's header text starts from the one before it.
    for (const Step& c : steps) {
        SCOPED_TRACE(std::string(c.latInt) + "." + c.latDec + " " + c.lonInt + "." + c.lonDec);
        gps.LatitudeIntegerPart = c.latInt;
        gps.LatitudeDecimals = c.latDec;
        gps.LatitudeHemisphere = c.ns;
        gps.LongitudeIntegerPart = c.lonInt;
        gps.LongitudeDecimals = c.lonDec;
        gps.LongitudeHemisphere = c.ew;
        // With empty parts, the update keeps the integer places, zero-fills the decimals and takes
        // the new hemispheres.
        if (c.positionUpdate) PositionUpdate(fx.State());
        const std::vector<uint8_t> p = fx.Build();
        ASSERT_GE(p.size(), 61u);
        EXPECT_EQ(std::vector<uint8_t>(p.begin() + 33, p.begin() + 47), Text(c.latitude, 14));
        EXPECT_EQ(std::vector<uint8_t>(p.begin() + 47, p.begin() + 61), Text(c.longitude, 14));
        // Building the packet leaves the GPS state's OutputBusy flag clear.
        EXPECT_FALSE(gps.OutputBusy.load());
    }
}

TEST(S7pPacket, EveryHeaderFieldAtItsOffset) {
    S7pFixture fx;
    // An event mark set before the build appears as 1 at byte 155.
    fx.State().outputs.control.EventMark = true;
    const std::vector<uint8_t> p = fx.Build();
    // The packet holds 256 header bytes plus 240 records, each a 2-byte range and a 2-byte
    // intensity.
    ASSERT_EQ(p.size(), 256u + 4u * 240u);

    // The time 23:59:59.125 splits into the NUL-ended time, the hundredths .12 and, at 112, the
    // milliseconds .125. Tilt −2.5° rounds to −3 and is stored as 177, and range offset 5 is
    // written as 5000 in three bytes. Ranges start at 256, and intensities follow the 240 ranges
    // at 736.
    ExpectFields(p, {
                        {0, Bytes({'S', '7', 'P', 12}), "tag and version"},
                        {4, Bytes({0x04, 0xC0, 0, 0}), "length"},
                        {8, Text("14-DEC-2026", 12), "date"},
                        {20, Text("23:59:59", 9), "time"},
                        {29, Text(".12", 3), "hundredths"},
                        {32, Bytes({0}), "byte 32"},
                        {33, Text(" 51.30.25000 N", 14), "latitude"},
                        {47, Text("007.40.50000 W", 14), "longitude"},
                        {61, Bytes({123}), "speed"},
                        {62, Bytes({0x0A, 0x9A}), "course 2714"},
                        {64, Bytes({0x03, 0x62}), "pitch 866"},
                        {66, Bytes({0x83, 0x98}), "roll 920 | 0x8000"},
                        {68, Bytes({0x0E, 0x0F}), "heading 3599"},
                        {70, Bytes({0, 240}), "beams"},
                        {72, Bytes({0x01, 0xF4}), "data points"},
                        {74, Bytes({0, 120}), "sector"},
                        {76, Bytes({0x2E, 0xF9}), "start angle 12025"},
                        {78, Bytes({50}), "beam spacing"},
                        {79, Bytes({0, 30}), "range"},
                        {81, Bytes({0x01, 0x04}), "frequency 260"},
                        {83, Bytes({0xBA, 0x98}), "sound velocity"},
                        {85, Bytes({0, 6}), "sample spacing"},
                        {87, Bytes({0, 180}), "pulse length"},
                        {89, Bytes({0, 177}), "tilt -3 + 180"},
                        {91, Bytes({0, 125}), "ping period"},
                        {93, Bytes({0, 0, 0, 77}), "ping number"},
                        {97, Bytes({0x00, 0x13, 0x88}), "range offset 5000"},
                        {100, F32(1.5f), "x offset"},
                        {104, F32(-2.25f), "y offset"},
                        {108, F32(3.0f), "depth offset"},
                        {112, Text(".125", 4), "milliseconds"},
                        {116, Bytes({0, 1, 0, 5}), "intensities flag and 5"},
                        {120, Bytes({0, 123}), "latency"},
                        {122, Bytes({1, 1, 0, 3}), "1, flags, 0, averaging"},
                        {126, Bytes({0x05, 0xDC}), "points 150 ms behind"},
                        {128, F32(0.75f), "heave"},
                        {132, Bytes({0}), "byte 132"},
                        {133, F32(12.5f), "altitude"},
                        {137, Bytes({0x0F}), "attitude flags"},
                        {138, F32(-1.25f), "motion pitch"},
                        {142, F32(0.5f), "motion roll"},
                        {146, F32(181.5f), "gps heading"},
                        {150, Bytes({0, 0, 0, 0, 0, 1, 1}), "zeros, event mark, 1"},
                        {157, Bytes({0xFF, 0xFE}), "head id"},
                        {159, F32(41.5f), "head temperature"},
                        {163, std::vector<uint8_t>(93, 0), "reserved"},
                        {256, Bytes({0, 5, 0, 15, 0, 0, 0, 35}), "ranges of records 0..3"},
                        {256 + 2 * 239, Bytes({0x09, 0x5B}), "range of record 239"},
                        {256 + 480, Bytes({0, 0, 0, 1, 0, 2, 0, 255}), "intensities of records 0..3"},
                        {256 + 480 + 2 * 239, Bytes({0, 239}), "intensity of record 239"},
                    });
}

TEST(S7pPacket, VariantsOfTheHeader) {
    struct Case {
        const char* name;
        void (*setup)(SonarState&);
        std::vector<Field> fields;
    } cases[] = {
        {"without intensities",
         [](SonarState& s) { s.settings.ProfilePointIntensityOutput = 0; },
         {{4, Bytes({0x02, 0xE0}), "length 736"}, {117, Bytes({0}), "flag"}}},
        {"480 beams with intensities",
         [](SonarState& s) {
             // With 480 beams and intensities the length is 256 + 480 × 4 = 2176, 0x0880.
             s.geometry.BeamCount = 480;
             s.points.PointRecordCount = 480;
         },
         {{4, Bytes({0x08, 0x80}), "length 2176"}, {70, Bytes({0x01, 0xE0}), "beams"}, {117, Bytes({1}), "flag"}}},
        {"480 beams without intensities",
         [](SonarState& s) {
             // Without intensities the same 480 beams take 256 + 480 × 2 = 1216.
             s.geometry.BeamCount = 480;
             s.points.PointRecordCount = 480;
             s.settings.ProfilePointIntensityOutput = 0;
         },
         {{4, Bytes({0x04, 0xC0}), "length 1216"}, {117, Bytes({0}), "flag"}}},
        {"1 mm resolution divides range and tenths",
         [](SonarState& s) {
             // At 1 mm resolution the range field is 3 for 3 m, and tenths are divided by ten with
             // halves rounded away from zero: 1234 gives 123 and 65 gives 7.
             s.settings.SampleResolution = 1;
             s.range.RangeMeters = 3.0f;
             s.points.PointTenths[0] = 1234;
             s.points.PointTenths[1] = 65;
         },
         {{79, Bytes({0, 3}), "range"}, {85, Bytes({0, 6}), "spacing"}, {256, Bytes({0, 123, 0, 7}), "tenths"}}},
        {"1 mm resolution range at least 1",
         [](SonarState& s) {
             // A range code of 5 at 1 mm resolution still writes a range of 1, not 0.
             s.settings.SampleResolution = 1;
             s.range.RangeCode = 5;
         },
         {{79, Bytes({0, 1}), "range"}}},
        {"live overlapped: previous ping's time, flag bit 2",
         [](SonarState& s) { s.settings.OverlappedIO = 1; },
         {{20, Text("23:59:58", 9), "time"},
          {29, Text(".04", 3), "hundredths"},
          {112, Text(".040", 4), "ms"},
          {123, Bytes({5}), "flags"}}},
        {"playback: file's offsets, frequency and overlap bit, newest time",
         [](SonarState& s) {
             // The live overlapped case takes the previous ping's 23:59:58.040 and sets flags to
             // 5, bit 2 plus the roll-corrected bit 0. Playback instead takes the recorded file's
             // offsets, its frequency 675 (0x02A3) and its overlap bit, but keeps the newest time.
             s.settings.RunMode = 1;
             s.settings.OverlappedIO = 1;
             s.playback.RecordedOverlapped = true;
             s.playback.RecordFrequencyKHz = 675.0f;
             s.recording.playback.file.XOffset = 7.0f;
             s.recording.playback.file.YOffset = 8.0f;
             s.recording.playback.file.DepthOffset = 9.0f;
         },
         {{20, Text("23:59:59", 9), "time"},
          {81, Bytes({0x02, 0xA3}), "frequency"},
          {100, F32(7.0f), "x"},
          {104, F32(8.0f), "y"},
          {108, F32(9.0f), "depth"},
          {123, Bytes({5}), "flags"}}},
        {"no attitude flags: motion values 0",
         [](SonarState& s) { s.navigation.attitude.AttitudeFlags = 0; },
         {{128, F32(0.0f), "heave"},
          {137, Bytes({0}), "flags"},
          {138, F32(0.0f), "pitch"},
          {142, F32(0.0f), "roll"},
          {146, F32(0.0f), "heading"}}},
        {"averaging off, no roll correction, no event",
         [](SonarState& s) {
             // Averaging off clears the averaging byte and the span, and no roll correction clears
             // the flags; the event mark is 0 because none was set.
             s.settings.AvgFilter = 0;
             s.settings.RollCorrection = 0;
         },
         {{123, Bytes({0, 0, 0, 0, 0}), "flags, averaging and span"}, {155, Bytes({0}), "event mark"}}},
        {"5 shots: points 2.5 pings behind",
         [](SonarState& s) { s.settings.AvgFilterIndex = 5; },
         {{125, Bytes({5, 0x09, 0xC4}), "averaging and span"}}},
        {"3 shots and along-track averaging: 2.5 pings behind",
         [](SonarState& s) {
             // Along-track averaging with 3 shots puts the points 2.5 pings behind, written as
             // 2500 (0x09C4), the same as 5 shots alone.
             s.settings.ProfilePointDetection = 1;
             s.settings.ProfilePointFilter_g_along_track_avg_sw = 1;
         },
         {{125, Bytes({3, 0x09, 0xC4}), "averaging and span"}}},
        {"roll correction outside Profile mode: not corrected",
         [](SonarState& s) { s.settings.DisplayType = 0; },
         {{123, Bytes({0}), "flags"}}},
        {"roll beyond 15 degrees: not wholly corrected",
         [](SonarState& s) { s.ret.attitude.Roll = -15.5f; },
         {{123, Bytes({0}), "flags"}}},
        {"roll of 15 degrees: corrected",
         [](SonarState& s) { s.ret.attitude.Roll = -15.0f; },
         {{123, Bytes({1}), "flags"}}},
        {"no attitude for the ping: not corrected",
         [](SonarState& s) { s.ret.attitude.Valid = false; },
         {{123, Bytes({0}), "flags"}}},
        {"head-formed beams: not corrected",
         [](SonarState& s) { s.head.EchoedDataFormat = 4; },
         {{123, Bytes({0}), "flags"}}},
    };
    // Each case starts from a fresh fixture. The roll-correction bit also needs Profile display,
    // an attitude for the ping, and a format other than EchoedDataFormat 4; −15° still counts as
    // corrected but −15.5° does not.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        S7pFixture fx;
        c.setup(fx.State());
        const std::vector<uint8_t> packet = fx.Build();
        // The length field must equal the built size in every variant.
        EXPECT_EQ(packet.size(), size_t(bytes::GetU16BE(packet, s7p::Length)));
        ExpectFields(packet, c.fields);
    }
}

TEST(S7pPacket, BuiltOncePerPingAndTheEventMarkReportedOnce) {
    S7pFixture fx;
    SonarState& st = fx.State();
    st.outputs.control.EventMark = true;
    const std::vector<uint8_t> first = fx.Build();
    EXPECT_EQ(first[s7p::EventMark], 1);

    // Later in the same ping a change does not rebuild the packet.
    st.pipeline.OutputPingCounter = 78;
    // Without BeginPingOutputs this call keeps the existing packet, so the ping number is still
    // 77.
    BuildS7pPacket(st);
    EXPECT_EQ(bytes::GetU32BE(st.outputs.S7pPacket, s7p::PingNumber), 77u);

    // The next Build starts a new ping: its number is 78, and the event mark, reported once, is
    // now 0.
    const std::vector<uint8_t> next = fx.Build();
    EXPECT_EQ(bytes::GetU32BE(next, s7p::PingNumber), 78u);
    EXPECT_EQ(next[s7p::EventMark], 0);
}

// Each test gets a fresh temporary directory and fixture; Messages collects the host's message
// boxes.
class S7pFileTest : public ::testing::Test {
protected:
    SonarState& State() { return fx.State(); }
    std::vector<RecordingHost::Message>& Messages() { return fx.f.host.messages; }

    TempDir dir;
    S7pFixture fx;
};

// The extension check ignores case and comes before the disk check. A refusal leaves one message
// and a closed file, and an accepted name is kept as given.
TEST_F(S7pFileTest, OpeningChecksTheExtensionAndTheDrive) {
    struct Case {
        const char* name;
        bool room;
        bool opened;
        const char* caption;
        const char* text;
    } cases[] = {
        {"Survey.S7P", true, true, nullptr, nullptr},
        {"survey.qgk", true, false, "Record to Profile Point File", "File extension must be .S7P"},
        {"survey.s7b", true, false, "Record to Profile Point File", "File extension must be .S7P"},
        {"survey.s7p", false, false, "CheckAvailableDiskSpace", "Disk Drive is full.\nData can NOT be recorded."},
    };
    for (const Case& c : cases) {
        Messages().clear();
        // Captures the case by reference; the lambda is replaced in each iteration before the open
        // that uses it.
        State().recording.FreeSpaceTest = [&c](const std::string&, uint64_t) { return c.room; };
        EXPECT_EQ(OpenS7pFile(State(), dir.File(c.name)), c.opened) << c.name;
        EXPECT_EQ(State().outputs.s7p.Open, c.opened) << c.name;
        if (c.caption) {
            ASSERT_EQ(Messages().size(), 1u) << c.name;
            EXPECT_EQ(Messages()[0].caption, c.caption);
            EXPECT_EQ(Messages()[0].text, c.text);
        } else {
            EXPECT_TRUE(Messages().empty()) << c.name;
            EXPECT_EQ(State().outputs.s7p.Name, dir.File(c.name)) << "opened as named";
        }
        // Closes after each case so the next opening starts with no file open.
        CloseS7pFile(State());
    }
}

TEST_F(S7pFileTest, PingsAreAppendedAsRecordsNumberedFromOne) {
    SonarState& st = State();
    // No network output is selected and detection is on, yet the open S7P file still gets one
    // record per ping.
    st.settings.DataOutputType = kDataOutputNone;
    st.settings.DisplayType = 0;
    st.settings.ProfilePointDetection = 1;
    ASSERT_TRUE(OpenS7pFile(st, dir.File("a.s7p")));
    // The fixture's counter of 77 reads 0 after opening, so the records count from 1.
    EXPECT_EQ(st.pipeline.OutputPingCounter, 0u);

    for (int ping = 0; ping < 3; ++ping) {
        BeginPingOutputs(st);
        RunPingOutputs(st);
    }
    CloseS7pFile(st);

    const std::vector<uint8_t> file = ReadBytes(dir.File("a.s7p"));
    const size_t length = 256 + 4 * 240;
    ASSERT_EQ(file.size(), 3 * length);
    for (uint32_t ping = 0; ping < 3; ++ping) {
        const std::span<const uint8_t> record(file.data() + ping * length, length);
        EXPECT_EQ(record[0], 'S');
        EXPECT_EQ(record[2], 'P');
        EXPECT_EQ(bytes::GetU32BE(record, s7p::PingNumber), ping + 1);
    }
    EXPECT_EQ(st.outputs.FileStatusLine, "");
}

TEST_F(S7pFileTest, FreeSpaceRefusalClosesTheFileAfterOneWarning) {
    SonarState& st = State();
    int writesAllowed = 1;
    // Queries for zero bytes always pass, so the open succeeds; of the others only the first
    // passes, and the post-decrement leaves the count negative for the later file.
    st.recording.FreeSpaceTest = [&writesAllowed](const std::string&, uint64_t bytes) {
        return bytes == 0 || writesAllowed-- > 0;
    };
    ASSERT_TRUE(OpenS7pFile(st, dir.File("b.s7p")));
    fx.Build();
    EXPECT_TRUE(WriteS7pToFile(st));
    // One record of 1216 bytes is reported as 1 kB.
    EXPECT_EQ(st.outputs.FileStatusLine, "Recording to " + dir.File("b.s7p") + " - 1 kB");
    EXPECT_FALSE(WriteS7pToFile(st));
    EXPECT_FALSE(st.outputs.s7p.Open);
    EXPECT_EQ(st.outputs.FileStatusLine, "");
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_EQ(Messages()[0].caption, "CheckAvailableDiskSpace");
    EXPECT_EQ(Messages()[0].text, "Disk Drive is full.\nData will NOT be recorded.");
    // The file keeps only the one record written before the refusal.
    EXPECT_EQ(ReadBytes(dir.File("b.s7p")).size(), 256u + 4 * 240);

    // Opening a file resets the refusal count, so its first refusal warns again.
    ASSERT_TRUE(OpenS7pFile(st, dir.File("c.s7p")));
    // The new file's first write is refused because the count is spent, and it warns again.
    EXPECT_FALSE(WriteS7pToFile(st));
    EXPECT_EQ(Messages().size(), 2u);
}

TEST_F(S7pFileTest, FailedWriteClosesTheFileWithoutAPartialRecord) {
    SonarState& st = State();
    st.recording.FreeSpaceTest = [](const std::string&, uint64_t) { return true; };
    const std::string link = dir.File("full.s7p");
    // Writes to /dev/full fail for lack of space, so the write itself fails even though the
    // free-space test passes.
    ASSERT_EQ(::symlink("/dev/full", link.c_str()), 0);
    ASSERT_TRUE(OpenS7pFile(st, link));
    fx.Build();
    EXPECT_FALSE(WriteS7pToFile(st));
    EXPECT_FALSE(st.outputs.s7p.Open);
    // No bytes are counted for the failed record.
    EXPECT_EQ(st.outputs.s7p.BytesWritten, 0u);
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_EQ(Messages()[0].text, "Disk Drive is full.\nData will NOT be recorded.");
}

TEST_F(S7pFileTest, DialogAddsTheDefaultExtensionAndLowerCasesTheName) {
    SonarState& st = State();
    // The first answer opens a file; the empty second answer stands for Cancel.
    fx.f.host.saveFileAnswers = {dir.File("Line-7"), ""};
    EXPECT_TRUE(RecordToS7pFile(st));
    // The .s7p extension is added and the file name is lower-cased.
    EXPECT_EQ(st.outputs.s7p.Name, dir.File("line-7.s7p"));
    CloseS7pFile(st);
    EXPECT_FALSE(RecordToS7pFile(st));  // cancelled
    EXPECT_FALSE(st.outputs.s7p.Open);
}

TEST(S7pStatusLine, LongPathsLoseLeadingFoldersUntilTheyFit) {
    // Text is measured at ten pixels per character. Leading folders give way one at a time to
    // /..., or to .../ for a relative path, and the kilobyte count ends the line.
    const auto tenPixels = [](const std::string& text) { return int(text.size()) * 10; };
    struct Case {
        const char* name;
        int64_t kilobytes;
        const char* text;
    } cases[] = {
        {"/data/a.s7p", 12, "Recording to /data/a.s7p - 12 kB"},
        // 57 characters, then 54, then 49: the first that fits 497 px.
        {"/survey/2026/december/line-0042/a.s7p", 1, "Recording to /.../december/line-0042/a.s7p - 1 kB"},
        {"/survey/2026/december/line-0042-with-a-long-name/a.s7p", 1, "Recording to /.../a.s7p - 1 kB"},
        // Nothing left to drop: the tail stays even though it is too wide.
        {"/one-very-long-folder-name-that-never-fits/and-a-long-file-name-too.s7p", 9,
         "Recording to /.../and-a-long-file-name-too.s7p - 9 kB"},
        // 50 characters are short enough, though 500 px do not fit.
        {"relative/folder/with/some/depth/and/more/than/enough/a.s7p", 3,
         "Recording to .../and/more/than/enough/a.s7p - 3 kB"},
    };
    for (const Case& c : cases) EXPECT_EQ(FileStatusLineText(c.name, c.kilobytes, tenPixels), c.text) << c.name;
}

// The line is rebuilt in place for every kilobyte written: whatever it held
// before, it reads as a freshly made one.
TEST(S7pStatusLine, RebuiltInPlaceReadsAsNew) {
    // Declared as a std::function so the conditional below can choose between it and nullptr,
    // which needs a common type.
    const std::function<int(const std::string&)> tenPixels = [](const std::string& text) {
        return int(text.size()) * 10;
    };
    struct Case {
        const char* name;
        int64_t kilobytes;
        bool measured;
        const char* text;
    } cases[] = {
        {"/survey/2026/december/line-0042-with-a-long-name/a.s7p", 1, true, "Recording to /.../a.s7p - 1 kB"},
        {"/data/a.s7p", 9, false, "Recording to /data/a.s7p - 9 kB"},
        {"/data/a.s7p", 10, false, "Recording to /data/a.s7p - 10 kB"},
        {"/data/a.s7p", INT64_MAX, false, "Recording to /data/a.s7p - 9223372036854775807 kB"},
        {"relative/folder/with/some/depth/and/more/than/enough/a.s7p", 3, true,
         "Recording to .../and/more/than/enough/a.s7p - 3 kB"},
        {"b.s7p", 0, true, "Recording to b.s7p - 0 kB"},
    };
    // The line starts with unrelated text, and each call must replace it whole, whether the new
    // text is longer or shorter, as after the 19-digit INT64_MAX line.
    std::string line = "left from an earlier file";
    for (const Case& c : cases) {
        // Cases marked as unmeasured pass no width function.
        FormatFileStatusLine(line, c.name, c.kilobytes, c.measured ? tenPixels : nullptr);
        EXPECT_EQ(line, c.text) << c.name;
    }
}

}  // namespace
}  // namespace varnok
