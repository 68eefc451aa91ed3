#pragma once
// GPS through gpsd: on survey computers gpsd usually owns the receiver and
// shares it with the navigation software and the time service. Instead of the
// serial port, a client thread asks gpsd (through libgps) for the receiver's
// own NMEA sentences and hands them to the same NMEA assembly the serial port
// feeds, so everything downstream works unchanged. A lost gpsd is retried
// until it answers again; meanwhile the GPS age runs out as with a silent
// receiver.
//
// Open and close run on the user-interface thread WITHOUT the state lock held
// (closing waits for the client thread, which takes the lock to store what it
// read); they take the lock themselves where they change the state.

#include <string>
#include <string_view>

#include "sensors/clock_sync.h"
#include "sensors/gps_source.h"

namespace varnok {

struct SonarState;
struct Settings;

inline constexpr const char* kDefaultGpsdHost = "localhost";
inline constexpr int kDefaultGpsdPort = 2947;

// Whether this program was built with libgps; without it gpsd cannot be chosen.
bool GpsdSupportBuilt();
// Why gpsd cannot be chosen in this build (the tooltip of the greyed choice).
inline constexpr const char* kGpsdNotBuiltText = "This program was built without libgps; gpsd cannot be used.";

// `GPSDHost` (default localhost) and `GPSDPort` (default 2947).
std::string GpsdHostOf(const Settings& settings);
int GpsdPortOf(const Settings& settings);

// Starts the client thread for the configured host and port; false when gpsd
// support is not built in. Connecting happens on the thread, again and again
// until gpsd answers.
bool OpenGpsdSource(SonarState& state);
// Stops the client thread and closes the connection.
void CloseGpsdSource(SonarState& state);
bool GpsdSourceOpen(const SonarState& state);

// One line from gpsd: NMEA sentences go to the NMEA assembly, gpsd's own JSON
// reports are passed over. The caller holds the state lock.
void HandleGpsdLine(SonarState& state, std::string_view line);

// "localhost:2947 - connected" ("connecting", "lost" while it retries,
// "closed"); "" while the serial port is the GPS source.
std::string GpsdStatusText(const SonarState& state);

// The GPS clock diagnostics with the gpsd line filled in.
GpsClockDiagnostics GpsClockWindowDiagnostics(const SonarState& state);

}  // namespace varnok
