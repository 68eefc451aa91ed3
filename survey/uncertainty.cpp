#include "survey/uncertainty.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <numbers>
#include <cstring>

namespace varnok {
namespace {

constexpr double kRad = std::numbers::pi / 180.0;

constexpr IhoOrderLimits kOrders[] = {
    {"exclusive", 0.15, 0.0075, 1.0, 0.0},
    {"special", 0.25, 0.0075, 2.0, 0.0},
    {"1a", 0.5, 0.013, 5.0, 0.05},
    {"1b", 0.5, 0.013, 5.0, 0.05},
    {"2", 1.0, 0.023, 20.0, 0.10},
};

double Sq(double v) { return v * v; }

constexpr double kFootprintGrowth = 0.2;

}  // namespace

const IhoOrderLimits& OrderLimits(IhoOrder order) {
    const int i = int(order);
    return kOrders[i >= 0 && i < 5 ? i : 1];
}

double MaxTvu(IhoOrder order, double depth) {
    const IhoOrderLimits& o = OrderLimits(order);
    return std::sqrt(Sq(o.A) + Sq(o.B * depth));
}

double MaxThu(IhoOrder order, double depth) {
    const IhoOrderLimits& o = OrderLimits(order);
    return o.ThuConstant + o.ThuFraction * std::fabs(depth);
}

double PositionSigma(int fixQuality, double hdop, double fallback) {
    // User equivalent range error by fix type, metres (1 σ), scaled by HDOP.
    double uere = 0.0;
    switch (fixQuality) {
        case 1: uere = 1.5; break;   // autonomous GNSS
        case 2: uere = 0.4; break;   // differential
        case 4: uere = 0.02; break;  // RTK fixed
        case 5: uere = 0.15; break;  // RTK float
        case 9: uere = 0.5; break;   // SBAS
        case 3: uere = 1.0; break;   // PPS
        default: return fallback;
    }
    return uere * (hdop >= 1.0 && hdop < 100.0 ? hdop : 1.0);
}

double FirstReturnDepthBias(const SoundingGeometry& g) {
    if (!(g.FirstNullSine > 0.0)) return 0.0;
    const double steer = std::asin(std::clamp(std::fabs(g.SteerSine), 0.0, 1.0));
    const double inner = std::asin(std::clamp(std::fabs(g.SteerSine) - g.FirstNullSine, -1.0, 1.0));
    const double delta = steer - inner;
    const double theta = std::atan2(std::fabs(g.SinTheta), g.CosTheta);
    const double nearest = std::fmax(theta - delta, 0.0);
    const double farthest = std::fmin(theta + delta, 1.5);
    // Short: the leading edge itself. Deep: the echo's centre, which the point
    // is, lies at most halfway to the far edge (it matters where the footprint
    // straddles nadir and the near edge is no shorter than the axis).
    const double cs = std::cos(theta);
    const double shortBy = 1.0 - cs / std::cos(nearest);
    const double deepBy = 0.5 * cs * (1.0 / std::cos(nearest) + 1.0 / std::cos(farthest)) - 1.0;
    return std::fabs(g.Down) * std::fmax(shortBy, deepBy);
}

Uncertainty95 SoundingUncertainty(const SensorSigmas& s, const SoundingGeometry& g) {
    const double sn = std::fabs(g.SinTheta), cs = g.CosTheta;
    const double y = std::fabs(g.Across), z = std::fabs(g.Down);
    const double c = g.SoundSpeed > 0 ? g.SoundSpeed : 1500.0;
    const double tanT = cs > 0.05 ? std::fabs(sn / cs) : 20.0;

    // Range: detection plus the sampling (a uniform error over one sample).
    const double range2 = Sq(s.RangeMeters) + Sq(g.SampleSpacing) / 12.0;
    // Across-track angle: roll sensor, roll mounting, beam pointing.
    // The footprint lengthens across track as 1 / cos² of the incidence: the
    // detection's place in it with it.
    const double pointing = s.BeamAngleDegrees * kRad * (1.0 + kFootprintGrowth * tanT * tanT);
    const double angle2 = Sq(s.RollDegrees * kRad) + Sq(s.RollMountDegrees * kRad) + Sq(pointing);
    const double pitch2 = Sq(s.PitchDegrees * kRad) + Sq(s.PitchMountDegrees * kRad);
    const double heading2 = Sq(s.HeadingDegrees * kRad) + Sq(s.HeadingMountDegrees * kRad);
    const double heave = std::fmax(s.HeaveMeters, 0.01 * s.HeavePercent * std::fabs(g.Heave));
    const double steer = tanT * s.SoundSpeedHead / c;  // relative angle error of the steering
    const double column = s.SoundSpeedColumn / c;

    double vz = 0.0;
    vz += Sq(cs) * range2;
    vz += Sq(y) * angle2;
    vz += Sq(y * steer);
    vz += Sq(z * column);
    vz += Sq(heave) + Sq(s.DraftMeters) + Sq(s.OffsetMeters);
    if (g.Tide) vz += Sq(s.TideMeters);
    vz += Sq(y * g.RollRate * s.LatencySeconds) + Sq(g.HeaveRate * s.LatencySeconds);
    // Pitch tilts the beam along track: a second-order change of depth.
    vz += Sq(0.5 * z * pitch2);

    double vh = 0.0;
    vh += Sq(sn) * range2;
    vh += Sq(z) * angle2;
    vh += Sq(z * steer);
    vh += Sq(y * column);
    vh += Sq(z) * pitch2;
    vh += Sq(g.FromAntenna) * heading2;
    vh += Sq(g.PositionSigma);
    vh += Sq(g.Speed * s.LatencySeconds);
    vh += 2.0 * Sq(s.OffsetMeters);

    const double bias = FirstReturnDepthBias(g);
    return {1.96 * std::sqrt(vz) + bias, 2.45 * std::sqrt(vh) + bias * tanT};
}

}  // namespace varnok
