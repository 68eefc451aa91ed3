/*
 * Tests the timing functions on a SonarState whose Clock is a lambda returning the fixture's `now`
 * and counting each read, so every elapsed time is exact and tests can check how often a function
 * reads the clock. The tests cover stopwatches, per-ping stage microseconds, the ping-period ring
 * behind the rate texts, lag spans and periods-back sums, output latency, the calibrated delay
 * loop, and the wall-clock timestamp history. Each test sets `now` before each start, stop or ping
 * call. ResetRates uses the current `now` as the previous ping time, so it must come before a run
 * of PingAt calls.
 */
#include "core/timing.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "state/sonar_state.h"

namespace varnok {
namespace {

// A state whose monotonic clock is a plain number the test moves.
class TimingTest : public ::testing::Test {
protected:
    // Each test gets a fresh state. The Clock lambda captures `this`, so later changes to `now`
    // are what the code under test reads.
    void SetUp() override {
        state = std::make_unique<SonarState>();
        // Counting reads lets tests prove a path touches the clock a set number of times: two for
        // a timed ping stage, none when stages are not timed, and one per Delay step.
        state->timing.Clock = [this] {
            ++clockReads;
            return now;
        };
    }

    Timing& timing() { return state->timing; }

    // A valid frame arrives at time `at`.
    void PingAt(double at) {
        // `now` is set before UpdatePingPeriod because that function takes the arrival time from
        // the clock.
        now = at;
        UpdatePingPeriod(*state);
    }

    std::unique_ptr<SonarState> state;
    // Because `now` starts at 1000 s, a ResetRates with no move of `now` marks 1000 as the
    // previous ping.
    double now = 1000.0;
    long clockReads = 0;
};

// Maps each stopwatch to the Timing field its stop writes, so the table test can check every watch
// the same way.
double StageResult(const Timing& t, Stopwatch watch) {
    switch (watch) {
        case Stopwatch::Send: return t.SendMs;
        case Stopwatch::Response: return t.ResponseMs;
        case Stopwatch::Packets: return t.PacketsMs;
        case Stopwatch::Detection: return t.DetectionMs;
        case Stopwatch::Render: return t.RenderMs;
        case Stopwatch::Sidescan: return t.SidescanMs;
        case Stopwatch::Diagnostics: return t.DiagnosticsMs;
        case Stopwatch::OverlappedPipeline: return t.OverlappedPipelineMs;
        case Stopwatch::Cycle: return t.CycleMs;
        case Stopwatch::Output: return t.OutputMs;
        case Stopwatch::MotionWait: return t.MotionWaitSeconds;
    }
    // Reached only for a value outside the listed enumerators. Every expected reading is at least
    // 0, so -1 shows up as a mismatch.
    return -1.0;
}

// Each case starts its watch at 50 s and stops it elapsedSeconds later. The table pins these
// rules: readings round to whole milliseconds (0.0125 s gives 13), and 5.0 s still reads 5000
// while 5.0006 s reads 0, so exactly 5000 ms passes the stall limit. Output has no such limit (6 s
// gives 6000). Cycle keeps fractions (1.5) and reads 0 in RunMode 1. MotionWait stays in seconds.
TEST_F(TimingTest, StopwatchesRoundToMillisecondsAndDropStalls) {
    struct Case {
        Stopwatch watch;
        int runMode;
        double elapsedSeconds;
        double expected;
    } cases[] = {
        {Stopwatch::Packets, 0, 6.0, 0.0},  // a 6 s stall between packets reads 0, not 6000
        {Stopwatch::Packets, 0, 0.1234, 123.0},
        {Stopwatch::Send, 0, 0.0125, 13.0},  // rounded, not truncated
        {Stopwatch::Response, 0, 5.0, 5000.0},
        {Stopwatch::Response, 0, 5.0006, 0.0},
        {Stopwatch::Detection, 0, 0.040, 40.0},
        {Stopwatch::Render, 0, 0.015, 15.0},
        {Stopwatch::Sidescan, 0, 5.2, 0.0},
        {Stopwatch::Diagnostics, 0, 0.002, 2.0},
        {Stopwatch::OverlappedPipeline, 0, 0.0704, 70.0},
        {Stopwatch::Cycle, 0, 0.0015, 1.5},
        {Stopwatch::Cycle, 0, 5.5, 0.0},
        {Stopwatch::Cycle, 1, 0.1, 0.0},  // never measured in playback
        {Stopwatch::Output, 0, 6.0, 6000.0},
        {Stopwatch::MotionWait, 0, 0.015, 0.015},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.watch));
        // RunMode is set on every case because the one playback case would otherwise leak into the
        // cases after it.
        state->settings.RunMode = c.runMode;
        now = 50.0;
        StartStopwatch(*state, c.watch);
        now = 50.0 + c.elapsedSeconds;
        StopStopwatch(*state, c.watch);
        // The 1e-6 tolerance covers floating error in fractional readings such as 1.5 ms and 0.015
        // s.
        EXPECT_NEAR(StageResult(timing(), c.watch), c.expected, 1e-6);
    }
}

