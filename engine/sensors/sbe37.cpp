// The SBE 37 sound-velocity probe on the SV port (`SVDeviceType` 1); the line
// assembly and its parser are sensors/sound_velocity.h.

#include "state/settings.h"
#include "engine/sensors/sensor_source.h"
#include "sensors/sound_velocity.h"

namespace varnok {

extern const SensorSource kSbe37Source = {
    .Name = "Sound velocity (SBE 37)",
    .Device = SensorDevice::Sv,
    .Selected = [](const Settings& settings) { return settings.SVDeviceType == kSvDeviceSbe37; },
    .Bytes = SvByteHandler,
};

}  // namespace varnok
