#include "engine/playback_step.h"

#include "beamforming/profile_state.h"
#include "link/return_decoding.h"
#include "state/sonar_state.h"
#include "engine/ping_pipeline.h"
#include "imaging/display_tables.h"
#include "imaging/render_ping.h"

namespace varnok {
namespace {

// What the read said must follow, before the pipeline runs.
void CarryOutPlaybackEffects(SonarState& state, const PlaybackEffects& effects) {
    if (effects.ResetDisplay) {
        ResetProfileState(state);
        ClearMainImageAndGrid(state);
        ShowMainImage(state);
        RequestRepaint(state.host, RepaintArea::SideWindows);
    }
    if (effects.RebuildGrid) ClearMainImageAndGrid(state);
    if (effects.RefreshSpeedCourse) state.sensors.display.SpeedCourseStale = true;
}

// A record whose return cannot be framed leaves an invalid frame; the pipeline
// then only refreshes the information windows.
bool RunPlayedPing(SonarState& state, std::unique_lock<std::mutex>* lock) {
    BuildReturnFrame(state);
    const long before = state.link.PingsDecoded.load();
    RunPingPipeline(state, lock);
    return state.link.PingsDecoded.load() != before;
}

}  // namespace

PlaybackStep RunPlaybackStep(SonarState& state, std::unique_lock<std::mutex>* lock) {
    PlaybackStep step;
    const PlaybackRead read = ReadOneRecord(state);
    step.read = read.read;
    if (step.read == RecordRead::NotOpen) return step;
    CarryOutPlaybackEffects(state, read.effects);
    if (step.read == RecordRead::Play) step.decoded = RunPlayedPing(state, lock);
    return step;
}

}  // namespace varnok
