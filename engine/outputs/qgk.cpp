// The .QGK recording of live pings: started and stopped by the operator
// (engine/recorder.h), written here once per ping with the output ping number.

#include "state/sonar_model.h"
#include "state/sonar_state.h"
#include "engine/outputs/ping_output.h"
#include "engine/recorder.h"

namespace varnok {
namespace {

void QgkPing(SonarState& state, PingOutputContext&) {
    if (state.settings.RunMode == kFileRunMode) return;
    RefreshLoggingStatus(state);
    RequestRepaint(state.host, RepaintArea::Panel);  // head temperature
    if (!state.recording.recorder.RecordingOn) ResumeRecordingWhenSpace(state);
    if (state.recording.recorder.RecordingOn) {
        WriteRecord(state, state.pipeline.OutputPingCounter);
        UpdateRecordingTitle(state);
    }
}

}  // namespace

extern const PingOutput kQgkOutput = {
    .Name = "QGK",
    .Open = BeginRecording,
    .Ping = QgkPing,
    .Close = [](SonarState& state) { StopRecording(state, StopCause::Internal); },
    .Interrupt = [](SonarState& state) { StopRecording(state, StopCause::Internal); },
    .IsOpen = [](const SonarState& state) { return state.recording.recorder.RecordingOn; },
    .Path = [](const SonarState& state) { return state.recording.recorder.RecordingFileName; },
};

}  // namespace varnok
