#include "ui/playback_driver.h"

#include "beamforming/profile_state.h"
#include "core/sonar_state.h"
#include "imaging/display_tables.h"
#include "imaging/render_ping.h"
#include "recording/playback.h"
#include "ui/state_lock.h"

namespace varnok {

PlaybackDriver::PlaybackDriver(SonarState& state, const CommandLineRun& commandLine, QObject* parent)
    : QObject(parent), state_(state), commandLine_(commandLine) {
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &PlaybackDriver::OnTimer);
}

void PlaybackDriver::Follow() {
    bool playback;
    {
        UiStateLock lock(state_);
        playback = state_.settings.RunMode == 1;
    }
    if (!playback) {
        timer_.stop();
    } else if (!timer_.isActive()) {
        timer_.start(0);
    }
}

void PlaybackDriver::Stop() { timer_.stop(); }

// Requests the playback engine leaves for the display.
void PlaybackDriver::AfterRecord() {
    PlaybackState& p = state_.recording.playback;
    if (p.DisplayResetRequested) {
        p.DisplayResetRequested = false;
        ResetProfileState(state_);
        ClearMainImageAndGrid(state_);
        ShowMainImage(state_);
        RequestRepaint(state_.host, RepaintArea::SideWindows);
    }
    if (p.GridOverlayRebuildRequested) {
        p.GridOverlayRebuildRequested = false;
        ClearMainImageAndGrid(state_);
    }
}

void PlaybackDriver::Played() {
    RunPlaybackPing(state_);
    if (recordPlayed) recordPlayed();
    ++recordsPlayed_;
    RequestRepaint(state_.host, RepaintArea::SideWindows);
}

PlaybackDriver::Turn PlaybackDriver::RunTurn() {
    Turn turn;
    UiStateLock lock(state_);
    if (state_.settings.RunMode != 1) {
        turn.kind = Turn::Kind::NotPlayback;
        return turn;
    }
    if (state_.Hold.load() == 1) {
        turn.kind = Turn::Kind::Held;
        turn.nextMs = kHoldPollMs;
        return turn;
    }
    switch (ReadOneRecord(state_)) {
        case RecordRead::NotOpen:
            turn.kind = Turn::Kind::Idle;
            turn.nextMs = kNoFilePollMs;
            return turn;
        case RecordRead::Play:
            turn.kind = Turn::Kind::Played;
            AfterRecord();
            Played();
            break;
        case RecordRead::Skipped:
            turn.kind = Turn::Kind::Skipped;
            AfterRecord();
            break;
        case RecordRead::EndOfFile:
            turn.kind = Turn::Kind::EndOfFile;
            AfterRecord();
            PlaybackEndOfFile(state_, commandLine_);
            break;
    }
    turn.nextMs = PlaybackPacingMs(state_);
    return turn;
}

void PlaybackDriver::OnTimer() {
    // A dialog opened by the pipeline runs its own event loop; this timer must not re-enter.
    if (inTurn_) return;
    inTurn_ = true;
    const Turn turn = RunTurn();
    inTurn_ = false;
    if (turn.kind != Turn::Kind::NotPlayback) timer_.start(turn.nextMs);
}

void PlaybackDriver::ReadNow(int count) {
    if (inTurn_) return;
    inTurn_ = true;
    for (int i = 0; i < count; ++i) {
        UiStateLock lock(state_);
        const RecordRead read = ReadOneRecord(state_);
        AfterRecord();
        if (read == RecordRead::Play) Played();
        if (read == RecordRead::EndOfFile) PlaybackEndOfFile(state_, commandLine_);
        if (read != RecordRead::Play && read != RecordRead::Skipped) break;
    }
    inTurn_ = false;
}

}  // namespace varnok
