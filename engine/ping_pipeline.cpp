/*
 * Runs one ping from its received frame through all outputs. The frame is decoded first. If
 * decoding succeeds, the ping's outputs are reset, playback follows the settings stored in the
 * record, beams are formed or taken from the head, then the side traces, detection and rendering
 * run, and after them the side windows, the outputs table and the live record. If decoding fails,
 * the pipeline waits 50 ms instead. Either way the frame is then cleared and the activity
 * indicators are updated. The stage timers are zeroed at the start and stopped in a fixed order
 * across the helpers: the Render stopwatch starts in ProcessAndDraw and stops in
 * UpdateSideWindows.
 */
#include "engine/ping_pipeline.h"

#include <algorithm>

#include "beamforming/form_beams.h"
#include "beamforming/point_intensity.h"
#include "beamforming/ping_averaging.h"
#include "beamforming/profile_state.h"
#include "beamforming/side_traces.h"
#include "engine/external_control.h"
#include "core/altitude.h"
#include "link/return_decoding.h"
#include "state/sonar_model.h"
#include "engine/apply_range_frequency.h"
#include "state/sonar_state.h"
#include "core/timing.h"
#include "imaging/display_tables.h"
#include "imaging/render_ping.h"
#include "engine/ping_outputs.h"
#include "engine/recorder.h"
#include "engine/survey_ping.h"
#include "engine/surface_output.h"
#include "sensors/sensor_ping.h"

