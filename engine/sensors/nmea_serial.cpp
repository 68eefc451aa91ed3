// The GPS receiver on its serial port: NMEA sentences, assembled and parsed by
// sensors/nmea.h.

#include "engine/sensors/sensor_source.h"
#include "sensors/gps_source.h"
#include "sensors/nmea.h"

namespace varnok {

extern const SensorSource kNmeaSerialSource = {
    .Name = "GPS (serial NMEA)",
    .Device = SensorDevice::Gps,
    .Selected = [](const Settings& settings) { return !GpsFromGpsd(settings); },
    .Bytes = GpsByteHandler,
};

}  // namespace varnok
