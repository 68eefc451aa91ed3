/*
 * Tests of GPS clock synchronisation. ZDA sentences go through GpsByteHandler, and pulse-box line
 * events through GpsLineEvent, into a SensorTestState whose UTC clock, event time and clock setter
 * are fakes the tests control. Each ZDA updates the UTC and system time texts and ClockDifference.
 * A difference above AutoTimeSyncDelta, or a manual request, raises SyncRequest, and a later ZDA
 * steps the clock, which is recorded in clockSets. With the pulse box, the system time is sampled
 * at the pulse, and the step carries the pulse-to-ZDA delay as its milliseconds. Whether the clock
 * is stepped also depends on adjtimex's answer, on whether gpsd is the source and on the right to
 * set the clock.
 */
#include "sensors/clock_sync.h"

#include <gtest/gtest.h>
#include <sys/timex.h>

#include <algorithm>
#include <string>

#include "tests/support/sensor_test_state.h"
#include "engine/gpsd_source.h"
#include "sensors/nmea.h"

namespace varnok {
namespace {

using testing_support::Sentence;
using testing_support::SensorTestState;

// Builds a UtcTime whose date defaults to the one every test ZDA carries.
UtcTime Utc(int hour, int minute, int second, int ms, int day = 7, int month = 9, int year = 2018) {
    UtcTime t;
    t.Year = year;
    t.Month = month;
    t.Day = day;
    t.Hour = hour;
    t.Minute = minute;
    t.Second = second;
    t.Millisecond = ms;
    return t;
}

class ClockSyncTest : public ::testing::Test {
protected:
    // Auto sync is on with a 0.01 s threshold and no pulse box, so the system time is read when
    // each ZDA arrives.
    void SetUp() override {
        state->settings.UsePPSBox = 0;
        state->settings.AutoTimeSync = 1;
        state->settings.AutoTimeSyncDelta = 0.01f;
    }
    // Feeds a GPZDA sentence with the given fields, made complete by Sentence, to GpsByteHandler
    // as raw bytes.
    void Zda(const char* fields) {
        const std::string s = Sentence(std::string("GPZDA,") + fields);
        GpsByteHandler(*state, reinterpret_cast<const uint8_t*>(s.data()), s.size());
    }
    ClockSyncState& clock() { return state->sensors.clock; }

