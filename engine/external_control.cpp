/*
 * Turns external control datagrams into setting changes. HandleControlDatagram checks a datagram,
 * points the output at its sender and passes it to ApplyControlCommand. That function latches the
 * control-enable bit and, while control is obeyed, runs ApplyFields over the fields in a fixed
 * order. Most fields go through ApplyOperatorCommand into one shared CommandEffects, which
 * FinishOperatorCommand acts on once for the whole datagram. OnControlSocketReadable or
 * ServeControlDatagrams drain the socket with the state lock held, and
 * CountExternalControlIdlePing later hides the indicator that each obeyed command shows.
 */
#include "engine/external_control.h"
#include "engine/control_events.h"

#include <cmath>
#include <mutex>

#include "beamforming/profile_detection.h"
#include "state/sonar_model.h"
#include "state/sonar_state.h"
#include "engine/apply_range_frequency.h"
#include "engine/commands.h"
#include "imaging/display_tables.h"
#include "engine/recorder.h"
#include "sensors/sound_velocity.h"

namespace varnok {
namespace {

using S = OperatorSetting;

// While a file is replayed, range, gain and recording fields are skipped, and sound velocity and
// tilt become playback overrides.
bool Playback(const SonarState& state) { return state.settings.RunMode == kFileRunMode; }

// A finite offset within lo..hi that differs from the current one.
bool NewOffset(float value, float lo, float hi, float current) {
    return std::isfinite(value) && value >= lo && value <= hi && value != current;
}

// A field within 0..highest that differs from the setting.
bool NewChoice(int value, int highest, int current) { return value <= highest && value != current; }

void ApplyTransmitAndWindow(SonarState& state, int value) {
    ExternalControlState& c = state.outputs.control;
    // Compared with the last received value, not the settings, so a repeated datagram does not
    // undo a transmit change made locally in between.
    if (value == c.LastTransmitAndWindow) return;
    c.LastTransmitAndWindow = value;
    // Bit 0 is transmit and bit 1 hides the main window; a value of 3 transmits with the window
    // hidden.
    state.settings.Transmit = value & 1;
    RequestRepaint(state.host, RepaintArea::StatusIndicators);
    RequestRepaint(state.host, RepaintArea::InformationWindows);
    const bool hidden = (value & 2) != 0;
    if (hidden != c.MainWindowHidden) {
        c.MainWindowHidden = hidden;
        // ShowWindow is optional on the host; without it only the flag records the hidden state.
        if (state.host.ShowWindow) state.host.ShowWindow(kMainWindowName, !hidden);
    }
}

void ApplyRange(SonarState& state, int value, CommandEffects& fx) {
    if (Playback(state) || value == state.settings.Range) return;
    // The index must lie within the head's own limits; values outside them are dropped, not
    // clamped.
    if (value < state.head.MinRangeIndex || value > state.head.MaxRangeIndex) return;
    ApplyOperatorCommand(state, {S::Range, value}, fx);
}

void ApplyAveraging(SonarState& state, int value, CommandEffects& fx) {
    const Settings& s = state.settings;
    // 0 and 1 both mean averaging off; 2 to 10 turn it on with that value as the index, and any
    // other value is ignored.
    if (value == 0 || value == 1) {
        if (s.AvgFilter == 0) return;
        ApplyOperatorCommand(state, {S::Averaging, 0}, fx);
    } else if (value >= 2 && value <= 10) {
        if (s.AvgFilter == 1 && s.AvgFilterIndex == value) return;
        ApplyOperatorCommand(state, {S::Averaging, value}, fx);
    }
}

void ApplySoundVelocity(SonarState& state, int tenths, CommandEffects& fx) {
    // The field is in tenths: 15000 gives 1500.0, inside the accepted 1400 to 1600.
    const float velocity = float(tenths) / 10.0f;
    Settings& s = state.settings;
    if (velocity < 1400.0f || velocity > 1600.0f || velocity == s.SoundVelocityMeters) return;
    if (!Playback(state)) {
        // A probe reading; the next ping puts it in force.
        SetProbeValueDirectly(state, velocity);
        return;
    }
    // In playback the value is a user override set apart from the probe, and the layout is redone
    // for it.
    MarkProbeInactive(state);
    s.SoundVelocityMeters = velocity;
    state.recording.playback.UserSoundVelocityOverride = true;
    fx.relayout = true;
}

void ApplyOutputSelection(SonarState& state, int value, CommandEffects& fx) {
    if (value != 0 && value != 1) return;
    // 0 selects output type 1 without beam data; 1 selects type 2 with beam output on.
    const int type = value == 0 ? 1 : 2;
    const bool beams = value == 1;
    Settings& s = state.settings;
    if (s.DataOutputType == type && state.output.BeamOutputOn == beams) return;
    s.DataOutputType = type;
    state.output.BeamOutputOn = beams;
    fx.relayout = true;
}

void ApplyTilt(SonarState& state, int code, CommandEffects& fx) {
    // Codes 50 and 51 give -90 and 90; other codes are offset by 180, so 180 is 0, 135 is -45 and
    // 225 is 45.
    const int degrees = code == 50 ? -90 : code == 51 ? 90 : code - 180;
    const bool allowed = degrees == -90 || degrees == 90 || (degrees >= -45 && degrees <= 45);
    Settings& s = state.settings;
    // The stored angle is truncated for the comparison, so a fractional tilt counts as its whole
    // degree.
    if (!allowed || degrees == int(s.ProfileTiltAngle)) return;
    s.ProfileTiltAngle = float(degrees);
    if (Playback(state)) state.recording.playback.UserTiltOverride = true;
    fx.relayout = true;
}

void ApplyRecording(SonarState& state, int value) {
    ExternalControlState& c = state.outputs.control;
    // Acts only when the field changes, so a recording stopped locally is not restarted by the
    // next identical datagram.
    if (Playback(state) || value == c.LastRecording) return;
    c.LastRecording = value;
    const bool recording = state.recording.recorder.RecordingOn;
    if (value == 0) {
        if (recording) StopRecording(state, StopCause::User);
    } else if (value == 1 && !recording) {
        // These two commands collect their effects apart from the datagram's shared set, which
        // FinishOperatorCommand acts on.
        CommandEffects none;
        ApplyOperatorCommand(state, {S::AutoFilename, 1}, none);
        ApplyOperatorCommand(state, {S::AutoFilenameType, 1}, none);
        StartRecording(state);
    }
}

void ApplyTriggerControl(SonarState& state, int value) {
    Settings& s = state.settings;
    if (value == s.ExternalTriggerControl) return;
    s.ExternalTriggerControl = value;
    // Only bit 1 (external trigger) turns overlapped I/O off; otherwise the value is just stored.
    if ((value & 2) == 0) return;
    // An external trigger paces the pings; overlapping would send ahead of it.
    s.OverlappedIO = 0;
    state.menus.OverlapItemEnabled = false;
}

void ApplyFields(SonarState& state, const ControlFields& f, CommandEffects& fx) {
    Settings& s = state.settings;
    // Every call shares fx, so FinishOperatorCommand later sees the effects of all fields
    // together.
    const auto apply = [&](OperatorSetting setting, int value) { ApplyOperatorCommand(state, {setting, value}, fx); };

    ApplyTransmitAndWindow(state, f.TransmitAndWindow);
    ApplyRange(state, f.Range, fx);
    // Gain is sent only to a live head and must not exceed its MaxGain.
    if (!Playback(state) && f.Gain <= state.head.MaxGain && f.Gain != s.Gain) apply(S::Gain, f.Gain);
    if (f.DisplayGain >= 1 && f.DisplayGain <= 100 && f.DisplayGain != s.DisplayGain)
        apply(S::DisplayGain, f.DisplayGain);
    if (NewChoice(f.GainEqualization, 1, s.GainEqualization)) apply(S::GainEqualization, f.GainEqualization);
    if (NewChoice(f.SectorSize, 5, s.SectorSize)) apply(S::SectorSize, f.SectorSize);
    if (NewChoice(f.ProcessingMode, 3, s.ProcessingMode)) apply(S::ProcessingMode, f.ProcessingMode);
    if (NewChoice(f.StepSize, 2, s.StepSize)) apply(S::StepSize, f.StepSize);
    ApplyAveraging(state, f.Averaging, fx);
    // Persistence, up to 600, is not applied while the display is in profile mode.
    if (f.Persistence <= 600 && s.DisplayType != kProfileMode && f.Persistence != s.Persistence)
        apply(S::Persistence, f.Persistence);
    ApplySoundVelocity(state, f.SoundVelocityTenths, fx);
    if (NewChoice(f.DisplayMode, 4, s.DisplayType)) apply(S::DisplayMode, f.DisplayMode);
    ApplyOutputSelection(state, f.OutputSelection, fx);

    // Detection and method are written directly and only flag a profile reset, with no operator
    // command.
    if (NewChoice(f.ProfileDetection, 1, s.ProfilePointDetection)) {
        s.ProfilePointDetection = f.ProfileDetection;
        fx.resetProfile = true;
    }
    // A field of 0 is compared as 0.1, so it matches a stored minimum of 0.1 and is not applied
    // again.
    if (f.ProfileMinRange <= 100 &&
        (f.ProfileMinRange == 0 ? 0.1f : float(f.ProfileMinRange)) != state.profile.ProfileMinRange)
        SetProfileMinRange(state, f.ProfileMinRange);
    if (f.ProfileThreshold != state.points.ProfileThresholdPercent) SetProfileThresholdPercent(state, f.ProfileThreshold);

    if (NewChoice(f.Orientation, 1, s.Xdcr)) apply(S::Xdcr, f.Orientation);
    ApplyTilt(state, f.TiltAngle, fx);
    if (NewChoice(f.RollCorrection, 1, s.RollCorrection)) apply(S::RollCorrection, f.RollCorrection);
    if (NewChoice(f.Units, kYards, s.Units)) apply(S::Units, f.Units);
    ApplyRecording(state, f.Recording);
    ApplyTriggerControl(state, f.TriggerControl);
    // A delay up to 10000 is stored as is, with no operator command or effect.
    if (f.TriggerDelay <= 10000 && f.TriggerDelay != s.ExternalTriggerXmitDelay)
        s.ExternalTriggerXmitDelay = f.TriggerDelay;
    if (NewChoice(f.ProfileMethod, 2, s.ProfilePointFilter)) {
        s.ProfilePointFilter = f.ProfileMethod;
        fx.resetProfile = true;
    }

    // X and Y offsets must lie within -100 to 100, and depth within -100 to 6000; NaN and
    // infinities are refused.
    if (NewOffset(f.XOffset, -100.0f, 100.0f, s.SonarXOffsetMeters)) s.SonarXOffsetMeters = f.XOffset;
    if (NewOffset(f.YOffset, -100.0f, 100.0f, s.SonarYOffsetMeters)) s.SonarYOffsetMeters = f.YOffset;
    if (NewOffset(f.DepthOffset, -100.0f, 6000.0f, s.SonarDepthMeters)) s.SonarDepthMeters = f.DepthOffset;
}

}  // namespace

bool ApplyControlCommand(SonarState& state, const ControlFields& command) {
    ExternalControlState& c = state.outputs.control;
    // The tag is recorded even for a command that is then not obeyed.
    c.LastCommandTag = command.Tag;

    // Control enable latches: only a change of this byte can switch Obeyed, taken from its bit 0.
    if (command.ControlEnable != c.LastControlEnable) {
        c.LastControlEnable = command.ControlEnable;
        c.Obeyed = (command.ControlEnable & 1) != 0;
    }
    // While control is off, nothing else in the datagram is applied.
    if (!c.Obeyed) return false;

    CommandEffects fx;
    ApplyFields(state, command, fx);
    FinishOperatorCommand(state, fx);
    // A relayout or head reapply repaints the whole window, not just the indicators.
    if (fx.relayout || fx.reapplyHead) RequestRepaint(state.host, RepaintArea::Everything);

    c.EventMark = true;
    c.IndicatorShown = true;
    // Restarts the idle count that CountExternalControlIdlePing uses to hide the indicator.
    state.pipeline.ExternalControlIdlePings = 0;
    RequestRepaint(state.host, RepaintArea::StatusIndicators);
    return true;
}

bool ApplyControlCommand(SonarState& state, std::span<const uint8_t, kControlMaximumLength> command) {
    return ApplyControlCommand(state, ParseControlCommand(command));
}

ControlResult HandleControlDatagram(SonarState& state, std::span<const uint8_t> bytes, size_t length,
                                    DatagramPeer sender) {
    const ControlResult check = CheckControlDatagram(state, bytes, sender);
    // Refused senders are logged; other failed checks return without a log line.
    if (check == ControlResult::DroppedSender) LogControlRefused(state, sender);
    if (check != ControlResult::Applied) return check;
    // Without its control-enable byte a datagram is no command: it may not
    // switch control off nor take the output stream to its sender.
    if (length <= control::ControlEnable) return ControlResult::DroppedFormat;
    // The sender becomes the output destination before the command runs, even if control then
    // turns out not obeyed.
    SetOutputDestination(state, sender);
    const auto command = ControlCommandBuffer(bytes, length);
    // The snapshot is taken before applying so the log can tell whether anything changed; a change
    // counts in SettingsChanges.
    const std::string before = ControlSnapshot(state);
    if (!ApplyControlCommand(state, command)) return ControlResult::NotObeyed;
    if (LogControlObeyed(state, sender, before)) ++state.outputs.control.SettingsChanges;
    return ControlResult::Applied;
}

int OnControlSocketReadable(SonarState& state) {
    int handled = 0;
    std::array<uint8_t, kControlMaximumLength> buffer{};
    // The cap of 64 per call keeps a flood of datagrams from holding the lock without end.
    while (handled < kMaxDatagramsPerNotification) {
        const ReceivedDatagram r = ReceiveDatagram(state, buffer);
        // Any status other than Received, whether an empty socket or an error, ends the drain.
        if (r.Status != ReceiveStatus::Received) break;
        ++handled;
        HandleControlDatagram(state, buffer, r.Length, r.Sender);
    }
    return handled;
}

int ServeControlDatagrams(SonarState& state, int timeoutMs) {
    int fd;
    {
        // The descriptor is read under the lock, but the wait below runs without it so other
        // threads can take the lock meanwhile.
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
    // After 10 pings without a command the indicator is hidden and the count starts over.
    if (++idle < kExternalControlIdleLimit) return;
    idle = 0;
    c.IndicatorShown = false;
    RequestRepaint(state.host, RepaintArea::StatusIndicators);
}

}  // namespace varnok