// PingStageUs is indexed by stage and filled only while TimePingStages is set. A timed stage reads
// the clock at start and at stop and keeps fractions: 0.0123456 s gives 12345.6 us. An untimed
// stage leaves its entry at 0 and reads nothing.
TEST_F(TimingTest, PingStagesKeepMicrosecondsOnlyWhenAsked) {
    struct Case {
        const char* name;
        bool timeStages;
        PingStage stage;
        double elapsedSeconds;
        double expectedUs;
        long expectedReads;
    } cases[] = {
        {"decode timed", true, PingStage::Decode, 0.000125, 125.0, 2},
        {"whole ping timed", true, PingStage::WholePing, 0.0123456, 12345.6, 2},
        {"not asked: no clock read", false, PingStage::Outputs, 0.002, 0.0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        timing().TimePingStages = c.timeStages;
        // The array is cleared on each case so an untimed 0 is not confused with a value left from
        // an earlier case.
        timing().PingStageUs.fill(0.0);
        clockReads = 0;
        now = 20.0;
        StartPingStage(*state, c.stage);
        now = 20.0 + c.elapsedSeconds;
        StopPingStage(*state, c.stage);
        EXPECT_NEAR(timing().PingStageUs[size_t(c.stage)], c.expectedUs, 1e-3);
        EXPECT_EQ(clockReads, c.expectedReads);
    }
    // Detection and render come from their stopwatches, asked or not, finer than their ms.
    timing().TimePingStages = false;
    for (const auto& [watch, stage] : {std::pair{Stopwatch::Detection, PingStage::Detection},
                                       std::pair{Stopwatch::Render, PingStage::Render}}) {
        now = 30.0;
        StartStopwatch(*state, watch);
        now = 30.0004;
        StopStopwatch(*state, watch);
        EXPECT_EQ(StageResult(timing(), watch), 0.0);
        EXPECT_NEAR(timing().PingStageUs[size_t(stage)], 400.0, 1e-3);
    }
}

// The watches overlap but keep separate start times. Send runs 10.000 to 10.004 and reads 4.
// Response starts when Send stops and runs to 10.030, reading 26. Cycle spans the whole 30 ms.
TEST_F(TimingTest, StopwatchesAreIndependent) {
    now = 10.0;
    StartStopwatch(*state, Stopwatch::Send);
    StartStopwatch(*state, Stopwatch::Cycle);
    now = 10.004;
    StopStopwatch(*state, Stopwatch::Send);
    StartStopwatch(*state, Stopwatch::Response);
    now = 10.030;
    StopStopwatch(*state, Stopwatch::Response);
    StopStopwatch(*state, Stopwatch::Cycle);
    EXPECT_EQ(timing().SendMs, 4);
    EXPECT_EQ(timing().ResponseMs, 26);
    EXPECT_NEAR(timing().CycleMs, 30.0, 1e-6);
}

TEST_F(TimingTest, RateTextsChangeOnlyEveryThirdPing) {
    ResetRates(*state);  // at t = 1000
    PingAt(1000.1);
    PingAt(1000.2);
    EXPECT_EQ(timing().PeriodText, "0 ms");
    EXPECT_EQ(timing().RateText, "0 Hz");
    EXPECT_EQ(timing().PingPeriod, 100);
    PingAt(1000.3);
    EXPECT_EQ(timing().PeriodText, "100 ms");
    EXPECT_EQ(timing().RateText, "10 Hz");

    // The texts keep the previous mean until three new periods are in.
    PingAt(1000.55);
    PingAt(1000.8);
    EXPECT_EQ(timing().PeriodText, "100 ms");
    EXPECT_EQ(timing().RateText, "10 Hz");
    EXPECT_EQ(timing().PingPeriod, 250);
    PingAt(1001.05);
    EXPECT_EQ(timing().PeriodText, "250 ms");
    EXPECT_EQ(timing().RateText, "4 Hz");
}

// Three pings at the same instant give periods of 0 ms. The resulting zero mean must still produce
// a rate text, and it reads 0 Hz.
TEST_F(TimingTest, MeanPeriodOfZeroShowsZeroHertz) {
    ResetRates(*state);
    for (double at : {1000.1, 1000.2, 1000.3}) PingAt(at);
    ASSERT_EQ(timing().RateText, "10 Hz");
    for (int i = 0; i < 3; ++i) PingAt(1000.3);
    EXPECT_EQ(timing().PeriodText, "0 ms");
    EXPECT_EQ(timing().RateText, "0 Hz");
}

// The second reset at 2000 clears the texts and PingPeriod and makes 2000 the previous ping time.
// The first new period is therefore 200 ms, not the gap back to 1000.4. Three periods of 200 give
// 5 Hz.
TEST_F(TimingTest, ResetRatesClearsTextsAndRestartsMeasurement) {
    ResetRates(*state);
    for (double at : {1000.1, 1000.2, 1000.3, 1000.4}) PingAt(at);
    now = 2000.0;
    ResetRates(*state);
    EXPECT_EQ(timing().PeriodText, "0 ms");
    EXPECT_EQ(timing().RateText, "0 Hz");
    EXPECT_EQ(timing().PingPeriod, 0);
    // The leftover ping of the old source does not enter the new mean.
    for (double at : {2000.2, 2000.4, 2000.6}) PingAt(at);
    EXPECT_EQ(timing().PeriodText, "200 ms");
    EXPECT_EQ(timing().RateText, "5 Hz");
}

// A 3 s gap is measured as 3000 but PingPeriod is held at 2000. A 12 s gap is measured as only
// 10000. In RunMode 1 the measurement no longer overwrites PingPeriod, so the 140 set by the test
// is kept while MeasuredPeriodMs becomes 500. With lag 2 and a ring sized by AvgFilterIndex 1, the
// span is 2 × 140.
TEST_F(TimingTest, PingPeriodLimits) {
    ResetRates(*state);
    PingAt(1003.0);
    EXPECT_EQ(timing().MeasuredPeriodMs, 3000);
    EXPECT_EQ(timing().PingPeriod, 2000);
    PingAt(1015.0);
    EXPECT_EQ(timing().MeasuredPeriodMs, 10000);

    // In playback the recorded period stays and is what the history keeps.
    state->settings.RunMode = 1;
    state->settings.AvgFilter = 0;
    state->settings.AvgFilterIndex = 1;
    state->playback.RecordedOverlapped = true;
    UpdatePingLag(*state);
    ASSERT_EQ(timing().PingLag, 1 + 1);  // detection filter 2 and the overlapped file
    timing().PingPeriod = 140;
    PingAt(1015.5);
    EXPECT_EQ(timing().PingPeriod, 140);
    EXPECT_EQ(timing().MeasuredPeriodMs, 500);
    EXPECT_DOUBLE_EQ(timing().LagSpanMs, 280.0);  // one-entry ring read twice
}

// From the table, the lag is a sum of parts. AvgFilter adds AvgFilterIndex/2 in integer division
// (3 gives 1, 4 gives 1, 25 gives 12). Detection with point filter 2 adds one, while filter 1 adds
// nothing. Overlap adds one, from OverlappedIO when live or from RecordedOverlapped in playback.
// The last case gives 7/2 + 1 + 1 = 5.
TEST_F(TimingTest, PingLagSumsItsCauses) {
    struct Case {
        int avgFilter, avgFilterIndex, detection, pointFilter, runMode, overlapped;
        bool recordedOverlapped;
        int expected;
    } cases[] = {
        {0, 3, 0, 2, 0, 0, false, 0},
        {1, 3, 0, 2, 0, 0, false, 1},
        {1, 4, 0, 2, 0, 0, false, 1},  // integer division
        {1, 25, 0, 2, 0, 0, false, 12},
        {0, 3, 1, 2, 0, 0, false, 1},
        {0, 3, 1, 1, 0, 0, false, 0},
        {0, 3, 0, 2, 0, 1, false, 1},
        {0, 3, 0, 2, 1, 1, false, 0},  // live overlap setting means nothing in playback
        {0, 3, 0, 2, 1, 0, true, 1},
        {0, 3, 0, 2, 0, 0, true, 0},
        {1, 7, 1, 2, 0, 1, false, 5},
    };
    // Every input is set on each case so no value carries over between cases.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        Settings& s = state->settings;
        s.AvgFilter = c.avgFilter;
        s.AvgFilterIndex = c.avgFilterIndex;
        s.ProfilePointDetection = c.detection;
        s.ProfilePointFilter = c.pointFilter;
        s.RunMode = c.runMode;
        s.OverlappedIO = c.overlapped;
        state->playback.RecordedOverlapped = c.recordedOverlapped;
        UpdatePingLag(*state);
        EXPECT_EQ(timing().PingLag, c.expected);
    }
}

