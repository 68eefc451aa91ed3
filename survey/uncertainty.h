#pragma once
// IHO S-44 (6th edition) survey orders and the first-order uncertainty model
// of a multibeam sounding: each sensor's standard deviation propagated into
// the vertical and horizontal uncertainty at 95 % (TVU 1.96 σz, THU 2.45 σh).

#include "core/survey_names.h"
#include "state/survey_types.h"

namespace varnok {


struct IhoOrderLimits {
    const char* Name;  // "exclusive", "special", "1a", "1b", "2"
    double A, B;       // TVU(d) = sqrt(a² + (b d)²)
    double ThuConstant, ThuFraction;  // THU(d) = constant + fraction × d
};

const IhoOrderLimits& OrderLimits(IhoOrder order);
double MaxTvu(IhoOrder order, double depth);
double MaxThu(IhoOrder order, double depth);


// Horizontal standard deviation of a GNSS position from the GGA fix quality
// and HDOP; `fallback` when the quality is unknown (0 or not received).
double PositionSigma(int fixQuality, double hdop, double fallback);

// One sounding's geometry and motion, as the georeferencing found it.
struct SoundingGeometry {
    double Range = 0;          // slant range, m
    double SinTheta = 0;       // beam angle from the vertical at the head
    double CosTheta = 1;
    double Across = 0;         // horizontal distance from the head across the beam, m
    double Down = 0;           // depth below the head, m
    double FromAntenna = 0;    // horizontal distance from the antenna, m
    double SampleSpacing = 0;  // m
    double SoundSpeed = 1500;  // m/s
    double Heave = 0;          // m
    double RollRate = 0;       // rad/s
    double HeaveRate = 0;      // m/s
    double Speed = 0;          // m/s over ground
    double PositionSigma = 0;  // m, 1 σ horizontal
    bool Tide = false;
    // First Return only: λ / (N d) of the receive array (0 for the other
    // detections), and the sine of the beam's steering off the array's broadside.
    double FirstNullSine = 0;
    double SteerSine = 0;
};

// First Return reports the leading edge of the echo: the nearest seabed the
// main lobe hears, not the seabed on the beam's axis. Over a flat seabed that
// nearest point lies at the main lobe's inner first null (sin = sin θs − λ/(N d)),
// and the point is short by at most R (1 − cos θ / cos(θ − δ)), δ the angle
// from the axis to that null (θ − δ not below 0: past nadir the vertical is
// nearest). The point is the centre of the echo that starts there, so it may
// also lie up to halfway to the far edge (θ + δ): deep of the axis where the
// footprint straddles nadir. Returns the larger of the two as a depth, m
// (0 without a First Return aperture); the horizontal bias is this times tan θ.
double FirstReturnDepthBias(const SoundingGeometry& g);

// At 95 %; a systematic bias (First Return's leading edge) is added to the
// random part, not in quadrature: it does not average out.
struct Uncertainty95 {
    double Tvu = 0;
    double Thu = 0;
};

Uncertainty95 SoundingUncertainty(const SensorSigmas& sigmas, const SoundingGeometry& g);

}  // namespace varnok
