/*
 * Keeps the computer clock on GPS time by pairing the pulse on the CTS line with the ZDA sentence
 * that follows it. HandleCtsPulse stamps the system time and starts a delay stopwatch;
 * HandleZdaSentence reads the GPS time and the delay, sets the clock when a request is pending,
 * measures the difference and may arm the next request. Setting goes through the hooks in
 * ClockSyncState (QueryClock, MaySetClock, SetClock), and the Linux calls below are functions
 * those hooks can use. NoteClockOutcome turns each attempt into a notice and event-log lines, and
 * MakeGpsClockDiagnostics formats the whole state for the window.
 */
#include "sensors/clock_sync.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/timex.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <optional>

#include "core/event_log.h"
#include "state/sonar_state.h"
#include "sensors/gps_source.h"
#include "sensors/nmea.h"
#include "sensors/text_number.h"

namespace varnok {
namespace {

// A pulse-to-ZDA delay above 5000 ms, or a negative one, is shown as 0; a pulse interval above 10
// s, or a negative one, is kept as 0.
constexpr double kMaxPulseToZdaMs = 5000.0;
constexpr double kMaxPulseInterval = 10.0;  // s

// Characters of the seconds and milliseconds in the two texts.
constexpr size_t kSystemSecondsAt = 19;
constexpr size_t kUtcSecondsAt = 6;
constexpr size_t kSecondsLength = 6;

// Reads at most six characters from `at` as a decimal number, e.g. "45.123"; a position past the
// end or unreadable text gives 0.
double SecondsAt(std::string_view text, size_t at) {
    if (at >= text.size()) return 0.0;
    return ReadDecimalPrefix(text.substr(at, kSecondsLength)).value_or(0.0);
}

// Text longer than 95 characters is cut off by snprintf.
std::string Format(const char* format, double value) {
    char text[96];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// A time service (chrony, systemd-timesyncd, ntpd) disciplines the clock when
// the kernel reports it synchronised.
bool ClockDisciplined(const ClockSyncState& c) {
    // Without a query hook the clock counts as undisciplined, so the checks after this one decide.
    if (!c.QueryClock) return false;
    // The clock counts as disciplined only when the query succeeds, does not return TIME_ERROR,
    // and STA_UNSYNC is clear.
    timex t{};
    t.modes = 0;  // only ask
    const int result = c.QueryClock(&t);
    return result >= 0 && result != TIME_ERROR && (t.status & STA_UNSYNC) == 0;
}

// Stepping the clock would fight whoever keeps it; without the right it cannot work.
ClockSetOutcome SetClockIfAllowed(SonarState& state, const UtcTime& target) {
    ClockSyncState& c = state.sensors.clock;
    // The checks run in this order: gpsd, time service, right, then the set itself. A missing
    // MaySetClock hook counts as permitted, and a missing SetClock hook returns Set.
    if (GpsFromGpsd(state.settings)) return ClockSetOutcome::KeptForGpsd;
    if (ClockDisciplined(c)) return ClockSetOutcome::KeptByTimeService;
    if (c.MaySetClock && !c.MaySetClock()) return ClockSetOutcome::NotPermitted;
    if (c.SetClock && !c.SetClock(target)) return ClockSetOutcome::Failed;
    return ClockSetOutcome::Set;
}

constexpr const char* kNoRightCaption = "GPS Clock Synchronization";
constexpr const char* kNoRightText =
    "The computer clock cannot be set to GPS time: this program lacks the right to set it (CAP_SYS_TIME). "
    "Give it that right, or let the system's time service keep the clock.";

// The notice shown in GPS Clock Diagnostics (whose System Time row shows the
// offset). A change of outcome is what the event log keeps, with the offset,
// not every sentence.
void NoteClockOutcome(SonarState& state, ClockSetOutcome outcome) {
    ClockSyncState& c = state.sensors.clock;
    // The previous outcome is compared before it is overwritten; `changed` drives the log line and
    // the warning below.
    const bool changed = outcome != c.Outcome;
    c.Outcome = outcome;
    switch (outcome) {
        case ClockSetOutcome::Set: c.Notice = "Set to GPS time"; break;
        case ClockSetOutcome::KeptByTimeService: c.Notice = "Not set: time service keeps it"; break;
        case ClockSetOutcome::KeptForGpsd: c.Notice = "Not set: gpsd is the source"; break;
        case ClockSetOutcome::NotPermitted: c.Notice = "Not set: no CAP_SYS_TIME right"; break;
        case ClockSetOutcome::Failed: c.Notice = "Not set: the system refused"; break;
        case ClockSetOutcome::None: c.Notice.clear(); break;
    }
    // A step is logged every time, with the GPS time and the offset it removed; any
    // other outcome when it changes, so a run of refusals makes one line.
    char text[160];
    // The time and offset logged are those of the current sentence, because HandleZdaSentence
    // stores c.Utc and computes ClockDifference before calling this.
    const UtcTime& gps = c.Utc;
    if (outcome == ClockSetOutcome::Set) {
        std::snprintf(text, sizeof text, "stepped to GPS time %02d:%02d:%02d.%03d, offset was %.3f s", gps.Hour,
                      gps.Minute, gps.Second, gps.Millisecond, double(c.ClockDifference));
        LogEvent("clock", text);
    } else if (changed && outcome != ClockSetOutcome::None) {
        const bool refused = outcome == ClockSetOutcome::Failed || outcome == ClockSetOutcome::NotPermitted;
        std::snprintf(text, sizeof text, "%s (%s), offset %.3f s", refused ? "step to GPS time refused" : "step to GPS time left out",
                      c.Notice.c_str(), double(c.ClockDifference));
        LogEvent("clock", text);
    }
    // Said once, clearly: the request comes again with every sentence.
    if (changed && outcome == ClockSetOutcome::NotPermitted && !c.NoRightSaid) {
        c.NoRightSaid = true;
        ShowWarning(state.host, kNoRightCaption, kNoRightText);
    }
}

}  // namespace

bool PulseBoxInUse(const SonarState& state) {
    return state.settings.UsePPSBox == 1 && !GpsFromGpsd(state.settings);
}

int QuerySystemClock(struct timex* state) {
    // Mode 0 only reads the kernel clock state; adjtimex returns that state, such as TIME_ERROR,
    // or -1 on failure.
    state->modes = 0;
    return ::adjtimex(state);
}

bool HasClockSetRight() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    // When the question cannot be asked, trying tells.
    if (::syscall(SYS_capget, &header, data) != 0) return true;
    // Capabilities come in 32-bit words, so CAP_SYS_TIME / 32 picks the word and CAP_SYS_TIME % 32
    // the bit in the effective set.
    return (data[CAP_SYS_TIME / 32].effective & (1u << (CAP_SYS_TIME % 32))) != 0;
}

bool SetSystemClockUtc(const UtcTime& time) {
    std::tm parts{};
    parts.tm_year = time.Year - 1900;
    parts.tm_mon = time.Month - 1;
    parts.tm_mday = time.Day;
    parts.tm_hour = time.Hour;
    parts.tm_min = time.Minute;
    parts.tm_sec = time.Second;
    // timegm reads the fields as UTC, and -1 is taken as failure.
    const std::time_t seconds = timegm(&parts);
    if (seconds == std::time_t(-1)) return false;
    // Negative milliseconds count as 0, and 1000 or more carry into the seconds, e.g. 1500 adds 1
    // s and 500000000 ns.
    const int ms = time.Millisecond < 0 ? 0 : time.Millisecond;
    timespec value{};
    value.tv_sec = seconds + ms / 1000;
    value.tv_nsec = long(ms % 1000) * 1000000L;
    return clock_settime(CLOCK_REALTIME, &value) == 0;
}

std::string FormatSystemTimeText(const UtcTime& t) {
    char text[64];
    std::snprintf(text, sizeof text, "%s  %02d:%02d:%02d.%03d", FormatDateText(t.Day, t.Month, t.Year).c_str(),
                  t.Hour, t.Minute, t.Second, t.Millisecond);
    return text;
}

float ClockDifferenceFromTexts(std::string_view systemTimeText, std::string_view utcTimeText) {
    const double s = SecondsAt(systemTimeText, kSystemSecondsAt);
    double u = SecondsAt(utcTimeText, kUtcSecondsAt);
    // Across the minute: system 59.800 and UTC 00.200 become 59.8 - 60.2 = -0.4 s instead of 59.6
    // s.
    if (s >= 59.0 && u <= 1.0) u += 60.0;
    return float(s - u);
}

void GpsLineEvent(SonarState& state) {
    if (PulseBoxInUse(state)) HandleCtsPulse(state);
}

void HandleCtsPulse(SonarState& state) {
    ClockSyncState& c = state.sensors.clock;
    const double now = state.timing.Clock();
    if (c.PulseSeen) {
        // The interval is the number of seconds between consecutive pulses; the first pulse seen
        // gives 0.
        const double interval = now - c.IntervalStart;
        c.PulseInterval = interval > kMaxPulseInterval || interval < 0.0 ? 0.0 : interval;
    } else {
        c.PulseInterval = 0.0;
    }
    c.IntervalStart = now;
    // The system time is taken at the pulse, the start of the second the next ZDA names, so the
    // difference compares like with like.
    c.SystemTimeText = FormatSystemTimeText(state.timing.UtcNow());
    c.DelayStart = now;
    c.PulseBlink = !c.PulseBlink;
    c.PulseSeen = true;
}

void HandleZdaSentence(SonarState& state, std::string_view text) {
    // While Hold is set, sentences change nothing at all.
    if (state.Hold) return;
    const auto zda = ParseZda(text);
    if (!zda) return;  // a sentence without a usable time changes nothing

    ClockSyncState& c = state.sensors.clock;
    const Settings& s = state.settings;
    const bool pulseBox = PulseBoxInUse(state);
    if (pulseBox) {
        // Rounded to the nearest millisecond, e.g. 0.4567 s gives 457 ms; before any pulse the
        // delay is 0.
        const double ms = c.PulseSeen ? (state.timing.Clock() - c.DelayStart) * 1000.0 : 0.0;
        c.PulseToZdaMs = ms > kMaxPulseToZdaMs || ms < 0.0 ? 0 : int(ms + 0.5);
    } else {
        // Without the pulse box, the system time is taken when the sentence arrives instead.
        c.SystemTimeText = FormatSystemTimeText(state.timing.UtcNow());
    }

    c.Utc = zda->Utc;
    c.UtcTimeText = zda->TimeText;
    c.UtcDateText = zda->DateText;

    std::optional<ClockSetOutcome> outcome;
    if (c.SyncRequest) {
        UtcTime target = c.Utc;
        // With the pulse box, the target is the named second plus the time since the pulse that
        // began it.
        if (pulseBox) target.Millisecond = c.PulseToZdaMs;
        outcome = SetClockIfAllowed(state, target);
    }
    // Any usable sentence uses up the request, whether or not the clock was set.
    c.SyncRequest = false;

    // The difference describes the clock as it was before any setting above.
    c.ClockDifference = ClockDifferenceFromTexts(c.SystemTimeText, c.UtcTimeText);
    if (outcome) NoteClockOutcome(state, *outcome);
    // A request armed here acts on the next sentence; e.g. with AutoTimeSyncDelta 0.010, a
    // difference of -0.025 arms it.
    if (s.AutoTimeSync == 1 && std::fabs(c.ClockDifference) > s.AutoTimeSyncDelta) c.SyncRequest = true;

    if (c.WindowShown) RequestRepaint(state.host, RepaintArea::InformationWindows);
}

void RequestManualClockSync(SonarState& state) { state.sensors.clock.SyncRequest = true; }

void SetGpsClockWindowShown(SonarState& state, bool shown) {
    state.sensors.clock.WindowShown = shown;
    if (shown) RequestRepaint(state.host, RepaintArea::InformationWindows);
}

GpsClockDiagnostics MakeGpsClockDiagnostics(const SonarState& state) {
    const ClockSyncState& c = state.sensors.clock;
    const Settings& s = state.settings;
    const bool pps = PulseBoxInUse(state);
    GpsClockDiagnostics d;
    d.Source = pps ? "1PPS" : "ZDA";
    d.SourceHighlighted = pps && c.PulseBlink;
    d.Mode = s.AutoTimeSync == 1 ? Format(" - Auto (%5.3f)", s.AutoTimeSyncDelta) : " - Manual";
    if (pps) d.PulseRate = Format("%8.6f Hz", c.PulseInterval);
    // Without the pulse box no delay is measured, so "n/a" is shown.
    d.Delay = pps ? std::to_string(c.PulseToZdaMs) + " ms" : "n/a";
    d.Utc = c.UtcDateText + "  " + c.UtcTimeText;
    d.SystemTime = c.SystemTimeText;
    d.Difference = Format("%6.3f", c.ClockDifference);
    d.ClockNotice = c.Notice;
    return d;
}

}  // namespace varnok
