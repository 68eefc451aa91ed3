/*
 * Measures the ping loop with the state's replaceable clock. Stopwatches and per-stage timers
 * store elapsed times in Timing; the ping period is averaged over three pings into display texts;
 * and two rings sized by the averaging depth sum the periods and output times of the last PingLag
 * pings to estimate how far shown data trails its ping. UTC wall-clock stamps go into a history
 * whose slot 0 is newest, so a lag of n pings reads slot n. A busy-wait delay counts clock reads
 * at the rate that CalibrateDelay measures; the period and latency updates read the PingLag that
 * UpdatePingLag sets.
 */
#include "core/timing.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "state/sonar_state.h"

namespace varnok {
namespace {

constexpr const char* kMonthNames[12] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                         "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

// Playback is the file run mode; several measurements read 0 in it.
bool IsPlayback(const SonarState& state) { return state.settings.RunMode == kFileRunMode; }

// Length of the period and latency rings: the averaging depth, kept within the capacity.
int LagRingLength(const SonarState& state) {
    // Clamps AvgFilterIndex into 1..kLagRingCapacity, so an index of 0 still gives a ring of one
    // slot.
    return std::clamp(state.settings.AvgFilterIndex, 1, kLagRingCapacity);
}

// Modulo that stays non-negative for negative indices: WrapIndex(-1, 5) is 4. The length must be
// positive, which LagRingLength guarantees.
int WrapIndex(int index, int length) {
    index %= length;
    return index < 0 ? index + length : index;
}

std::string Format(const char* format, int value) {
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

double ElapsedMs(double start, double now) { return (now - start) * 1000.0; }

}  // namespace

double SteadyClockSeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Splits system time into UTC calendar fields with gmtime_r, which writes into the caller's
// struct. Milliseconds come from the epoch count modulo 1000, corrected when negative for times
// before the epoch.
UtcTime SystemUtcNow() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    UtcTime t;
    t.Year = parts.tm_year + 1900;
    t.Month = parts.tm_mon + 1;
    t.Day = parts.tm_mday;
    t.Hour = parts.tm_hour;
    t.Minute = parts.tm_min;
    t.Second = parts.tm_sec;
    t.Millisecond = int(ms < 0 ? ms + 1000 : ms);
    return t;
}

// Rounds to the nearest millisecond: 12.3 ms gives 12 and 12.6 ms gives 13. Returns 0 for negative
// or NaN input and for anything that would round above kMaxStageMs.
int ElapsedStageMs(double start, double now) {
    const double ms = ElapsedMs(start, now) + 0.5;
    // The negated comparison also catches NaN, which fails every comparison.
    if (!(ms >= 0.0) || ms >= double(kMaxStageMs) + 1.0) return 0;
    return int(ms);
}

void StartStopwatch(SonarState& state, Stopwatch watch) {
    Timing& t = state.timing;
    t.StopwatchStart[size_t(watch)] = t.Clock();
}

// Most stages store whole milliseconds through ElapsedStageMs; Cycle and Output keep fractional
// milliseconds and MotionWait keeps seconds. Detection and Render also record microseconds in
// PingStageUs whether or not TimePingStages is set.
void StopStopwatch(SonarState& state, Stopwatch watch) {
    Timing& t = state.timing;
    const double now = t.Clock();
    const double start = t.StopwatchStart[size_t(watch)];
    switch (watch) {
        case Stopwatch::Send: t.SendMs = ElapsedStageMs(start, now); break;
        case Stopwatch::Response: t.ResponseMs = ElapsedStageMs(start, now); break;
        case Stopwatch::Packets: t.PacketsMs = ElapsedStageMs(start, now); break;
        case Stopwatch::Detection:
            t.DetectionMs = ElapsedStageMs(start, now);
            t.PingStageUs[size_t(PingStage::Detection)] = (now - start) * 1e6;
            break;
        case Stopwatch::Render:
            t.RenderMs = ElapsedStageMs(start, now);
            t.PingStageUs[size_t(PingStage::Render)] = (now - start) * 1e6;
            break;
        case Stopwatch::Sidescan: t.SidescanMs = ElapsedStageMs(start, now); break;
        case Stopwatch::Diagnostics: t.DiagnosticsMs = ElapsedStageMs(start, now); break;
        case Stopwatch::OverlappedPipeline: t.OverlappedPipelineMs = ElapsedStageMs(start, now); break;
        case Stopwatch::Cycle: {
            const double ms = ElapsedMs(start, now);
            // The cycle time reads 0 in playback and outside 0..kMaxStageMs.
            t.CycleMs = (IsPlayback(state) || ms > kMaxStageMs || ms < 0.0) ? 0.0 : ms;
            break;
        }
        case Stopwatch::Output: t.OutputMs = ElapsedMs(start, now); break;
        case Stopwatch::MotionWait: t.MotionWaitSeconds = now - start; break;
    }
}

void StartPingStage(SonarState& state, PingStage stage) {
    Timing& t = state.timing;
    // Ping stages are timed only while TimePingStages is set; otherwise start and stop both do
    // nothing.
    if (t.TimePingStages) t.PingStageStart[size_t(stage)] = t.Clock();
}

void StopPingStage(SonarState& state, PingStage stage) {
    Timing& t = state.timing;
    if (t.TimePingStages) t.PingStageUs[size_t(stage)] = (t.Clock() - t.PingStageStart[size_t(stage)]) * 1e6;
}

// Counts how many pings the shown data trails the newest ping. Averaging over 5 pings adds (5-1)/2
// = 2, point filter 2 adds 1 and overlapped exchange adds 1, for a lag of 4.
void UpdatePingLag(SonarState& state) {
    const Settings& s = state.settings;
    int lag = 0;
    if (s.AvgFilter == 1) lag += (s.AvgFilterIndex - 1) / 2;
    if (s.ProfilePointDetection == 1 && s.ProfilePointFilter == 2) lag += 1;
    if (s.RunMode == kHeadRunMode && s.OverlappedIO == 1) lag += 1;
    if (s.RunMode == kFileRunMode && state.playback.RecordedOverlapped) lag += 1;
    state.timing.PingLag = std::max(lag, 0);
}

void UpdatePingPeriod(SonarState& state) {
    Timing& t = state.timing;
    const bool playback = IsPlayback(state);
    const double now = t.Clock();

    // Rounded milliseconds since the previous call, clamped to 0..kMaxPingPeriodMs.
    const double ms = ElapsedMs(t.PeriodStart, now) + 0.5;
    const int period = ms < 0.0 ? 0 : ms > double(kMaxPingPeriodMs) ? kMaxPingPeriodMs : int(ms);
    t.MeasuredPeriodMs = period;
    // In playback PingPeriod keeps its value; the measurement is used only for the texts.
    if (!playback) t.PingPeriod = std::min(period, kMaxLivePingPeriodMs);

    t.PeriodSum += period;
    // Every third call shows the mean of the last three periods: 100, 110 and 120 ms sum to 330
    // and give "110 ms", with int(1/0.110 + 0.5) = 9, so "9 Hz".
    if (++t.PeriodCount >= 3) {
        const int mean = t.PeriodSum / 3;
        t.PeriodText = Format("%d ms", mean);
        int rate = 0;
        if (mean > 0) {
            rate = int(1.0 / (mean * 0.001) + 0.5);
            if (rate > 1000) rate = 0;
        }
        t.RateText = Format("%d Hz", rate);
        t.PeriodSum = 0;
        t.PeriodCount = 0;
    }

    const int length = LagRingLength(state);
    // Wrapped again in case the ring length shrank since the last call.
    t.PeriodPosition = WrapIndex(t.PeriodPosition, length);
    // In playback the ring holds PingPeriod rather than the measured period.
    t.PeriodHistory[size_t(t.PeriodPosition)] = playback ? double(t.PingPeriod) : double(period);
    double span = 0.0;
    // Sums the newest period and the PingLag-1 before it; with a lag of 2 and periods 100 and 120
    // ms the span is 220 ms. A lag longer than the ring counts slots again, and a span above
    // kMaxLagSpanMs reads 0.
    for (int i = 0; i < t.PingLag; ++i)
        span += t.PeriodHistory[size_t(WrapIndex(t.PeriodPosition - i, length))];
    t.LagSpanMs = span > kMaxLagSpanMs ? 0.0 : span;
    // The position advances after the write, so it points at the slot to write next; PeriodsBackMs
    // relies on this.
    t.PeriodPosition = WrapIndex(t.PeriodPosition + 1, length);

    t.PeriodStart = now;
}

double PeriodsBackMs(const SonarState& state, double pings) {
    const Timing& t = state.timing;
    if (!(pings > 0.0)) return 0.0;
    const int length = LagRingLength(state);
    // Whole pings are capped at the ring capacity; a ring shorter than that wraps and counts slots
    // again.
    const int whole = int(std::min(pings, double(kLagRingCapacity)));
    const double fraction = pings - whole;
    // The newest period sits just behind the position, which has advanced past it.
    const int newest = t.PeriodPosition - 1;
    double span = 0.0;
    for (int i = 0; i < whole; ++i) span += t.PeriodHistory[size_t(WrapIndex(newest - i, length))];
    if (fraction > 0.0) span += fraction * t.PeriodHistory[size_t(WrapIndex(newest - whole, length))];
    return span > kMaxLagSpanMs ? 0.0 : span;
}

void UpdateOutputLatency(SonarState& state) {
    Timing& t = state.timing;
    const int length = LagRingLength(state);
    t.LatencyPosition = WrapIndex(t.LatencyPosition, length);
    // Each slot pairs a ping's output time with its cycle time.
    t.LatencyHistory[size_t(t.LatencyPosition)] = {t.OutputMs, t.CycleMs};
    double latency = 0.0;
    // The latency is the output times of the newest PingLag pings plus the cycle time of the ping
    // PingLag back: with a lag of 1, 5 ms of output now and a 100 ms cycle before give 105 ms;
    // with a lag of 0 it is the current cycle time alone.
    for (int i = 0; i < t.PingLag; ++i)
        latency += t.LatencyHistory[size_t(WrapIndex(t.LatencyPosition - i, length))].OutputMs;
    latency += t.LatencyHistory[size_t(WrapIndex(t.LatencyPosition - t.PingLag, length))].CycleMs;
    // Reads 0 in playback and above kMaxOutputLatencyMs.
    t.OutputLatencyMs = (IsPlayback(state) || latency > kMaxOutputLatencyMs) ? 0.0 : latency;
    t.LatencyPosition = WrapIndex(t.LatencyPosition + 1, length);
}

void ResetRates(SonarState& state) {
    Timing& t = state.timing;
    t.PeriodText = "0 ms";
    t.RateText = "0 Hz";
    t.PingPeriod = 0;
    // A new data source starts a fresh measurement, so the first period is not
    // measured from whatever came before the switch.
    t.PeriodSum = 0;
    t.PeriodCount = 0;
    // Restarting the period start here means the next UpdatePingPeriod measures from the switch.
    t.PeriodStart = t.Clock();
}

void CalibrateDelay(SonarState& state) {
    Timing& t = state.timing;
    // One loop step is one clock read; Delay performs the same steps.
    const double first = std::floor(t.Clock());
    double second = first;
    while (second == first) second = std::floor(t.Clock());
    int64_t steps = 0;
    while (std::floor(t.Clock()) == second) ++steps;
    // The calibration is the number of clock reads per second, which DelayLoopSteps converts into
    // steps.
    t.LoopsPerSecond = double(steps);
}

// Steps are reads per second times microseconds over one million, rounded: 2,000,000 reads per
// second and 250 µs give 500.5, hence 500. Below 1 or NaN gives 1, so a delay always reads the
// clock at least once.
int64_t DelayLoopSteps(double loopsPerSecond, int64_t microseconds) {
    const double steps = loopsPerSecond * double(microseconds) * 0.000001 + 0.5;
    if (!(steps >= 1.0)) return 1;
    return int64_t(steps);
}

// Busy-waits by reading the clock `steps` times while the caller keeps any lock it holds; returns
// the step count.
int64_t Delay(SonarState& state, int64_t microseconds) {
    Timing& t = state.timing;
    const int64_t steps = DelayLoopSteps(t.LoopsPerSecond, microseconds);
    for (int64_t i = 0; i < steps; ++i) t.Clock();
    return steps;
}

// The same, but when the caller's lock is held it is released for the spin, and the clock is
// copied first so the spin does not read the state unlocked. Without a held lock it falls back to
// Delay.
int64_t DelayUnlocked(SonarState& state, std::unique_lock<std::mutex>* lock, int64_t microseconds) {
    if (!lock || !lock->owns_lock()) return Delay(state, microseconds);
    const std::function<double()> clock = state.timing.Clock;
    const int64_t steps = DelayLoopSteps(state.timing.LoopsPerSecond, microseconds);
    lock->unlock();
    for (int64_t i = 0; i < steps; ++i) clock();
    lock->lock();
    return steps;
}

void FillTimeStamp(const UtcTime& time, TimeStamp& ts) {
    ts.Time = time;
    // A month outside 1..12 leaves the month text empty instead of indexing past the table.
    const char* month = (time.Month >= 1 && time.Month <= 12) ? kMonthNames[time.Month - 1] : "";
    char text[64];
    // Date as two-digit day, three-letter month and four-digit year joined by hyphens; time as
    // HH:MM:SS; ClockText joins them with two spaces.
    std::snprintf(text, sizeof text, "%02d-%s-%04d", time.Day, month, time.Year);
    ts.DateText.assign(text);
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", time.Hour, time.Minute, time.Second);
    ts.TimeText.assign(text);
    ts.ClockText.assign(ts.DateText).append("  ").append(ts.TimeText);
    ts.Milliseconds = time.Millisecond;
    // Hundredths are truncated, not rounded: 999 ms gives ".99" and ".999".
    ts.Hundredths = time.Millisecond / 10;
    std::snprintf(text, sizeof text, ".%02d", ts.Hundredths);
    ts.HundredthsText.assign(text);
    std::snprintf(text, sizeof text, ".%03d", ts.Milliseconds);
    ts.MillisecondsText.assign(text);
}

TimeStamp MakeTimeStamp(const UtcTime& time) {
    TimeStamp ts;
    FillTimeStamp(time, ts);
    return ts;
}

void PushTimeStamp(Timing& timing, const UtcTime& time) {
    auto& stamps = timing.TimeStamps;
    // The oldest entry becomes the newest: its texts are overwritten in place.
    std::rotate(stamps.begin(), stamps.end() - 1, stamps.end());
    // After the right rotation by one, slot 0 holds the former oldest entry, now overwritten, so
    // slot i is the stamp taken i calls earlier and the history keeps its size.
    FillTimeStamp(time, stamps[0]);
}

// True when the second field differs from the previous call, which lets callers act once per
// wall-clock second.
bool UpdateWallClock(SonarState& state) {
    Timing& t = state.timing;
    const UtcTime now = t.UtcNow();
    PushTimeStamp(t, now);
    const bool secondChanged = now.Second != t.CurrentSecond;
    t.CurrentSecond = now.Second;
    return secondChanged;
}

// Clamps the lag into the history; a negative lag reads the newest stamp.
const TimeStamp& TimeStampBack(const Timing& timing, int lag) {
    return timing.TimeStamps[size_t(std::clamp(lag, 0, kTimeStampHistory - 1))];
}

bool UpdatePingStartClock(SonarState& state) {
    const bool secondChanged = UpdateWallClock(state);
    Timing& t = state.timing;
    // Counts the consecutive ping-start stamps since the last idle update, capped at the history
    // length; PingTimeStamp uses it so a lag never reaches stamps taken while idle.
    t.PingStartStamps = std::min(std::max(t.PingStartStamps, 0) + 1, kTimeStampHistory);
    ++t.PingStartCount;
    return secondChanged;
}

bool UpdateIdleWallClock(SonarState& state) {
    const bool secondChanged = UpdateWallClock(state);
    // An idle update breaks the run of ping stamps, so the count starts again from zero.
    state.timing.PingStartStamps = 0;
    return secondChanged;
}

const TimeStamp& PingTimeStamp(const Timing& timing, int lag) {
    // With two ping starts since idle, a lag of 5 is cut to 1; with a count of 0 the lag is only
    // clamped to the history.
    if (timing.PingStartStamps > 0) lag = std::min(lag, timing.PingStartStamps - 1);
    return TimeStampBack(timing, lag);
}

// How many ping starts ago the current return's ping began, taken from the ping-start count
// recorded with the record; 0 in playback and capped at the last history slot.
int ReturnStampLag(const SonarState& state) {
    if (state.settings.RunMode == kFileRunMode) return 0;
    const bool overlapped = state.settings.OverlappedIO == 1;
    const uint64_t start = overlapped ? state.exchange.RetiredRecordPingStart : state.exchange.RecordPingStart;
    const uint64_t now = state.timing.PingStartCount;
    // Without the accounting (a record not collected by the link): the newest
    // return, which in overlapped exchange was collected one ping ago.
    if (start == 0 || start > now) return overlapped ? 1 : 0;
    // A record that started at ping 40 with the count now 42 gives a lag of 2.
    return int(std::min<uint64_t>(now - start, kTimeStampHistory - 1));
}

const TimeStamp& ReturnTimeStamp(const SonarState& state) {
    return PingTimeStamp(state.timing, ReturnStampLag(state));
}

}  // namespace varnok
