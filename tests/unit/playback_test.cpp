/*
 * Exercises playback of recorded .qgk files. This covers opening and refusing files, reading one
 * record at a time with a wrap and skip at end of file, and restoring settings from each record
 * within their ranges. It also covers stepping over damaged bytes and frames, jumping by percent,
 * copying played records to a new file, and the pacing and scale helpers of the playback window.
 * Records are built in memory by the recorder's own BuildRecord, written into a TempDir and opened
 * through OpenPlaybackFile. PlaybackTest owns a LiveFixture whose host keeps the messages, titles
 * and windows it was given. Most checks read the restored gain back to tell which record played.
 */
#include "engine/playback.h"

#include <gtest/gtest.h>

#include <functional>
#include <iomanip>
#include <string>
#include <vector>

#include <cmath>

#include "core/byte_order.h"
#include "tests/support/qgk_test_support.h"
#include "formats/qgk_record.h"
#include "formats/s7p_output.h"
#include "formats/xtf_writer.h"
#include "engine/ping_outputs.h"
#include "engine/recorder.h"
#include "sensors/nmea.h"

namespace varnok {
namespace {

using namespace testing_qgk;

// One record as the recorder builds it, marked by its gain and ping number.
std::vector<uint8_t> MakeRecord(int gain, int returnLength = 2000,
                                const std::function<void(SonarState&)>& adjust = {}) {
    // The gain is the record's marker three times over: the settings gain, the fill seed and the
    // ping number. adjust runs after the gain is set and before the record is built, so it can
    // override any field.
    LiveFixture f;
    FillPingRecord(*f.state, returnLength, uint8_t(gain));
    f.state->settings.Gain = gain;
    if (adjust) adjust(*f.state);
    RecordContext context;
    context.PingNumber = uint32_t(gain);
    return BuildRecord(*f.state, context);
}

// Joins the parts end to end with nothing between them, as consecutive records sit in a file.
std::vector<uint8_t> Concat(const std::vector<std::vector<uint8_t>>& parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) AppendBytes(out, p);
    return out;
}

class PlaybackTest : public ::testing::Test {
protected:
    // RunMode 1 is the playback mode; ToggleRealtimePlayback acts only in it. Several tests clear
    // SkipNext after opening so that their read sequence does not depend on it.
    PlaybackTest() {
        f.state->settings.RunMode = 1;
        f.state->recording.playback.SkipNext = true;  // as at program start
    }

    // Writes the bytes under name inside dir, then opens that path. Returns whatever
    // OpenPlaybackFile returned.
    bool Open(const std::vector<uint8_t>& content, const std::string& name = "play.qgk") {
        WriteBytes(dir.File(name), content);
        return OpenPlaybackFile(*f.state, dir.File(name));
    }

    // Reads `count` times; each read gives its outcome and the restored gain.
    std::vector<std::pair<RecordRead, int>> ReadMany(int count) {
        std::vector<std::pair<RecordRead, int>> out;
        for (int i = 0; i < count; ++i) {
            const RecordRead r = ReadOneRecord(*f.state).read;
            out.emplace_back(r, r == RecordRead::EndOfFile ? 0 : f.state->settings.Gain);
        }
        return out;
    }

    PlaybackState& Playback() { return f.state->recording.playback; }

