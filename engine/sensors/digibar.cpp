// The Digibar sound-velocity probe on the SV port (`SVDeviceType` 0); the line
// assembly and its parser are sensors/sound_velocity.h.

#include "state/settings.h"
#include "engine/sensors/sensor_source.h"
#include "sensors/sound_velocity.h"

namespace varnok {

extern const SensorSource kDigibarSource = {
    .Name = "Sound velocity (Digibar)",
    .Device = SensorDevice::Sv,
    .Selected = [](const Settings& settings) { return settings.SVDeviceType == kSvDeviceDigibar; },
    .Bytes = SvByteHandler,
};

}  // namespace varnok
