#pragma once
// The sensor sources, as one table. Every source (the GPS on its serial port
// speaking NMEA, the GPS through gpsd, the TSS1 motion sensor, each
// sound-velocity probe) is one file in engine/sensors/ that defines one
// `SensorSource` row; engine/sensors/sensor_sources_table.cpp lists them. One
// driver opens, reads and closes them all: the serial port driver
// (engine/serial_port.h) opens the port of every enabled device that no
// portless source has taken, hands each block it reads to the selected row of
// that port, and starts and stops the portless sources (gpsd) with the ports.
//
// Adding a source: write engine/sensors/NAME.cpp defining
//     extern const SensorSource kNameSource = {...};
// and add `&kNameSource` (with its extern declaration) to the table.

#include <cstddef>
#include <cstdint>
#include <span>

#include "state/sensors_state.h"

namespace varnok {

struct SonarState;
struct Settings;

struct SensorSource {
    const char* Name = "";
    // The device whose readings this source gives (GPS, motion, sound velocity).
    SensorDevice Device = SensorDevice::Gps;
    // Read from the device's serial port; false for a source with a driver of
    // its own (Open and Close).
    bool OnSerialPort = true;
    // Whether the settings choose this source for its device.
    bool (*Selected)(const Settings& settings) = nullptr;
    // Serial sources: a block read from the port, with the state lock held.
    void (*Bytes)(SonarState& state, const uint8_t* bytes, size_t count) = nullptr;
    // Portless sources: started and stopped with the serial ports, without
    // the state lock held.
    bool (*Open)(SonarState& state) = nullptr;
    void (*Close)(SonarState& state) = nullptr;
};

std::span<const SensorSource* const> SensorSources();

// The selected serial source of `device`, or null (bytes are then dropped).
const SensorSource* SerialSourceFor(const Settings& settings, SensorDevice device);

// Whether a selected portless source gives the readings of `device`, so its
// serial port is not needed.
bool PortlessSourceSelected(const Settings& settings, SensorDevice device);

}  // namespace varnok
