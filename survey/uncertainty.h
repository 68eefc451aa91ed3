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
};

struct Uncertainty95 {
    double Tvu = 0;
    double Thu = 0;
};

Uncertainty95 SoundingUncertainty(const SensorSigmas& sigmas, const SoundingGeometry& g);

}  // namespace varnok
