#pragma once
// The one record every operation works on. Plain groups of fields, no behaviour;
// the operations are free functions named after what they do.

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "state/beam_forming_state.h"
#include "state/profile_points.h"
#include "core/host.h"
#include "state/link_state.h"
#include "state/navigation_state.h"
#include "state/ping_exchange.h"
#include "state/pipeline_state.h"
#include "state/return_frame.h"
#include "state/settings.h"
#include "state/command_state.h"
#include "state/timing_state.h"
#include "state/imaging_state.h"
#include "state/output_state.h"
#include "state/conversion_state.h"
#include "state/recording_state.h"
#include "state/sensors_state.h"
#include "state/survey_state.h"
#include "state/surface_state.h"

namespace varnok {

inline constexpr int kMaxBeams = 600;
inline constexpr int kHeadBeamCount = 256;
inline constexpr int kBeamRowCount = 601;
inline constexpr int kBeamRowLength = 500;

// What the head reported about itself, and the limits the transducer type sets.
struct HeadInfo {
    int XdcrType = 0;
    int SonarTypeCode = 4;
    int NominalFrequency = 260;
    float NominalFrequencyF = 260.0f;
    int MinFrequency = 240;
    int MaxFrequency = 260;
    float MinFrequencyF = 240.0f;
    float MaxFrequencyF = 260.0f;
    int MinRangeIndex = 2;
    int MaxRangeIndex = 11;
    int MaxGain = 20;
    int MinPulseLength = 30;
    int MaxPulseLength = 2000;
    // Filter index serving each pulse-length band: 30, 60, 200, 300, 600, 1200 µs.
    std::array<int, 6> FilterPerBand{0, 1, 9, 8, 3, 11};
    int SerialNumber = 0;
    int EchoedDataFormat = 11;  // data format echoed in the ping header
    HeadReport Reported;  // every ping header field, as last received
};

// Values derived from `Range` by Refresh range state.
struct RangeState {
    float RangeMeters = 30.0f;  // sent to the head; one tenth in 1 mm resolution
    int RangeCode = 30;
    int RangeOffsetMax = 120;
    float SampleSpacing = 0.06f;  // metres per sample, before the 1 mm division
    int RoundTripMs = 40;
};

struct BeamGeometry {
    float FrequencyHz = 260000.0f;
    float ElementSpacing = 0.0028702f;
    float SectorAngle = 120.0f;
    bool SectorComputed = false;  // true disables the Sector Size menu items
    int BeamCount = 240;
    int ChannelCount = 16;
    std::array<float, kHeadBeamCount> HeadBeamAngles{};  // radians, data format 4 only
};

// Bookkeeping of the apply operations: what was applied last.
struct ApplyState {
    int AppliedXdcrType = -1;  // -1: none yet, the table is applied at the next ping
    float RememberedFrequency = -1.0f;  // -1 forces the next Apply range and frequency
    int RememberedRangeOffset = 0;
    int GeometryRebuilds = 0;  // counts beam geometry rebuilds
};

// Live values saved while playback overwrites them with recorded ones.
struct LiveCopies {
    int Xdcr = 0;
    int Range = 5;
    int RangeCode = 30;
    int Gain = 3;
    int RangeOffset = 0;
    int Absorption = 13;
    int PulseLength = 180;
    float SoundVelocityMeters = 1500.0f;
    float ProfileTiltAngle = 0.0f;
    float SonarXOffsetMeters = 0.0f;
    float SonarYOffsetMeters = 0.0f;
    float SonarDepthMeters = 0.0f;
    int FIRFilter = 0;
};

struct PlaybackInfo {
    float RecordFrequencyKHz = 0.0f;  // the recorded ping's frequency
    float RecordSoundVelocity = 1500.0f;
    bool RecordedOverlapped = false;
};

struct DisplayState {
    std::atomic<bool> DisplayRebuildBusy{false};
    int DisplayTableRebuilds = 0;
    bool SignalLevelShown = false;  // the two signal-level flags
    bool SignalLevelPanel = false;
    bool PersistenceOn = false;
    int RangeBinCursor = 0;
    // Nobody sees the images (the headless converter): the pipeline draws none
    // and skips the per-ping work that only windows show, and the display
    // tables keep their figures but not their pixels. Set it before the first
    // ping; clearing it later needs a rebuild of the tables.
    bool NoDisplay = false;
    // One ping's beams as display samples, with a guard row at each end.
    // Three spare bytes at the end: the renderer reads a sample as a 32-bit word.
    std::vector<uint8_t> BeamRows = std::vector<uint8_t>(size_t(kBeamRowCount) * kBeamRowLength + 3);
};

struct ProfileState {
    float ProfileMinRange = 0.1f;
    float ProfileMaxDepthLimit = 0.0f;
    int Reinitialisations = 0;  // general re-initialisations of the beam fan
};

// Which side windows are open; the pipeline feeds only those.
struct SideWindowState {
    bool SidescanOpen = false;
    bool EchoSounderOpen = false;
    bool IntensityOpen = false;
    bool AltitudeOpen = false;
};

struct OutputFlags {
    bool BeamOutputOn = false;
};

struct MenuState {
    bool OverlapItemEnabled = true;
    bool RollCorrectionLocked = false;
};

// The settings file chosen at start-up, what it held when it was read, and what
// was already said about saving it: each message once per run.
struct SettingsFileState {
    std::string Path = "Varnok.INI";  // saves go there
    int UnusedLines = 0;              // lines a rewrite would drop: comments, damaged, unknown
    bool BackupKept = false;          // Varnok.INI.bak was written for this file
    bool ReadOnlyShown = false;       // "not saved" was said
    bool SaveFailureShown = false;    // the warning
    bool SaveFailureReported = false; // the log line
};

// Refused control datagrams are logged once a minute per sender.
struct ControlLogState {
    bool AnyRefusalLogged = false;
    uint32_t LastRefusedAddress = 0;
    double LastRefusedLineAt = 0.0;  // timing clock seconds
    int RefusedSinceLine = 0;
};

struct SonarState {
    // Guards everything below against the other threads (see ARCHITECTURE).
    std::mutex Lock;

    Settings settings;
    HeadInfo head;
    RangeState range;
    BeamGeometry geometry;
    ApplyState applied;
    LiveCopies live;
    PlaybackInfo playback;
    DisplayState display;
    ImagingState imaging;
    ProfileState profile;
    BeamFormingState beams;
    ProfilePoints points;
    SideWindowState sideWindows;
    OutputFlags output;
    MenuState menus;
    SwitchCommand command;
    PingExchange exchange;
    LinkState link;
    Timing timing;
    PipelineState pipeline;
    ReturnData ret;
    NavigationState navigation;
    RecordingState recording;
    ConversionState conversion;
    SurveyState survey;
    OutputState outputs;
    SurfaceState surface;  // gridded surfaces of the file and the session
    SettingsFileState settingsFile;
    ControlLogState controlLog;

    int DataPointsSwitchForDialog = 0;  // remembered at load for Set Switches
    float AppliedSoundVelocity = 1500.0f;
    float TrackPlotterScale = 0.0f;

    std::atomic<int> Hold{0};

    Host host;

    SensorsState sensors;  // last: its reader threads stop before the rest goes
};

}  // namespace varnok
