#include "engine/external_control.h"
#include "engine/control_events.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>
#include <optional>
#include <string>

#include "beamforming/profile_detection.h"
#include "beamforming/profile_state.h"
#include "core/byte_order.h"
#include "core/range_table.h"
#include "core/sonar_model.h"
#include "engine/apply_range_frequency.h"
#include "core/sonar_state.h"
#include "imaging/display_tables.h"
#include "recording/recorder.h"
#include "sensors/sound_velocity.h"

namespace varnok {
namespace {

using namespace bytes;

constexpr int kProfileDisplay = 3;
constexpr const char* kOverlapItem = "Overlap Sonar I/O";
constexpr const char* kGainEqualizationItem = "Gain Equalization";
constexpr const char* kRollCorrectionItem = "Roll Correction";
constexpr std::array<const char*, 6> kSectorItems = {"30 Deg", "60 Deg", "90 Deg", "120 Deg", "100 Deg", "110 Deg"};
constexpr std::array<const char*, 3> kBeamItems = {"480", "240", "120"};
constexpr std::array<const char*, 3> kProcessingItems = {"Processed 1", "Processed 2", "Processed 3"};
constexpr std::array<const char*, 5> kModeItems = {"Sector", "Linear", "Perspective", "Profile", "Beam Test"};
constexpr std::array<const char*, 3> kUnitItems = {"Meters", "Feet", "Yards"};
struct AveragingItem {
    int pings;
    const char* item;
};
constexpr std::array<AveragingItem, 6> kAveragingItems = {
    {{3, "3 Shot"}, {5, "5 Shot"}, {7, "7 Shot"}, {9, "9 Shot"}, {15, "15 Shot"}, {25, "25 Shot"}}};
constexpr const char* kAveragingOffItem = "Off";

bool Playback(const SonarState& state) { return state.settings.RunMode == 1; }

template <size_t N>
void CheckOneOf(const SonarState& state, const std::array<const char*, N>& items, int chosen, int firstValue = 0) {
    for (size_t i = 0; i < N; ++i) SetMenuChecked(state.host, items[i], int(i) + firstValue == chosen);
}

void CheckAveraging(const SonarState& state) {
    const Settings& s = state.settings;
    SetMenuChecked(state.host, kAveragingOffItem, s.AvgFilter == 0);
    for (const AveragingItem& a : kAveragingItems)
        SetMenuChecked(state.host, a.item, s.AvgFilter == 1 && s.AvgFilterIndex == a.pings);
}

bool OutputLooksOurs(std::span<const uint8_t> bytes) {
    if (bytes.size() < 3 || bytes[0] != 'S' || bytes[1] != '7') return false;
    return bytes[2] == 'P' || bytes[2] == 'B' || bytes[2] == 'Z';
}

// A finite offset within lo..hi that differs from the current one.
bool NewOffset(float value, float lo, float hi, float current) {
    return std::isfinite(value) && value >= lo && value <= hi && value != current;
}

// What a command changes that needs the geometry and tables rebuilt; done once
// at the end of the command.
struct Effects {
    bool relayout = false;
    bool resetProfile = false;
};

void ApplyTransmitAndWindow(SonarState& state, int value) {
    ExternalControlState& c = state.outputs.control;
    if (value == c.LastTransmitAndWindow) return;
    c.LastTransmitAndWindow = value;
    state.settings.Transmit = value & 1;
    RequestRepaint(state.host, RepaintArea::StatusIndicators);
    RequestRepaint(state.host, RepaintArea::InformationWindows);
    const bool hidden = (value & 2) != 0;
    if (hidden != c.MainWindowHidden) {
        c.MainWindowHidden = hidden;
        if (state.host.ShowWindow) state.host.ShowWindow(kMainWindowName, !hidden);
    }
}

void ApplyRange(SonarState& state, int value, Effects& fx) {
    Settings& s = state.settings;
    if (Playback(state) || value == s.Range) return;
    if (value < state.head.MinRangeIndex || value > state.head.MaxRangeIndex) return;
    s.HalfRange = 0;
    ApplyHalfRangeRule(state, value);
    s.Range = value;
    fx.relayout = true;
    RequestRepaint(state.host, RepaintArea::Panel);
}

void ApplyAveraging(SonarState& state, int value, Effects& fx) {
    Settings& s = state.settings;
    if (value == 0 || value == 1) {
        if (s.AvgFilter == 0) return;
        s.AvgFilter = 0;
    } else if (value >= 2 && value <= 10) {
        if (s.AvgFilter == 1 && s.AvgFilterIndex == value) return;
        s.AvgFilter = 1;
        s.AvgFilterIndex = value;
    } else {
        return;
    }
    CheckAveraging(state);
    fx.resetProfile = true;
}

void ApplyPersistence(SonarState& state, int value) {
    Settings& s = state.settings;
    if (value > 600 || s.DisplayType == kProfileDisplay || value == s.Persistence) return;
    s.Persistence = value;
    state.display.PersistenceOn = value != 0;
    if (value == 0) ClearMainImageAndGrid(state);
    RequestRepaint(state.host, RepaintArea::Panel);
}

void ApplySoundVelocity(SonarState& state, int tenths, Effects& fx) {
    const float velocity = float(tenths) / 10.0f;
    Settings& s = state.settings;
    if (velocity < 1400.0f || velocity > 1600.0f || velocity == s.SoundVelocityMeters) return;
    if (!Playback(state)) {
        // A probe reading; the next ping puts it in force.
        SetProbeValueDirectly(state, velocity);
        return;
    }
    MarkProbeInactive(state);
    s.SoundVelocityMeters = velocity;
    if (Playback(state)) state.recording.playback.UserSoundVelocityOverride = true;
    fx.relayout = true;
}

void ApplyDisplayMode(SonarState& state, int value) {
    Settings& s = state.settings;
    if (value < 0 || value > 4 || value == s.DisplayType) return;
    s.DisplayType = value;
    CheckOneOf(state, kModeItems, value);
    // Live, the acquisition thread rebuilds the tables at its next ping.
    if (Playback(state)) RebuildDisplayTables(state);
}

void ApplyOutputSelection(SonarState& state, int value, Effects& fx) {
    if (value != 0 && value != 1) return;
    const int type = value == 0 ? 1 : 2;
    const bool beams = value == 1;
    Settings& s = state.settings;
    if (s.DataOutputType == type && state.output.BeamOutputOn == beams) return;
    s.DataOutputType = type;
    state.output.BeamOutputOn = beams;
    if (value == 0) {
        for (const char* item : kBeamItems) SetMenuEnabled(state.host, item, true);
        if (!state.geometry.SectorComputed)
            for (const char* item : kSectorItems) SetMenuEnabled(state.host, item, true);
    }
    fx.relayout = true;
}

void ApplyTilt(SonarState& state, int code, Effects& fx) {
    const int degrees = code == 50 ? -90 : code == 51 ? 90 : code - 180;
    const bool allowed = degrees == -90 || degrees == 90 || (degrees >= -45 && degrees <= 45);
    Settings& s = state.settings;
    if (!allowed || degrees == int(s.ProfileTiltAngle)) return;
    s.ProfileTiltAngle = float(degrees);
    if (Playback(state)) state.recording.playback.UserTiltOverride = true;
    fx.relayout = true;
}

void ApplyRecording(SonarState& state, int value) {
    ExternalControlState& c = state.outputs.control;
    if (Playback(state) || value == c.LastRecording) return;
    c.LastRecording = value;
    const bool recording = state.recording.recorder.RecordingOn;
    if (value == 0) {
        if (recording) StopRecording(state, StopCause::User);
    } else if (value == 1 && !recording) {
        state.settings.AutoFilename = 1;
        SetMenuChecked(state.host, kAutoFilenameItem, true);
        SetAutoFilenameType(state, 1);
        StartRecording(state);
    }
}

void ApplyTriggerControl(SonarState& state, int value) {
    Settings& s = state.settings;
    if (value == s.ExternalTriggerControl) return;
    s.ExternalTriggerControl = value;
    if ((value & 2) == 0) return;
    // An external trigger paces the pings; overlapping would send ahead of it.
    s.OverlappedIO = 0;
    state.menus.OverlapItemEnabled = false;
    SetMenuChecked(state.host, kOverlapItem, false);
    SetMenuEnabled(state.host, kOverlapItem, false);
}

void ApplyFields(SonarState& state, std::span<const uint8_t, kControlMaximumLength> b, Effects& fx) {
    using namespace control;
    Settings& s = state.settings;
    const Host& host = state.host;

    ApplyTransmitAndWindow(state, b[TransmitAndWindow]);
    ApplyRange(state, b[Range], fx);

    const int gain = b[Gain];
    if (!Playback(state) && gain <= state.head.MaxGain && gain != s.Gain) {
        s.Gain = gain;
        RequestRepaint(host, RepaintArea::Panel);
    }
    const int displayGain = b[DisplayGain];
    if (displayGain >= 1 && displayGain <= 100 && displayGain != s.DisplayGain) {
        s.DisplayGain = displayGain;
        RequestRepaint(host, RepaintArea::Panel);
    }
    const int equalization = b[GainEqualization];
    if (equalization <= 1 && equalization != s.GainEqualization) {
        s.GainEqualization = equalization;
        SetMenuChecked(host, kGainEqualizationItem, equalization == 1);
    }
    const int sector = b[SectorSize];
    if (sector <= 5 && sector != s.SectorSize) {
        s.SectorSize = sector;
        CheckOneOf(state, kSectorItems, sector);
        fx.relayout = true;
    }
    const int processing = b[ProcessingMode];
    if (processing <= 3 && processing != s.ProcessingMode) {
        s.ProcessingMode = processing;
        CheckOneOf(state, kProcessingItems, processing, 1);
    }
    const int step = b[StepSize];
    if (step <= 2 && step != s.StepSize) {
        s.StepSize = step;
        CheckOneOf(state, kBeamItems, step);
        fx.relayout = true;
    }
    ApplyAveraging(state, b[Averaging], fx);
    ApplyPersistence(state, GetU16BE(b, Persistence));
    ApplySoundVelocity(state, GetU16BE(b, SoundVelocity), fx);
    ApplyDisplayMode(state, b[control::DisplayMode]);
    ApplyOutputSelection(state, b[OutputSelection], fx);

    const int detection = b[ProfileDetection];
    if (detection <= 1 && detection != s.ProfilePointDetection) {
        s.ProfilePointDetection = detection;
        fx.resetProfile = true;
    }
    const int minRange = b[ProfileMinRange];
    if (minRange <= 100 && (minRange == 0 ? 0.1f : float(minRange)) != state.profile.ProfileMinRange)
        SetProfileMinRange(state, minRange);
    const int threshold = b[ProfileThreshold];
    if (threshold != state.points.ProfileThresholdPercent) SetProfileThresholdPercent(state, threshold);

    const int orientation = b[Orientation];
    if (orientation <= 1 && orientation != s.Xdcr) {
        s.Xdcr = orientation;
        SetMenuChecked(host, "Up", orientation == 1);
        SetMenuChecked(host, "Down", orientation == 0);
        ClearMainImageAndGrid(state);
        RequestRepaint(host, RepaintArea::MainImage);
    }
    ApplyTilt(state, b[TiltAngle], fx);
    const int roll = b[RollCorrection];
    if (roll <= 1 && roll != s.RollCorrection) {
        s.RollCorrection = roll;
        SetMenuChecked(host, kRollCorrectionItem, roll == 1);
        RequestRepaint(host, RepaintArea::Panel);
    }
    const int units = b[Units];
    if (units <= 2 && units != s.Units) {
        s.Units = units;
        CheckOneOf(state, kUnitItems, units);
        RequestRepaint(host, RepaintArea::Everything);
    }
    ApplyRecording(state, b[Recording]);
    ApplyTriggerControl(state, b[TriggerControl]);
    const int delay = GetU16BE(b, TriggerDelay);
    if (delay <= 10000 && delay != s.ExternalTriggerXmitDelay) s.ExternalTriggerXmitDelay = delay;
    const int method = b[ProfileMethod];
    if (method <= 2 && method != s.ProfilePointFilter) {
        s.ProfilePointFilter = method;
        fx.resetProfile = true;
    }

    const float x = GetF32LE(b, XOffset);
    if (NewOffset(x, -100.0f, 100.0f, s.SonarXOffsetMeters)) s.SonarXOffsetMeters = x;
    const float y = GetF32LE(b, YOffset);
    if (NewOffset(y, -100.0f, 100.0f, s.SonarYOffsetMeters)) s.SonarYOffsetMeters = y;
    const float depth = GetF32LE(b, DepthOffset);
    if (NewOffset(depth, -100.0f, 6000.0f, s.SonarDepthMeters)) s.SonarDepthMeters = depth;
}

}  // namespace

bool IsListedControlSender(std::string_view list, uint32_t address) {
    size_t at = 0;
    while (at < list.size()) {
        const size_t end = std::min(list.find_first_of(", \t", at), list.size());
        const std::string_view entry = list.substr(at, end - at);
        at = end + 1;
        if (entry.empty()) continue;
        if (entry == "*") return true;
        uint32_t listed = 0;
        if (ParseIPv4Address(std::string(entry), listed) && listed == address) return true;
    }
    return false;
}

bool IsAcceptedCommandSender(const SonarState& state, DatagramPeer sender) {
    if (sender.Port == 0 || sender.Address == 0) return false;
    uint32_t configured = 0;
    if (ParseIPv4Address(state.settings.IPAddress_Output1, configured) && sender.Address == configured) return true;
    const std::optional<std::string>& others = state.settings.ControlSenders;
    return others && IsListedControlSender(*others, sender.Address);
}

ControlResult CheckControlDatagram(const SonarState& state, std::span<const uint8_t> bytes, DatagramPeer sender) {
    if (OutputLooksOurs(bytes)) return ControlResult::DroppedFormat;
    if (!IsAcceptedCommandSender(state, sender)) return ControlResult::DroppedSender;
    return ControlResult::Applied;
}

bool ApplyControlCommand(SonarState& state, std::span<const uint8_t, kControlMaximumLength> command) {
    ExternalControlState& c = state.outputs.control;
    c.LastCommandTag = {command[0], command[1]};

    const int enable = command[control::ControlEnable];
    if (enable != c.LastControlEnable) {
        c.LastControlEnable = enable;
        c.Obeyed = (enable & 1) != 0;
    }
    if (!c.Obeyed) return false;

    Effects fx;
    ApplyFields(state, command, fx);
    if (fx.relayout) {
        ForceApplyRangeAndFrequency(state, CurrentFrequencyKHz(state));
        RequestRepaint(state.host, RepaintArea::Everything);
    } else if (fx.resetProfile) {
        ResetProfileState(state);
    }

    c.EventMark = true;
    c.IndicatorShown = true;
    state.pipeline.ExternalControlIdlePings = 0;
    RequestRepaint(state.host, RepaintArea::StatusIndicators);
    return true;
}

ControlResult HandleControlDatagram(SonarState& state, std::span<const uint8_t> bytes, size_t length,
                                    DatagramPeer sender) {
    const ControlResult check = CheckControlDatagram(state, bytes, sender);
    if (check == ControlResult::DroppedSender) LogControlRefused(state, sender);
    if (check != ControlResult::Applied) return check;
    SetOutputDestination(state, sender);

    std::array<uint8_t, kControlMaximumLength> command{};
    const size_t used = std::min({length, bytes.size(), command.size()});
    std::copy(bytes.begin(), bytes.begin() + std::ptrdiff_t(used), command.begin());
    const std::string before = ControlSnapshot(state);
    if (!ApplyControlCommand(state, command)) return ControlResult::NotObeyed;
    LogControlObeyed(state, sender, before);
    return ControlResult::Applied;
}

int OnControlSocketReadable(SonarState& state) {
    int handled = 0;
    std::array<uint8_t, kControlMaximumLength> buffer{};
    while (handled < kMaxDatagramsPerNotification) {
        const ReceivedDatagram r = ReceiveDatagram(state, buffer);
        if (r.Status != ReceiveStatus::Received) break;
        ++handled;
        HandleControlDatagram(state, buffer, r.Length, r.Sender);
    }
    return handled;
}

int ServeControlDatagrams(SonarState& state, int timeoutMs) {
    int fd;
    {
        std::lock_guard<std::mutex> lock(state.Lock);
        fd = UdpChannelFd(state);
    }
    if (!WaitForDatagram(fd, timeoutMs)) return 0;
    std::lock_guard<std::mutex> lock(state.Lock);
    return OnControlSocketReadable(state);
}

void CountExternalControlIdlePing(SonarState& state) {
    ExternalControlState& c = state.outputs.control;
    if (!c.IndicatorShown) return;
    int& idle = state.pipeline.ExternalControlIdlePings;
    if (++idle < kExternalControlIdleLimit) return;
    idle = 0;
    c.IndicatorShown = false;
    RequestRepaint(state.host, RepaintArea::StatusIndicators);
}

}  // namespace varnok
