// The motion reference unit on its serial port: TSS1 messages (sensors/tss1.h).

#include "engine/sensors/sensor_source.h"
#include "sensors/tss1.h"

namespace varnok {

extern const SensorSource kTss1Source = {
    .Name = "Motion (TSS1)",
    .Device = SensorDevice::Mru,
    .Selected = [](const Settings&) { return true; },
    .Bytes = MruByteHandler,
};

}  // namespace varnok
