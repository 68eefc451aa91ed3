/*
 * Checks the sound velocity probe from raw bytes to the reported value. SvByteHandler collects
 * bytes into lines that begin at a space and end at a carriage return. Each line is parsed with
 * DigibarReading, or with Sbe37Reading when settings.SVDeviceType is 1, and each accepted value
 * goes to FilterSoundVelocity. That filter shifts a nine-entry history and sets ProbeValue,
 * ProbeActive and ProbeNew. Each test gets a fresh SensorTestState, so assembly state and history
 * carry over between Feed calls within a test but never between tests.
 */
#include "sensors/sound_velocity.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/sensor_test_state.h"

namespace varnok {
namespace {

using testing_support::SensorTestState;

class SoundVelocityTest : public ::testing::Test {
protected:
    void Feed(const std::string& bytes) {
        // The handler takes a pointer and a length, so one call may carry several lines or only
        // part of one.
        SvByteHandler(*state, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
    // One probe line: a starting space, the text, CR LF.
    void Line(const std::string& text) { Feed(" " + text + "\r\n"); }
    SoundVelocityProbe& probe() { return state->sensors.sv; }
    void FillHistory(float value) {
        // Nine accepted lines replace every history entry, so afterwards History[0] through
        // History[8] all hold value.
        for (int i = 0; i < 9; ++i) Line(std::to_string(value));
    }

    SensorTestState state;
};

// A Digibar line is read from its first seven characters, ignoring leading blanks and trailing
// text, and the value must lie from 1400 to 1600 m/s. A number that falls in that range only after
// conversion from feet per second by 0.3048 is taken converted. So 5249 gives 1599.9 and is kept,
// while 5250 gives 1600.2 and 4593 gives 1399.9, and both are dropped.
TEST_F(SoundVelocityTest, DigibarReadings) {
    const struct {
        const char* line;
        bool taken;
        double value;
    } cases[] = {
        {"4921.3", true, 4921.3 * 0.3048},  // feet per second
        {"1482.75 12.1", true, 1482.75},    // only the first seven characters
        {"   1500", true, 1500.0},           // leading blanks
        {"+1500.5", true, 1500.5},
        {"1.5e3", true, 1500.0},
        {"5249", true, 5249 * 0.3048},
        {"1399.9", false, 0},
        {"1600.01", false, 0},
        {"5250", false, 0},
        {"4593", false, 0},  // feet per second, but below 1400 m/s
        {"-1500", false, 0},
        {"", false, 0},
        {"abc", false, 0},
        {"nan", false, 0},
        {"inf", false, 0},
        {"1500 m/s", true, 1500.0},
    };
    for (const auto& c : cases) {
        const auto v = DigibarReading(c.line);
        ASSERT_EQ(v.has_value(), c.taken) << '"' << c.line << '"';
        if (v) {
            EXPECT_NEAR(*v, c.value, 1e-6) << c.line;
        }
    }
    // 4921.3 × 0.3048 = 1500.012, which shows as 1500.0 to one decimal.
    EXPECT_NEAR(*DigibarReading("4921.3"), 1500.0, 0.05);  // 1500.0 to one decimal
}

// On an SBE37 line the value follows a comma within the last 18 characters, with blanks and signs
// skipped, so a minus never makes it negative. Without such a comma the tail's digits are read. A
// 78-character line is read and a 79-character one is dropped. A second point ends the number,
// leaving 1.48 here, below the 1400 minimum.
TEST_F(SoundVelocityTest, Sbe37Readings) {
    const struct {
        const char* name;
        std::string line;
        bool taken;
        double value;
    } cases[] = {
        {"temperature, conductivity, sound velocity", "#  23.7658,  0.00013,   1487.912", true, 1487.912},
        {"signs and blanks after the comma are skipped", "# 12.0, -0.1,  - 1493.25 ", true, 1493.25},
        {"no comma in the last 18 characters", "temperature 1490.5", true, 1490.5},
        {"no comma: the digits of the whole short line", "v 1491", true, 1491.0},
        {"comma too far back: the tail's digits count", "1450.0,abcdefghijklmnopqrstu 1495.0", true, 1495.0},
        {"78 characters", std::string(60, 'x') + ",      1488.000000", true, 1488.0},
        {"79 characters", std::string(61, 'x') + ",      1488.000000", false, 0},
        {"out of range", "# 23.7, 0.1, 1399.99", false, 0},
        {"nothing after the comma", "# 23.7, 0.1,", false, 0},
        {"two points stop the number", "# 23.7, 1.48.0", false, 0},
    };
    for (const auto& c : cases) {
        const auto v = Sbe37Reading(c.line);
        ASSERT_EQ(v.has_value(), c.taken) << c.name;
        if (v) {
            EXPECT_NEAR(*v, c.value, 1e-9) << c.name;
        }
    }
}

// ProbeActive and ProbeValue stay unset until the fifth accepted line, which also raises ProbeNew.
TEST_F(SoundVelocityTest, FirstFourReadingsLeaveTheValueUnset) {
    for (int i = 1; i <= 4; ++i) {
        Line("1500.0");
        EXPECT_FALSE(probe().ProbeActive) << i;
        EXPECT_FLOAT_EQ(probe().ProbeValue, 0.0f) << i;
    }
    Line("1500.0");
    EXPECT_TRUE(probe().ProbeActive);
    EXPECT_TRUE(probe().ProbeNew);
    EXPECT_FLOAT_EQ(probe().ProbeValue, 1500.0f);
}

// The values go straight into FilterSoundVelocity, bypassing line assembly. For the steady rise,
// the median is 1484 and the deviations 4,3,2,1,0,1,2,3,4 have median 2, so the limit is 2 ×
// 1.4826 = 2.97. The newest value, 1488, lies 4 away, so the value becomes 1484.
TEST_F(SoundVelocityTest, RobustValueOfTheHistory) {
    const struct {
        const char* name;
        std::vector<float> oldestFirst;
        float value;
    } cases[] = {
        // Deviations have median 0, so the outlier gives way to the median.
        {"one wild reading", {1480, 1480, 1480, 1480, 1480, 1480, 1480, 1480, 1590}, 1480.0f},
        // Median 1480, MAD 1: the newest lies 0.5 away and is kept.
        {"newest within the spread", {1479, 1481, 1480, 1478, 1482, 1479, 1481, 1480, 1480.5f}, 1480.5f},
        // Median 1480, MAD 1: the newest lies 2 away, beyond 1.4826.
        {"newest beyond the spread", {1479, 1481, 1480, 1478, 1482, 1479, 1481, 1480, 1482}, 1480.0f},
        {"steady rise", {1480, 1481, 1482, 1483, 1484, 1485, 1486, 1487, 1488}, 1484.0f},
    };
    for (const auto& c : cases) {
        SensorTestState fresh;
        for (float v : c.oldestFirst) FilterSoundVelocity(*fresh, v);
        EXPECT_FLOAT_EQ(fresh->sensors.sv.ProbeValue, c.value) << c.name;
        // The history runs newest first: the last value fed sits at index 0 and the first at index
        // 8.
        EXPECT_FLOAT_EQ(fresh->sensors.sv.History[0], c.oldestFirst.back()) << c.name;
        EXPECT_FLOAT_EQ(fresh->sensors.sv.History[8], c.oldestFirst.front()) << c.name;
    }
}

TEST_F(SoundVelocityTest, DroppedLinesDoNotEnterTheHistory) {
    FillHistory(1500.0f);
    const auto history = probe().History;
    // 1399.9 and 1600.5 are out of range, 5250 converts above 1600, and junk holds no number.
    for (const char* bad : {"1399.9", "5250", "junk", "1600.5"}) Line(bad);
    EXPECT_EQ(probe().History, history);
    EXPECT_FLOAT_EQ(probe().ProbeValue, 1500.0f);
}

TEST_F(SoundVelocityTest, LineAssembly) {
    FillHistory(1490.0f);
    // Bytes before the starting space are ignored; a line feed inside is kept
    // as a character, and the reading still starts at the first one.
    Feed("garbage\r\n 1495.0\n\r");
    EXPECT_FLOAT_EQ(probe().History[0], 1495.0f);

    // 300 characters without CR are dropped; assembly resumes at the next space.
    Feed(" 1520.0" + std::string(293, 'x'));
    // The 300 bytes before this CR exceed the line limit, so the CR closes no line and 1520.0 is
    // never taken.
    Feed("\r");
    EXPECT_FLOAT_EQ(probe().History[0], 1495.0f);
    Line("1510.0");
    EXPECT_FLOAT_EQ(probe().History[0], 1510.0f);

    // 255 characters after the space are still one line.
    Feed(" 1515.0" + std::string(249, 'x') + "\r");
    // Six characters after the space plus 249 make 255, the longest line still read.
    EXPECT_FLOAT_EQ(probe().History[0], 1515.0f);
    // 256 are not.
    Feed(" 1516.0" + std::string(250, 'x') + "\r");
    EXPECT_FLOAT_EQ(probe().History[0], 1515.0f);

    // Binary noise never starts a reading without a space.
    std::string noise;
    // Byte value 32, the space, is replaced by 'A', so the noise holds no starting space while
    // every other byte value appears.
    for (int i = 0; i < 2000; ++i) noise.push_back(char(i % 256 == ' ' ? 'A' : i % 256));
    Feed(noise);
    EXPECT_FLOAT_EQ(probe().History[0], 1515.0f);
}

TEST_F(SoundVelocityTest, AnUnknownAssemblyStateCountsAsWaiting) {
    // State 7 is treated as waiting for a space, so "1500.0\r" without one is dropped; setting it
    // again checks that a space still starts assembly.
    probe().AssemblyState = 7;
    Feed("1500.0\r");
    probe().AssemblyState = 7;
    Line("1501.0");
    EXPECT_FLOAT_EQ(probe().History[0], 1501.0f);
}

TEST_F(SoundVelocityTest, Sbe37LinesThroughTheByteHandler) {
    state->settings.SVDeviceType = 1;
    for (int i = 0; i < 5; ++i) Line("# 23.7658,  0.00013, 1487.912");
    EXPECT_TRUE(probe().ProbeActive);
    EXPECT_FLOAT_EQ(probe().ProbeValue, 1487.912f);
}

TEST_F(SoundVelocityTest, UnknownDeviceTypeDropsTheBytes) {
    // Type 2 matches neither parser, so the bytes never reach the history.
    state->settings.SVDeviceType = 2;
    FillHistory(1500.0f);
    EXPECT_FLOAT_EQ(probe().History[0], 0.0f);
    EXPECT_FALSE(probe().ProbeActive);
}

TEST_F(SoundVelocityTest, HoldIgnoresLines) {
    state->Hold = 1;
    FillHistory(1500.0f);
    EXPECT_FLOAT_EQ(probe().History[0], 0.0f);
    state->Hold = 0;
    Line("1500.0");
    EXPECT_FLOAT_EQ(probe().History[0], 1500.0f);
}

TEST_F(SoundVelocityTest, TheHistorySurvivesAnInactiveProbe) {
    FillHistory(1500.0f);
    // Only ProbeActive is cleared and the nine entries stay. With eight 1500s and 1500.5 the
    // deviations have median 0, so 1500.5 lies beyond the spread and the median 1500 is reported.
    MarkProbeInactive(*state);
    EXPECT_FALSE(probe().ProbeActive);
    // One good reading is enough to become active again; with a steady
    // history the median rules.
    Line("1500.5");
    EXPECT_TRUE(probe().ProbeActive);
    EXPECT_FLOAT_EQ(probe().ProbeValue, 1500.0f);
    EXPECT_FLOAT_EQ(probe().History[0], 1500.5f);
}

TEST_F(SoundVelocityTest, ExternalControlSetsTheValueDirectly) {
    // The value is set without the filter: History[0] stays 0 while ProbeActive and ProbeNew are
    // raised.
    SetProbeValueDirectly(*state, 1523.4f);
    EXPECT_FLOAT_EQ(probe().ProbeValue, 1523.4f);
    EXPECT_TRUE(probe().ProbeActive);
    EXPECT_TRUE(probe().ProbeNew);
    EXPECT_FLOAT_EQ(probe().History[0], 0.0f);
}

}  // namespace
}  // namespace varnok
