#pragma once
// Serial sensor simulator: a vessel on a straight track whose GPS receiver
// (NMEA GGA, GLL, RMC, VTG, HDT, ZDA), motion reference unit (TSS1) and
// sound-velocity probe (Digibar Pro or SBE 37 lines) talk through three
// pseudo-terminals. The program opens the slave sides as its serial ports.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "tools/scenario/scenario.h"

namespace varnok::sensorsim {

struct VesselOptions {
    double Latitude = 59.9;  // degrees, negative south
    double Longitude = 10.7;  // degrees, negative west
    double Heading = 45.0;  // degrees true, also the course over ground
    double SpeedKnots = 5.0;
    int Satellites = 9;
    double Hdop = 0.9;
    int FixQuality = 1;
    double SoundVelocity = 1500.0;  // m/s
    int ProbeType = 0;  // 0 Digibar Pro (reports ft/s or m/s as configured), 1 SBE 37
    bool ProbeFeet = false;  // Digibar Pro in feet per second
    double NmeaRateHz = 1.0;
    double MotionRateHz = 50.0;
    double ProbeRateHz = 1.0;
    scenario::Motion Motion;  // roll, pitch and heave of the shared vessel scenario
    // Unix time of the start position (shared with the head simulator); unset: Start.
    std::optional<double> StartUnixSeconds;
};

// The sensor options of a vessel scenario's track, motion and start.
void TakeScenario(VesselOptions& v, const scenario::Scenario& s);

// Position after `seconds` of steady sailing (spherical earth, fine for the
// distances a demo covers).
struct LatLon {
    double Latitude = 0.0;
    double Longitude = 0.0;
};
LatLon PositionAfter(const VesselOptions& v, double seconds);

// "$" + body + "*HH\r\n" with the XOR checksum of body.
std::string NmeaSentence(const std::string& body);
// "ddmm.mmmmm,N" / "dddmm.mmmmm,E" fields.
std::string NmeaLatitude(double latitude);
std::string NmeaLongitude(double longitude);

struct UtcClock {
    int Year = 2024, Month = 1, Day = 1, Hour = 0, Minute = 0, Second = 0, Millisecond = 0;
};
UtcClock UtcFromUnixMilliseconds(int64_t ms);

// One second's worth of GPS output at time `seconds` after the start.
std::string NmeaBurst(const VesselOptions& v, double seconds, const UtcClock& utc);
// One TSS1 message (":" ... CR LF) with heave in m, roll and pitch in degrees.
std::string Tss1Message(double heave, char status, double roll, double pitch);
// The vessel's heave, roll and pitch at a time: slow swell.
void MotionAt(const VesselOptions& v, double seconds, double& heave, double& roll, double& pitch);
// One probe line as the chosen probe type sends it.
std::string ProbeLine(const VesselOptions& v);

// A pseudo-terminal whose master the simulator writes. The slave stays open
// here too, in raw mode, so that the line survives the program closing and
// reopening its port.
class PseudoTerminal {
public:
    PseudoTerminal();
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;
    bool Ready() const { return master_ >= 0 && slave_ >= 0; }
    const std::string& SlavePath() const { return path_; }
    // Writes what fits; a full line buffer drops the rest (nobody reads).
    void Write(const std::string& bytes);

private:
    int master_ = -1;
    int slave_ = -1;
    std::string path_;
};

// The three devices and the thread that feeds them in real time.
class SensorSimulator {
public:
    explicit SensorSimulator(VesselOptions options);
    ~SensorSimulator();
    bool Ready() const { return gps_.Ready() && mru_.Ready() && sv_.Ready(); }
    const std::string& GpsPath() const { return gps_.SlavePath(); }
    const std::string& MruPath() const { return mru_.SlavePath(); }
    const std::string& SvPath() const { return sv_.SlavePath(); }
    void Start();
    void Stop();
    // Position sent in the newest GGA.
    LatLon LastPosition() const;

private:
    void Run();
    VesselOptions options_;
    PseudoTerminal gps_, mru_, sv_;
    std::atomic<bool> running_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    LatLon last_;
};

}  // namespace varnok::sensorsim