    SensorTestState state;
};

TEST_F(ClockSyncTest, AClockAheadIsCorrectedAtTheNextZda) {
    state.utcNow = Utc(19, 39, 13, 500);  // the computer is 0.5 s ahead
    // The first ZDA measures 13.500 - 13.000 = +0.5 s, which is above 0.01, so it only raises the
    // request and nothing is set yet.
    Zda("193913.00,07,09,2018,00,00");
    EXPECT_EQ(clock().UtcTimeText, "19:39:13.000");
    EXPECT_EQ(clock().UtcDateText, "07-SEP-2018");
    EXPECT_EQ(clock().SystemTimeText, "07-SEP-2018  19:39:13.500");
    EXPECT_FLOAT_EQ(clock().ClockDifference, 0.5f);
    EXPECT_TRUE(clock().SyncRequest);
    EXPECT_TRUE(state.clockSets.empty());

    state.utcNow = Utc(19, 39, 14, 500);
    Zda("193914.00,07,09,2018,00,00");
    // The second ZDA steps the clock to its own time, second 14, with zero milliseconds from the
    // sentence's ".00".
    ASSERT_EQ(state.clockSets.size(), 1u);
    const UtcTime& set = state.clockSets[0];
    EXPECT_EQ(set.Year, 2018);
    EXPECT_EQ(set.Month, 9);
    EXPECT_EQ(set.Day, 7);
    EXPECT_EQ(set.Hour, 19);
    EXPECT_EQ(set.Minute, 39);
    EXPECT_EQ(set.Second, 14);
    EXPECT_EQ(set.Millisecond, 0);
    // The difference still describes the clock before the setting; the fake
    // clock did not move, so the request is raised again.
    EXPECT_FLOAT_EQ(clock().ClockDifference, 0.5f);
    EXPECT_TRUE(clock().SyncRequest);
}

TEST_F(ClockSyncTest, SmallDifferencesAreLeftAlone) {
    state.utcNow = Utc(19, 39, 13, 5);
    Zda("193913.00,07,09,2018,00,00");
    // 13.005 - 13.000 = 0.005 s, which is below the 0.01 threshold.
    EXPECT_NEAR(clock().ClockDifference, 0.005f, 1e-5f);
    EXPECT_FALSE(clock().SyncRequest);
    // With no request pending, the next ZDA sets nothing.
    Zda("193914.00,07,09,2018,00,00");
    EXPECT_TRUE(state.clockSets.empty());
}

TEST_F(ClockSyncTest, DifferenceComparesOnlyTheSeconds) {
    const struct {
        const char* name;
        const char* system;
        const char* utc;
        float difference;
    } cases[] = {
        {"ahead", "07-SEP-2018  19:39:13.250", "19:39:13.000", 0.25f},
        {"behind", "07-SEP-2018  19:39:12.900", "19:39:13.000", -0.1f},
        {"across the minute", "07-SEP-2018  19:39:59.950", "19:40:00.000", -0.05f},
        {"across the minute, one second on", "07-SEP-2018  19:39:59.000", "19:40:01.000", -2.0f},
        {"a whole minute wrong", "07-SEP-2018  19:40:13.000", "19:39:13.000", 0.0f},
        {"no system time yet", "", "19:39:13.000", -13.0f},
    };
    // Minutes are ignored, and the seconds difference wraps around 60. So 59.950 against 00.000
    // gives -0.05 rather than 59.95, 59.000 against 01.000 gives -2, and a whole minute wrong
    // gives 0. An empty system text reads as 0 s, giving -13 against 13.000.
    for (const auto& c : cases)
        EXPECT_NEAR(ClockDifferenceFromTexts(c.system, c.utc), c.difference, 1e-4f) << c.name;
}

TEST_F(ClockSyncTest, AClockWrongByAMinuteIsNotCorrected) {
    state.utcNow = Utc(19, 40, 13, 0);
    // A clock a whole minute off measures 0 s, so the seconds-only comparison raises no request.
    Zda("193913.00,07,09,2018,00,00");
    EXPECT_NEAR(clock().ClockDifference, 0.0f, 1e-6f);
    EXPECT_FALSE(clock().SyncRequest);
}

TEST_F(ClockSyncTest, WithThePulseBoxTheClockGetsTheDelaySinceThePulse) {
    state->settings.UsePPSBox = 1;
    // now is the time, in seconds, that pulse and ZDA events are stamped with; utcNow is what the
    // system clock reads.
    state.now = 100.0;
    state.utcNow = Utc(19, 39, 13, 40);
    // With the pulse box, each line event samples the system time at the pulse, 13.040 here.
    GpsLineEvent(*state);
    EXPECT_EQ(clock().SystemTimeText, "07-SEP-2018  19:39:13.040");

    // The request comes before the ZDA, so that sentence steps the clock.
    RequestManualClockSync(*state);
    state.now = 100.180;
    state.utcNow = Utc(19, 39, 13, 220);  // not read: the pulse fixed the system time
    Zda("193913.00,07,09,2018,00,00");
    // 100.180 - 100.0 gives 180 ms, and the clock is set to the ZDA's second plus that delay,
    // 13.180.
    EXPECT_EQ(clock().PulseToZdaMs, 180);
    ASSERT_EQ(state.clockSets.size(), 1u);
    EXPECT_EQ(state.clockSets[0].Second, 13);
    EXPECT_EQ(state.clockSets[0].Millisecond, 180);
    // The system time stays the one sampled at the pulse, so the difference is 13.040 - 13.000 =
    // 0.04.
    EXPECT_EQ(clock().SystemTimeText, "07-SEP-2018  19:39:13.040");
    EXPECT_NEAR(clock().ClockDifference, 0.04f, 1e-5f);
}

TEST_F(ClockSyncTest, WithoutAPulseForFiveSecondsTheMillisecondsAreZero) {
    state->settings.UsePPSBox = 1;
    state.now = 100.0;
    GpsLineEvent(*state);
    // The last pulse was 5.5 s ago, so the delay reads 0; the ZDA's own ".50" does not show in the
    // step either.
    state.now = 105.5;
    RequestManualClockSync(*state);
    Zda("193913.50,07,09,2018,00,00");
    EXPECT_EQ(clock().PulseToZdaMs, 0);
    ASSERT_EQ(state.clockSets.size(), 1u);
    EXPECT_EQ(state.clockSets[0].Millisecond, 0);

    // Until the first pulse the delay reads 0 as well.
    SensorTestState fresh;
    fresh->settings.UsePPSBox = 1;
    const std::string s = Sentence("GPZDA,193913.00,07,09,2018,00,00");
    GpsByteHandler(*fresh, reinterpret_cast<const uint8_t*>(s.data()), s.size());
    EXPECT_EQ(fresh->sensors.clock.PulseToZdaMs, 0);
}

TEST_F(ClockSyncTest, PulsesMeasureTheirIntervalAndBlink) {
    state->settings.UsePPSBox = 1;
    const struct {
        double at;
        double interval;
        bool blink;
    } pulses[] = {{10.0, 0.0, true}, {11.0, 1.0, false}, {11.5, 0.5, true}, {30.0, 0.0, false}, {31.0, 1.0, true}};
    for (const auto& p : pulses) {
        state.now = p.at;
        GpsLineEvent(*state);
        EXPECT_NEAR(clock().PulseInterval, p.interval, 1e-9) << p.at;
        EXPECT_EQ(clock().PulseBlink, p.blink) << p.at;
    }
}

TEST_F(ClockSyncTest, LineEventsCountOnlyWithThePulseBox) {
    state->settings.UsePPSBox = 0;
    // Without the pulse box a line event neither blinks nor samples the system time.
    GpsLineEvent(*state);
    EXPECT_FALSE(clock().PulseBlink);
    EXPECT_TRUE(clock().SystemTimeText.empty());
}

TEST_F(ClockSyncTest, ManualSynchronisation) {
    state->settings.AutoTimeSync = 0;
    state.utcNow = Utc(19, 39, 15, 0);
    // 13.25 from the sentence against a clock at 15.000 gives 1.75, well over the threshold, but
    // with auto sync off no request is raised.
    Zda("193913.25,07,09,2018,00,00");
    EXPECT_FLOAT_EQ(clock().ClockDifference, 1.75f);
    EXPECT_FALSE(clock().SyncRequest);
    EXPECT_TRUE(state.clockSets.empty());

    RequestManualClockSync(*state);
    // One step consumes the manual request; the 250 ms comes from the sentence's ".25" because no
    // pulse box is in use.
    Zda("193914.25,07,09,2018,00,00");
    ASSERT_EQ(state.clockSets.size(), 1u);
    EXPECT_EQ(state.clockSets[0].Millisecond, 250);
    EXPECT_FALSE(clock().SyncRequest);
}

TEST_F(ClockSyncTest, HoldStopsZdaHandling) {
    clock().WindowShown = true;
    RequestManualClockSync(*state);
    // With Hold set, a ZDA changes nothing: no texts, no step and no repaint even with the window
    // shown, and the pending request survives.
    state->Hold = 1;
    Zda("193913.00,07,09,2018,00,00");
    EXPECT_TRUE(state.clockSets.empty());
    EXPECT_TRUE(clock().UtcTimeText.empty());
    EXPECT_TRUE(state.host.repaints.empty());
    EXPECT_TRUE(clock().SyncRequest);
}

TEST_F(ClockSyncTest, AnUnusableZdaChangesNothing) {
    RequestManualClockSync(*state);
    // Empty fields, day 32, month 0 and a non-numeric time are each rejected before any state
    // changes, so the manual request stays pending.
    for (const char* fields : {"", ",,,,,", "193913.00,32,01,2018,,", "193913.00,07,00,2018,,", "x,07,09,2018,,"}) {
        Zda(fields);
        EXPECT_TRUE(clock().UtcTimeText.empty()) << fields;
    }
    EXPECT_TRUE(state.clockSets.empty());
    EXPECT_TRUE(clock().SyncRequest);
}

TEST_F(ClockSyncTest, TheWindowIsRedrawnAfterEachZdaWhileShown) {
    Zda("193913.00,07,09,2018,00,00");
    EXPECT_TRUE(state.host.repaints.empty());
    SetGpsClockWindowShown(*state, true);
    // Clearing after showing leaves only the repaints the ZDA itself asks for.
    state.host.repaints.clear();
    Zda("193914.00,07,09,2018,00,00");
    EXPECT_EQ(std::count(state.host.repaints.begin(), state.host.repaints.end(), RepaintArea::InformationWindows), 1);
}

TEST_F(ClockSyncTest, DiagnosticsTexts) {
    state->settings.UsePPSBox = 1;
    // Two pulses 1 s apart give 1.000000 Hz, and the ZDA 0.18 s after the second gives 180 ms. The
    // system time, 13.002, was sampled at the pulses, so against 14.000 the difference is -0.998.
    state.now = 10.0;
    state.utcNow = Utc(19, 39, 13, 2);
    GpsLineEvent(*state);
    state.now = 11.0;
    GpsLineEvent(*state);
    state.now = 11.18;
    Zda("193914.00,07,09,2018,00,00");
    GpsClockDiagnostics d = MakeGpsClockDiagnostics(*state);
    EXPECT_EQ(d.Source, "1PPS");
    EXPECT_FALSE(d.SourceHighlighted);  // two pulses: the blink is off again
    // The auto mode shows the threshold with three decimals.
    EXPECT_EQ(d.Mode, " - Auto (0.010)");
    EXPECT_EQ(d.PulseRate, "1.000000 Hz");
    EXPECT_EQ(d.Delay, "180 ms");
    EXPECT_EQ(d.Utc, "07-SEP-2018  19:39:14.000");
    EXPECT_EQ(d.SystemTime, "07-SEP-2018  19:39:13.002");
    EXPECT_EQ(d.Difference, "-0.998");

    // Changing only the settings changes the source, the mode and the pulse fields at the next
    // call.
    state->settings.UsePPSBox = 0;
    state->settings.AutoTimeSync = 0;
    d = MakeGpsClockDiagnostics(*state);
    EXPECT_EQ(d.Source, "ZDA");
    EXPECT_EQ(d.Mode, " - Manual");
    EXPECT_EQ(d.PulseRate, "");
    EXPECT_EQ(d.Delay, "n/a");
}

// Whoever else keeps the clock is not fought: the clock is stepped only when no
// time service disciplines it, gpsd is not the source and the right is there.
TEST_F(ClockSyncTest, TheClockIsSteppedOnlyWhenNothingElseKeepsIt) {
    const struct Case {
        const char* name;
        int queryResult;  // what adjtimex returns
        int status;  // and its status bits
        bool gpsd;
        bool mayGetRight;
        bool setResult;
        bool stepped;
        ClockSetOutcome outcome;
        const char* notice;
    } cases[] = {
        {"undisciplined", TIME_ERROR, STA_UNSYNC, false, true, true, true, ClockSetOutcome::Set, "Set to GPS time"},
        {"chrony keeps it", TIME_OK, STA_PLL, false, true, true, false, ClockSetOutcome::KeptByTimeService,
         "Not set: time service keeps it"},
        {"leap second pending", TIME_INS, 0, false, true, true, false, ClockSetOutcome::KeptByTimeService,
         "Not set: time service keeps it"},
        {"synchronised once, lost since", TIME_OK, STA_UNSYNC, false, true, true, true, ClockSetOutcome::Set,
         "Set to GPS time"},
        {"adjtimex fails", -1, 0, false, true, true, true, ClockSetOutcome::Set, "Set to GPS time"},
        {"gpsd is the source", TIME_ERROR, STA_UNSYNC, true, true, true, false, ClockSetOutcome::KeptForGpsd,
         "Not set: gpsd is the source"},
        {"no CAP_SYS_TIME", TIME_ERROR, STA_UNSYNC, false, false, true, false, ClockSetOutcome::NotPermitted,
         "Not set: no CAP_SYS_TIME right"},
        {"refused anyway", TIME_ERROR, STA_UNSYNC, false, true, false, true, ClockSetOutcome::Failed,
         "Not set: the system refused"},
    };
    // adjtimex returning TIME_ERROR, failing with -1, or reporting STA_UNSYNC lets the step go
    // ahead. TIME_OK with PLL, or TIME_INS, counts as a time service keeping the clock. clockSets
    // records every attempt, including the one the system refuses, whose outcome is Failed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SensorTestState fresh;
        fresh->settings.UsePPSBox = 0;
        fresh->settings.AutoTimeSync = 1;
        fresh->settings.AutoTimeSyncDelta = 0.01f;
        if (c.gpsd) fresh->settings.GPSSource = 1;
        fresh.clockQueryResult = c.queryResult;
        fresh.clockStatus = c.status;
        fresh.maySetClock = c.mayGetRight;
        fresh.setClockResult = c.setResult;
        // Four sentences, each 0.5 s ahead: the first only raises the request, and each of the
        // next three tries to step the clock.
        for (int second = 13; second < 17; ++second) {
            fresh.utcNow = Utc(19, 39, second, 500);  // 0.5 s ahead, sentence after sentence
            const std::string zda = Sentence("GPZDA,1939" + std::to_string(second) + ".00,07,09,2018,00,00");
            GpsByteHandler(*fresh, reinterpret_cast<const uint8_t*>(zda.data()), zda.size());
        }
        const ClockSyncState& k = fresh->sensors.clock;
        // Three requests, each raised again since the fake clock never moves.
        EXPECT_EQ(fresh.clockSets.size(), c.stepped ? 3u : 0u);
        EXPECT_EQ(k.Outcome, c.outcome);
        EXPECT_EQ(k.Notice, c.notice);
        EXPECT_EQ(MakeGpsClockDiagnostics(*fresh).ClockNotice, c.notice);
        // The measured offset is shown whatever became of the request.
        EXPECT_EQ(MakeGpsClockDiagnostics(*fresh).Difference, " 0.500");
        EXPECT_TRUE(k.SyncRequest);
        // The missing right is said once, not with every sentence.
        EXPECT_EQ(fresh.host.messages.size(), c.outcome == ClockSetOutcome::NotPermitted ? 1u : 0u);
        if (!fresh.host.messages.empty()) {
            EXPECT_EQ(fresh.host.messages[0].caption, "GPS Clock Synchronization");
            EXPECT_NE(fresh.host.messages[0].text.find("CAP_SYS_TIME"), std::string::npos);
        }
    }
}

TEST_F(ClockSyncTest, AManualRequestIsNotSteppedOverATimeService) {
    state->settings.AutoTimeSync = 0;
    // TIME_OK with no status bits counts as a time service, so a manual request is dropped rather
    // than left pending.
    state.clockQueryResult = TIME_OK;
    state.clockStatus = 0;
    state.utcNow = Utc(19, 39, 13, 0);
    RequestManualClockSync(*state);
    Zda("193913.00,07,09,2018,00,00");
    EXPECT_TRUE(state.clockSets.empty());
    EXPECT_EQ(clock().Outcome, ClockSetOutcome::KeptByTimeService);
    EXPECT_FALSE(clock().SyncRequest);

    // Once the service lets go, the next request sets the clock.
    state.clockQueryResult = TIME_ERROR;
    state.clockStatus = STA_UNSYNC;
    RequestManualClockSync(*state);
    Zda("193914.00,07,09,2018,00,00");
    EXPECT_EQ(state.clockSets.size(), 1u);
    EXPECT_EQ(clock().Notice, "Set to GPS time");
}

// gpsd passes no CTS line: the ZDA arrival stands in for the pulse.
TEST_F(ClockSyncTest, WithGpsdThePulseBoxSettingHasNoPulseToWaitFor) {
    state->settings.UsePPSBox = 1;
    state->settings.GPSSource = 1;
    // With gpsd as the source, the pulse-box setting is ignored: the system time is read when the
    // ZDA arrives, 13.250, giving 0.25.
    state.utcNow = Utc(19, 39, 13, 250);
    Zda("193913.00,07,09,2018,00,00");
    EXPECT_FALSE(PulseBoxInUse(*state));
    EXPECT_EQ(clock().SystemTimeText, "07-SEP-2018  19:39:13.250");
    EXPECT_FLOAT_EQ(clock().ClockDifference, 0.25f);
    const GpsClockDiagnostics d = GpsClockWindowDiagnostics(*state);
    EXPECT_EQ(d.Source, "ZDA");
    EXPECT_EQ(d.Delay, "n/a");
    EXPECT_EQ(d.PulseRate, "");
    // The gpsd source text starts with host and port followed by " - "; with GPSSource 0 it is
    // empty.
    EXPECT_EQ(d.GpsSource.rfind("localhost:2947 - ", 0), 0u) << d.GpsSource;
    state->settings.GPSSource = 0;
    EXPECT_EQ(GpsClockWindowDiagnostics(*state).GpsSource, "");
}

TEST_F(ClockSyncTest, SystemTimeTextLayout) {
    // The layout is a two-digit day, an upper-case three-letter month and a four-digit year, then
    // two spaces and the time with milliseconds.
    EXPECT_EQ(FormatSystemTimeText(Utc(3, 4, 5, 6, 1, 12, 2024)), "01-DEC-2024  03:04:05.006");
}

}  // namespace
}  // namespace varnok
