#pragma once
// What the serial sensors deliver and keep: the GPS navigation values, the motion
// messages, the sound-velocity probe, the clock synchronisation, the ship's track
// and what the GPS display shows, plus the ports and their reader threads.
//
// The reader threads change these fields only while holding the state lock.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "state/timing_state.h"

struct termios;
struct timex;

namespace varnok {

struct SonarState;

// ---------------------------------------------------------------------------
// Serial ports

enum class SensorDevice { Gps = 0, Mru = 1, Sv = 2 };
inline constexpr int kSensorDeviceCount = 3;
inline constexpr int kComPortCount = 32;  // COM1..COM32
inline constexpr int kSerialReadBlock = 128;

struct SerialPortRuntime {
    int Fd = -1;
    int WakeFd = -1;  // eventfd that cuts the reader's poll short at close
    int PortNumber = -1;  // 0..31 for COM1..COM32 while open
    std::string DevicePath;
    std::shared_ptr<const termios> SavedLineSettings;  // restored at close
    std::atomic<bool> Running{false};
    std::thread Reader;
    std::thread CtsWatcher;  // GPS port with the pulse box only
    std::atomic<bool> CtsWatcherDone{true};
    bool Available = false;  // from the port scan
    std::string LockFile;  // the device's lock file while open
    int InUseBy = 0;       // the last open found the device in use by this PID
};

struct SerialPorts {
    std::array<SerialPortRuntime, kSensorDeviceCount> Devices;
    std::array<bool, kComPortCount> Present{};
    std::vector<int> PresentPorts;  // 0-based port numbers in ascending order
    // Devices the scan switched off because their port was missing: off for
    // this run only, saved as the operator left them.
    std::array<bool, kSensorDeviceCount> OffForThisRun{};
    // Device path of COMn (n = 1..32); empty means no such port. Unset: the
    // configured "[Serial Devices]" entry, else the default mapping.
    std::function<std::string(const SonarState&, int comNumber)> DevicePathFor;
    // The pause before each port is opened (and, in ComPort Setup, after the
    // ports are closed): the old handle gets time to let go of the device.
    std::chrono::milliseconds SetupPause{250};
    // Where the devices' lock files go (LCK..ttyUSB0); tests use a folder of their own.
    std::string LockFolder = "/var/lock";
    // Unset: the calling thread sleeps. Tests install their own.
    std::function<void(std::chrono::milliseconds)> Sleep;

    SerialPorts() = default;
    SerialPorts(const SerialPorts&) = delete;
    SerialPorts& operator=(const SerialPorts&) = delete;
    ~SerialPorts();  // stops any reader thread still running
};

// ---------------------------------------------------------------------------
// GPS through gpsd

enum class GpsdLink { Off, Connecting, Connected, Lost };

// The client thread that reads the receiver's sentences from gpsd while gpsd is
// the GPS source. `Link`, `Status` and the counters change under the state lock.
struct GpsdRuntime {
    std::atomic<bool> Running{false};
    int WakeFd = -1;  // eventfd that cuts the client's waits short at close
    std::thread Client;
    std::string Host;  // as opened
    int Port = 0;
    GpsdLink Link = GpsdLink::Off;
    std::string Status;  // "localhost:2947 - connected"
    int Connections = 0;  // since the source was opened
    int Losses = 0;
    // Between two connection attempts; tests shorten it.
    std::chrono::milliseconds RetryDelay{2000};

    GpsdRuntime() = default;
    GpsdRuntime(const GpsdRuntime&) = delete;
    GpsdRuntime& operator=(const GpsdRuntime&) = delete;
    ~GpsdRuntime();  // stops the client thread still running
};

// ---------------------------------------------------------------------------
// GPS (NMEA)

inline constexpr int kNmeaIdentifierCapacity = 8;  // 7 characters and the terminator
inline constexpr int kNmeaDataCapacity = 256;  // 255 characters and the terminator
inline constexpr size_t kLastSentenceCapacity = 1024;
inline constexpr int kPositionTextLength = 28;

struct NmeaAssembly {
    // 0 waiting for '$', 1 identifier, 2 data fields, 3 and 4 checksum digits.
    int State = 0;
    std::array<char, kNmeaIdentifierCapacity> Identifier{};
    int IdentifierLength = 0;
    std::array<char, kNmeaDataCapacity> Data{};
    int DataLength = 0;
    uint8_t Checksum = 0;  // running XOR
    int ReceivedChecksum = 0;
};

struct GpsState {
    NmeaAssembly assembly;
    std::string LastSentence;  // rebuilt text of the newest sentence

    // Position text parts as the position parsers leave them: degrees and whole
    // minutes before the decimal point, the minute decimals after it.
    std::string LatitudeIntegerPart;
    std::string LatitudeDecimals;
    std::string LongitudeIntegerPart;
    std::string LongitudeDecimals;
    char LatitudeHemisphere = 'N';
    char LongitudeHemisphere = 'E';

