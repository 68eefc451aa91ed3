/*
 * Turns GPS state into the panel's display rows, coloured lamps and dial geometry. A position
 * refresh always rewrites latitude and longitude. The fix rows (satellites, HDOP, quality) are
 * rewritten only when a value differs from the remembered one, and they are forgotten outside head
 * run mode. GpsAgeTick counts ticks since the last position and, on reaching kGpsAgeLimit, blanks
 * the rows and clears the stored position parts. Each change requests a repaint of the panel.
 */
#include "sensors/gps_display.h"

#include <climits>
#include <cmath>
#include <cstdio>

#include "state/sonar_state.h"
#include "sensors/nmea.h"
#include "core/units.h"

namespace varnok {
namespace {


std::string Format(const char* format, double value) {
    char text[48];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

GpsDisplayRow Shown(std::string text) { return {std::move(text), false}; }

// Resetting to a default row is what marks the value as not available.
void ShowNotAvailable(GpsDisplayRow& row) { row = GpsDisplayRow{}; }

// Clearing the remembered flags makes the next RefreshFixRows rewrite every row, even if a value
// is the same as before.
void ForgetFixRows(GpsDisplayState& d) {
    ShowNotAvailable(d.Satellites);
    ShowNotAvailable(d.Hdop);
    ShowNotAvailable(d.Quality);
    d.QualityName.clear();
    d.QualityNameRed = false;
    d.SatellitesLamp = GpsLamp::None;
    d.HdopLamp = GpsLamp::None;
    d.SatellitesRemembered = false;
    d.HdopRemembered = false;
    d.QualityRemembered = false;
}

void RefreshFixRows(SonarState& state) {
    GpsDisplayState& d = state.sensors.display;
    const GpsState& g = state.sensors.gps;
    if (!d.SatellitesRemembered || d.RememberedSatellites != g.Satellites) {
        d.Satellites = Shown(std::to_string(g.Satellites));
        d.SatellitesLamp = SatellitesLamp(g.Satellites);
        d.SatellitesRemembered = true;
        d.RememberedSatellites = g.Satellites;
    }
    // HDOP is compared as an exact float, so any change in the value rewrites the row.
    if (!d.HdopRemembered || d.RememberedHdop != g.HorizontalDilution) {
        d.Hdop = Shown(Format("%3.1f", g.HorizontalDilution));
        d.HdopLamp = HdopLamp(g.HorizontalDilution);
        d.HdopRemembered = true;
        d.RememberedHdop = g.HorizontalDilution;
    }
    if (!d.QualityRemembered || d.RememberedQuality != g.FixQuality) {
        d.Quality = Shown(std::to_string(g.FixQuality));
        d.QualityName = FixQualityName(g.FixQuality);
        d.QualityNameRed = g.FixQuality == 0;
        d.QualityRemembered = true;
        d.RememberedQuality = g.FixQuality;
    }
}

}  // namespace

// 4 or fewer satellites is red, 5 or 6 is amber, 7 or more is green.
GpsLamp SatellitesLamp(int satellites) {
    if (satellites <= 4) return GpsLamp::Red;
    if (satellites <= 6) return GpsLamp::Amber;
    return GpsLamp::Green;
}

// Above 5 is red, above 2.5 up to 5 is amber, and anything else is green.
GpsLamp HdopLamp(float hdop) {
    if (hdop > 5.0f) return GpsLamp::Red;
    if (hdop > 2.5f) return GpsLamp::Amber;
    return GpsLamp::Green;
}

std::string FixQualityName(int quality) {
    static constexpr const char* kNames[] = {"Invalid", "GPS (SPS)", "DGPS", "PPS", "RTK (Fixed)", "RTK (Float)"};
    // A quality outside 0..5 gives an empty name.
    return quality >= 0 && quality <= 5 ? kNames[quality] : "";
}

Rgb GpsValueTextColour(const SonarState& state) {
    return state.settings.Colors == 4 ? kGpsDarkGrey : kGpsLightGrey;
}

// The course is in degrees clockwise from north; screen y grows downward, hence the minus cosine.
// A course of 90 puts the end to the right of the centre.
ScreenPoint CourseDialEnd(float course) {
    const double a = double(course) * kPi / 180.0;
    return {int(std::lround(kCourseDialCentreX + kCourseDialLength * std::sin(a))),
            int(std::lround(kCourseDialCentreY - kCourseDialLength * std::cos(a)))};
}

void RefreshGpsPositionDisplay(SonarState& state) {
    GpsDisplayState& d = state.sensors.display;
    const GpsState& g = state.sensors.gps;
    const auto& t = g.PositionText;
    // PositionText has a fixed layout: latitude is characters 0-9 with the hemisphere at 13,
    // longitude is 14-23 with the hemisphere at 27.
    d.Latitude = Shown(std::string(t.data(), 10) + ' ' + t[13]);
    d.Longitude = Shown(std::string(t.data() + 14, 10) + ' ' + t[27]);
    ++d.PositionRefreshes;
    // The asterisk is on every second refresh, so it blinks while positions arrive.
    d.Asterisk = d.PositionRefreshes % 2 == 0;

    // In head run mode the fix rows wait for the first position; in other modes they are
    // forgotten.
    if (state.settings.RunMode == kHeadRunMode) {
        if (g.PositionReceived) RefreshFixRows(state);
    } else {
        ForgetFixRows(d);
    }
    PlotCurrentPoint(state);
    RequestRepaint(state.host, RepaintArea::Panel);
}

void RefreshGpsSpeedCourseDisplay(SonarState& state) {
    GpsDisplayState& d = state.sensors.display;
    const GpsState& g = state.sensors.gps;
    // In head run mode, speed and course are not shown until a position has been received.
    if (state.settings.RunMode == kHeadRunMode && !g.PositionReceived) return;
    d.Speed = Shown(Format("%3.1f  KTS", g.SpeedOverGround));
    d.CourseDialShown = true;
    d.CourseShown = g.CourseOverGround;
    RequestRepaint(state.host, RepaintArea::Panel);
}

void ResetGpsDisplay(SonarState& state) {
    ForgetFixRows(state.sensors.display);
    RequestRepaint(state.host, RepaintArea::Panel);
}

void GpsAgeTick(SonarState& state) {
    // In head run mode with the serial GPS disabled the age is not counted.
    if (state.settings.RunMode == kHeadRunMode && state.settings.ComPortGPSEnable == 0) return;
    GpsState& g = state.sensors.gps;
    if (g.GPSAge < INT_MAX) ++g.GPSAge;
    // The age stops at INT_MAX, and the test is for equality, so clearing happens once, on the
    // tick that reaches the limit.
    if (g.GPSAge != kGpsAgeLimit) return;

    GpsDisplayState& d = state.sensors.display;
    ShowNotAvailable(d.Latitude);
    ShowNotAvailable(d.Longitude);
    d.Asterisk = false;
    ForgetFixRows(d);
    WaitWhileOutputBusy(state);
    g.LatitudeIntegerPart.clear();
    g.LatitudeDecimals.clear();
    g.LongitudeIntegerPart.clear();
    g.LongitudeDecimals.clear();
    ShowNotAvailable(d.Speed);
    g.SpeedOverGround = 0.0f;
    RequestRepaint(state.host, RepaintArea::Panel);
}

void PlaybackRecordWithoutPosition(SonarState& state) {
    // One below the limit, so the tick that follows reaches it and clears the display at once.
    state.sensors.gps.GPSAge = kGpsAgeLimit - 1;
    GpsAgeTick(state);
}

// Wraps into 0..359 with rounding, e.g. -0.4 becomes 359.6, which rounds to 360 and wraps to 0;
// infinity or NaN gives 0.
int CompassHeading(float heading) {
    double h = std::fmod(double(heading), 360.0);
    if (!std::isfinite(h)) return 0;
    if (h < 0.0) h += 360.0;
    return int(h + 0.5) % 360;
}

// There are 24 ticks, one every 15 degrees; those at 45, 135, 225 and 315 are 8 long and the rest
// 4. The card turns by -h, so for h = 90 the N sits at the left.
CompassCard MakeCompassCard(int h) {
    CompassCard card;
    for (int i = 0; i < 24; ++i) {
        CompassTick& tick = card.Ticks[size_t(i)];
        tick.CardAngle = i * 15;
        const int length = tick.CardAngle % 90 == 45 ? 8 : 4;
        const double a = (tick.CardAngle - h) * kPi / 180.0;
        const double outer = kCompassRingRadius;
        const double inner = kCompassRingRadius - length;
        tick.OuterX = kCompassCentreX + outer * std::sin(a);
        tick.OuterY = kCompassCentreY - outer * std::cos(a);
        tick.InnerX = kCompassCentreX + inner * std::sin(a);
        tick.InnerY = kCompassCentreY - inner * std::cos(a);
    }
    static constexpr char kLetters[4] = {'N', 'E', 'S', 'W'};
    for (int i = 0; i < 4; ++i) {
        const double a = (i * 90 - h) * kPi / 180.0;
        card.Letters[size_t(i)] = {kLetters[i], kCompassCentreX + kCompassLetterRadius * std::sin(a),
                                   kCompassCentreY - kCompassLetterRadius * std::cos(a)};
    }
    char text[16];
    // The text is normalised even for out-of-range input, e.g. h = -90 shows "270".
    std::snprintf(text, sizeof text, "%03d", ((h % 360) + 360) % 360);
    card.HeadingText = text;
    return card;
}

}  // namespace varnok
