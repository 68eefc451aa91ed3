#include "engine/playback_step.h"

#include "beamforming/profile_state.h"
#include "link/return_decoding.h"
#include "state/sonar_state.h"
#include "engine/ping_pipeline.h"
#include "imaging/display_tables.h"
#include "imaging/render_ping.h"

namespace varnok {
namespace {

// Requests the playback engine leaves for the display after a read.
void CarryOutDisplayRequests(SonarState& state) {
    PlaybackState& p = state.recording.playback;
    if (p.DisplayResetRequested) {
        p.DisplayResetRequested = false;
        ResetProfileState(state);
        ClearMainImageAndGrid(state);
        ShowMainImage(state);
        RequestRepaint(state.host, RepaintArea::SideWindows);
    }
    if (p.GridOverlayRebuildRequested) {
        p.GridOverlayRebuildRequested = false;
        ClearMainImageAndGrid(state);
    }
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
    step.read = ReadOneRecord(state);
    if (step.read == RecordRead::NotOpen) return step;
    CarryOutDisplayRequests(state);
    if (step.read == RecordRead::Play) step.decoded = RunPlayedPing(state, lock);
    return step;
}

}  // namespace varnok
