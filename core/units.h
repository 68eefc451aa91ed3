#pragma once
// Angle and length constants shared by every part. π carries the ten digits the
// display geometry was laid out with; images and outputs depend on it.

namespace varnok {

inline constexpr double kPi = 3.141592654;
inline constexpr double kHalfPi = 1.570796327;
inline constexpr double kRadiansPerDegree = kPi / 180.0;
inline constexpr double kDegreesPerRadian = 180.0 / kPi;

inline constexpr double kFeetPerMetre = 3.2808398950131231941;
inline constexpr double kYardsPerMetre = 1.093613298337707665;
inline constexpr double kMetresPerFoot = 0.3048;

}  // namespace varnok
