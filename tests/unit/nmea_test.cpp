/*
 * Drives GpsByteHandler with raw bytes and checks what it leaves in GpsState, the display texts
 * and the track. Covers sentence assembly and checksum rules, the parsing of GLL, GGA, RMC, VTG,
 * HDT and ZDA, how GPSHeadingType picks which sentence moves the position, Hold, and waiting on
 * OutputBusy. The fixture keeps one state across all Feed calls in a test, so later sentences see
 * what earlier ones left; cases that need isolation build their own SensorTestState. The capture
 * tests replay receiver logs from the shared data directory and compare the results with gpsd's
 * decoding in the .chk files, and they are skipped when the captures are absent.
 */
#include "sensors/nmea.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/sensor_test_state.h"
#include "sensors/gps_display.h"
#include "sensors/track.h"

namespace varnok {
namespace {

using testing_support::Sentence;
using testing_support::SensorTestState;

// Tests that depend on order, such as a value kept from an earlier sentence, rely on this single
// state living for the whole test.
class NmeaTest : public ::testing::Test {
protected:
    // Hands the whole string over as one block. The handler must carry a partly assembled sentence
    // between calls, which the random-block test checks.
    void Feed(const std::string& bytes) {
        GpsByteHandler(*state, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
    GpsState& gps() { return state->sensors.gps; }
    // Copies exactly kPositionTextLength characters from the fixed array, so comparisons include
    // the padding spaces and do not depend on a terminator.
    std::string PositionText() { return std::string(gps().PositionText.data(), kPositionTextLength); }

    SensorTestState state;
};

// ---------------------------------------------------------------------------
// Assembly and checksum

// A heading sentence whose checksum has a letter in the second place.
std::string HeadingBodyWithLetterChecksum() {
    // Tries headings from 100.0 to 359.9 in tenths and returns the first whose checksum has a low
    // nibble of 10 to 15, so its second hex digit is a letter. The lower-case case needs that
    // letter. It returns empty if none is found, which the caller asserts against.
    for (int tenths = 1000; tenths < 3600; ++tenths) {
        // For example, tenths 1234 gives "GPHDT,123.4,T".
        const std::string body = "GPHDT," + std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + ",T";
        if ((testing_support::NmeaChecksum(body) & 15) >= 10) return body;
    }
    return {};
}

TEST_F(NmeaTest, ChecksumAndFramingDecideWhetherASentenceIsTaken) {
    const std::string body = HeadingBodyWithLetterChecksum();
    ASSERT_FALSE(body.empty());
    // substr(6) skips "GPHDT,", and stof stops at the comma before "T", so this is the heading the
    // sentence carries.
    const float heading = std::stof(body.substr(6));
    const int sum = testing_support::NmeaChecksum(body);
    char good[8], wrong[8], lower[8];
    std::snprintf(good, sizeof good, "%02X", sum);
    // Flipping the lowest bit changes only the second hex digit, so the wrong checksum differs
    // from the good one in a single place.
    std::snprintf(wrong, sizeof wrong, "%02X", sum ^ 0x01);
    // The second digit is a letter by construction, so this differs from the good checksum only in
    // letter case.
    std::snprintf(lower, sizeof lower, "%02x", sum);

    // Each case runs in its own fresh state, and "taken" means GPSHeadingValid was set. A sentence
    // without a checksum still needs a CR before the LF. Bytes before the dollar are skipped. A
    // second dollar inside a sentence leaves no heading taken at all, not even from the complete
    // sentence that follows it.
    const struct {
        const char* name;
        std::string bytes;
        bool taken;
    } cases[] = {
        {"matching checksum", "$" + body + "*" + good + "\r\n", true},
        {"wrong checksum", "$" + body + "*" + wrong + "\r\n", false},
        {"no checksum, ended by CR", "$" + body + "\r\n", true},
        {"no checksum, no CR", "$" + body + "\n", false},
        {"lower-case letter in the second place", "$" + body + "*" + lower + "\r\n", false},
        {"garbage before the dollar", "\x01\xff#!$" + body + "*" + good + "\r\n", true},
        {"identifier of 8 characters", "$GPHDTXYZ,123.4,T\r\n", false},
        {"no dollar at all", body + "*" + good + "\r\n", false},
        {"cut short by a new sentence", "$GPHDT,12$" + body + "*" + good + "\r\n", false},
    };
    for (const auto& c : cases) {
        SensorTestState fresh;
        GpsByteHandler(*fresh, reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size());
        EXPECT_EQ(fresh->sensors.gps.GPSHeadingValid, c.taken) << c.name;
        // The heading is checked only when the sentence was taken, because a dropped sentence
        // leaves the fresh state's value.
        if (c.taken) {
            EXPECT_FLOAT_EQ(fresh->sensors.gps.GPSTrueHeading, heading) << c.name;
        }
    }
}

TEST_F(NmeaTest, LowerCaseLetterInTheFirstChecksumPlaceStillMatches) {
    // The first place reads (code - 55) × 16 modulo 256, which a lower-case
    // letter survives. Only data with a byte above 0x7F reaches such a checksum.
    std::string body;
    // Appends single bytes from 0x80 upward and keeps the first whose checksum has a letter (10 to
    // 15) in the high nibble and a digit in the low nibble. That way only the first checksum place
    // can be written in lower case.
    for (int b = 0x80; b < 0x100 && body.empty(); ++b) {
        const std::string candidate = std::string("GPXXX,") + char(b);
        const int sum = testing_support::NmeaChecksum(candidate);
        if ((sum >> 4) >= 10 && (sum & 15) < 10) body = candidate;
    }
    ASSERT_FALSE(body.empty());
    const int sum = testing_support::NmeaChecksum(body);
    // Writes the high nibble as a lower-case letter and the low nibble as a digit, then CR LF; a
    // sum of 0xB3 gives "*b3\r\n".
    const std::string ending = {'*', char('a' + (sum >> 4) - 10), char('0' + (sum & 15)), '\r', '\n'};
    Feed("$" + body + ending);
    // The expected value is the Sentence() form, not the bytes that were fed, which contained a
    // lower-case digit.
    EXPECT_EQ(gps().LastSentence, testing_support::Sentence(body));
}

TEST_F(NmeaTest, TheLastSentenceIsRebuiltWithOrWithoutChecksum) {
    // The stored last sentence keeps the form it arrived in, with its checksum in the first feed
    // and without one in the second.
    Feed("$GPHDT,274.07,T*03\r\n");
    EXPECT_EQ(gps().LastSentence, "$GPHDT,274.07,T*03\r\n");
    Feed("$GPHDT,274.07,T\r\n");
    EXPECT_EQ(gps().LastSentence, "$GPHDT,274.07,T\r\n");
    // A dropped sentence leaves the last one in place.
    Feed("$GPHDT,100.00,T*00\r\n");
    EXPECT_EQ(gps().LastSentence, "$GPHDT,274.07,T\r\n");
}

TEST_F(NmeaTest, IdentifierAndDataLengthsAtTheirLimits) {
    // 7 identifier characters are taken, 8 are not.
    Feed(Sentence("PMTK010,001"));
    EXPECT_EQ(gps().LastSentence, Sentence("PMTK010,001"));
    // "PMTKX010" has eight, so it is dropped and the previous last sentence stays.
    Feed(Sentence("PMTKX010,001"));
    EXPECT_EQ(gps().LastSentence, Sentence("PMTK010,001"));

    // 255 data characters are taken, 256 are not.
    const std::string data255 = "1" + std::string(254, 'A');
    Feed(Sentence("GPXXX," + data255));
    EXPECT_EQ(gps().LastSentence, Sentence("GPXXX," + data255));
    // The extra "B" makes 256 data characters, so the whole sentence is rejected.
    Feed(Sentence("GPXXX," + data255 + "B"));
    EXPECT_EQ(gps().LastSentence, Sentence("GPXXX," + data255));
    // Assembly goes on with the next sentence.
    Feed("$GPHDT,10.5,T\r\n");
    EXPECT_FLOAT_EQ(gps().GPSTrueHeading, 10.5f);
}

TEST_F(NmeaTest, NoiseAndOverlongLinesAreDroppedAndTheLastGoodValueStays) {
    // Type 0 makes GLL the position sentence.
    state->settings.GPSHeadingType = 0;
    // 5130.25 is 51 degrees and 30.25 minutes, so 51 + 30.25 / 60 = 51.50417.
    Feed(Sentence("GPGLL,5130.25,N,00740.5,W,120000,A"));
    ASSERT_NEAR(gps().LatitudeDegrees, 51.50417, 1e-5);
    const std::string before = PositionText();

    std::mt19937 random(7);
    std::string noise;
    // Each '$' is replaced, so none of the 5000 random bytes can open a sentence and the handler
    // must discard them all.
    for (int i = 0; i < 5000; ++i) {
        const char c = char(random() & 0xFF);
        noise.push_back(c == '$' ? '#' : c);  // no sentence start inside the noise
    }
    Feed(noise);
    // A 2000-digit field is far beyond the 255-character data limit.
    Feed("$GPGLL," + std::string(2000, '9') + "\r\n");
    Feed("$GPGLL,4000.00,N,00100.00,E*00\r\n");  // wrong checksum
    // 'X' is neither N nor S.
    Feed("$GPGLL,4000.00,X,00100.00,E\r\n");  // no hemisphere
    // None of the four rejected inputs may touch the text or the decimal position.
    EXPECT_EQ(PositionText(), before);
    EXPECT_NEAR(gps().LatitudeDegrees, 51.50417, 1e-5);

    // A good sentence straight after the rejects shows that assembly recovered.
    Feed(Sentence("GPGLL,4000.00,N,00100.00,E,120001,A"));
    EXPECT_NEAR(gps().LatitudeDegrees, 40.0, 1e-9);
    EXPECT_NEAR(gps().LongitudeDegrees, 1.0, 1e-9);
}

// ---------------------------------------------------------------------------
// Positions

TEST_F(NmeaTest, GllPositionGivesTextAndDecimalDegrees) {
    state->settings.GPSHeadingType = 0;
    Feed(Sentence("GPGLL,5130.25,N,00740.5,W,120000,A"));
    // The integer and decimal parts are kept as text, split at the decimal point exactly as they
    // were received.
    EXPECT_EQ(gps().LatitudeIntegerPart, "5130");
    EXPECT_EQ(gps().LatitudeDecimals, "25");
    EXPECT_EQ(gps().LongitudeIntegerPart, "00740");
    EXPECT_EQ(gps().LongitudeDecimals, "5");
    // Layout: sign space, DD.MM.MMMMM, hemisphere, DDD.MM.MMMMM, hemisphere. Decimals are padded
    // to five with zeros, so "25" becomes "25000" and "5" becomes "50000", and "00740" is split
    // into "007" and "40".
    EXPECT_EQ(PositionText(), " 51.30.25000 N007.40.50000 W");
    EXPECT_NEAR(gps().LatitudeDegrees, 51.0 + 30.25 / 60.0, 1e-12);
    // A W hemisphere makes the longitude negative.
    EXPECT_NEAR(gps().LongitudeDegrees, -(7.0 + 40.5 / 60.0), 1e-12);
    EXPECT_TRUE(gps().PositionReceived);
}

TEST_F(NmeaTest, PositionLayoutPlacesDigitsFromTheRight) {
    state->settings.GPSHeadingType = 0;
    // The cases share the fixture's state and run in order. Digits are placed from the right, so
    // in the third case "512" fills only the last degree digit and the minutes, the "3" from the
    // previous case's 33 stays, and the text reads 35. The decimal degrees then follow the text,
    // giving 35 + 12.5 / 60 rather than 5.
    const struct {
        const char* name;
        const char* sentence;
        const char* text;
        double latitude, longitude;
    } cases[] = {
        {"eight decimals: only five count", "GPGLL,4134.49795459,N,09345.03431408,W,,A",
         " 41.34.49795 N093.45.03431 W", 41.0 + 34.49795 / 60.0, -(93.0 + 45.03431 / 60.0)},
        {"southern and eastern", "GPGLL,3351.408,S,15112.918,E,,A", " 33.51.40800 S151.12.91800 E",
         -(33.0 + 51.408 / 60.0), 151.0 + 12.918 / 60.0},
        // Shorter integer parts leave the leading places as they were.
        {"short integer parts", "GPGLL,512.5,N,12.5,E,,A", " 35.12.50000 N151.12.50000 E",
         35.0 + 12.5 / 60.0, 151.0 + 12.5 / 60.0},
    };
    for (const auto& c : cases) {
        // Each case starts from whatever text the previous case left.
        Feed(Sentence(c.sentence));
        EXPECT_EQ(PositionText(), c.text) << c.name;
        EXPECT_NEAR(gps().LatitudeDegrees, c.latitude, 1e-9) << c.name;
        EXPECT_NEAR(gps().LongitudeDegrees, c.longitude, 1e-9) << c.name;
    }
}

TEST_F(NmeaTest, GgaCarriesFixQualitySatellitesAndDilution) {
    // Type 1 makes GGA the position sentence.
    state->settings.GPSHeadingType = 1;
    // Field 6 is the fix quality 1, field 7 is 12 satellites and field 8 is a dilution of 0.91.
    Feed(Sentence("GNGGA,171926.00,4404.14063,N,12118.85478,W,1,12,0.91,1147.2,M,-21.3,M,,"));
    EXPECT_EQ(gps().FixQuality, 1);
    EXPECT_EQ(gps().Satellites, 12);
    EXPECT_FLOAT_EQ(gps().HorizontalDilution, 0.91f);
    EXPECT_EQ(PositionText(), " 44.04.14063 N121.18.85478 W");
    // A GGA sentence resets GPSAge to zero.
    EXPECT_EQ(gps().GPSAge, 0);

    // Without a fix the sentence still restarts the age, but the position stays.
    gps().GPSAge = 7;
    // Every field is empty except a fix quality of 0.
    Feed("$GPGGA,,,,,,0,,,,M,,M,,*66\r\n");
    EXPECT_EQ(gps().GPSAge, 0);
    EXPECT_EQ(gps().FixQuality, 0);
    // The empty satellite field leaves the earlier 12 in place.
    EXPECT_EQ(gps().Satellites, 12);
    EXPECT_EQ(PositionText(), " 44.04.14063 N121.18.85478 W");
}

TEST_F(NmeaTest, RmcCarriesSpeedAndCourse) {
    // Type 2 makes RMC the position sentence.
    state->settings.GPSHeadingType = 2;
    // The cases run in order on one state. The empty course keeps the first case's 201.8. In
    // "12X3.5" the letter throws away the digits before it, so the speed reads 3.5.
    const struct {
        const char* name;
        const char* body;
        float speed, course;
    } cases[] = {
        {"both", "GPRMC,193221.00,A,2037.7279,N,08704.0848,W,00.1,201.8,231207,01,W,A", 0.1f, 201.8f},
        {"empty course keeps the last", "GNRMC,171926.00,A,4404.14063,N,12118.85478,W,0.117,,180315,,,A", 0.117f,
         201.8f},
        {"a letter discards what came before", "GPRMC,193222.00,A,2037.7279,N,08704.0848,W,12X3.5,90.0,231207,,", 3.5f,
         90.0f},
    };
    for (const auto& c : cases) {
        Feed(Sentence(c.body));
        EXPECT_FLOAT_EQ(gps().SpeedOverGround, c.speed) << c.name;
        EXPECT_FLOAT_EQ(gps().CourseOverGround, c.course) << c.name;
    }
    // After the last case the display shows the 3.5 knot speed as "3.5  KTS".
    EXPECT_EQ(state->sensors.display.Speed.Text, "3.5  KTS");
}

TEST_F(NmeaTest, OnlyTheSelectedPositionSentenceMovesThePosition) {
    // The three sentences carry latitudes of 10, 20 and 30 degrees and are fed together as one
    // block in that order.
    const std::string gll = Sentence("GPGLL,1000.00,N,01000.00,E,,A");
    const std::string gga = Sentence("GPGGA,120000,2000.00,N,02000.00,E,1,08,1.0,0,M,0,M,,");
    const std::string rmc = Sentence("GPRMC,120000,A,3000.00,N,03000.00,E,5.0,45.0,010120,,");
    const struct {
        int type;
        double latitude;
    } cases[] = {{0, 10.0}, {1, 20.0}, {2, 30.0}};
    for (const auto& c : cases) {
        SensorTestState fresh;
        fresh->settings.GPSHeadingType = c.type;
        const std::string all = gll + gga + rmc;
        GpsByteHandler(*fresh, reinterpret_cast<const uint8_t*>(all.data()), all.size());
        // Only the sentence type chosen by GPSHeadingType may set the latitude; for type 0 the
        // later GGA and RMC must not overwrite the GLL value of 10.
        EXPECT_NEAR(fresh->sensors.gps.LatitudeDegrees, c.latitude, 1e-9) << "GPSHeadingType " << c.type;
    }
}

TEST_F(NmeaTest, VtgUpdatesSpeedAndCourseUnlessRmcIsSelected) {
    // The course is 330.63 true ("T") and the speed is 4.20 knots ("N").
    const std::string vtg = Sentence("GPVTG,330.63,T,345.26,M,4.20,N,7.78,K,A");
    // With GLL or GGA as the position sentence, VTG supplies the course and speed.
    for (int type : {0, 1}) {
        SensorTestState fresh;
        fresh->settings.GPSHeadingType = type;
        GpsByteHandler(*fresh, reinterpret_cast<const uint8_t*>(vtg.data()), vtg.size());
        EXPECT_FLOAT_EQ(fresh->sensors.gps.CourseOverGround, 330.63f) << type;
        EXPECT_FLOAT_EQ(fresh->sensors.gps.SpeedOverGround, 4.2f) << type;
        EXPECT_TRUE(fresh->sensors.gps.PositionReceived) << type;
        // Course and speed are no fix: a record's position stays marked invalid.
        EXPECT_FALSE(fresh->sensors.gps.FixParsed) << type;
    }
    // With RMC selected, VTG is ignored: the speed stays at its fresh value of 0 and
    // PositionReceived stays false.
    state->settings.GPSHeadingType = 2;
    Feed(vtg);
    EXPECT_FLOAT_EQ(gps().SpeedOverGround, 0.0f);
    EXPECT_FALSE(gps().PositionReceived);
}

TEST_F(NmeaTest, VtgValuesCountOnlyWithTheirUnitLetters) {
    // A course counts only when followed by "T", and a speed only when followed by "N".
    // PositionReceived is set only when both are present. The unit-less older layout and swapped
    // unit letters give neither value.
    const struct {
        const char* name;
        const char* body;
        float course, speed;
        bool both;
    } cases[] = {
        {"course only", "GPVTG,100.0,T,,M,,N,,K,N", 100.0f, 0.0f, false},
        {"speed only", "GPVTG,,T,,M,2.5,N,4.6,K,A", 0.0f, 2.5f, false},
        {"old layout without units", "GPVTG,054.7,034.4,005.5,010.2", 0.0f, 0.0f, false},
        {"wrong unit letters", "GPVTG,054.7,M,034.4,T,005.5,K,010.2,N", 0.0f, 0.0f, false},
        {"both", "GPVTG,054.7,T,034.4,M,005.5,N,010.2,K", 54.7f, 5.5f, true},
    };
    for (const auto& c : cases) {
        SensorTestState fresh;
        const std::string s = Sentence(c.body);
        GpsByteHandler(*fresh, reinterpret_cast<const uint8_t*>(s.data()), s.size());
        EXPECT_FLOAT_EQ(fresh->sensors.gps.CourseOverGround, c.course) << c.name;
        EXPECT_FLOAT_EQ(fresh->sensors.gps.SpeedOverGround, c.speed) << c.name;
        EXPECT_EQ(fresh->sensors.gps.PositionReceived, c.both) << c.name;
    }
}

// Headings from 0 up to but not including 360 are taken. Empty fields, negative values and fields
// containing a letter are rejected and leave the fresh state's 0.
TEST_F(NmeaTest, HdtHeadingMustLieBelow360) {
    const struct {
        const char* field;
        bool taken;
        float heading;
    } cases[] = {
        {"0.0", true, 0.0f}, {"359.99", true, 359.99f}, {"360.0", false, 0.0f}, {"", false, 0.0f},
        {"-5.0", false, 0.0f}, {"12a.5", false, 0.0f},
    };
    for (const auto& c : cases) {
        SensorTestState fresh;
        const std::string s = Sentence(std::string("GPHDT,") + c.field + ",T");
        GpsByteHandler(*fresh, reinterpret_cast<const uint8_t*>(s.data()), s.size());
        EXPECT_EQ(fresh->sensors.gps.GPSHeadingValid, c.taken) << c.field;
        EXPECT_FLOAT_EQ(fresh->sensors.gps.GPSTrueHeading, c.heading) << c.field;
    }
    // A later invalid heading leaves the valid one.
    Feed(Sentence("GPHDT,45.5,T"));
    Feed(Sentence("GPHDT,360.0,T"));
    EXPECT_TRUE(gps().GPSHeadingValid);
    EXPECT_FLOAT_EQ(gps().GPSTrueHeading, 45.5f);
    // Only ResetGpsHeading clears the validity flag.
    ResetGpsHeading(*state);
    EXPECT_FALSE(gps().GPSHeadingValid);
}

TEST_F(NmeaTest, ZdaFieldsBecomeTimeAndDateTexts) {
    // The time text is HH:MM:SS.mmm and the date text is DD-MON-YYYY. A sentence is rejected when
    // the time is missing, the time has fewer than six digits, the hour is 24, the month is 13, or
    // the day does not exist in that month. 29 February 2024 is accepted.
    const struct {
        const char* name;
        const char* sentence;
        bool valid;
        const char* time;
        const char* date;
    } cases[] = {
        {"whole seconds", "$GPZDA,193913.00,07,09,2018,00,00*63", true, "19:39:13.000", "07-SEP-2018"},
        {"half a second", "$GPZDA,000000.50,31,12,1999,,", true, "00:00:00.500", "31-DEC-1999"},
        // The field is read in single precision: 132819.6 is 132819.59375.
        {"single precision fraction", "$GPZDA,132819.60,18,03,2020,,", true, "13:28:19.593", "18-MAR-2020"},
        {"leap day", "$GPZDA,235959,29,02,2024,,", true, "23:59:59.000", "29-FEB-2024"},
        {"no time", "$GPZDA,,,,,,*48", false, "", ""},
        {"month 13", "$GPZDA,120000.00,01,13,2020,,", false, "", ""},
        {"31 April", "$GPZDA,120000.00,31,04,2020,,", false, "", ""},
        {"hour 24", "$GPZDA,240000.00,01,01,2020,,", false, "", ""},
        {"short time", "$GPZDA,1200.00,01,01,2020,,", false, "", ""},
    };
    for (const auto& c : cases) {
        // ParseZda takes the sentence text with its dollar but without CR LF and returns an empty
        // optional when it rejects the sentence.
        const auto z = ParseZda(c.sentence);
        ASSERT_EQ(z.has_value(), c.valid) << c.name;
        if (!z) continue;
        EXPECT_EQ(z->TimeText, c.time) << c.name;
        EXPECT_EQ(z->DateText, c.date) << c.name;
    }
}

// A time or date that cannot be marks the sentence as damaged, however good its
// checksum: it is dropped whole, as one with a wrong checksum is.
TEST_F(NmeaTest, ASentenceWithAnImpossibleTimeOrDateIsDroppedWhole) {
    // Rejected here: time 999999, hour 24, a letter in the time, an RMC day of 32, an RMC month of
    // 13, RMC second 61, and GLL minute 60 (176000). ZDA with month 13 or day 0 is rejected too.
    // Second 60 (235960.99) is taken, while 61 is not.
    const struct {
        int type;  // GPSHeadingType that makes the sentence the position sentence
        const char* body;
        bool taken;
    } cases[] = {
        {1, "GPGGA,999999,4404.14063,N,12118.85478,W,1,12,0.91,1147.2,M,-21.3,M,,", false},
        {1, "GPGGA,240000.00,4404.14063,N,12118.85478,W,1,12,0.91,1147.2,M,-21.3,M,,", false},
        {1, "GPGGA,12x456,4404.14063,N,12118.85478,W,1,12,0.91,1147.2,M,-21.3,M,,", false},
        {1, "GPGGA,235960.99,4404.14063,N,12118.85478,W,1,12,0.91,1147.2,M,-21.3,M,,", true},
        {2, "GPRMC,171926.00,A,4404.14063,N,12118.85478,W,0.011,,321226,,,A", false},
        {2, "GPRMC,171926.00,A,4404.14063,N,12118.85478,W,0.011,,141326,,,A", false},
        {2, "GPRMC,171961.00,A,4404.14063,N,12118.85478,W,0.011,,141226,,,A", false},
        {2, "GPRMC,171926.00,A,4404.14063,N,12118.85478,W,0.011,,141226,,,A", true},
        {0, "GPGLL,4404.14063,N,12118.85478,W,176000.00,A,A", false},
        {0, "GPGLL,4404.14063,N,12118.85478,W,171926.00,A,A", true},
        {0, "GPZDA,171926.00,14,13,2026,00,00", false},
        {0, "GPZDA,171926.00,00,12,2026,00,00", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        SensorTestState fresh;
        fresh->settings.GPSHeadingType = c.type;
        const std::string sentence = Sentence(c.body);
        GpsByteHandler(*fresh, reinterpret_cast<const uint8_t*>(sentence.data()), sentence.size());
        const GpsState& g = fresh->sensors.gps;
        // "Taken" means the sentence was stored as the last sentence.
        EXPECT_EQ(g.LastSentence == Sentence(c.body), c.taken);
        // ZDA carries no position fix, so the fix and position checks apply only to the other
        // sentences.
        if (std::string(c.body).find("ZDA") == std::string::npos) {
            EXPECT_EQ(g.FixParsed, c.taken);
        }
        if (std::string(c.body).find("ZDA") == std::string::npos) {
            EXPECT_EQ(std::string(g.PositionText.data(), kPositionTextLength) == " 44.04.14063 N121.18.85478 W",
                      c.taken);
            EXPECT_EQ(g.PositionReceived, c.taken);
        }
    }
}

TEST_F(NmeaTest, HoldKeepsTheLastSentenceButParsesNothing) {
    // While Hold is nonzero the last sentence is still stored, but no field is parsed; clearing
    // Hold lets the same sentence set the heading.
    state->Hold = 1;
    Feed(Sentence("GPHDT,90.0,T"));
    EXPECT_EQ(gps().LastSentence, Sentence("GPHDT,90.0,T"));
    EXPECT_FALSE(gps().GPSHeadingValid);
    Feed(Sentence("GPGGA,120000,2000.00,N,02000.00,E,1,08,1.0,0,M,0,M,,"));
    EXPECT_FALSE(gps().PositionReceived);
    state->Hold = 0;
    Feed(Sentence("GPHDT,90.0,T"));
    EXPECT_TRUE(gps().GPSHeadingValid);
}

TEST_F(NmeaTest, APositionSentenceGoesToTheTrackAndTheDisplay) {
    // This uses the fixture's default settings. The fix quality of 2 and the 09 satellites in this
    // GGA sentence feed both the track and the display.
    Feed(Sentence("GPGGA,120000,5130.25000,N,00740.50000,W,2,09,1.2,0,M,0,M,,"));
    const TrackState& t = state->sensors.track;
    // One position means one track entry, at index 0, with the write index moved to 1.
    EXPECT_EQ(t.WriteIndex, 1);
    EXPECT_EQ(t.Entries[0].Valid, 1);
    // The expected 29 equals floor((-7.675 + 180) / 6) + 1 for the longitude 7 degrees 40.5
    // minutes west.
    EXPECT_EQ(t.Entries[0].Zone, 29);
    const GpsDisplayState& d = state->sensors.display;
    // The display keeps three minute decimals, unlike the five in PositionText.
    EXPECT_EQ(d.Latitude.Text, " 51.30.250 N");
    EXPECT_EQ(d.Longitude.Text, "007.40.500 W");
    // Satellites "09" are shown without the leading zero.
    EXPECT_EQ(d.Satellites.Text, "9");
    EXPECT_EQ(d.Quality.Text, "2");
    EXPECT_EQ(d.QualityName, "DGPS");
}

TEST_F(NmeaTest, PositionParsersWaitWhileAnOutputCopiesTheText) {
    // OutputBusy is set before the parser thread starts. The thread takes state->Lock and feeds a
    // GGA sentence, which must not finish while OutputBusy is still set.
    gps().OutputBusy = true;
    std::atomic<bool> done{false};
    std::thread parser([&] {
        std::lock_guard<std::mutex> guard(state->Lock);
        Feed(Sentence("GPGGA,120000,2000.00,N,02000.00,E,1,08,1.0,0,M,0,M,,"));
        done = true;
    });
    // After 50 ms, done still being false shows that the parser is waiting; clearing OutputBusy
    // then lets it finish and move the latitude to 20.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(done.load());
    gps().OutputBusy = false;
    parser.join();
    EXPECT_NEAR(gps().LatitudeDegrees, 20.0, 1e-9);
}

// ---------------------------------------------------------------------------
// Real receiver captures, replayed through the parser and compared with gpsd's
// own decoding of the same bytes (the .chk files).

// The value of a JSON number or string member, as text.
std::optional<std::string> JsonMember(const std::string& line, const std::string& name) {
    // Finds the first `"name":` anywhere in the line. A quoted value returns its contents and a
    // bare value returns the text up to the next comma or closing brace; an unterminated string or
    // a missing key gives nullopt. For `{"a":12,"b":"xy"}`, the name "a" gives "12" and "b" gives
    // "xy".
    const std::string key = "\"" + name + "\":";
    const size_t at = line.find(key);
    if (at == std::string::npos) return std::nullopt;
    size_t start = at + key.size();
    if (start < line.size() && line[start] == '"') {
        const size_t end = line.find('"', start + 1);
        if (end == std::string::npos) return std::nullopt;
        return line.substr(start + 1, end - start - 1);
    }
    size_t end = start;
    while (end < line.size() && line[end] != ',' && line[end] != '}') ++end;
    return line.substr(start, end - start);
}

// Splits on LF and strips one trailing CR from each line. Empty lines in the middle are kept, but
// a final LF adds no empty line, so "a\r\n\nb\n" gives "a", "", "b".
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// Counts how many comparisons of each kind were made, so the tests can require a minimum and
// cannot pass on a capture that compared nothing.
struct ReplayCounts {
    int positions = 0, speeds = 0, times = 0, headings = 0;
};

// Walks a .chk file: each sentence line goes through the byte handler as the
// receiver sent it (CR LF), each gpsd report is compared with what the
// sentence before it left in the state.
ReplayCounts ReplayAgainstGpsd(const std::string& name, int headingType) {
    // An unreadable file yields zero counts, which then fails any nonzero minimum.
    std::string text;
    if (!testing_support::ReadWholeFile(testing_support::SharedDataPath("nmea/" + name + ".chk"), text)) return {};
    SensorTestState state;
    state->settings.GPSHeadingType = headingType;
    // The name of the sentence type that GPSHeadingType makes the position sentence, compared with
    // the type of the last sentence.
    const char* selected = headingType == 0 ? "GLL" : headingType == 1 ? "GGA" : "RMC";
    ReplayCounts counts;
    std::string last;
    for (const std::string& line : Lines(text)) {
        // Sentence lines are fed with CR LF appended and remembered, so that the gpsd report after
        // them is checked against the state they left.
        if (line.rfind("$", 0) == 0) {
            last = line;
            const std::string bytes = line + "\r\n";
            GpsByteHandler(*state, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
            continue;
        }
        // Only JSON lines are compared, and only after a sentence of at least six characters.
        if (line.rfind("{", 0) != 0 || last.size() < 6) continue;
        // Characters 3 to 5 are the type after the dollar and the two-letter talker, so
        // "$GNGGA,..." gives "GGA".
        const std::string type = last.substr(3, 3);
        const GpsState& g = state->sensors.gps;
        if (line.find("\"class\":\"TPV\"") != std::string::npos) {
            const auto lat = JsonMember(line, "lat");
            const auto lon = JsonMember(line, "lon");
            // Positions are compared only when the report follows the selected position sentence,
            // because the others do not move it.
            if (type == selected && lat && lon) {
                // Five minute decimals: within 1e-5 minutes.
                EXPECT_NEAR(g.LatitudeDegrees, std::stod(*lat), 2e-7) << name << ": " << last;
                EXPECT_NEAR(g.LongitudeDegrees, std::stod(*lon), 2e-7) << name << ": " << last;
                ++counts.positions;
            }
            const auto speed = JsonMember(line, "speed");
            const auto track = JsonMember(line, "track");
            if (type == "RMC" && headingType == 2 && speed && track) {
                // Multiplying knots by 1852 / 3600 gives the metres per second that gpsd reports;
                // 10 knots gives about 5.144.
                EXPECT_NEAR(g.SpeedOverGround * 1852.0 / 3600.0, std::stod(*speed), 0.001) << name << ": " << last;
                EXPECT_NEAR(g.CourseOverGround, std::stod(*track), 0.0001) << name << ": " << last;
                ++counts.speeds;
            }
            const auto time = JsonMember(line, "time");
            // After a ZDA sentence, the clock state's UTC is formatted like gpsd's time, with
            // milliseconds and a Z suffix, and compared as text.
            if (type == "ZDA" && time) {
                const ClockSyncState& c = state->sensors.clock;
                char iso[40];
                std::snprintf(iso, sizeof iso, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", c.Utc.Year, c.Utc.Month,
                              c.Utc.Day, c.Utc.Hour, c.Utc.Minute, c.Utc.Second, c.Utc.Millisecond);
                EXPECT_EQ(iso, *time) << name << ": " << last;
                ++counts.times;
            }
        }
        // Heading reports that follow an HDT sentence must match its heading and find it marked
        // valid.
        if (line.find("\"class\":\"ATT\"") != std::string::npos && type == "HDT") {
            const auto heading = JsonMember(line, "heading");
            if (heading) {
                EXPECT_TRUE(g.GPSHeadingValid);
                EXPECT_NEAR(g.GPSTrueHeading, std::stod(*heading), 1e-4) << name << ": " << last;
                ++counts.headings;
            }
        }
    }
    // Recorded clock sets are allowed only when AutoTimeSync is 1.
    EXPECT_TRUE(state.clockSets.empty() || state->settings.AutoTimeSync == 1);
    return counts;
}

class NmeaCaptureTest : public ::testing::Test {
protected:
    // All capture tests are skipped when README.md is missing from the shared nmea directory.
    void SetUp() override {
        std::string probe;
        if (!testing_support::ReadWholeFile(testing_support::SharedDataPath("nmea/README.md"), probe))
            GTEST_SKIP() << "receiver captures not found under " << testing_support::SharedDataDir() << "/nmea";
    }
};

// Every well-formed sentence of the captures is handed over: after it, the
// last-sentence buffer holds exactly that sentence again.
TEST_F(NmeaCaptureTest, NoValidSentenceOfTheCapturesIsDropped) {
    for (const char* file : {"ac12.log", "hemi.log", "mtk-3301.log", "neo-m8n.log", "nmea-rtk.log"}) {
        SCOPED_TRACE(file);
        std::string text;
        ASSERT_TRUE(testing_support::ReadWholeFile(testing_support::SharedDataPath(std::string("nmea/") + file), text));
        SensorTestState state;
        state->settings.AutoTimeSync = 0;
        int valid = 0, taken = 0;
        for (const std::string& line : Lines(text)) {
            if (line.rfind("$", 0) != 0) continue;
            const size_t star = line.find('*');
            // The body lies between the dollar and the star, or runs to the end of the line when
            // there is no star.
            const std::string body = line.substr(1, star == std::string::npos ? std::string::npos : star - 1);
            const size_t comma = body.find(',');
            char sum[4];
            std::snprintf(sum, sizeof sum, "%02X", testing_support::NmeaChecksum(body));
            // Well-formed means a comma within the first eight characters (an identifier of at
            // most seven), at most 255 data characters, and either no checksum or exactly the
            // upper-case two-digit checksum of the body.
            const bool wellFormed = comma != std::string::npos && comma <= 7 && body.size() - comma - 1 <= 255 &&
                                    (star == std::string::npos || line.substr(star + 1) == sum);
            const std::string bytes = line + "\r\n";
            // Clearing the buffer before each line stops a stale match from an earlier line
            // counting as taken.
            state->sensors.gps.LastSentence.clear();
            GpsByteHandler(*state, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
            if (!wellFormed) continue;
            ++valid;
            // The buffer must equal the line exactly as fed, CR LF included.
            if (state->sensors.gps.LastSentence == bytes) ++taken;
            else ADD_FAILURE() << "dropped: " << line;
        }
        // Each capture must contain more than 40 well-formed sentences, so an empty or wrongly
        // read file cannot pass.
        EXPECT_GT(valid, 40);
        EXPECT_EQ(taken, valid);
    }
}

TEST_F(NmeaCaptureTest, PositionsTimesSpeedsAndHeadingsMatchGpsd) {
    const struct {
        const char* file;
        int headingType;
        int minPositions, minSpeeds, minTimes, minHeadings;
    } cases[] = {
        // gpsd reports after the last sentence of each cycle; only those
        // reports that follow a sentence of the selected type are compared.
        {"ac12.log", 1, 1, 0, 5, 0},      {"ac12.log", 2, 7, 7, 5, 0},      {"hemi.log", 1, 6, 0, 107, 4},
        {"mtk-3301.log", 1, 5, 0, 0, 0},  {"mtk-3301.log", 2, 3, 3, 0, 0},  {"neo-m8n.log", 0, 23, 0, 0, 0},
        {"nmea-rtk.log", 1, 1, 0, 0, 0},  {"nmea-rtk.log", 2, 122, 122, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " with GPSHeadingType " + std::to_string(c.headingType));
        // Each case replays the whole .chk file in a fresh state with the given GPSHeadingType.
        const ReplayCounts counts = ReplayAgainstGpsd(c.file, c.headingType);
        EXPECT_GE(counts.positions, c.minPositions);
        EXPECT_GE(counts.speeds, c.minSpeeds);
        EXPECT_GE(counts.times, c.minTimes);
        EXPECT_GE(counts.headings, c.minHeadings);
    }
}

// The whole capture as one byte stream in uneven blocks gives the same end state
// as sentence by sentence, and hand-checked sentences decode as read by eye.
TEST_F(NmeaCaptureTest, WholeStreamInRandomBlocksDecodesTheLastFix) {
    const struct {
        const char* file;
        int headingType;
        const char* positionText;
        int quality, satellites;
    } cases[] = {
        // $GNGGA,133901.50,4134.50180366,N,09345.03586734,W,4,19,0.7,...
        {"nmea-rtk.log", 1, " 41.34.50180 N093.45.03586 W", 4, 19},
        // $GPGGA,194100.00,4221.8235522,N,07101.9438007,W,1,04,1.4,...
        {"hemi.log", 1, " 42.21.82355 N071.01.94380 W", 1, 4},
        // $GNGLL,4404.13910,N,12118.85369,W,171947.00,A,A
        {"neo-m8n.log", 0, " 44.04.13910 N121.18.85369 W", -1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        std::string text;
        ASSERT_TRUE(testing_support::ReadWholeFile(testing_support::SharedDataPath(std::string("nmea/") + c.file), text));
        // The captures keep the receiver's bytes, some with LF only; the
        // receivers send CR LF, and comment lines are not part of the stream.
        std::string stream;
        // Comment lines starting with '#' and empty lines are dropped, and every kept line ends in
        // CR LF.
        for (const std::string& line : Lines(text))
            if (!line.empty() && line[0] != '#') stream += line + "\r\n";

        SensorTestState state;
        state->settings.GPSHeadingType = c.headingType;
        // The fixed seed makes the block sizes repeatable from run to run.
        std::mt19937 random(11);
        size_t at = 0;
        while (at < stream.size()) {
            // Blocks are 1 to kSerialReadBlock bytes long, and min keeps the last one inside the
            // stream, so sentences are split at arbitrary points.
            const size_t n = std::min(stream.size() - at, size_t(1 + random() % kSerialReadBlock));
            GpsByteHandler(*state, reinterpret_cast<const uint8_t*>(stream.data() + at), n);
            at += n;
        }
        const GpsState& g = state->sensors.gps;
        // Five minute decimals are kept by truncation: 09345.03586734 gives "03586", not a rounded
        // 03587.
        EXPECT_EQ(std::string(g.PositionText.data(), kPositionTextLength), c.positionText);
        // A quality of -1 marks the GLL case, which carries no fix quality or satellite count.
        if (c.quality >= 0) {
            EXPECT_EQ(g.FixQuality, c.quality);
            EXPECT_EQ(g.Satellites, c.satellites);
        }
        // At least one position must have reached the track.
        EXPECT_GT(state->sensors.track.WriteIndex, 0);
    }
}

}  // namespace
}  // namespace varnok
