/*
 * Feeds TSS1 text through MruByteHandler into a SensorTestState and checks what lands in the
 * motion message table, the motion flags and the 10-byte attitude records. The fixture's clock,
 * state.now, is advanced by hand, so message intervals are known exactly. MotionTargetEntry
 * decides which table entry still refreshes the attitude record for a ping. MotionPingStart saves
 * and clears the table, and WaitForMotionMessage blocks under state->Lock until the next message.
 * Each test shares one fixture state, so the order of feeds and calls within a test matters.
 */
#include "sensors/tss1.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "core/byte_order.h"
#include "link/return_decoding.h"
#include "tests/support/sensor_test_state.h"

namespace varnok {
namespace {

using testing_support::SensorTestState;

// A TSS1 message with heave in cm and roll and pitch in hundredths of a degree.
std::string Tss1(int heaveCm, char status, int rollHundredths, int pitchHundredths) {
    char text[64];
    std::snprintf(text, sizeof text, ":00A4BC %c%04d%c%c%04d %c%04d\r\n", heaveCm < 0 ? '-' : ' ', std::abs(heaveCm),
                  status, rollHundredths < 0 ? '-' : '+', std::abs(rollHundredths), pitchHundredths < 0 ? '-' : ' ',
                  std::abs(pitchHundredths));
    return text;
}

class Tss1Test : public ::testing::Test {
protected:
    // These values are inputs to MotionTargetEntry: a port speed index, a sound velocity of 1500
    // m/s and a published altitude of 10 m.
    void SetUp() override {
        state->settings.ComPortPRH_bits_per_second = 3;  // 38400
        state->settings.SoundVelocityMeters = 1500.0f;
        state->pipeline.altitude.PublishedAltitude = 10.0f;
    }
    void Feed(const std::string& bytes) {
        // The whole string goes to the handler in one call, as raw bytes.
        MruByteHandler(*state, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
    // One message 10 ms after the previous one.
    void FeedTimed(const std::string& message) {
        // Advancing the clock before each feed makes every interval after the first exactly 0.01
        // s.
        state.now += 0.01;
        Feed(message);
    }
    MotionState& motion() { return state->sensors.motion; }
    // Reads a little-endian int16 at a byte offset. The layout is byte 0 = 4, pitch at offset 1,
    // roll at 3 and heading at 5, as TheRecordHoldsBinaryAngles shows.
    int16_t RecordAngle(size_t at) { return bytes::GetI16LE(state->navigation.attitude.NewAttitudeRecord, at); }

    SensorTestState state;
};

TEST_F(Tss1Test, FieldsOfAMessage) {
    Feed(":00A4BC -0123F+0250 -0100\r\n");
    const MotionMessageTable& t = motion().Table;
    EXPECT_EQ(t.LastEntry, 0);
    // Heave -0123 is in cm and gives -1.23 m. Roll +0250 and pitch -0100 are hundredths of a
    // degree. Heading stays 0 because no GPS heading is valid.
    EXPECT_FLOAT_EQ(t.Heave[0], -1.23f);
    EXPECT_EQ(t.Status[0], 'F');
    EXPECT_FLOAT_EQ(t.Roll[0], 2.5f);
    EXPECT_FLOAT_EQ(t.Pitch[0], -1.0f);
    EXPECT_FLOAT_EQ(t.Heading[0], 0.0f);
    EXPECT_EQ(motion().LastMessageText, ":00A4BC -0123F+0250 -0100\r\n");
    EXPECT_TRUE(motion().MotionSensorActive);
    EXPECT_TRUE(motion().HeaveValid);
    EXPECT_FLOAT_EQ(motion().Heave, -1.23f);
}

TEST_F(Tss1Test, DamagedMessagesAreDroppedWhole) {
    const struct {
        const char* name;
        const char* message;
    } cases[] = {
        {"too short", ":00A4BC -0123F+0250 -010\r\n"},
        {"letter in the heave", ":00A4BC -01x3F+0250 -0100\r\n"},
        {"bad sign of the roll", ":00A4BC -0123F*0250 -0100\r\n"},
        {"pitch digits missing", ":00A4BC -0123F+0250 -\r\n"},
        {"binary noise", ":\x01\x02\xff\xfe\x80\x81\x82\x83\x84\x85\x86\x87\x88\x89\x8a\x8b\x8c\x8d\x8e\x8f\x90\x91\x92\x93\r"},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh state, so one case's partial assembly cannot affect the next one.
        SensorTestState fresh;
        const std::string m = c.message;
        MruByteHandler(*fresh, reinterpret_cast<const uint8_t*>(m.data()), m.size());
        EXPECT_FALSE(fresh->sensors.motion.MotionSensorActive) << c.name;
        EXPECT_EQ(fresh->sensors.motion.MessageCount, 0u) << c.name;
        EXPECT_EQ(fresh->navigation.attitude.NewAttitudeRecord[0], 0) << c.name;
    }
}

TEST_F(Tss1Test, MessageLengthLimit) {
    // 299 characters after the colon are kept, 300 are dropped.
    const std::string head = "00A4BC -0123F+0250 -0100";
    // head is 24 characters long, so padding to 299 puts exactly 299 characters between the colon
    // and the carriage return.
    Feed(":" + head + std::string(299 - head.size(), ' ') + "\r");
    EXPECT_EQ(motion().MessageCount, 1u);
    Feed(":" + head + std::string(300 - head.size(), ' ') + "\r");
    EXPECT_EQ(motion().MessageCount, 1u);
    // Assembly resumes at the next colon.
    Feed(Tss1(5, 'H', 100, 200));
    // A count of 2 and not 3 confirms that the 300-character message never counted.
    EXPECT_EQ(motion().MessageCount, 2u);
}

TEST_F(Tss1Test, TargetEntryFollowsTheEchoTime) {
    const struct {
        const char* name;
        int baudIndex;
        float altitude, range;
        double interval;
        int current, target;
    } cases[] = {
        // Echo 0.01885 s, message 0.00703 s: round(2.588 - 1) = 2.
        {"altitude 10 m at 38400", 3, 10.0f, 30.0f, 0.01, 99, 2},
        {"limited by the messages so far", 3, 10.0f, 30.0f, 0.01, 2, 1},
        // Without altitude half the range: echo 0.02828 s, round(3.531 - 1) = 3.
        {"no altitude: half the range", 3, 0.0f, 30.0f, 0.01, 99, 3},
        // 4800 baud: 0.05625 s per message, round((0.01885 + 0.05625) / 0.01 - 1) = 7.
        {"slow port", 0, 10.0f, 30.0f, 0.01, 99, 7},
        {"unknown speed index counts as 38400", 9, 10.0f, 30.0f, 0.01, 99, 2},
        {"slow messages: the first one", 3, 10.0f, 30.0f, 1.0, 99, 0},
        {"no interval yet", 3, 10.0f, 30.0f, 0.0, 5, 4},
    };
    // The arguments are the speed index, altitude, range, sound velocity, message interval and
    // current entry. The last two cases show clamping. With a 1 s interval the result is
    // round(0.0259 - 1) = -1, which floors at 0. With no interval, the result is capped at current
    // - 1, so 5 gives 4.
    for (const auto& c : cases)
        EXPECT_EQ(MotionTargetEntry(c.baudIndex, c.altitude, c.range, 1500.0f, c.interval, c.current), c.target)
            << c.name;
}

TEST_F(Tss1Test, MessagesRefreshTheRecordUntilThePingPassesTheTarget) {
    // Target 2 at 10 ms intervals: messages 0, 1 and 2 refresh the record, the
    // later ones are only tabulated.
    for (int i = 0; i < 6; ++i) FeedTimed(Tss1(10 * i, 'G', 100 * i, -50 * i));
    EXPECT_EQ(motion().Table.LastEntry, 5);
    EXPECT_EQ(motion().TargetEntry, 2);
    // Entries 0 to 2 are written to the record, so the record holds message 2 (heave 20 cm, roll
    // 200, pitch -100) and not the later messages 3 to 5.
    EXPECT_EQ(state->navigation.attitude.NewAttitudeRecord[0], 4);
    EXPECT_EQ(RecordAngle(1), BinaryAngle(-1.0));
    EXPECT_EQ(RecordAngle(3), BinaryAngle(2.0));
    EXPECT_FLOAT_EQ(motion().NewestPitch, -1.0f);
    EXPECT_FLOAT_EQ(motion().NewestRoll, 2.0f);
    EXPECT_FLOAT_EQ(motion().NewestHeave, 0.2f);
    EXPECT_FLOAT_EQ(motion().Heave, 0.2f);
    EXPECT_NE(state->navigation.attitude.AttitudeFlags & 0x08, 0);
    // Each entry stores the interval since the previous message, here the 0.01 s step of
    // FeedTimed.
    EXPECT_FLOAT_EQ(motion().Table.Interval[3], 0.01f);
}

TEST_F(Tss1Test, TheRecordHoldsBinaryAngles) {
    const AttitudeBytes r = MakeMotionAttitudeRecord(-1.0f, 2.5f, 270.0f);
    EXPECT_EQ(r[0], 4);
    EXPECT_EQ(r[1], 0x4A);  // -182
    // This is the high byte of -182 in little-endian two's complement.
    EXPECT_EQ(r[2], 0xFF);
    EXPECT_EQ(bytes::GetI16LE(r, 3), 455);
    EXPECT_EQ(bytes::GetI16LE(r, 5), -16384);  // 270° as a signed binary angle
    EXPECT_EQ(bytes::GetU16LE(r, 7), 0);
    const struct {
        double degrees;
        int16_t units;
    } angles[] = {{0.0, 0}, {-1.0, -182}, {90.0, 16384}, {179.99, 32766}, {180.0, -32768}, {359.9, -19}};
    // Degrees are scaled by 65536/360, truncated toward zero, then wrapped into int16. For
    // example, 359.9° gives 65517.8, which becomes 65517 and wraps to -19. -1° gives -182.04,
    // which truncates to -182, not -183. 180° wraps to -32768.
    for (const auto& a : angles) EXPECT_EQ(BinaryAngle(a.degrees), a.units) << a.degrees;
}

TEST_F(Tss1Test, HeadingComesFromTheGpsWhenValid) {
    state->settings.Xdcr = 1;
    FeedTimed(Tss1(0, 'G', 0, 0));
    // With no valid GPS heading, the record's heading field and the returned heading are both
    // zero.
    TakeAttitude(*state);
    EXPECT_EQ(bytes::GetI16LE(state->navigation.attitude.TakeAttitudeRecord, 5), 0);
    EXPECT_FLOAT_EQ(state->ret.attitude.Heading, 0.0f);

    state->sensors.gps.GPSHeadingValid = true;
    state->sensors.gps.GPSTrueHeading = 90.0f;
    // The ping start clears the table, so the next message lands in entry 0 and takes the GPS
    // heading of 90°.
    MotionPingStart(*state);
    FeedTimed(Tss1(0, 'G', 0, 0));
    EXPECT_FLOAT_EQ(motion().Table.Heading[0], 90.0f);
    TakeAttitude(*state);
    // The heading travels through the record's 16-bit binary angle, hence the tolerance.
    EXPECT_NEAR(state->ret.attitude.Heading, 90.0f, 0.01f);
}

TEST_F(Tss1Test, AttitudeHandOverDependsOnTheDataSource) {
    FeedTimed(Tss1(0, 'G', 300, -200));
    // In live mode a message copies the new record into both the ping record and the take record.
    EXPECT_EQ(state->navigation.attitude.PingAttitudeRecord, state->navigation.attitude.NewAttitudeRecord);
    EXPECT_EQ(state->navigation.attitude.TakeAttitudeRecord, state->navigation.attitude.NewAttitudeRecord);

    // Playback: the record read from the file wins.
    state->settings.RunMode = 1;
    const AttitudeBytes fromFile = MakeMotionAttitudeRecord(5.0f, 6.0f, 7.0f);
    state->navigation.attitude.PingAttitudeRecord = fromFile;
    // When the argument is true, the direction reverses: the ping record, here loaded as if read
    // from a file, overwrites the new and take records.
    AttitudeHandOver(state->navigation.attitude, state->settings.RunMode == 1);
    EXPECT_EQ(state->navigation.attitude.NewAttitudeRecord, fromFile);
    EXPECT_EQ(state->navigation.attitude.TakeAttitudeRecord, fromFile);
}

TEST_F(Tss1Test, PingStartSavesAndClearsTheTable) {
    for (int i = 0; i < 3; ++i) FeedTimed(Tss1(i, 'G', i, i));
    MotionPingStart(*state);
    EXPECT_EQ(motion().PreviousTable.LastEntry, 2);
    // Message 2 had a heave of 2 cm, so the saved table's last entry reads 0.02 m.
    EXPECT_FLOAT_EQ(motion().PreviousTable.Heave[2], 0.02f);
    EXPECT_EQ(motion().Table.LastEntry, 0);
    EXPECT_FLOAT_EQ(motion().Table.Heave[2], 0.0f);
    EXPECT_FALSE(motion().FirstMessage);
    // The first message after the start lands in entry 0 again.
    FeedTimed(Tss1(77, 'G', 0, 0));
    EXPECT_EQ(motion().Table.LastEntry, 0);
    EXPECT_FLOAT_EQ(motion().Table.Heave[0], 0.77f);
}

TEST_F(Tss1Test, TheTableStopsAtItsLastEntry) {
    for (int i = 0; i < 150; ++i) FeedTimed(Tss1(i, 'G', 0, 0));
    EXPECT_EQ(motion().Table.LastEntry, kMotionTableEntries - 1);
    // Messages beyond the table keep overwriting its last entry, which ends up holding message
    // 149's heave of 149 cm.
    EXPECT_FLOAT_EQ(motion().Table.Heave[kMotionTableEntries - 1], 1.49f);
}

TEST_F(Tss1Test, HoldKeepsTheTextButStoresNothing) {
    // The text is still captured under Hold, but no table, flag or record changes.
    state->Hold = 1;
    FeedTimed(Tss1(10, 'G', 20, 30));
    EXPECT_FALSE(motion().LastMessageText.empty());
    EXPECT_FALSE(motion().MotionSensorActive);
    EXPECT_EQ(state->navigation.attitude.NewAttitudeRecord[0], 0);
}

TEST_F(Tss1Test, IntervalIsLimitedToOneSecond) {
    FeedTimed(Tss1(0, 'G', 0, 0));
    state.now += 5.0;
    // Feed is used here, not FeedTimed, so the gap is exactly 5 s and is capped at 1 s.
    Feed(Tss1(0, 'G', 0, 0));
    EXPECT_FLOAT_EQ(motion().MessageInterval, 1.0f);
}

TEST_F(Tss1Test, PingStartWaitsForTheNextMessage) {
    std::unique_lock<std::mutex> lock(state->Lock);
    MotionPingStart(*state);
    // No message has arrived since the ping start, so the 1 ms wait times out.
    EXPECT_FALSE(WaitForMotionMessage(*state, lock, std::chrono::milliseconds(1)));

    // The reader can take Lock only if WaitForMotionMessage releases it while it waits. Otherwise
    // the wait would run out its 10 s and fail.
    std::thread reader([this] {
        std::lock_guard<std::mutex> guard(state->Lock);
        Feed(Tss1(0, 'G', 0, 0));
    });
    EXPECT_TRUE(WaitForMotionMessage(*state, lock, std::chrono::seconds(10)));
    lock.unlock();
    reader.join();
}

TEST_F(Tss1Test, DataSourceChangeMakesTheSensorInactive) {
    FeedTimed(Tss1(10, 'G', 0, 0));
    // This clears both the active and heave-valid flags that the first message set.
    ResetMotionSensor(*state);
    EXPECT_FALSE(motion().MotionSensorActive);
    EXPECT_FALSE(motion().HeaveValid);
}

}  // namespace
}  // namespace varnok