namespace varnok {
namespace {

// 50000 µs, which is the 50 ms wait after a frame that fails to decode.
constexpr int kInvalidFrameDelayUs = 50000;
// When EchoedDataFormat equals this value, beams are copied from HeadBeamImage instead of being
// formed from the I/Q channels.
constexpr int kHeadFormedFormat = 4;

bool Playback(const SonarState& state) { return state.settings.RunMode == kFileRunMode; }

ChannelSamples DecodedChannels(const SonarState& state) {
    ChannelSamples input;
    input.i = state.ret.ChannelI[0].data();
    input.q = state.ret.ChannelQ[0].data();
    input.channelCount = state.geometry.ChannelCount;
    input.rowStride = kMaxSamples;
    input.dataPoints = state.ret.DecodedSamples;
    input.dataBits = state.settings.DataBits;
    return input;
}

// Beams formed by the head arrive in their own image; the renderer and the
// averaging read `BeamImage`.
void TakeHeadFormedBeams(SonarState& state) {
    BeamFormingState& bf = state.beams;
    // The clamp keeps the copy within one row of BeamImage: a negative count copies nothing.
    const int samples = std::clamp(state.ret.DecodedSamples, 0, kSampleStride);
    for (int beam = 0; beam < kHeadFormedBeams; ++beam) {
        const auto& row = state.ret.HeadBeamImage[size_t(beam)];
        // Beam b is placed at offset b * kSampleStride.
        std::copy(row.begin(), row.begin() + samples, bf.BeamImage.begin() + size_t(beam) * kSampleStride);
    }
    NoteBeamImageWritten(bf, kHeadFormedBeams, samples);
}

// The recorded settings may change from record to record.
void FollowRecordedSettings(SonarState& state) {
    Settings& s = state.settings;
    PipelineState& p = state.pipeline;

    // A record with attitude supplies it; without attitude, roll correction is switched off.
    if (state.navigation.attitude.PingAttitudeRecord[0] != 0) {
        TakeAttitude(state);
    } else if (s.RollCorrection == 1) {
        s.RollCorrection = 0;
    }

    const bool rangeChanged = s.Range != p.PreviousRange;
    // These resets come before ApplyRangeAndFrequency so that the apply call sees them. The
    // remembered values are set to -1 so that they match no real setting.
    if (rangeChanged && s.RangeOffset > 0) {
        ClearMainImageAndGrid(state);
        ReinitialiseBeamFan(state);
        state.applied.RememberedRangeOffset = -1;
    }
    if (s.ProfileTiltAngle != p.PreviousTiltAngle) {
        p.PreviousTiltAngle = s.ProfileTiltAngle;
        state.applied.RememberedFrequency = -1.0f;
    }
    ApplyRangeAndFrequency(state, state.playback.RecordFrequencyKHz);

    if (rangeChanged) {
        // PreviousRange is updated only after the apply, so rangeChanged still holds for both
        // blocks.
        p.PreviousRange = s.Range;
        // HalfRange is kept only at the head's minimum range index.
        if (s.Range != state.head.MinRangeIndex) s.HalfRange = 0;
        RequestRepaint(state.host, RepaintArea::Panel);
        ResetProfileState(state);
    }
    if (s.Gain != p.PreviousGain) {
        p.PreviousGain = s.Gain;
        RequestRepaint(state.host, RepaintArea::Panel);
    }
    // The clock is repainted for every ping that is played back.
    RequestRepaint(state.host, RepaintArea::Clock);
}

void RepaintAttitudeOnChange(SonarState& state) {
    PipelineState& p = state.pipeline;
    const AttitudeOutputs& a = state.ret.attitude;
    // The panel is repainted only when pitch, roll or heading changes.
    if (a.Pitch == p.ShownPitch && a.RollDisplay == p.ShownRoll && a.Heading == p.ShownHeading) return;
    p.ShownPitch = a.Pitch;
    p.ShownRoll = a.RollDisplay;
    p.ShownHeading = a.Heading;
    RequestRepaint(state.host, RepaintArea::Panel);
}

// Beams, detection, side traces and the main image of one ping.
void ProcessAndDraw(SonarState& state) {
    const Settings& s = state.settings;
    // In Beam Test mode, side traces, detection and RenderPing are all skipped. The Render
    // stopwatch is still stopped later, in UpdateSideWindows.
    if (s.DisplayType == kBeamTestMode) {
        state.timing.DetectionMs = 0;
        StartStopwatch(state, Stopwatch::Render);
        if (state.head.EchoedDataFormat != kHeadFormedFormat) RenderBeamTest(state);
        return;
    }
    if (state.head.EchoedDataFormat == kHeadFormedFormat) {
        state.timing.DetectionMs = 0;
        TakeHeadFormedBeams(state);
        if (s.AvgFilter == 1) AverageHeadBeams(state);
    } else {
        StartStopwatch(state, Stopwatch::Detection);
        FormBeams(state, DecodedChannels(state));
        StopStopwatch(state, Stopwatch::Detection);
    }
    // Without a display the sidescan trace feeds only the XTF file, and the
    // point intensities only the point records.
    const bool shown = !state.display.NoDisplay;
    StartPingStage(state, PingStage::SideTraces);
    // Formed when a display, an open XTF file or the sidescan window will use it.
    if (shown || state.conversion.Xtf.Open || state.sideWindows.SidescanOpen) FormSidescanTrace(state);
    if (state.sideWindows.EchoSounderOpen) FormEchoSounderTrace(state);
    if (s.ProfilePointIntensityOutput == 1 && (shown || s.ProfilePointDetection == 1)) ComputePointIntensity(state);
    StopPingStage(state, PingStage::SideTraces);
    StartStopwatch(state, Stopwatch::Render);
    // Point records, altitude, soundings and surfaces are all built only while point detection is
    // on.
    if (s.ProfilePointDetection == 1) {
        BuildPointRecords(state);
        EstimateAltitude(state);
        ComputePingSoundings(state);
        AddSurveySoundingsToSurfaces(state);
    }
    RenderPing(state);
}

void UpdateSideWindows(SonarState& state) {
    const SideWindowState& open = state.sideWindows;
    // The intensity window needs intensities even when they are not being computed for output.
    if (open.IntensityOpen && state.settings.ProfilePointIntensityOutput == 0) ComputePointIntensity(state);
    if (open.SidescanOpen || open.EchoSounderOpen || open.IntensityOpen) {
        // Counted once per ping while the sidescan window is open.
        if (state.sideWindows.SidescanOpen) ++state.pipeline.SidescanWarmUp;
        RequestRepaint(state.host, RepaintArea::SideWindows);
    }
    // Stops the stopwatch started in ProcessAndDraw, so render time also covers records, showing
    // the image and side windows.
    StopStopwatch(state, Stopwatch::Render);
}

void RecordPing(SonarState& state) {
    // Pings played back from a file are never recorded again.
    if (Playback(state)) return;
    RefreshLoggingStatus(state);
    RequestRepaint(state.host, RepaintArea::Panel);  // head temperature
    if (state.recording.recorder.RecordingOn) {
        // Uses the counter as it stands after RunPingOutputs has advanced it.
        WriteRecord(state, state.pipeline.OutputPingCounter);
        UpdateRecordingTitle(state);
    }
}

void ProcessDecodedPing(SonarState& state, std::unique_lock<std::mutex>* lock) {
    // Must come first, so that the outputs later in this ping start with nothing built or sent.
    BeginPingOutputs(state);
    ApplyProbeSoundVelocity(state);
    ApplyTransducerType(state);
    if (Playback(state)) {
        FollowRecordedSettings(state);
        PlaybackNavigationUpdate(state);
    }
    RepaintAttitudeOnChange(state);
    ProcessAndDraw(state);
    if (!state.display.NoDisplay) ShowMainImage(state);
    UpdateSideWindows(state);
    StartPingStage(state, PingStage::Outputs);
    RunPingOutputs(state, lock);
    StopPingStage(state, PingStage::Outputs);
    CountExternalControlIdlePing(state);
    RecordPing(state);
    // Counts only decoded pings.
    ++state.link.PingsDecoded;
}

void UpdateActivityIndicators(SonarState& state) {
    LinkState& link = state.link;
    if (Playback(state) || !link.Connected) return;
    // Flips on each received ping and is cleared when no ping was received.
    link.PingActivity = state.ret.PingReceived ? !link.PingActivity : false;
    if (state.settings.Transmit == 1) ++link.XmitDisabledPhase;
    RequestRepaint(state.host, RepaintArea::StatusIndicators);
}

}  // namespace

void RunPingPipeline(SonarState& state, std::unique_lock<std::mutex>* lock) {
    // Stages that do not run this ping read as 0.
    state.timing.PingStageUs.fill(0.0);
    StartPingStage(state, PingStage::WholePing);
    StartPingStage(state, PingStage::Decode);
    // Any result other than 1 is treated as a failure.
    const bool decoded = DecodeReturn(state) == 1;
    StopPingStage(state, PingStage::Decode);
    if (decoded)
        ProcessDecodedPing(state, lock);
    else
        DelayUnlocked(state, lock, kInvalidFrameDelayUs);

    RequestRepaint(state.host, RepaintArea::InformationWindows);
    // A frame is processed only once.
    for (int i = 0; i < 3; ++i) state.ret.ReturnFrame[size_t(i)] = 0;
    UpdateActivityIndicators(state);
    StopPingStage(state, PingStage::WholePing);
}

}  // namespace varnok
