// The sensor sources table: one row per source.

#include <array>

#include "engine/sensors/sensor_source.h"

namespace varnok {

extern const SensorSource kNmeaSerialSource;
extern const SensorSource kGpsdSource;
extern const SensorSource kTss1Source;
extern const SensorSource kDigibarSource;
extern const SensorSource kSbe37Source;

namespace {

// The row order decides which source wins: both lookups below stop at the first row whose device
// matches and whose Selected returns true, so when two sources of one device are selected, the
// earlier row is used.
constexpr std::array<const SensorSource*, 5> kRows = {
    &kNmeaSerialSource, &kGpsdSource, &kTss1Source, &kDigibarSource, &kSbe37Source,
};

}  // namespace

std::span<const SensorSource* const> SensorSources() { return kRows; }

// Returns null when no serial-port row of this device is selected, and SerialByteHandler then
// drops the bytes.
const SensorSource* SerialSourceFor(const Settings& settings, SensorDevice device) {
    for (const SensorSource* row : kRows)
        if (row->OnSerialPort && row->Device == device && row->Selected(settings)) return row;
    return nullptr;
}

bool PortlessSourceSelected(const Settings& settings, SensorDevice device) {
    for (const SensorSource* row : kRows)
        if (!row->OnSerialPort && row->Device == device && row->Selected(settings)) return true;
    return false;
}

}  // namespace varnok
