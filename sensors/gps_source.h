#pragma once
// Which source feeds the GPS: the receiver on its serial port, or gpsd.

#include "state/settings.h"

namespace varnok {

// Values of the optional `GPSSource` key.
inline constexpr int kGpsSourceSerial = 0;
inline constexpr int kGpsSourceGpsd = 1;

// `GPSSource` = 1.
inline bool GpsFromGpsd(const Settings& settings) { return settings.GPSSource.value_or(kGpsSourceSerial) == kGpsSourceGpsd; }

}  // namespace varnok