    // " dd.mm.ddddd N" then "ddd.mm.ddddd E".
    std::array<char, kPositionTextLength> PositionText{' ', '0', '0', '.', '0', '0', '.', '0', '0', '0',
                                                       '0', '0', ' ', 'N', '0', '0', '0', '.', '0', '0',
                                                       '.', '0', '0', '0', '0', '0', ' ', 'E'};
    double LatitudeDegrees = 0.0;  // negative south
    double LongitudeDegrees = 0.0;  // negative west

    float SpeedOverGround = 0.0f;  // knots
    float CourseOverGround = 0.0f;  // degrees
    float GPSTrueHeading = 0.0f;  // degrees
    bool GPSHeadingValid = false;  // a valid HDT came since the data source changed

    int FixQuality = 0;
    int Satellites = 0;
    float HorizontalDilution = 0.0f;

    bool PositionReceived = false;
    // A position sentence gave a position: only then is a record's position
    // marked valid (a course and speed alone leave it at 0,0).
    bool FixParsed = false;
    int GPSAge = 0;  // restarts at every position; ticks once per wall-clock second

    // Set by an output packet while it copies the position text (the packet
    // builders see the state as const).
    mutable std::atomic<bool> OutputBusy{false};
};

// ---------------------------------------------------------------------------
// Clock synchronisation

// Sets the computer's clock to a UTC time; false when the system refused.
bool SetSystemClockUtc(const UtcTime& time);
// The kernel's clock state (adjtimex with no change asked), as the system call returns it.
int QuerySystemClock(struct timex* state);
// Whether this process holds the right to set the clock (CAP_SYS_TIME).
bool HasClockSetRight();

// What became of the last request to set the clock.
enum class ClockSetOutcome {
    None,
    Set,
    KeptByTimeService,  // a time service disciplines the clock: it is not stepped
    KeptForGpsd,  // gpsd is the GPS source: the time service owns the clock
    NotPermitted,  // no CAP_SYS_TIME
    Failed,
};

struct ClockSyncState {
    UtcTime Utc;  // from the newest ZDA sentence
    std::string UtcTimeText;  // "hh:mm:ss.mmm"
    std::string UtcDateText;  // "07-SEP-2018"
    std::string SystemTimeText;  // "07-SEP-2018  19:39:13.000", at the pulse or the ZDA
    float ClockDifference = 0.0f;  // computer seconds minus GPS seconds
    bool SyncRequest = false;
    int PulseToZdaMs = 0;
    double PulseInterval = 0.0;  // s
    bool PulseBlink = false;
    bool PulseSeen = false;
    double DelayStart = 0.0;  // clock seconds at the last pulse
    double IntervalStart = 0.0;
    bool WindowShown = false;  // the GPS Clock Diagnostics window
    ClockSetOutcome Outcome = ClockSetOutcome::None;
    std::string Notice;  // what the outcome means, for GPS Clock Diagnostics
    bool NoRightSaid = false;  // the operator was told the clock cannot be set
    // Tests install their own; the program sets and asks the real clock.
    std::function<bool(const UtcTime&)> SetClock = SetSystemClockUtc;
    std::function<int(struct timex*)> QueryClock = QuerySystemClock;
    std::function<bool()> MaySetClock = HasClockSetRight;
};

// ---------------------------------------------------------------------------
// Motion reference unit (TSS1)

inline constexpr int kMotionTableEntries = 100;
inline constexpr int kTss1MessageCapacity = 300;  // a message reaching this length is dropped

// The motion messages of one ping.
struct MotionMessageTable {
    int LastEntry = 0;  // entries 0..LastEntry are valid
    std::array<uint8_t, kMotionTableEntries> Status{};
    std::array<float, kMotionTableEntries> Pitch{};
    std::array<float, kMotionTableEntries> Roll{};
    std::array<float, kMotionTableEntries> Heading{};  // GPS true heading at the message, 0 when none
    std::array<float, kMotionTableEntries> Heave{};
    std::array<float, kMotionTableEntries> Interval{};  // seconds since the message before, at most 1.0
};

struct MotionState {
    bool Collecting = false;  // a ':' has started a message
    std::string Message;  // text after the ':'
    std::string LastMessageText;  // ":%s\r\n" for the diagnostics
    double PreviousMessageTime = 0.0;
    float MessageInterval = 0.025f;  // seconds between the newest two messages, at most 1.0

    MotionMessageTable Table;  // current ping
    MotionMessageTable PreviousTable;  // saved at the start of the current ping
    MotionMessageTable OlderTable;  // the one before: overlapped returns are written two starts late
    int CurrentEntry = 0;
    bool FirstMessage = false;  // set by the first message after a ping start
    int TargetEntry = 0;