// AvgFilterIndex 5 sizes the ring and AvgFilter 1 makes the lag 5/2 = 2. LagSpanMs sums the newest
// two periods, and a slot not yet written counts as 0. So the spans are 100, then 100+200, up to
// 600+700 = 1300 after the ring has wrapped.
TEST_F(TimingTest, LagSpanSumsTheLastLagPeriodsAcrossTheRingWrap) {
    Settings& s = state->settings;
    s.AvgFilter = 1;
    s.AvgFilterIndex = 5;
    s.ProfilePointDetection = 0;
    s.OverlappedIO = 0;
    UpdatePingLag(*state);
    ASSERT_EQ(timing().PingLag, 2);

    // ResetRates at `now` (1000) makes the first period exactly 100 ms.
    ResetRates(*state);
    double at = now;
    const int periods[] = {100, 200, 300, 400, 500, 600, 700};
    const double spans[] = {100, 300, 500, 700, 900, 1100, 1300};
    for (int i = 0; i < 7; ++i) {
        at += periods[i] * 0.001;
        PingAt(at);
        EXPECT_DOUBLE_EQ(timing().LagSpanMs, spans[i]) << "ping " << i;
    }
    EXPECT_EQ(timing().PeriodPosition, 2);  // seven entries in a ring of five

    // Two long gaps sum above 10 s: the span reads 0.
    PingAt(at + 6.0);
    PingAt(at + 12.0);
    EXPECT_DOUBLE_EQ(timing().LagSpanMs, 0.0);
}

