#pragma once
// Robust value of nine readings: the median with a median-absolute-deviation
// test on the first reading. Used for the altitude estimate and the
// sound-velocity probe.

#include <array>

namespace varnok {

inline constexpr int kRobustFilterValues = 9;
inline constexpr double kMadOutlierFactor = 1.4826;

struct RobustValue {
    double Median = 0.0;
    double Mad = 0.0;    // median of the absolute deviations from the median
    double Value = 0.0;  // the first reading when it passes the test, else the median
};

// Median of nine values, found by removing the smallest and then the largest
// remaining value four times; among equal values the first in order goes first.
double MedianOfNine(const std::array<double, kRobustFilterValues>& values);

// The first reading x0 stays when |x0 − median| < 1.4826 × MAD (strictly);
// otherwise the median stands in for it.
RobustValue RobustNineValue(const std::array<double, kRobustFilterValues>& values);

}  // namespace varnok