    float NewestHeave = 0.0f;
    float NewestPitch = 0.0f;
    float NewestRoll = 0.0f;
    float NewestHeading = 0.0f;  // GPS heading at the newest used message
    float Heave = 0.0f;  // the heave shown and recorded

    bool MotionSensorActive = false;
    bool HeaveValid = false;

    // Lets the acquisition thread wait for the next message after a ping start.
    uint64_t MessageCount = 0;
    std::condition_variable MessageArrived;
};

// ---------------------------------------------------------------------------
// Sound-velocity probe

inline constexpr int kSvLineCapacity = 256;

struct SoundVelocityProbe {
    std::array<char, kSvLineCapacity> Line{};
    int LineLength = 0;
    int AssemblyState = 0;  // 0 waiting for a space, 1 collecting; anything else counts as 0
    std::array<float, 9> History{};  // newest first; never cleared
    float ProbeValue = 0.0f;  // m/s
    bool ProbeActive = false;
    bool ProbeNew = false;
};

// ---------------------------------------------------------------------------
// Track plotter

inline constexpr int kTrackEntries = 40000;

struct TrackEntry {
    double Northing = 0.0;  // m
    double NegatedEasting = 0.0;  // m
    // Northing and negated easting of the two ends of the swath line.
    std::array<double, 4> SwathEnds{};
    int32_t Zone = 31;
    int32_t Valid = 0;
    int32_t CoverageValid = 0;
    int32_t RightExtent = -2000;  // display columns from the origin column
    int32_t LeftExtent = 2000;
    float Range = 0.0f;  // m
    float Speed = 0.0f;  // knots
    float Course = 0.0f;  // degrees
    float Heading = 0.0f;  // degrees
};

// Swath of the last display image, as the profile display leaves it each ping.
struct SwathCoverage {
    int32_t CoverageValid = 0;
    int32_t RightExtent = -2000;
    int32_t LeftExtent = 2000;
};

struct TrackState {
    std::vector<TrackEntry> Entries = std::vector<TrackEntry>(kTrackEntries);
    int WriteIndex = 0;
    double PreviousNorthing = 0.0;
    double PreviousNegatedEasting = 0.0;
    int JumpCounter = 0;
    bool NewLine = false;  // playback asked for a track discontinuity
    bool PlottedSinceNewLine = false;

    // Plotter view.
    double OriginNorthing = 0.0;
    double OriginNegatedEasting = 0.0;
    int PanX = 0;
    int PanY = 0;
    int ClientWidth = 268;  // set by the window from its client area
    int ClientHeight = 206;
    bool MarkerShown = false;
    int MarkerX = 0;
    int MarkerY = 0;

    // The newest position, for the grid anchor.
    bool HasNewestPosition = false;
    double NewestLatitude = 0.0;
    double NewestLongitude = 0.0;

    SwathCoverage Coverage;
};

// ---------------------------------------------------------------------------
// GPS display (what the value rows show) and heading compass

struct GpsDisplayRow {
    std::string Text = "n/a";
    bool NotAvailable = true;  // "n/a" in dark grey
};

enum class GpsLamp { None = -1, Red = 0, Amber = 1, Green = 2 };

struct GpsDisplayState {
    GpsDisplayRow Latitude;
    GpsDisplayRow Longitude;
    GpsDisplayRow Speed;
    GpsDisplayRow Satellites;
    GpsDisplayRow Hdop;
    GpsDisplayRow Quality;
    std::string QualityName;
    bool QualityNameRed = false;
    GpsLamp SatellitesLamp = GpsLamp::None;
    GpsLamp HdopLamp = GpsLamp::None;
    bool Asterisk = false;  // on every second position refresh
    int PositionRefreshes = 0;
    bool CourseDialShown = false;
    float CourseShown = 0.0f;
    bool SpeedCourseStale = false;  // from another file: the next position redraws them

    // Remembered values: a row is redrawn only when its value changed.
    bool SatellitesRemembered = false;
    int RememberedSatellites = 0;
    bool HdopRemembered = false;
    float RememberedHdop = 0.0f;
    bool QualityRemembered = false;
    int RememberedQuality = 0;

    int CompassHeadingDrawn = 0;  // H_old of the compass card
};

// ---------------------------------------------------------------------------

struct SensorsState {
    GpsState gps;
    MotionState motion;
    SoundVelocityProbe sv;
    ClockSyncState clock;
    TrackState track;
    GpsDisplayState display;
    float AppliedProbeValue = 0.0f;  // the probe value the pipeline applied last
    // Last: destroyed first, so the reader threads stop while the rest still exists.
    SerialPorts ports;
    GpsdRuntime gpsd;
};

}  // namespace varnok
