// The sensor sources table: which row reads which port under which settings.

#include "engine/sensors/sensor_source.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "sensors/gps_source.h"
#include "sensors/sound_velocity.h"
#include "state/settings.h"

namespace varnok {
namespace {

// Row names must be unique and every row needs `Selected`. Serial rows also need `Bytes`, and rows
// without a port need `Open` and `Close`.
TEST(SensorSourceTable, EveryRowHasTheEntriesOfItsDriver) {
    std::set<std::string> names;
    for (const SensorSource* row : SensorSources()) {
        SCOPED_TRACE(row->Name);
        EXPECT_TRUE(names.insert(row->Name).second);
        EXPECT_NE(row->Selected, nullptr);
        if (row->OnSerialPort) {
            EXPECT_NE(row->Bytes, nullptr);
        } else {
            EXPECT_NE(row->Open, nullptr);
            EXPECT_NE(row->Close, nullptr);
        }
    }
}

// `SerialSourceFor` returns the row that reads a device's port, or null. `PortlessSourceSelected`
// reports a chosen source without a port. Choosing gpsd removes the serial GPS row, but the gpsd
// client still needs `ComPortGPSEnable`.
TEST(SensorSourceTable, TheSettingsChooseOneSourcePerDevice) {
    const auto name = [](const SensorSource* row) { return row ? std::string(row->Name) : std::string("none"); };
    Settings s;
    s.ComPortGPSEnable = 1;
    EXPECT_EQ(name(SerialSourceFor(s, SensorDevice::Gps)), "GPS (serial NMEA)");
    EXPECT_FALSE(PortlessSourceSelected(s, SensorDevice::Gps));
    s.GPSSource = kGpsSourceGpsd;
    EXPECT_EQ(name(SerialSourceFor(s, SensorDevice::Gps)), "none") << "gpsd owns the receiver";
    EXPECT_TRUE(PortlessSourceSelected(s, SensorDevice::Gps));
    s.ComPortGPSEnable = 0;
    EXPECT_FALSE(PortlessSourceSelected(s, SensorDevice::Gps)) << "a disabled GPS starts no gpsd client";

    EXPECT_EQ(name(SerialSourceFor(s, SensorDevice::Mru)), "Motion (TSS1)");
    const struct {
        int type;
        const char* source;
    } probes[] = {{kSvDeviceDigibar, "Sound velocity (Digibar)"}, {kSvDeviceSbe37, "Sound velocity (SBE 37)"}, {2, "none"}};
    for (const auto& c : probes) {
        s.SVDeviceType = c.type;
        // Each sound velocity type maps to its serial row, while type 2 has none, and none of the
        // types selects a portless source.
        EXPECT_EQ(name(SerialSourceFor(s, SensorDevice::Sv)), c.source) << c.type;
        EXPECT_FALSE(PortlessSourceSelected(s, SensorDevice::Sv));
    }
}

}  // namespace
}  // namespace varnok
