#pragma once
// Keeps the computer's clock on GPS time: the one-pulse-per-second signal on the
// GPS port's CTS line marks the start of each second, the ZDA sentence names it.
// The clock is set through the state's injectable setter, on request or when the
// seconds drift apart by more than `AutoTimeSyncDelta`.
//
// Every function here expects the caller to hold the state lock.

#include <string>
#include <string_view>

#include "core/timing.h"

namespace varnok {

struct SonarState;

// `UsePPSBox` = 1 with the GPS on its serial port; gpsd passes no CTS line.
bool PulseBoxInUse(const SonarState& state);

// Line event of the GPS port (a CTS change); acts only with the pulse box in use.
void GpsLineEvent(SonarState& state);

// One pulse: pulse interval, system time text, delay stopwatch, blink.
void HandleCtsPulse(SonarState& state);

// A ZDA sentence text (rebuilt, "$GPZDA,..."): delay, time fields, setting the
// clock when asked, clock difference and the automatic request. The clock is
// not stepped while gpsd is the GPS source or a time service disciplines it;
// without the right to set it the operator is told once. The outcome and the
// offset are kept for GPS Clock Diagnostics.
void HandleZdaSentence(SonarState& state, std::string_view text);

// "&Manually synchronize computer clock with GPS clock": the next ZDA sets the clock.
void RequestManualClockSync(SonarState& state);

// "%02d-%s-%04d  %02d:%02d:%02d.%03d".
std::string FormatSystemTimeText(const UtcTime& time);

// Seconds of the system time text (characters 19..24) minus those of the UTC
// time text (characters 6..11), across the minute boundary.
float ClockDifferenceFromTexts(std::string_view systemTimeText, std::string_view utcTimeText);

// The values of the GPS Clock Diagnostics window.
struct GpsClockDiagnostics {
    std::string Source;  // "ZDA" or "1PPS"
    bool SourceHighlighted = false;  // "1PPS" in light grey while the pulse blink is on
    std::string Mode;  // " - Manual" or " - Auto (0.010)"
    std::string PulseRate;  // "%8.6f Hz" with the pulse interval; empty without the pulse box
    std::string Delay;  // "%d ms" or "n/a"
    std::string Utc;  // date and time texts of the ZDA
    std::string SystemTime;
    std::string Difference;  // "%6.3f"
    std::string GpsSource;  // "localhost:2947 - connected" with gpsd, filled by the engine (GpsClockWindowDiagnostics); empty with the serial port
    std::string ClockNotice;  // what became of the last request to set the clock
};
GpsClockDiagnostics MakeGpsClockDiagnostics(const SonarState& state);

// Shows or hides the window's values (the window itself belongs to the user interface).
void SetGpsClockWindowShown(SonarState& state, bool shown);

}  // namespace varnok
