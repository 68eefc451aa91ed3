/*
 * Estimates the head's altitude from the point records around the beam that the profile tilt
 * points at, and publishes it through a short history. EstimateAltitude scales each record's
 * range, reduces the window with RobustNineValue, and passes the result to PublishAltitude.
 * PublishAltitude holds the last good value across short runs of invalid pings and publishes a
 * three-slot average.
 */
#include "core/altitude.h"

#include <array>

#include "core/robust_filter.h"
#include "state/sonar_state.h"

namespace varnok {
namespace {

constexpr int kInvalidPingsBeforeZero = 10;

}  // namespace

void EstimateAltitude(SonarState& state) {
    const int n = state.geometry.BeamCount;
    // Centre record index: with 240 beams and a tilt of 0 it is 120; a tilt of 15 moves it by
    // 240*15/120 = 30, to 150.
    const int centre = int(n / 2 + n * double(state.settings.ProfileTiltAngle) / 120.0);
    // Range-to-metres factor: 0.1 at 1500 m/s, scaled linearly with the set sound velocity.
    const double scale = 0.1 * state.settings.SoundVelocityMeters / 1500.0;
    const ProfilePoints& points = state.points;
    std::array<double, kRobustFilterValues> candidates{};
    for (int i = 0; i < kRobustFilterValues; ++i) {
        // The window starts 4 records below the centre; slots whose record falls outside the fan
        // stay 0.
        const int record = centre - 4 + i;
        // Records outside the fan count as no point.
        if (record >= 0 && record < points.PointRecordCount)
            candidates[size_t(i)] = points.PointRecords[size_t(record)].Range * scale;
    }
    PublishAltitude(state, float(RobustNineValue(candidates).Value));
}

void PublishAltitude(SonarState& state, float value) {
    AltitudeState& a = state.pipeline.altitude;
    if (value > 0.0f) {
        a.CurrentAltitude = value;
        a.InvalidPings = 0;
    } else if (++a.InvalidPings > kInvalidPingsBeforeZero) {
        a.CurrentAltitude = 0.0f;
    }
    a.History[size_t(a.HistoryPosition)] = a.CurrentAltitude;
    a.HistoryPosition = (a.HistoryPosition + 1) % int(a.History.size());
    a.PreviouslyPublishedAltitude = a.PublishedAltitude;
    // Averages the first three history slots, whatever HistoryPosition is.
    a.PublishedAltitude = (a.History[0] + a.History[1] + a.History[2]) * (1.0f / 3.0f);
}

}  // namespace varnok
