#pragma once
// The operator's commands: one place where a setting changed by the menu, a
// key, a knob, a typed entry or an external-control datagram is written. The
// callers check their own limits (a typed entry warns, a datagram ignores);
// what a change does to the state is written here once.

#include <optional>

namespace varnok {

struct SonarState;

// Command ids of the main menu.
namespace cmd {
inline constexpr int Head = 1, File = 2, Playback = 10, ConvertS7p = 11, ConvertS7b = 12, ConvertXtf = 13,
                     Realtime = 14, Record = 15, Copy = 16, Exit = 18, MaximumFilesize = 20, ColorFirst = 80,
                     ColorLast = 88, About = 100, ComPorts = 106, OpenVideo = 170, RecordVideo = 173,
                     VideoFormat = 174, VideoRate = 175, XdcrUp = 200, XdcrDown = 201, IpAddress = 205, Grid = 206,
                     SaveScreen = 207, AutoFilename = 208, Meters = 210, Feet = 211, Yards = 212, ClockSync = 215,
                     DateNumber = 220, DateTime = 221, Switches = 310, ModeFirst = 400, ModeLast = 404,
                     AveragingOff = 510, Averaging3 = 512, Averaging25 = 534, RemoveBackground = 560,
                     GridCircular = 570, GridRectangular = 571, TiltAngle = 580, DisplayAltitude = 590,
                     Diagnostics = 600, GpsClock = 601, SwathCoverage = 618, ClearTrack = 619, TrackPlotter = 620, Coverage = 625,
                     Sidescan = 621, EchoSounder = 622, Intensity = 623, SonarInfo = 635, SonarStatus = 636,
                     GainEqualization = 659, RollCorrection = 660, SignalLevel = 690, Overlap = 740,
                     BeamwidthFirst = 751, BeamwidthLast = 753, BeamsFirst = 760, BeamsLast = 762,
                     SectorFirst = 770, SectorLast = 775, SoundVelocity = 820, ProfilePointSetup = 870,
                     DataOutput = 970, SurveySetup = 975, KeyboardHelp = 990, OperatorGuide = 991;

// An averaging item is this plus the pings it averages (Averaging3 .. Averaging25,
// the `AvgFilterIndex` values); a beamwidth item this plus the processing mode.
inline constexpr int AveragingIdBase = 509;
inline constexpr int BeamwidthIdBase = 750;
}  // namespace cmd

// The settings an operator command changes; the value is the new setting.
enum class OperatorSetting {
    Range,  // typed or remote range index: leaves half range, then the range change
    RangeStep,  // keys and knob: the range index moves by the value (half-range rule)
    Gain,
    DisplayGain,
    Persistence,
    GainEqualization,
    SectorSize,
    ProcessingMode,
    StepSize,
    Averaging,  // pings averaged; 0 = off, keeping the number of pings
    DisplayMode,
    Xdcr,
    RollCorrection,
    Units,
    Grid,
    ProfileGrid,
    Colors,
    SwathCoverage,
    SignalLevel,
    RemoveBackground,
    RealtimePlayback,
    AutoFilename,
    AutoFilenameType,
    RecordVideo,
    Overlap,  // 1 requests overlapped exchange for the next connection
    Hold,
    ClearImage,
};

struct OperatorCommand {
    OperatorSetting setting;
    int value = 0;
};

// What changes leave to be done once at the end of a command (a datagram
// carries many changes).
struct CommandEffects {
    bool relayout = false;  // apply range and frequency
    bool reapplyHead = false;  // the head settings as well (beam spacing, sector)
    bool resetProfile = false;
};

// Applies one change; returns whether the state changed. Live-only settings do
// nothing in playback.
bool ApplyOperatorCommand(SonarState& state, OperatorCommand command, CommandEffects& effects);

// Carries out what the changes of a command left to be done.
void FinishOperatorCommand(SonarState& state, const CommandEffects& effects);

// One change with its follow-up.
bool ApplyOperatorCommand(SonarState& state, OperatorCommand command);

// The setting change behind a menu id (toggles flip the current value), or
// nothing for the commands that open a dialog, a window or a file.
std::optional<OperatorCommand> MenuOperatorCommand(const SonarState& state, int menuId);

}  // namespace varnok
