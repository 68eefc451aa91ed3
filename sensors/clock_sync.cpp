#include "sensors/clock_sync.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <ctime>

#include "core/event_log.h"
#include "core/sonar_state.h"
#include "sensors/nmea.h"
#include "sensors/text_number.h"

namespace varnok {
namespace {

constexpr double kMaxPulseToZdaMs = 5000.0;
constexpr double kMaxPulseInterval = 10.0;  // s

// Characters of the seconds and milliseconds in the two texts.
constexpr size_t kSystemSecondsAt = 19;
constexpr size_t kUtcSecondsAt = 6;
constexpr size_t kSecondsLength = 6;

double SecondsAt(std::string_view text, size_t at) {
    if (at >= text.size()) return 0.0;
    return ReadDecimalPrefix(text.substr(at, kSecondsLength)).value_or(0.0);
}

std::string Format(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

}  // namespace

bool SetSystemClockUtc(const UtcTime& time) {
    std::tm parts{};
    parts.tm_year = time.Year - 1900;
    parts.tm_mon = time.Month - 1;
    parts.tm_mday = time.Day;
    parts.tm_hour = time.Hour;
    parts.tm_min = time.Minute;
    parts.tm_sec = time.Second;
    const std::time_t seconds = timegm(&parts);
    if (seconds == std::time_t(-1)) return false;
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
    if (s >= 59.0 && u <= 1.0) u += 60.0;
    return float(s - u);
}

void GpsLineEvent(SonarState& state) {
    if (state.settings.UsePPSBox == 1) HandleCtsPulse(state);
}

void HandleCtsPulse(SonarState& state) {
    ClockSyncState& c = state.sensors.clock;
    const double now = state.timing.Clock();
    if (c.PulseSeen) {
        const double interval = now - c.IntervalStart;
        c.PulseInterval = interval > kMaxPulseInterval || interval < 0.0 ? 0.0 : interval;
    } else {
        c.PulseInterval = 0.0;
    }
    c.IntervalStart = now;
    c.SystemTimeText = FormatSystemTimeText(state.timing.UtcNow());
    c.DelayStart = now;
    c.PulseBlink = !c.PulseBlink;
    c.PulseSeen = true;
}

void HandleZdaSentence(SonarState& state, std::string_view text) {
    if (state.Hold) return;
    const auto zda = ParseZda(text);
    if (!zda) return;  // a sentence without a usable time changes nothing

    ClockSyncState& c = state.sensors.clock;
    const Settings& s = state.settings;
    if (s.UsePPSBox == 1) {
        const double ms = c.PulseSeen ? (state.timing.Clock() - c.DelayStart) * 1000.0 : 0.0;
        c.PulseToZdaMs = ms > kMaxPulseToZdaMs || ms < 0.0 ? 0 : int(ms + 0.5);
    } else {
        c.SystemTimeText = FormatSystemTimeText(state.timing.UtcNow());
    }

    c.Utc = zda->Utc;
    c.UtcTimeText = zda->TimeText;
    c.UtcDateText = zda->DateText;

    if (c.SyncRequest) {
        UtcTime target = c.Utc;
        if (s.UsePPSBox == 1) target.Millisecond = c.PulseToZdaMs;
        // A refusal (no rights) shows in the next difference and in the log.
        if (c.SetClock) {
            const float offset = ClockDifferenceFromTexts(c.SystemTimeText, c.UtcTimeText);
            errno = 0;
            const bool set = c.SetClock(target);
            const int error = errno;
            char text[160];
            const bool repeated = !set && c.ClockSetRefused;
            c.ClockSetRefused = !set;
            if (repeated)
                text[0] = '\0';
            else if (set)
                std::snprintf(text, sizeof text, "stepped to GPS time %02d:%02d:%02d.%03d, offset was %.3f s",
                              target.Hour, target.Minute, target.Second, target.Millisecond, double(offset));
            else
                std::snprintf(text, sizeof text, "step to GPS time refused (%s), offset %.3f s",
                              error != 0 ? std::strerror(error) : "not allowed", double(offset));
            if (text[0] != '\0') LogEvent("clock", text);
        }
    }
    c.SyncRequest = false;

    // The difference describes the clock as it was before any setting above.
    c.ClockDifference = ClockDifferenceFromTexts(c.SystemTimeText, c.UtcTimeText);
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
    const bool pps = s.UsePPSBox == 1;
    GpsClockDiagnostics d;
    d.Source = pps ? "1PPS" : "ZDA";
    d.SourceHighlighted = pps && c.PulseBlink;
    d.Mode = s.AutoTimeSync == 1 ? Format(" - Auto (%5.3f)", s.AutoTimeSyncDelta) : " - Manual";
    if (pps) d.PulseRate = Format("%8.6f Hz", c.PulseInterval);
    d.Delay = pps ? std::to_string(c.PulseToZdaMs) + " ms" : "n/a";
    d.Utc = c.UtcDateText + "  " + c.UtcTimeText;
    d.SystemTime = c.SystemTimeText;
    d.Difference = Format("%6.3f", c.ClockDifference);
    return d;
}

}  // namespace varnok
