// The GPS through gpsd: a client thread of its own (engine/gpsd_source.h)
// feeds the same NMEA assembly as the serial port.

#include "state/settings.h"
#include "engine/gpsd_source.h"
#include "engine/sensors/sensor_source.h"

namespace varnok {

extern const SensorSource kGpsdSource = {
    .Name = "GPS (gpsd)",
    .Device = SensorDevice::Gps,
    .OnSerialPort = false,
    .Selected = [](const Settings& settings) { return settings.ComPortGPSEnable == 1 && GpsFromGpsd(settings); },
    .Open = OpenGpsdSource,
    .Close = CloseGpsdSource,
};

}  // namespace varnok
