#pragma once
// The clocks, stopwatches, ping period and wall-clock texts kept in the state.
// Both clocks are injectable: `Clock` gives monotonic seconds, `UtcNow` the
// calendar time in UTC.

#include <array>
#include <cstdint>
#include <functional>
#include <string>

namespace varnok {

// Calendar time in UTC with milliseconds.
struct UtcTime {
    int Year = 1970;
    int Month = 1;  // 1..12
    int Day = 1;
    int Hour = 0;
    int Minute = 0;
    int Second = 0;
    int Millisecond = 0;
};

double SteadyClockSeconds();
UtcTime SystemUtcNow();

enum class Stopwatch {
    Send,
    Response,
    Packets,
    Detection,
    Render,
    Sidescan,
    Diagnostics,
    OverlappedPipeline,
    Cycle,
    Output,
    MotionWait,
};
inline constexpr int kStopwatchCount = int(Stopwatch::MotionWait) + 1;

// Stages of one processed ping timed in µs: the whole-ms stage results are too
// coarse for percentiles of stages well under a millisecond.
enum class PingStage {
    Decode,
    Detection,   // beam forming and detection, the detection stopwatch
    SideTraces,  // sidescan and echo sounder traces, point intensities
    Render,      // the render stopwatch: point records, altitude, image, side windows
    Outputs,     // point, beam and XTF outputs
    WholePing,
};
inline constexpr int kPingStageCount = int(PingStage::WholePing) + 1;
using PingStageTimes = std::array<double, kPingStageCount>;

// Longest stage time kept; anything slower is shown as 0.
inline constexpr int kMaxStageMs = 5000;
inline constexpr int kMaxLivePingPeriodMs = 2000;
inline constexpr int kMaxPingPeriodMs = 10000;
inline constexpr double kMaxLagSpanMs = 10000.0;
inline constexpr double kMaxOutputLatencyMs = 5000.0;
// Capacity of the period and latency rings; the used length is `AvgFilterIndex`.
inline constexpr int kLagRingCapacity = 32;
inline constexpr int kTimeStampHistory = 10;

// One wall-clock update: the texts shown by the clock and recorded with the ping.
struct TimeStamp {
    UtcTime Time;
    std::string DateText;    // "07-MAR-2024"
    std::string TimeText;    // "13:05:09"
    std::string ClockText;   // date and time joined by two blanks
    int Hundredths = 0;
    std::string HundredthsText;  // ".%02d"
    int Milliseconds = 0;
    std::string MillisecondsText;  // ".%03d"
};

struct Timing {
    std::function<double()> Clock = SteadyClockSeconds;
    std::function<UtcTime()> UtcNow = SystemUtcNow;

    // Start times of the stopwatches, in clock seconds.
    std::array<double, kStopwatchCount> StopwatchStart{};

    // Stage results, ms. A stage slower than 5000 ms reads 0.
    int SendMs = 0;
    int ResponseMs = 0;
    int PacketsMs = 0;
    int DetectionMs = 0;  // 0 in Beam Test mode and for head-formed beams
    int RenderMs = 0;
    int SidescanMs = 0;
    int DiagnosticsMs = 0;
    int OverlappedPipelineMs = 0;
    double CycleMs = 0.0;  // 0 in playback
    double OutputMs = 0.0;
    double MotionWaitSeconds = 0.0;

    // Stage durations of the newest ping, µs; a stage that did not run reads 0.
    // Only the detection and render stages are kept unless `TimePingStages` is
    // set, so the pipeline reads the clock no more often than it must.
    bool TimePingStages = false;
    PingStageTimes PingStageUs{};
    std::array<double, kPingStageCount> PingStageStart{};

    // Ping period and rate.
    int PingPeriod = 0;  // ms; live at most 2000, in playback the recorded period
    int MeasuredPeriodMs = 0;  // last measured period, at most 10000
    double PeriodStart = 0.0;
    int PeriodSum = 0;
    int PeriodCount = 0;
    std::string PeriodText = "0 ms";
    std::string RateText = "0 Hz";

    int PingLag = 0;
    std::array<double, kLagRingCapacity> PeriodHistory{};
    int PeriodPosition = 0;
    double LagSpanMs = 0.0;

    struct OutputTimes {
        double OutputMs = 0.0;
        double CycleMs = 0.0;
    };
    std::array<OutputTimes, kLagRingCapacity> LatencyHistory{};
    int LatencyPosition = 0;
    double OutputLatencyMs = 0.0;

    // Busy-wait delay: loop steps per second measured at start.
    double LoopsPerSecond = 0.0;

    // Wall clock: newest first.
    std::array<TimeStamp, kTimeStampHistory> TimeStamps{};
    int CurrentSecond = -1;
    // How many of the newest entries were taken at ping starts since the link
    // was last waited for; older entries are no ping's time.
    int PingStartStamps = kTimeStampHistory;
    // Ping starts since the program began; names the entry each ping start pushed.
    uint64_t PingStartCount = 0;
};

}  // namespace varnok