    TempDir dir;
    // dir is declared before f, so it is built first; f needs dir.Path() when it is constructed.
    LiveFixture f{dir.Path()};
};

using Reads = std::vector<std::pair<RecordRead, int>>;
constexpr RecordRead kPlay = RecordRead::Play;
constexpr RecordRead kSkip = RecordRead::Skipped;
constexpr RecordRead kEnd = RecordRead::EndOfFile;

// Every case first opens good.qgk, so the check can tell whether the refusal closed the previous
// file. The content refusals (format byte 3, a changed byte 1, empty, three bytes only) close it,
// set the "[No File]" title and make the next read report NotOpen. The extension refusal leaves
// the previous file open and the title unchanged.
TEST_F(PlaybackTest, OpenRefusesWrongExtensionMagicAndFormat) {
    auto formatThree = MakeRecord(1);
    formatThree[3] = 3;
    auto wrongMagic = MakeRecord(1);
    wrongMagic[1] = 'X';
    struct Case {
        const char* name;
        std::vector<uint8_t> content;
        const char* text;
        bool titleNoFile;
    } cases[] = {
        {"format3.qgk", formatThree, "Data type is incorrect --> check file format", true},
        {"magic.qgk", wrongMagic, "Data type is incorrect --> check file format", true},
        {"empty.qgk", {}, "Data type is incorrect --> check file format", true},
        {"short.qgk", {'Q', 'G', 'K'}, "Data type is incorrect --> check file format", true},
        {"sonar.dat", MakeRecord(1), "File extension must be .QGK", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Open(MakeRecord(5), "good.qgk"));
        f.host.messages.clear();
        f.host.titles.clear();
        EXPECT_FALSE(Open(c.content, c.name));
        ASSERT_EQ(f.host.messages.size(), 1u);
        EXPECT_EQ(f.host.messages[0].caption, "Open a Sonar File For Playback");
        EXPECT_EQ(f.host.messages[0].text, c.text);
        if (c.titleNoFile) {
            EXPECT_EQ(f.host.titles, std::vector<std::string>{"Varnok Multibeam Sonar - [No File]"});
            EXPECT_FALSE(Playback().PlaybackFileOpen);  // the previous file is already closed
            EXPECT_EQ(ReadOneRecord(*f.state).read, RecordRead::NotOpen);
        } else {
            EXPECT_TRUE(f.host.titles.empty());  // nothing changes
            EXPECT_TRUE(Playback().PlaybackFileOpen);
        }
    }
    // A path with no file behind it is refused as well.
    EXPECT_FALSE(OpenPlaybackFile(*f.state, dir.File("absent.qgk")));
}

// NewestPitch and HalfRange are set non-zero first, so the expectations prove that opening resets
// them. The title lower-cases the file name, FileSize is the byte count and Position starts at 0.
TEST_F(PlaybackTest, OpenSetsTitlePositionAndVideoRequest) {
    const auto content = Concat({MakeRecord(1), MakeRecord(2)});
    f.state->sensors.motion.NewestPitch = 3.0f;
    f.state->settings.HalfRange = 1;
    ASSERT_TRUE(Open(content, "Line-7.QGK"));
    EXPECT_EQ(f.host.titles.back(), "Varnok Multibeam Sonar - line-7.qgk");
    EXPECT_EQ(Playback().FileSize, int64_t(content.size()));
    EXPECT_EQ(Playback().Position, 0);
    EXPECT_EQ(f.state->recording.video.VideoPlaybackRequested, 1);
    EXPECT_TRUE(Playback().TrackPlotterNewLine);
    EXPECT_EQ(f.state->sensors.motion.NewestPitch, 0.0f);
    EXPECT_EQ(f.state->settings.HalfRange, 0);
}

// OpenForPlayback takes its file from the host's open-file answer. The host records the Playback
// window shown, then the Video Playback window hidden, in that order.
TEST_F(PlaybackTest, MenuOpenShowsThePlaybackWindowAndClosesTheVideoWindow) {
    WriteBytes(dir.File("menu.qgk"), MakeRecord(4));
    f.state->recording.video.VideoPlaybackShown = 1;
    f.host.openFileAnswers = {{dir.File("menu.qgk")}};
    f.state->host = f.host.MakeHost();
    OpenForPlayback(*f.state);
    const std::vector<std::pair<std::string, bool>> windows = {{"Playback", true}, {"Video Playback", false}};
    EXPECT_EQ(f.host.windows, windows);
    EXPECT_TRUE(Playback().PlaybackFileOpen);
    EXPECT_EQ(ReadOneRecord(*f.state).read, kPlay);
    EXPECT_EQ(f.state->settings.Gain, 4);
}

// Trace: records 1 to 3 play, and the fourth read hits the end. The fifth wraps to the start and
// reports Skipped with gain 1, so the skipped record's settings were still restored. The next
// records play on to a second end, and another wrap skips record 1 again. The two ends give
// EndOfFileCount 2.
TEST_F(PlaybackTest, EndOfFileWrapsAndSkipsTheFirstRecordOnce) {
    ASSERT_TRUE(Open(Concat({MakeRecord(1), MakeRecord(2), MakeRecord(3)})));
    const Reads expected = {{kPlay, 1}, {kPlay, 2}, {kPlay, 3}, {kEnd, 0}, {kSkip, 1},
                            {kPlay, 2}, {kPlay, 3}, {kEnd, 0}, {kSkip, 1}};
    EXPECT_EQ(ReadMany(9), expected);
    EXPECT_EQ(Playback().EndOfFileCount, 2);
}

// Position moves by the whole size of each record read. The read at the end reports EndOfFile and
// rewinds Position to 0.
TEST_F(PlaybackTest, PositionFollowsTheRecords) {
    const auto one = MakeRecord(1, 1000), two = MakeRecord(2, 3000);
    ASSERT_TRUE(Open(Concat({one, two})));
    ReadOneRecord(*f.state);
    EXPECT_EQ(Playback().Position, int64_t(one.size()));
    ReadOneRecord(*f.state);
    EXPECT_EQ(Playback().Position, int64_t(one.size() + two.size()));
    EXPECT_EQ(ReadOneRecord(*f.state).read, kEnd);
    EXPECT_EQ(Playback().Position, 0);
}

// The record buffer is reused from record to record: a short record after a
// long one must come out whole and alone, with nothing of the one before.
TEST_F(PlaybackTest, RecordsOfDifferentLengthsEachPlayExactlyTheirOwnBytes) {
    // Long and short records alternate, so each short one follows a longer one in the reused
    // buffer.
    const int lengths[] = {30000, 1000, 20000, 500, 36240};
    std::vector<std::vector<uint8_t>> records;
    for (int k = 0; k < 5; ++k) records.push_back(MakeRecord(k + 1, lengths[k]));
    ASSERT_TRUE(Open(Concat(records)));
    Playback().SkipNext = false;
    for (int k = 0; k < 5; ++k) {
        SCOPED_TRACE("record " + std::to_string(k + 1));
        ASSERT_EQ(ReadOneRecord(*f.state).read, kPlay);
        EXPECT_EQ(f.state->settings.Gain, k + 1);
        const PingExchange& x = f.state->exchange;
        ASSERT_EQ(x.PingRecordLength, lengths[k]);
        const uint8_t seed = uint8_t(k + 1);
        int wrong = 0;
        // From byte 4 on, each byte must equal seed + 7·i, the pattern FillPingRecord wrote for
        // this record's gain. The first four bytes are not compared.
        for (int i = 4; i < lengths[k]; ++i) wrong += x.PingRecord[size_t(i)] != uint8_t(seed + i * 7);
        EXPECT_EQ(wrong, 0);
    }
    EXPECT_EQ(ReadOneRecord(*f.state).read, kEnd);
}

TEST_F(PlaybackTest, TruncatedLastRecordEndsThePlayback) {
    const auto first = MakeRecord(1), last = MakeRecord(2);
    // The last record is cut anywhere from 1 byte in to 1 byte short of whole. In every case the
    // partial record never plays: the end comes right after record 1, the wrap skips record 1, and
    // the end comes again.
    const size_t cuts[] = {1, 2047, 2048, 3000, 3072 + 1999, last.size() - 4096, last.size() - 1};
    for (size_t cut : cuts) {
        SCOPED_TRACE(cut);
        std::vector<uint8_t> content = Concat({first, last});
        content.resize(first.size() + cut);
        ASSERT_TRUE(Open(content));
        Playback().SkipNext = false;
        const Reads expected = {{kPlay, 1}, {kEnd, 0}, {kSkip, 1}, {kEnd, 0}};
        EXPECT_EQ(ReadMany(4), expected);
    }
}

// Each case patches one field of the second record. The first record (gain 2) sets baseline
// values, and the check then tells whether the patched value was taken or the baseline kept.
// Traces: 750 points become 500, 0.0996 s becomes 100 ms, 259600 Hz becomes 260 kHz, and a display
// gain of 0 or 101 becomes 1.
TEST_F(PlaybackTest, RecordedValuesOutsideTheirRangesAreNotTaken) {
    using Patch = std::function<void(std::vector<uint8_t>&)>;
    using Check = std::function<void(const SonarState&)>;
    struct Case {
        const char* what;
        Patch patch;
        Check check;
    } cases[] = {
        {"tilt 120 keeps the tilt", [](auto& r) { bytes::PutF32LE(r, 321, 120.0f); },
         [](const SonarState& s) { EXPECT_EQ(s.settings.ProfileTiltAngle, 4.0f); }},
        {"tilt -90 is taken", [](auto& r) { bytes::PutF32LE(r, 321, -90.0f); },
         [](const SonarState& s) { EXPECT_EQ(s.settings.ProfileTiltAngle, -90.0f); }},
        {"pulse 5000 keeps the pulse", [](auto& r) { bytes::PutU32LE(r, 334, 5000); },
         [](const SonarState& s) { EXPECT_EQ(s.settings.PulseLength, 77); }},
        {"pulse 1 keeps the pulse", [](auto& r) { bytes::PutU32LE(r, 334, 1); },
         [](const SonarState& s) { EXPECT_EQ(s.settings.PulseLength, 77); }},
        {"pulse 4999 is taken", [](auto& r) { bytes::PutU32LE(r, 334, 4999); },
         [](const SonarState& s) { EXPECT_EQ(s.settings.PulseLength, 4999); }},
        {"1000 points", [](auto& r) { bytes::PutU32LE(r, 353, 1000); },
         [](const SonarState& s) { EXPECT_EQ(s.settings.DataPoints, 1000); }},
        {"750 points become 500", [](auto& r) { bytes::PutU32LE(r, 353, 750); },
         [](const SonarState& s) { EXPECT_EQ(s.settings.DataPoints, 500); }},
        {"version 1 has no switches", [](auto& r) { bytes::PutU16LE(r, 8, 1); r[466] = 0; r[467] = 0; },
         [](const SonarState& s) {
             EXPECT_EQ(s.recording.playback.file.LNASwitch, 2);
             EXPECT_EQ(s.recording.playback.file.PGASwitch, 1);
         }},
        {"display gain 0 becomes 1", [](auto& r) { r[350] = 0; },
         [](const SonarState& s) { EXPECT_EQ(s.recording.playback.file.DisplayGain, 1); }},
        {"display gain 101 becomes 1", [](auto& r) { r[350] = 101; },
         [](const SonarState& s) { EXPECT_EQ(s.recording.playback.file.DisplayGain, 1); }},
        {"averaging 0 becomes 3", [](auto& r) { r[333] = 0; },
         [](const SonarState& s) { EXPECT_EQ(s.recording.playback.file.AveragingDepth, 3); }},
        {"sound velocity 1700 is ignored", [](auto& r) { bytes::PutF32LE(r, 338, 1700.0f); },
         [](const SonarState& s) {
             EXPECT_EQ(s.settings.SoundVelocityMeters, 1450.0f);
             EXPECT_EQ(s.playback.RecordSoundVelocity, 1450.0f);
         }},
        {"ping period 0 is the measured one", [](auto& r) { bytes::PutF32LE(r, 346, 0.0f); },
         [](const SonarState& s) { EXPECT_EQ(s.timing.PingPeriod, 333); }},
        {"ping period rounded", [](auto& r) { bytes::PutF32LE(r, 346, 0.0996f); },
         [](const SonarState& s) { EXPECT_EQ(s.timing.PingPeriod, 100); }},
        {"month 13 gives no month name", [](auto& r) { r[12] = '1'; r[13] = '3'; },
         [](const SonarState& s) { EXPECT_EQ(s.timing.TimeStamps[0].DateText, "14--2026"); }},
        {"not-a-number range offset keeps the offset", [](auto& r) { bytes::PutU32LE(r, 325, 0x7FC00000); },
         [](const SonarState& s) { EXPECT_EQ(s.settings.RangeOffset, 9); }},
        {"absorption rounded", [](auto& r) { bytes::PutF32LE(r, 329, 0.0651f); },
         [](const SonarState& s) { EXPECT_EQ(s.settings.Absorption, 13); }},
        {"frequency rounded to kHz", [](auto& r) { bytes::PutF32LE(r, 342, 259600.0f); },
         [](const SonarState& s) { EXPECT_EQ(s.playback.RecordFrequencyKHz, 260.0f); }},
        {"position out of the world is not shown",
         [](auto& r) { r[65] |= kSensorGpsPosition; bytes::PutF64LE(r, 394, 1e300); },
         [](const SonarState& s) { EXPECT_EQ(s.sensors.gps.LatitudeDegrees, 0.0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The patched record carries the same baseline as the first, except a ping period of 40,
        // so the period cases can be told from the previous record.
        auto record = MakeRecord(1, 2000, [](SonarState& s) {
            s.settings.ProfileTiltAngle = 4.0f;
            s.settings.PulseLength = 77;
            s.settings.SoundVelocityMeters = 1450.0f;
            s.settings.RangeOffset = 9;
            s.timing.PingPeriod = 40;
        });
        c.patch(record);
        ASSERT_TRUE(Open(Concat({MakeRecord(2, 2000, [](SonarState& s) {
                                      s.settings.ProfileTiltAngle = 4.0f;
                                      s.settings.PulseLength = 77;
                                      s.settings.SoundVelocityMeters = 1450.0f;
                                      s.settings.RangeOffset = 9;
                                  }),
                                  record})));
        Playback().SkipNext = false;
        // Set before reading, so that the "ping period 0" case falls back to this measured 333 ms.
        f.state->timing.MeasuredPeriodMs = 333;
        ASSERT_EQ(ReadOneRecord(*f.state).read, kPlay);
        ASSERT_EQ(ReadOneRecord(*f.state).read, kPlay);
        c.check(*f.state);
    }
}

// The first read takes tilt 20 and sound velocity 1520. Being the new file's first record, it asks
// for a grid rebuild, a display reset and a speed and course refresh. With both override flags
// set, the second read keeps the operator's -5 and 1490. It still stores the recorded values in
// file.TiltAngle and RecordSoundVelocity, and asks for none of the three effects.
TEST_F(PlaybackTest, OperatorOverridesOutliveTheRecords) {
    auto record = MakeRecord(1, 2000, [](SonarState& s) {
        s.settings.ProfileTiltAngle = 20.0f;
        s.settings.SoundVelocityMeters = 1520.0f;
    });
    ASSERT_TRUE(Open(Concat({record, record})));
    Playback().SkipNext = false;
    const PlaybackEffects first = ReadOneRecord(*f.state).effects;
    EXPECT_EQ(f.state->settings.ProfileTiltAngle, 20.0f);
    EXPECT_EQ(f.state->settings.SoundVelocityMeters, 1520.0f);
    EXPECT_TRUE(first.RebuildGrid);
    EXPECT_TRUE(first.ResetDisplay);  // the new file's first record
    EXPECT_TRUE(first.RefreshSpeedCourse);

    Playback().UserTiltOverride = true;
    Playback().UserSoundVelocityOverride = true;
    f.state->settings.ProfileTiltAngle = -5.0f;
    f.state->settings.SoundVelocityMeters = 1490.0f;
    const PlaybackEffects second = ReadOneRecord(*f.state).effects;
    EXPECT_EQ(f.state->settings.ProfileTiltAngle, -5.0f);
    EXPECT_EQ(Playback().file.TiltAngle, 20.0f);
    EXPECT_EQ(f.state->settings.SoundVelocityMeters, 1490.0f);
    EXPECT_EQ(f.state->playback.RecordSoundVelocity, 1520.0f);
    EXPECT_FALSE(second.RebuildGrid);
    EXPECT_FALSE(second.ResetDisplay);
    EXPECT_FALSE(second.RefreshSpeedCourse);
}

// Trace: -(33° 51.40833') gives 'S' with "3351" (degrees then whole minutes) and "40833". 151°
// 12.9' gives 'E' with "15112" and "90000", the decimals padded to five digits. A played-back fix
// also resets GPSAge from 17 to 0.
TEST_F(PlaybackTest, SouthernAndWesternPositionsBecomeHemisphereLetters) {
    auto record = MakeRecord(1, 2000, [](SonarState& s) {
        s.sensors.gps.PositionReceived = true;
        s.sensors.gps.FixParsed = true;
        s.sensors.gps.LatitudeDegrees = -(33.0 + 51.40833 / 60.0);
        s.sensors.gps.LongitudeDegrees = 151.0 + 12.9 / 60.0;
    });
    ASSERT_TRUE(Open(record));
    Playback().SkipNext = false;
    f.state->sensors.gps.GPSAge = 17;
    ReadOneRecord(*f.state);
    const GpsState& g = f.state->sensors.gps;
    EXPECT_EQ(g.LatitudeHemisphere, 'S');
    EXPECT_EQ(g.LongitudeHemisphere, 'E');
    EXPECT_EQ(g.LatitudeIntegerPart, "3351");
    EXPECT_EQ(g.LatitudeDecimals, "40833");
    EXPECT_EQ(g.LongitudeIntegerPart, "15112");
    EXPECT_EQ(g.LongitudeDecimals, "90000");
    EXPECT_EQ(g.GPSAge, 0);
}

// Degrees from an S7P position text: (latitude: ' ') degrees, '.', minutes,
// '.', five decimals, ' ', hemisphere letter.
double TextDegrees(const std::vector<uint8_t>& packet, size_t at, int degreeDigits) {
    // The 14 characters are decoded by position. Latitude has a leading space, so d = 1; longitude
    // starts at 0. For latitude, m = 4: t[3] and t[6] must be '.', minutes come from t[4..5] plus
    // t[7..11]·1e-5, and the letter is t[13].
    const std::string t(packet.begin() + std::ptrdiff_t(at), packet.begin() + std::ptrdiff_t(at + 14));
    const size_t d = degreeDigits == 2 ? 1 : 0;
    const size_t m = d + size_t(degreeDigits) + 1;
    EXPECT_EQ(t[m - 1], '.') << t;
    EXPECT_EQ(t[m + 2], '.') << t;
    const double degrees = std::stod(t.substr(d, size_t(degreeDigits)));
    const double minutes = std::stod(t.substr(m, 2)) + std::stod(t.substr(m + 3, 5)) * 1e-5;
    const char hemisphere = t[m + 9];
    const double value = degrees + minutes / 60.0;
    return hemisphere == 'S' || hemisphere == 'W' ? -value : value;
}

// Positions a double holds a hair below a whole minute, and round decimal
// degrees (33.9 is 33 deg 53.99999999... min in binary), come out of playback
// into the S7P text and the XTF fields where the record put them.
TEST_F(PlaybackTest, PlayedBackPositionsReachS7pAndXtfAtTheirResolution) {
    constexpr double kMetresPerMinute = 1852.0;
    struct Case {
        double latitude, longitude;
    } cases[] = {
        {-33.9, -70.6},
        {54.0 + 12.999996 / 60.0, 1.15},
        {-(12.0 + 59.999991 / 60.0), 7.0 + 59.9999999 / 60.0},
        {51.0 + 30.12345 / 60.0, -(179.0 + 59.999996 / 60.0)},
        {0.0 - 0.000001 / 60.0, 0.000004 / 60.0},
        {89.0 + 59.999999 / 60.0, 179.0 + 59.999999 / 60.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::setprecision(12) << c.latitude << " " << c.longitude);
        auto record = MakeRecord(1, 2000, [&](SonarState& s) {
            s.sensors.gps.PositionReceived = true;
            s.sensors.gps.FixParsed = true;
            s.sensors.gps.LatitudeDegrees = c.latitude;
            s.sensors.gps.LongitudeDegrees = c.longitude;
        });
        ASSERT_TRUE(Open(record));
        Playback().SkipNext = false;
        ASSERT_EQ(ReadOneRecord(*f.state).read, RecordRead::Play);
        PositionUpdate(*f.state);  // as the pipeline does for a played-back position

        BeginPingOutputs(*f.state);
        BuildS7pPacket(*f.state);
        const OutputState& out = f.state->outputs;
        const std::vector<uint8_t> packet(out.S7pPacket.begin(), out.S7pPacket.begin() + out.S7pLength);
        const double cosine = std::cos(c.latitude * 3.141592654 / 180.0);
        // Five decimals of the minute: at most half of 1.85 cm off.
        const double north = (TextDegrees(packet, s7p::Latitude, 2) - c.latitude) * 60.0 * kMetresPerMinute;
        const double east =
            (TextDegrees(packet, s7p::Longitude, 3) - c.longitude) * 60.0 * kMetresPerMinute * cosine;
        EXPECT_LE(std::fabs(north), 0.0093);
        EXPECT_LE(std::fabs(east), 0.0093);

        const std::vector<uint8_t> xtf = BuildXtfPing(*f.state, 1);
        // The XTF ping is checked at two offsets, each holding latitude then longitude 8 bytes
        // later, within 1 cm.
        for (size_t at : {size_t(128), size_t(160)}) {
            EXPECT_LE(std::fabs(bytes::GetF64LE(xtf, at) - c.latitude) * 60.0 * kMetresPerMinute, 0.01) << at;
            EXPECT_LE(std::fabs(bytes::GetF64LE(xtf, at + 8) - c.longitude) * 60.0 * kMetresPerMinute * cosine, 0.01)
                << at;
        }
    }
}

// Records 1..5 with garbage between 2 and 3 that holds a false magic.
struct GarbledFile {
    std::vector<uint8_t> content;
    std::vector<size_t> starts;
    size_t garbageStart = 0, falseMagic = 0;

    // starts[k] is the offset of record k+1. The 9000 garbage bytes follow the pattern i·31+7,
    // with 'Q','G','K' placed 4000 bytes in. falseMagic is that absolute offset.
    GarbledFile() {
        for (int gain = 1; gain <= 5; ++gain) {
            if (gain == 3) {
                garbageStart = content.size();
                std::vector<uint8_t> garbage(9000);
                for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = uint8_t(i * 31 + 7);
                falseMagic = content.size() + 4000;
                garbage[4000] = 'Q';
                garbage[4001] = 'G';
                garbage[4002] = 'K';
                garbage[4000 + 3072] = 'X';  // no return block behind it
                AppendBytes(content, garbage);
            }
            starts.push_back(content.size());
            AppendBytes(content, MakeRecord(gain));
        }
    }
};

// Each percentage is turned into a byte offset (percent·0.01·size, truncated) and the jump scans
// forward from there. One past the garbage start's percent lands inside the garbage, before the
// false magic: the scan must pass it and land on record 3. 1 % lands inside record 1 and finds
// record 2. At 99 % no record follows, so Position becomes size. A return of 0 means no records
// were read during the jump.
TEST_F(PlaybackTest, RepositioningFindsTheNextConfirmedRecord) {
    const GarbledFile g;
    ASSERT_TRUE(Open(g.content));
    const int64_t size = int64_t(g.content.size());
    struct Case {
        int percent;
        int64_t expected;
    } cases[] = {
        {int(100 * int64_t(g.garbageStart) / size) + 1, int64_t(g.starts[2])},  // passes the false magic
        {1, int64_t(g.starts[1])},
        {99, size},  // nothing behind: at the end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.percent);
        // These asserts guard the layout: each offset must lie before the expected stop, and for
        // record 3 also before the false magic.
        ASSERT_LT(int64_t(c.percent * 0.01 * double(size)), c.expected);
        if (c.expected == int64_t(g.starts[2])) {
            ASSERT_LT(int64_t(c.percent * 0.01 * double(size)), int64_t(g.falseMagic));
        }
        EXPECT_EQ(RepositionPlayback(*f.state, c.percent), 0);
        EXPECT_EQ(Playback().Position, c.expected);
        EXPECT_TRUE(Playback().TrackPlotterNewLine);
    }
    // At the end the next read ends the playback and rewinds.
    const PlaybackRead atEnd = ReadOneRecord(*f.state);
    EXPECT_EQ(atEnd.read, kEnd);
    EXPECT_TRUE(atEnd.effects.ResetDisplay);

    // SkipNext is cleared after each jump so that the reads below are plain plays of records 3 and
    // 4.
    RepositionPlayback(*f.state, int(100 * int64_t(g.garbageStart) / size) + 1);
    Playback().SkipNext = false;
    // The jump asks the read after it for a fresh display, not for a new file's speed and course.
    const PlaybackRead afterJump = ReadOneRecord(*f.state);
    EXPECT_EQ(afterJump.read, kPlay);
    EXPECT_TRUE(afterJump.effects.ResetDisplay);
    EXPECT_FALSE(afterJump.effects.RefreshSpeedCourse);
    EXPECT_FALSE(ReadOneRecord(*f.state).effects.ResetDisplay);
    RepositionPlayback(*f.state, int(100 * int64_t(g.garbageStart) / size) + 1);
    Playback().SkipNext = false;
    EXPECT_EQ(ReadMany(2), (Reads{{kPlay, 3}, {kPlay, 4}}));

    // 0 %, 100 % and out-of-range values change nothing and read nothing.
    for (int percent : {0, 100, -5, 250}) {
        const int64_t before = Playback().Position;
        EXPECT_EQ(RepositionPlayback(*f.state, percent), 0);
        EXPECT_EQ(Playback().Position, before);
    }
}

// While the display is held, a jump reads records at once and returns how many. With AvgFilter off
// that is 1. With it on, these cases give one less than AvgFilterIndex: 5 gives 4, and 3 gives 2.
TEST_F(PlaybackTest, HeldDisplayReadsRecordsAtOnceAfterRepositioning) {
    const GarbledFile g;
    ASSERT_TRUE(Open(g.content));
    f.state->Hold = 1;
    struct Case {
        int avgFilter, avgFilterIndex, records;
    } cases[] = {{0, 5, 1}, {1, 5, 4}, {1, 3, 2}};
    for (const Case& c : cases) {
        f.state->settings.AvgFilter = c.avgFilter;
        f.state->settings.AvgFilterIndex = c.avgFilterIndex;
        EXPECT_EQ(RepositionPlayback(*f.state, 50), c.records);
    }
}

// Plain reading also steps over the 9000 garbage bytes and the false magic, and plays all five
// records in order.
TEST_F(PlaybackTest, ReadingStepsOverDamagedBytes) {
    const GarbledFile g;
    ASSERT_TRUE(Open(g.content));
    Playback().SkipNext = false;
    const Reads expected = {{kPlay, 1}, {kPlay, 2}, {kPlay, 3}, {kPlay, 4}, {kPlay, 5}, {kEnd, 0}};
    EXPECT_EQ(ReadMany(6), expected);
}

// Each case puts a length far beyond any buffer into record 2. 0x80000000 is negative if read as a
// signed 32-bit value. The damaged record is passed over rather than played.
TEST_F(PlaybackTest, LengthFieldsBeyondTheBufferAreNotTrusted) {
    struct Case {
        const char* what;
        size_t offset;
        uint32_t value;
    } cases[] = {
        {"return length", 91, 0xFFFFFFF0u},
        {"spare length", 99, 400000},
        {"motion length", 107, 0x80000000u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto bad = MakeRecord(2);
        bytes::PutU32LE(bad, c.offset, c.value);
        ASSERT_TRUE(Open(Concat({MakeRecord(1), bad, MakeRecord(3)})));
        Playback().SkipNext = false;
        // The damaged record is passed over; the one behind it plays.
        EXPECT_EQ(ReadMany(3), (Reads{{kPlay, 1}, {kPlay, 3}, {kEnd, 0}}));
    }
}

TEST_F(PlaybackTest, OversizedReturnBlockIsHeldAtTheRecordCapacity) {
    // A return block larger than the ping record (but within the read buffer).
    ASSERT_TRUE(Open(MakeRecord(1, 2000, [](SonarState& s) {
        // The record is resized to 100000 bytes so that BuildRecord writes a return block of that
        // length. On reading, PingRecordLength is held at kPingRecordCapacity.
        s.exchange.PingRecord.resize(100000, 0xAB);
        FillPingRecord(s, 100000, 1);
    })));
    Playback().SkipNext = false;
    EXPECT_EQ(ReadOneRecord(*f.state).read, kPlay);
    EXPECT_EQ(f.state->exchange.PingRecordLength, kPingRecordCapacity);
}

TEST_F(PlaybackTest, FrameWithAnImpossibleSizeIsPassedOver) {
    // A frame marked 'B','M' whose size field at byte 2 is 0xFFFFFFFF. Both records around it
    // still play, and no frame is offered to the video side.
    std::vector<uint8_t> frame(54, 0);
    frame[0] = 'B';
    frame[1] = 'M';
    bytes::PutU32LE(frame, 2, 0xFFFFFFFFu);
    ASSERT_TRUE(Open(Concat({MakeRecord(1), frame, MakeRecord(2)})));
    Playback().SkipNext = false;
    EXPECT_EQ(ReadMany(3), (Reads{{kPlay, 1}, {kPlay, 2}, {kEnd, 0}}));
    EXPECT_FALSE(f.state->recording.video.PlaybackFrameAvailable);
}

// A 66-byte frame with a correct size sits between the records. It is played past but not copied,
// so the copy equals the two records joined. After StopCopy, the title returns to "Playback of"
// and the menu text flips back.
TEST_F(PlaybackTest, CopyWritesThePlayedRecordsUnchanged) {
    const auto one = MakeRecord(1, 30000), two = MakeRecord(2, 30000);
    std::vector<uint8_t> frame(54 + 12, 0x77);
    frame[0] = 'B';
    frame[1] = 'M';
    bytes::PutU32LE(frame, 2, uint32_t(frame.size()));
    ASSERT_TRUE(Open(Concat({one, frame, two})));
    Playback().SkipNext = false;
    f.host.saveFileAnswers = {dir.File("copy.qgk")};
    f.state->host = f.host.MakeHost();
    StartCopy(*f.state);
    ASSERT_TRUE(Playback().Copying);
    EXPECT_EQ(Playback().CopyMenuText, "&Copy Stop...");
    EXPECT_EQ(f.host.titles.back(), "Varnok Multibeam Sonar - Copying to copy.qgk");

    EXPECT_EQ(ReadMany(2), (Reads{{kPlay, 1}, {kPlay, 2}}));
    EXPECT_EQ(f.host.titles.back(), "Varnok Multibeam Sonar - Copying to copy.qgk - 72 kB");
    StopCopy(*f.state);
    ASSERT_EQ(f.host.messages.size(), 1u);
    EXPECT_EQ(f.host.messages[0].caption, "Close Copy File");
    EXPECT_EQ(f.host.messages[0].text, dir.File("copy.qgk"));
    EXPECT_EQ(f.host.titles.back(), "Varnok Multibeam Sonar - Playback of play.qgk");
    EXPECT_EQ(Playback().CopyMenuText, "&Copy Start...");
    // Frames are not copied; the headers keep what they said.
    EXPECT_EQ(ReadBytes(dir.File("copy.qgk")), Concat({one, two}));
}

// Refusal cases: a wrong extension, a full drive, the file being played as the target, and an
// empty answer. The last two show no message. None starts copying, the played file keeps its bytes
// and no copy.qgk appears.
TEST_F(PlaybackTest, CopyRefusals) {
    ASSERT_TRUE(Open(Concat({MakeRecord(1), MakeRecord(2)})));
    const auto original = ReadBytes(dir.File("play.qgk"));
    struct Case {
        std::string name;
        bool room;
        const char* caption;
        const char* text;
    } cases[] = {
        {dir.File("copy.txt"), true, "Copy a Sonar File", "File extension must be .QGK"},
        {dir.File("copy.qgk"), false, "CheckAvailableDiskSpace", "Disk Drive is full.\nData can NOT be recorded."},
        {dir.File("play.qgk"), true, nullptr, nullptr},  // the file being played is never emptied
        {"", true, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        f.host.messages.clear();
        f.host.saveFileAnswers = {c.name};
        f.state->host = f.host.MakeHost();
        f.state->recording.FreeSpaceTest = [&](const std::string&, uint64_t) { return c.room; };
        StartCopy(*f.state);
        EXPECT_FALSE(Playback().Copying);
        if (c.caption) {
            ASSERT_EQ(f.host.messages.size(), 1u);
            EXPECT_EQ(f.host.messages[0].caption, c.caption);
            EXPECT_EQ(f.host.messages[0].text, c.text);
        } else {
            EXPECT_TRUE(f.host.messages.empty());
        }
    }
    // The lambda refers to the loop's case, so it is cleared before anything can call it after the
    // loop.
    f.state->recording.FreeSpaceTest = nullptr;
    EXPECT_EQ(ReadBytes(dir.File("play.qgk")), original);
    EXPECT_FALSE(std::filesystem::exists(dir.File("copy.qgk")));
}

// Record 1 is copied while there is room. The drive then reports full: the second read stops
// copying with the "will NOT" message and the third writes nothing, so the copy holds record 1
// alone.
TEST_F(PlaybackTest, CopyStopsWhenTheDriveFills) {
    ASSERT_TRUE(Open(Concat({MakeRecord(1), MakeRecord(2), MakeRecord(3)})));
    Playback().SkipNext = false;
    bool room = true;
    f.state->recording.FreeSpaceTest = [&](const std::string&, uint64_t) { return room; };
    f.host.saveFileAnswers = {dir.File("copy.qgk")};
    f.state->host = f.host.MakeHost();
    StartCopy(*f.state);
    ReadOneRecord(*f.state);
    room = false;
    ReadOneRecord(*f.state);
    ReadOneRecord(*f.state);
    EXPECT_FALSE(Playback().Copying);
    ASSERT_EQ(f.host.messages.size(), 1u);
    EXPECT_EQ(f.host.messages[0].text, "Disk Drive is full.\nData will NOT be recorded.");
    EXPECT_EQ(ReadBytes(dir.File("copy.qgk")), MakeRecord(1));
}

// ClosePlayback ends the copy as well as the playback; the next read reports NotOpen.
TEST_F(PlaybackTest, ClosingForTheHeadClosesBothFiles) {
    ASSERT_TRUE(Open(MakeRecord(1)));
    f.host.saveFileAnswers = {dir.File("copy.qgk")};
    f.state->host = f.host.MakeHost();
    StartCopy(*f.state);
    ClosePlayback(*f.state);
    EXPECT_FALSE(Playback().PlaybackFileOpen);
    EXPECT_FALSE(Playback().Copying);
    EXPECT_EQ(ReadOneRecord(*f.state).read, RecordRead::NotOpen);
}

// Traces: held gives 50 ms. In real time the wait is period − detection − render: 100−20−15 = 65,
// 100−60−50 below 0 gives 0, 2030−35 = 1995, and 2035−35 = 2000 gives 0. Otherwise the wait is
// PlaybackDelay, with a negative delay giving 0.
TEST(PlaybackPacing, WaitAfterEachRecord) {
    struct Case {
        int hold, realtime, period, detection, render, delay, expected;
    } cases[] = {
        {1, 1, 100, 0, 0, 0, 50},  // held: look again in 50 ms
        {0, 1, 100, 20, 15, 0, 65},
        {0, 1, 100, 60, 50, 0, 0},  // processing took longer than the period
        {0, 1, 2030, 20, 15, 0, 1995},
        {0, 1, 2035, 20, 15, 0, 0},  // 2000 ms or more: no wait
        {0, 0, 100, 20, 15, 300, 300},
        {0, 0, 100, 20, 15, 0, 0},
        {0, 0, 100, 20, 15, -4, 0},
    };
    for (const Case& c : cases) {
        LiveFixture f;
        f.state->Hold = c.hold;
        f.state->settings.RealtimePlayback = c.realtime;
        f.state->timing.PingPeriod = c.period;
        f.state->timing.DetectionMs = c.detection;
        f.state->timing.RenderMs = c.render;
        f.state->settings.PlaybackDelay = c.delay;
        EXPECT_EQ(PlaybackPacingMs(*f.state), c.expected) << c.period << " " << c.delay;
    }
}

// The speed scale runs from x = 15 (K = 0, slowest, 1600 ms) to 214 (K = 100, fastest, 0 ms). x =
// 115 gives K = 50 and 300 ms. Only clicks with y in 21 to 30 act; the others leave the -1
// sentinel in PlaybackDelay. With RealtimePlayback on, clicks are ignored. SpeedMarkX clamps the
// stored x to the scale: 1000 gives 214 and 3 gives 15.
TEST(PlaybackWindow, SpeedScale) {
    const std::pair<int, int> delays[] = {{0, 0},   {1, 0},    {3, 1},    {10, 5},   {11, 11},   {20, 20},
                                          {21, 42}, {31, 124}, {50, 300}, {51, 408}, {90, 1260}, {100, 1600}};
    for (const auto& [k, ms] : delays) EXPECT_EQ(PlaybackDelayForK(k), ms) << k;

    LiveFixture f;
    f.state->settings.RunMode = 1;
    f.state->settings.RealtimePlayback = 0;
    const ClientRect rect{0, 0, 230, 100};  // scale from x = 15 to 214
    struct Click {
        int x, y;
        bool acts;
        int delay;
    } clicks[] = {
        {15, 25, true, 1600},  // slow end
        {214, 25, true, 0},  // fast end
        {115, 25, true, 300},  // K = 50
        {14, 25, false, -1},
        {215, 25, false, -1},
        {100, 20, false, -1},
        {100, 31, false, -1},
    };
    for (const Click& c : clicks) {
        f.state->settings.PlaybackDelay = -1;
        EXPECT_EQ(SpeedScaleClick(*f.state, rect, c.x, c.y), c.acts) << c.x << "," << c.y;
        EXPECT_EQ(f.state->settings.PlaybackDelay, c.delay) << c.x << "," << c.y;
        if (c.acts) {
            EXPECT_EQ(f.state->settings.PlaybackDelayX, c.x);
        }
    }
    f.state->settings.RealtimePlayback = 1;
    EXPECT_FALSE(SpeedScaleClick(*f.state, rect, 115, 25));

    f.state->settings.PlaybackDelayX = 1000;
    EXPECT_EQ(SpeedMarkX(*f.state, rect), 214);
    f.state->settings.PlaybackDelayX = 3;
    EXPECT_EQ(SpeedMarkX(*f.state, rect), 15);
}

// x = 15, 115 and 214 map to 0, 50 and 100 %. A click returns -1 with no file open, at 0 % or 100
// %, or off the scale row (y = 50). A click at y = 65 in mid-scale jumps and returns 0.
// PositionMarkX maps half the file back to x = 115.
TEST_F(PlaybackTest, PositionScale) {
    const ClientRect rect{0, 0, 230, 100};
    EXPECT_EQ(PositionScalePercent(rect, 15), 0);
    EXPECT_EQ(PositionScalePercent(rect, 214), 100);
    EXPECT_EQ(PositionScalePercent(rect, 115), 50);

    EXPECT_EQ(PositionScaleClick(*f.state, rect, 115, 65), -1);  // no file open
    const GarbledFile g;
    ASSERT_TRUE(Open(g.content));
    EXPECT_EQ(PositionScaleClick(*f.state, rect, 15, 65), -1);  // 0 %
    EXPECT_EQ(PositionScaleClick(*f.state, rect, 214, 65), -1);  // 100 %
    EXPECT_EQ(PositionScaleClick(*f.state, rect, 115, 50), -1);  // off the scale
    EXPECT_EQ(Playback().Position, 0);
    EXPECT_EQ(PositionScaleClick(*f.state, rect, 115, 65), 0);
    EXPECT_GT(Playback().Position, 0);

    Playback().Position = Playback().FileSize / 2;
    EXPECT_EQ(PositionMarkX(*f.state, rect), 15 + 100);
    Playback().Position = 0;
    EXPECT_EQ(PositionMarkX(*f.state, rect), 15);
}

// The toggle flips RealtimePlayback only while RunMode is 1. With RunMode 0 the value stays 0.
TEST_F(PlaybackTest, RealtimeToggleOnlyDuringPlayback) {
    f.state->settings.RealtimePlayback = 1;
    ToggleRealtimePlayback(*f.state);
    EXPECT_EQ(f.state->settings.RealtimePlayback, 0);
    f.state->settings.RunMode = 0;
    ToggleRealtimePlayback(*f.state);
    EXPECT_EQ(f.state->settings.RealtimePlayback, 0);
}

}  // namespace
}  // namespace varnok
