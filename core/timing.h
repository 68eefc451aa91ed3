#pragma once
// Stopwatches, ping period and rate, lag, output latency, the calibrated delay
// and the wall-clock texts.
//
// Both clocks are injectable: `Clock` gives monotonic seconds (the performance
// counter), `UtcNow` the calendar time in UTC. Tests replace them to produce any
// ping period or stall without waiting.

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "state/timing_state.h"

namespace varnok {

struct SonarState;

// Start or stop one stopwatch, reading `Clock`.
void StartStopwatch(SonarState& state, Stopwatch watch);
void StopStopwatch(SonarState& state, Stopwatch watch);

// Times one stage of the ping in µs into `PingStageUs` while `TimePingStages`
// is set; the detection and render stages are filled by their stopwatches.
void StartPingStage(SonarState& state, PingStage stage);
void StopPingStage(SonarState& state, PingStage stage);

// Elapsed whole ms since `start`, rounded; above 5000 ms gives 0.
int ElapsedStageMs(double start, double now);

// Number of pings by which processed and output data lag the ping received.
void UpdatePingLag(SonarState& state);

// Period since the previous valid frame, rate texts every third ping, the period
// history and the lag span; restarts the period stopwatch.
void UpdatePingPeriod(SonarState& state);

// Milliseconds spanned by `pings` ping periods going back from the newest ping;
// a fraction takes that share of the next period back. 0 above the lag span limit.
double PeriodsBackMs(const SonarState& state, double pings);

// After the point output was sent: output times of the last `PingLag` pings plus a cycle time.
void UpdateOutputLatency(SonarState& state);

// Rate texts "0 ms" / "0 Hz", `PingPeriod` 0; the period measurement restarts.
void ResetRates(SonarState& state);

// Counts the loop steps that fit in one whole second of `Clock`.
void CalibrateDelay(SonarState& state);

// Loop steps a delay of `microseconds` performs at `loopsPerSecond`: at least 1.
int64_t DelayLoopSteps(double loopsPerSecond, int64_t microseconds);

// Busy wait of `microseconds`; returns the loop steps performed.
int64_t Delay(SonarState& state, int64_t microseconds);

// The same wait with `lock` (when given and held) released meanwhile, so other
// threads are not kept waiting; the clock and the loop rate are taken first.
int64_t DelayUnlocked(SonarState& state, std::unique_lock<std::mutex>* lock, int64_t microseconds);

// Reads `UtcNow`, forms the clock texts and pushes them onto the time-stamp
// history. Returns true when the second differs from the previous update, so the
// caller redraws the clock and the GPS readouts.
bool UpdateWallClock(SonarState& state);

// The wall-clock update at the start of a ping: the new entry is that ping's time.
bool UpdatePingStartClock(SonarState& state);

// The wall-clock update while no ping runs (waiting for the head): the history
// holds no ping's time after it.
bool UpdateIdleWallClock(SonarState& state);

// Formats one time stamp from a UTC time.
TimeStamp MakeTimeStamp(const UtcTime& time);
// The same into an existing stamp, reusing its texts' storage.
void FillTimeStamp(const UtcTime& time, TimeStamp& stamp);

// Makes `time` the newest entry of the wall-clock history; the oldest is dropped.
void PushTimeStamp(Timing& timing, const UtcTime& time);

// The time stamp `lag` updates back (0 = newest), held at the oldest entry.
const TimeStamp& TimeStampBack(const Timing& timing, int lag);

// The time stamp of the ping whose data is `lag` pings behind the newest: held
// at the oldest ping start, so the first pings carry the time of the command
// that started them and never an entry no ping filled.
const TimeStamp& PingTimeStamp(const Timing& timing, int lag);

// How many ping starts back the exchange of the return being processed lies:
// its ping was started by the command at the head of its record. Normal
// exchange: 0. Overlapped: the head answers a start with the ping of the
// command before, and the pipeline runs once the next ping has started, so 2
// (1 for the first ping after start). In playback 0: the record's own stamp.
int ReturnStampLag(const SonarState& state);

// The time stamp of that exchange: the time of the ping whose return it is.
const TimeStamp& ReturnTimeStamp(const SonarState& state);

}  // namespace varnok
