#pragma once
// The three serial sensor ports (GPS, motion reference unit, sound-velocity
// probe) on termios device files: port scan and assignment, open, line settings,
// a reader thread per port that polls and hands every block to the device's byte
// handler, and, on the GPS port with the pulse box, a helper thread that waits
// for CTS changes with TIOCMIWAIT.
//
// Port numbers 0..31 stand for COM1..COM32. COMn maps to a device file through the
// "[Serial Devices]" section of the settings file (COM3=/dev/ttyUSB0); without an
// entry, COM1..COM16 are /dev/ttyS0../dev/ttyS15 and COM17..COM32 are
// /dev/ttyUSB0../dev/ttyUSB15.
//
// The functions that open, scan or close ports run on the user-interface thread
// WITHOUT the state lock held: closing waits for the reader threads, which take
// the lock to store what they parsed. They take the lock themselves where they
// change the state.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/serial_speeds.h"
#include "state/sensors_state.h"

struct termios;

namespace varnok {

struct SonarState;
struct Settings;

struct LineSettings {
    int Speed = 4800;
    int DataBits = 8;
    char Parity = 'N';  // 'E', 'O' or 'N'
    int StopBits = 1;
    bool operator==(const LineSettings&) const = default;
};

// The line settings of a device from its settings-file keys; unrecognised speed
// indices give 4800 (GPS) or 38400 (MRU, SV), other unrecognised indices 8 data
// bits, no parity and one stop bit.
LineSettings LineSettingsFor(const Settings& settings, SensorDevice device);

// The terminal settings for a line: raw (binary), speed, data bits, parity,
// stop bits, parity checking on, no flow control, reads return at once.
// (Callers include <termios.h>; this header keeps its macros out of the rest.)
termios LineTermios(const termios& current, const LineSettings& line);

// Device path of COMn (n = 1..32) without a configured entry.
std::string DefaultSerialDevicePath(int comNumber);
// The configured entry when there is one, else the default.
std::string SerialDevicePath(const SonarState& state, int comNumber);

// Opens each of COM1..COM32 and closes it again, lists the present ones, then
// gives each enabled device (GPS, MRU, SV in turn) a present port; a GPS read
// through gpsd takes none.
void ScanPorts(SonarState& state);

// Opens the device's port read-only and exclusively; false (port left closed)
// when it cannot be opened.
bool OpenPort(SonarState& state, SensorDevice device, int portNumber);

// Applies the line settings; when accepted, starts the reader thread (and the
// CTS helper on the GPS port with `UsePPSBox` = 1) and raises DTR.
bool ConfigurePort(SonarState& state, SensorDevice device);

// Stops the threads, lowers DTR, discards pending data, restores the saved line
// settings and closes the port.
void ClosePort(SonarState& state, SensorDevice device);

// Start-up with the head as data source: scan, then open each enabled and
// available device, each after the setup pause (a sleep of the calling thread),
// and the gpsd client when gpsd is the GPS source.
void StartSerialPorts(SonarState& state);

// Closes all three and the gpsd client (data source becomes the file, program end).
void CloseSerialPorts(SonarState& state);

bool PortIsOpen(const SonarState& state, SensorDevice device);

// Hands a block read from the device's port to its byte handler; the caller
// holds the state lock.
void SerialByteHandler(SonarState& state, SensorDevice device, const uint8_t* bytes, size_t count);

// ---------------------------------------------------------------------------
// ComPort Setup

struct ComPortChoice {
    int Enable = 0;
    int Port = 0;  // 0..31
    int Speed = 0;  // index 0..5
    int DataBits = 3;  // index 0..3
    int Parity = 2;  // index 0..2
    int StopBits = 0;  // index 0..1
};

struct ComPortSetup {
    std::array<ComPortChoice, kSensorDeviceCount> Devices;  // GPS, MRU, SV
    int GPSHeadingType = 1;
    int SVDeviceType = 0;
    // Left as they are, these keep the current GPS source.
    int GPSSource = -1;  // 0 the GPS port, 1 gpsd
    std::string GpsdHost;
    int GpsdPort = 0;
};

ComPortSetup CurrentComPortSetup(const SonarState& state);

// "Defaults": GPS 4800, MRU 38400, SV 19200, each 8 data bits, no parity, one
// stop bit; ports and enable states unchanged.
void ApplyComPortDefaults(ComPortSetup& setup);

// The GPS source keys: with gpsd chosen all three are set; with the serial port
// `GPSSource` becomes 0 only when the settings file has it (an installation
// that never chose gpsd keeps its file as it is).
void StoreGpsSource(Settings& settings, const ComPortSetup& setup);

// "Ok": refuses with a warning when two enabled devices share a port (a GPS
// read through gpsd uses none); otherwise closes the ports and gpsd, scans,
// stores the choices and reopens the enabled and available devices, and gpsd
// when it is the GPS source. Choices outside their lists keep the current
// setting; gpsd is not taken when this build cannot read it.
bool ApplyComPortSetup(SonarState& state, const ComPortSetup& setup);

}  // namespace varnok
