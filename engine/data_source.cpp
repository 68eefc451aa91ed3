/*
 * Switches between the sonar head and a recorded file. ApplyDataSource clears the previous run's
 * values, stops recording and closes playback, stops or starts the acquisition thread with the
 * lock released, and keeps the head's settings aside in LiveCopies while a file is shown.
 * SaveLiveValues and RestoreLiveValues copy the same fields in opposite directions, the restore
 * also deriving the one-way absorption.
 */
#include "engine/data_source.h"

#include "engine/acquisition.h"
#include "core/host.h"
#include "state/sonar_model.h"
#include "engine/apply_range_frequency.h"
#include "state/sonar_state.h"
#include "core/timing.h"
#include "engine/batch_conversion.h"
#include "imaging/display_tables.h"
#include "engine/playback.h"
#include "engine/recorder.h"
#include "sensors/sensor_ping.h"
#include "sensors/track.h"

namespace varnok {
namespace {

// Host hooks may be absent; without one, showing a window or setting the title does nothing.
void ShowNamedWindow(const SonarState& state, const char* window, bool shown) {
    if (state.host.ShowWindow) state.host.ShowWindow(window, shown);
}

void SetTitle(const SonarState& state, const std::string& title) {
    if (state.host.SetWindowTitle) state.host.SetWindowTitle(title);
}

// Step 1: what belonged to the previous source.
void ClearRunValues(SonarState& state) {
    state.recording.playback.file.FormatCode = 0;
    Timing& t = state.timing;
    t.SendMs = t.ResponseMs = t.PacketsMs = t.DetectionMs = t.RenderMs = t.SidescanMs = t.DiagnosticsMs = 0;
    ApplyTransducerTypeAtNextPing(state);
    ResetRates(state);
    state.sensors.motion.Heave = 0.0f;
    state.navigation.attitude.AttitudeFlags = 0;
    state.head.Reported.ProcessorTemperature = 0.0f;
    state.ret.attitude = AttitudeOutputs{};
    state.pipeline.ShownPitch = state.pipeline.ShownRoll = state.pipeline.ShownHeading = 0.0f;
    ResetSensorsForDataSource(state);

    // The capture window is always hidden; the playback window only when it was shown, clearing
    // its flag.
    ShowNamedWindow(state, kVideoCaptureWindow, false);
    VideoCapture& video = state.recording.video;
    if (video.VideoPlaybackShown) {
        ShowNamedWindow(state, kVideoPlaybackWindow, false);
        video.VideoPlaybackShown = 0;
    }
}

}  // namespace

void SaveLiveValues(SonarState& state) {
    const Settings& s = state.settings;
    LiveCopies& live = state.live;
    live.Xdcr = s.Xdcr;
    live.Range = s.Range;
    live.RangeCode = state.range.RangeCode;
    live.Gain = s.Gain;
    live.RangeOffset = s.RangeOffset;
    live.Absorption = s.Absorption;
    live.PulseLength = s.PulseLength;
    live.SoundVelocityMeters = s.SoundVelocityMeters;
    live.ProfileTiltAngle = s.ProfileTiltAngle;
    live.SonarXOffsetMeters = s.SonarXOffsetMeters;
    live.SonarYOffsetMeters = s.SonarYOffsetMeters;
    live.SonarDepthMeters = s.SonarDepthMeters;
    live.FIRFilter = s.FIRFilter;
}

void RestoreLiveValues(SonarState& state) {
    Settings& s = state.settings;
    const LiveCopies& live = state.live;
    s.Xdcr = live.Xdcr;
    s.Range = live.Range;
    state.range.RangeCode = live.RangeCode;
    s.Gain = live.Gain;
    s.RangeOffset = live.RangeOffset;
    s.Absorption = live.Absorption;
    // Derived rather than saved: Absorption 40 gives 40 × 0.5 × 0.01 = 0.2.
    s.AbsorptionOneWay = float(live.Absorption * 0.5 * 0.01);
    s.PulseLength = live.PulseLength;
    s.SoundVelocityMeters = live.SoundVelocityMeters;
    s.ProfileTiltAngle = live.ProfileTiltAngle;
    s.SonarXOffsetMeters = live.SonarXOffsetMeters;
    s.SonarYOffsetMeters = live.SonarYOffsetMeters;
    s.SonarDepthMeters = live.SonarDepthMeters;
    s.FIRFilter = live.FIRFilter;
}

DataSourceResult ApplyDataSource(SonarState& state, std::unique_lock<std::mutex>& lock, int previousRunMode,
                                 const std::string& fileToOpen) {
    DataSourceResult result;
    const bool toFile = state.settings.RunMode == kFileRunMode;
    // Changed compares with the caller's previous mode; applying the same mode again still clears
    // run values and stops recording.
    result.Changed = state.settings.RunMode != previousRunMode;

    ClearRunValues(state);

    StopRecording(state, StopCause::DataSourceSwitch);
    ClosePlayback(state);
    // Conversion outputs stay open while a batch conversion is running.
    if (!BatchConversionRunning(state)) CloseConversionOutputs(state);

    if (toFile) {
        ShowNamedWindow(state, kGpsClockWindow, false);
        // The thread takes the lock for every step; it can only end without it.
        lock.unlock();
        StopAcquisition(state);
        lock.lock();
    }

    // Half range is dropped for either source.
    state.settings.HalfRange = 0;

    if (toFile) {
        // Only a real switch saves: the values in force now are the head's.
        if (previousRunMode != kFileRunMode) SaveLiveValues(state);
        SetTitle(state, std::string(kProgramTitle) + " - [" + kNoFileText + "]");
    } else {
        // Restores only after a real switch from the file; otherwise the current values are
        // already the head's.
        if (previousRunMode == kFileRunMode) RestoreLiveValues(state);
        SetTitle(state, kProgramTitle);
        // Released so the starting thread can take the lock; the track plotter and range are
        // handled once it is held again.
        lock.unlock();
        StartAcquisition(state);
        lock.lock();
        CloseTrackPlotterWithoutGps(state);
        // Range and frequency are applied from the stored Frequency.
        ForceApplyRangeAndFrequency(state, float(state.settings.Frequency));
    }

    // Full repaint and the profile centre shift only for a real change of source.
    if (result.Changed) {
        RequestRepaint(state.host, RepaintArea::Everything);
        RequestRepaint(state.host, RepaintArea::SideWindows);
        UpdateProfileCentreShift(state);
    }

    if (toFile) {
        // A given file is opened directly with the playback window shown; otherwise
        // OpenForPlayback chooses one.
        if (!fileToOpen.empty()) {
            ShowNamedWindow(state, kPlaybackWindow, true);
            OpenPlaybackFile(state, fileToOpen);
        } else {
            OpenForPlayback(state);
        }
    }

    // Runs for both sources: the three ReturnFrame entries are zeroed and Hold released.
    for (int i = 0; i < 3; ++i) state.ret.ReturnFrame[size_t(i)] = 0;
    state.Hold = 0;
    RequestRepaint(state.host, RepaintArea::Panel);
    return result;
}

}  // namespace varnok