TEST_F(TimingTest, PeriodsBackTakeWholePeriodsNewestFirstAndAShareOfTheNext) {
    state->settings.AvgFilterIndex = 5;
    ResetRates(*state);
    double at = now;
    for (int period : {100, 200, 300, 400, 500, 600, 700}) {  // seven in a ring of five
        at += period * 0.001;
        PingAt(at);
    }
    struct Case {
        double pings, ms;
    } cases[] = {
        {0.0, 0.0}, {-1.0, 0.0}, {0.5, 350.0}, {1.0, 700.0}, {1.5, 1000.0}, {2.5, 1550.0}, {4.5, 2350.0},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(PeriodsBackMs(*state, c.pings), c.ms) << c.pings;
    // Past the ring the oldest periods come round again.
    EXPECT_DOUBLE_EQ(PeriodsBackMs(*state, 6.0), 3200.0);
    PingAt(at + 6.0);
    PingAt(at + 12.0);
    EXPECT_DOUBLE_EQ(PeriodsBackMs(*state, 2.0), 0.0);  // above 10 s
}

// With lag 1 and a ring of three, each call adds OutputMs to the CycleMs stored one call earlier,
// then stores its own cycle time. The fourth step wraps to slot 0. A sum above 5000 ms reads 0.
TEST_F(TimingTest, OutputLatencyAddsTheCycleTimeOfTheEntryBehindTheLag) {
    Settings& s = state->settings;
    s.AvgFilter = 1;
    s.AvgFilterIndex = 3;
    s.ProfilePointDetection = 0;
    s.OverlappedIO = 0;
    UpdatePingLag(*state);
    ASSERT_EQ(timing().PingLag, 1);

    struct Step {
        double output, cycle, expected;
    } steps[] = {
        {2, 50, 2},        // the entry behind is still empty
        {3, 60, 3 + 50},
        {4, 70, 4 + 60},
        {5, 80, 5 + 70},   // wrapped to position 0
        {6, 4999, 6 + 80},
        {7, 90, 0},        // 7 + 4999 is above 5000 ms
    };
    for (const Step& step : steps) {
        timing().OutputMs = step.output;
        timing().CycleMs = step.cycle;
        UpdateOutputLatency(*state);
        EXPECT_DOUBLE_EQ(timing().OutputLatencyMs, step.expected) << step.output;
    }

    // In RunMode 1 the latency reads 0 whatever the inputs are.
    s.RunMode = 1;
    timing().OutputMs = 1;
    timing().CycleMs = 1;
    UpdateOutputLatency(*state);
    EXPECT_DOUBLE_EQ(timing().OutputLatencyMs, 0.0);
}

// The step count is loopsPerSecond × microseconds / 1e6, rounded to nearest and at least 1. For
// example, 400000 × 0.05 gives 20000, 1000 × 0.0015 = 1.5 gives 2, and a rate of 0 still gives 1.
TEST_F(TimingTest, DelayPerformsTheCalibratedLoopSteps) {
    struct Case {
        double loopsPerSecond;
        int64_t microseconds;
        int64_t steps;
    } cases[] = {
        {400000, 50000, 20000},
        {10, 50000, 1},  // 0.5 rounds to 1
        {10, 10000, 1},  // 0.1 still performs one step
        {0, 50000, 1},
        {1000, 1500, 2},  // 1.5 rounded up
        {1000, 1400, 1},
        {3.0e7, 60000, 1800000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.loopsPerSecond);
        EXPECT_EQ(DelayLoopSteps(c.loopsPerSecond, c.microseconds), c.steps);
        timing().LoopsPerSecond = c.loopsPerSecond;
        clockReads = 0;
        // `now` never moves here, so Delay ends by counting its calibrated steps, not by waiting
        // on the clock. It reads the clock once per step and returns the count.
        EXPECT_EQ(Delay(*state, c.microseconds), c.steps);
        EXPECT_EQ(clockReads, c.steps);
    }
}

// The reads start at 0.25 s. The tolerance of one allows for where counting starts and stops
// around the second. The resulting rate then gives 10000 × 0.05 = 500 steps for 50 ms.
TEST_F(TimingTest, CalibrationCountsLoopStepsInOneWholeSecond) {
    // Every clock read advances 0.1 ms: a whole second holds 10000 reads.
    long tick = 2500;
    // This replaces the fixture clock, so clockReads is not counted in this test.
    timing().Clock = [&tick] { return double(tick++) * 0.0001; };
    CalibrateDelay(*state);
    EXPECT_NEAR(timing().LoopsPerSecond, 10000.0, 1.0);
    EXPECT_EQ(DelayLoopSteps(timing().LoopsPerSecond, 50000), 500);
}

// Adds a UtcNow source that returns the member `utc`, so tests drive the wall clock by editing its
// fields.
class WallClockTest : public TimingTest {
protected:
    void SetUp() override {
        TimingTest::SetUp();
        state->timing.UtcNow = [this] { return utc; };
    }
    UtcTime utc{2024, 3, 7, 13, 5, 9, 123};
};

// Hundredths are the milliseconds divided by ten, cut down: 123 gives 12 and 5 gives .00. The
// millisecond text is padded to three digits (5 gives .005). ClockText joins the date and time
// with two spaces.
TEST_F(WallClockTest, FormsTheClockTexts) {
    EXPECT_TRUE(UpdateWallClock(*state));
    const TimeStamp& ts = timing().TimeStamps[0];
    EXPECT_EQ(ts.DateText, "07-MAR-2024");
    EXPECT_EQ(ts.TimeText, "13:05:09");
    EXPECT_EQ(ts.ClockText, "07-MAR-2024  13:05:09");
    EXPECT_EQ(ts.Hundredths, 12);
    EXPECT_EQ(ts.HundredthsText, ".12");
    EXPECT_EQ(ts.Milliseconds, 123);
    EXPECT_EQ(ts.MillisecondsText, ".123");
    EXPECT_EQ(timing().CurrentSecond, 9);

    utc = {2025, 12, 31, 0, 0, 0, 5};
    UpdateWallClock(*state);
    const TimeStamp& early = timing().TimeStamps[0];
    EXPECT_EQ(early.ClockText, "31-DEC-2025  00:00:00");
    EXPECT_EQ(early.HundredthsText, ".00");
    EXPECT_EQ(early.MillisecondsText, ".005");
}

TEST_F(WallClockTest, MonthAbbreviations) {
    const char* months[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                            "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    for (int m = 1; m <= 12; ++m)
        EXPECT_EQ(MakeTimeStamp({2024, m, 1, 0, 0, 0, 0}).DateText, std::string("01-") + months[m - 1] + "-2024");
    // Month 13 has no abbreviation, so the name is empty and leaves two dashes.
    EXPECT_EQ(MakeTimeStamp({2024, 13, 1, 0, 0, 0, 0}).DateText, "01--2024");
}

// The function returns true only when the second differs from CurrentSecond. A change of
// milliseconds within the same second returns false.
TEST_F(WallClockTest, ReportsOnlyChangesOfTheSecond) {
    EXPECT_TRUE(UpdateWallClock(*state));
    utc.Millisecond = 600;
    EXPECT_FALSE(UpdateWallClock(*state));
    utc.Second = 10;
    utc.Millisecond = 10;
    EXPECT_TRUE(UpdateWallClock(*state));
    EXPECT_EQ(timing().CurrentSecond, 10);
}

// All thirteen updates fall in the same second, yet each adds a stamp, so recording does not
// depend on the return value. Slot 0 is the newest (ms 12). TimeStampBack holds any count past the
// history at the oldest slot: 25 gives slot 9, which is ms 3.
TEST_F(WallClockTest, HistoryKeepsTheLastTenNewestFirst) {
    for (int i = 0; i < 13; ++i) {
        utc.Millisecond = i;
        UpdateWallClock(*state);
    }
    for (int back = 0; back < kTimeStampHistory; ++back)
        EXPECT_EQ(timing().TimeStamps[size_t(back)].Milliseconds, 12 - back) << back;
    EXPECT_EQ(TimeStampBack(timing(), 2).Milliseconds, 10);
    EXPECT_EQ(TimeStampBack(timing(), 25).Milliseconds, 3);  // held at the oldest
}

// Entries are reused as the history turns over; a reused entry must read as a
// freshly made stamp, whatever longer or shorter texts it held before.
TEST_F(WallClockTest, ReusedHistoryEntriesReadAsFreshStamps) {
    const UtcTime times[] = {
        {2024, 3, 7, 13, 5, 9, 123},
        {2024, 13, 1, 0, 0, 0, 0},  // no month name: a shorter date
        {123456, 12, 31, 23, 59, 59, 999},  // a longer year
        {2025, 1, 2, 3, 4, 5, 6},
    };
    const int count = int(std::size(times));
    // Two full turns plus three reuse every slot at least twice, with texts of different lengths.
    const int updates = 2 * kTimeStampHistory + 3;
    for (int i = 0; i < updates; ++i) {
        utc = times[i % count];
        UpdateWallClock(*state);
    }
    for (int back = 0; back < kTimeStampHistory; ++back) {
        const TimeStamp& got = timing().TimeStamps[size_t(back)];
        // (updates - 1 - back) % count picks the input that produced the stamp `back` steps from
        // the newest.
        const TimeStamp want = MakeTimeStamp(times[(updates - 1 - back) % count]);
        EXPECT_EQ(got.DateText, want.DateText) << back;
        EXPECT_EQ(got.TimeText, want.TimeText) << back;
        EXPECT_EQ(got.ClockText, want.ClockText) << back;
        EXPECT_EQ(got.HundredthsText, want.HundredthsText) << back;
        EXPECT_EQ(got.MillisecondsText, want.MillisecondsText) << back;
        EXPECT_EQ(got.Milliseconds, want.Milliseconds) << back;
    }
}

// The time of the ping whose data is `lag` pings back: entries from the wait
// for the head are no ping's time, so the lag is held at the oldest ping start.
TEST_F(WallClockTest, PingTimeStampIsHeldAtTheOldestPingStart) {
    // The idle stamp at ms 1 is never returned. The lag is held at the oldest ping start since the
    // last idle wait: after pings at 100 and 200, lag 1 gives 100, and lag 4 also gives 100.
    utc.Millisecond = 1;
    UpdateIdleWallClock(*state);  // waiting for the head
    struct Step {
        int lag;
        int expected;  // milliseconds of the stamp given
    };
    // Ping starts at 100, 200, 300 ms; after each, the stamps the lags give.
    const std::vector<std::vector<Step>> afterPing = {
        {{0, 100}, {1, 100}, {4, 100}},
        {{0, 200}, {1, 100}, {4, 100}},
        {{0, 300}, {1, 200}, {2, 100}, {4, 100}},
    };
    for (size_t ping = 0; ping < afterPing.size(); ++ping) {
        utc.Millisecond = int(100 * (ping + 1));
        UpdatePingStartClock(*state);
        for (const Step& step : afterPing[ping])
            EXPECT_EQ(PingTimeStamp(timing(), step.lag).Milliseconds, step.expected)
                << "ping " << ping << " lag " << step.lag;
    }
    // A new wait for the head starts the count again.
    utc.Millisecond = 400;
    // The idle wait at 400 restarts the count, so after one ping start at 500 even lag 3 returns
    // 500.
    UpdateIdleWallClock(*state);
    utc.Millisecond = 500;
    UpdatePingStartClock(*state);
    EXPECT_EQ(PingTimeStamp(timing(), 3).Milliseconds, 500);
    // Beyond the history the oldest entry is given.
    for (int i = 0; i < 12; ++i) UpdatePingStartClock(*state);
    // The count of ping starts stops at the history length.
    EXPECT_EQ(timing().PingStartStamps, kTimeStampHistory);
    // Comparing addresses shows the function returns a reference into TimeStamps itself.
    EXPECT_EQ(&PingTimeStamp(timing(), 25), &timing().TimeStamps[kTimeStampHistory - 1]);
}

}  // namespace
}  // namespace varnok
