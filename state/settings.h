#pragma once
// The operator's settings: every key of the settings file, named by its key, plus
// the head settings that are not persisted. Values here are the factory values;
// the settings file overrides them at start-up.

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace varnok {

// `RunMode`: where the pings come from.
enum RunModeValue { kHeadRunMode = 0, kFileRunMode = 1 };

// Data formats of `DataFormat` and of the ping header (`EchoedDataFormat`):
// beams formed by the head (recorded files only), 8-bit IQ, 16-bit raw IQ.
inline constexpr int kHeadFormedBeamsFormat = 4;
inline constexpr int kIq8Format = 10;
inline constexpr int kIq16Format = 11;

// `ProfileDisplayType`: how much of the echo image shows under the profile
// points ("High Mix" .. "Low Mix"), or the points alone.
enum ProfileMixValue { kHighMix = 0, kMedMix = 1, kLowMix = 2, kPointsOnly = 3 };

// `Units`: the unit of ranges and depths on the screen.
enum UnitsValue { kMetres = 0, kFeet = 1, kYards = 2 };

// `DisplayType`: the five display modes.
enum DisplayModeValue { kSectorMode = 0, kLinearMode = 1, kPerspectiveMode = 2, kProfileMode = 3, kBeamTestMode = 4 };

inline constexpr const char* kFactorySonarAddress = "192.168.0.2";
inline constexpr const char* kFactoryOutputAddress = "192.168.0.4";

struct Settings {
    // --- head settings (inputs of the switch command) ---
    int Range = 5;  // index into the range table
    int RangeOffset = 0;
    int Gain = 3;
    int PulseLength = 180;  // µs
    int AutoPulseLength = 1;
    int Frequency = 260;  // kHz, multiple of 5
    float FrequencyF = 260.0f;
    int Absorption = 13;  // 0.01 dB/m two-way
    float AbsorptionOneWay = 0.065f;  // dB/m
    int FIRFilter = 0;
    int LNASwitch = 2;
    int PGASwitch = 1;
    int Transmit = 0;  // 0 enable, 1 disable; never persisted
    int ExternalTriggerControl = 0;
    int ExternalTriggerXmitDelay = 0;  // 0.1 ms
    int DataFormat = 11;
    int DataBits = 16;
    int DataPointsSwitch = 0;
    int DataPoints = 500;
    int SampleResolution = 0;  // 0 = 10 mm, 1 = 1 mm
    int OverlappedIO = 1;
    int ReducedEthernetThroughputEnable = 0;
    int SwitchDelay = 0;
    int SonarMode = 3;
    std::string IPAddress_Sonar1 = kFactorySonarAddress;

    // --- environment and installation ---
    float SoundVelocityMeters = 1500.0f;
    float SonarXOffsetMeters = 0.0f;
    float SonarYOffsetMeters = 0.0f;
    float SonarDepthMeters = 0.0f;
    float PitchOffset = 0.0f;
    float RollOffset = 0.0f;
    float HeadingOffset = 0.0f;
    float CompassDeclination = 0.0f;
    int Xdcr = 0;  // 1 = up, 0 = down
    float ProfileTiltAngle = 0.0f;

    // --- run, display and processing ---
    int RunMode = kHeadRunMode;  // 0 head, 1 file
    int Grid = 1;
    int Colors = 0;
    int Units = 0;  // 0 metres, 1 feet, 2 yards
    int DisplayType = 3;
    int DiagnosticsWindow = 0;
    int TrackPlotterWindow = 0;
    int AltitudeWindow = 0;
    int AvgFilter = 1;
    int AvgFilterIndex = 3;
    int ProcessingMode = 3;
    int HalfRange = 0;
    int DisplayGain = 50;
    int ProfileWaterfall = 0;
    int ProfileWaterfallOffset = 20;
    int ProfileWaterfallSpan = 200;
    int StepSize = 1;
    int SectorSize = 3;
    int SignalLevel = 0;
    int Persistence = 0;
    int ProfileGrid = 1;
    int GainEqualization = 1;
    int RollCorrection = 0;
    int IntegratedRoll = 0;
    int RangeBin = 0;

    // --- profile points ---
    int ProfilePointDetection = 1;
    int ProfilePointType = 0;
    int ProfilePointDotSize = 0;
    float ProfileMinDepthBelowSonar = 0.1f;
    float ProfileMaxDepthBelowSonar = 0.0f;
    int ProfileDisplayType = 0;
    int ProfilePointFilter = 2;
    int ProfilePointIntensityOutput = 1;

    // --- "Filter Settings" ---
    int ProfilePointFilter_g_ol_fil_val = 50;
    int ProfilePointFilter_g_pre_filter_sw = 1;
    int ProfilePointFilter_g_main_filter_sw = 1;
    int ProfilePointFilter_g_short_outliers_sw = 1;
    int ProfilePointFilter_g_show_outliers_sw = 0;
    int ProfilePointFilter_g_fill_beams_sw = 1;
    int ProfilePointFilter_g_along_track_avg_sw = 0;
    float ProfilePointFilter_g_bgd_lev = 0.1f;

    // --- recording, playback, output ---
    int RecordVideo = 1;
    float RecordVideoRate = 3.0f;
    int AutoFilename = 1;
    int AutoFilenameType = 0;
    int MaximumFilesize = 1000;  // MB
    int RealtimePlayback = 1;
    int PlaybackDelay = 0;
    int PlaybackDelayX = 1000;
    int DataOutputType = 1;  // 0 none, 1 S7P, 2 S7B
    std::string IPAddress_Output1 = kFactoryOutputAddress;
    int RemotePort_Output1 = 4040;
    // Other hosts whose control commands are obeyed besides the output address:
    // dotted addresses separated by commas or blanks, or "*" for any. Only
    // present (and only written back) when the settings file has the key.
    std::optional<std::string> ControlSenders;
    // After a disk-full stop the recording goes on in a new file once space is
    // back (absent or 1); 0 leaves it stopped. Written back only when read.
    std::optional<int> ResumeAfterDiskFull;

    // --- serial sensors ---
    int ComPortGPSEnable = 1;
    int ComPortGPS = 0;
    int ComPortGPS_bits_per_second = 0;
    int ComPortGPS_data_bits = 3;
    int ComPortGPS_parity = 2;
    int ComPortGPS_stop_bits = 0;
    int GPSHeadingType = 1;
    // Where the GPS sentences come from: 0 the serial port, 1 gpsd at
    // `GPSDHost`:`GPSDPort`. Each key is only present (and only written back)
    // when the settings file has it or the operator chose gpsd.
    std::optional<int> GPSSource;
    std::optional<std::string> GPSDHost;
    std::optional<int> GPSDPort;
    int ComPortPRHEnable = 1;
    int ComPortPRH = 1;
    int ComPortPRH_bits_per_second = 3;
    int ComPortPRH_data_bits = 3;
    int ComPortPRH_parity = 2;
    int ComPortPRH_stop_bits = 0;
    int ComPortSVEnable = 1;
    int ComPortSV = 2;
    int ComPortSV_bits_per_second = 2;
    int ComPortSV_data_bits = 3;
    int ComPortSV_parity = 2;
    int ComPortSV_stop_bits = 0;
    int SVDeviceType = 0;

    // --- windows and track plotter ---
    int AltitudeWindowX = 10;
    int AltitudeWindowY = 62;
    int TrackPlotterWindowX = 754;
    int TrackPlotterWindowY = 390;
    int TrackPlotterZoom = 5;
    int DisplaySwathCoverage = 0;
    int SwathCoverageHeading = 1;

    // --- "Synchronization Settings" ---
    int UTCTimeSync = 1;
    int UsePPSBox = 1;
    int AutoTimeSync = 1;
    float AutoTimeSyncDelta = 0.01f;

    // "[Serial Devices]" entries (COMn=device path) as read, written back unchanged.
    std::vector<std::pair<std::string, std::string>> SerialDevices;
};

}  // namespace varnok
