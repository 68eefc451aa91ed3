/*
 * Runs playback one record per turn of a single-shot timer that each turn re-arms with the
 * interval it returns. Follow starts or stops the timer by comparing RunMode with kFileRunMode.
 * RunTurn takes the state lock, checks the mode and Hold, runs one playback step and picks the
 * next interval: kNoFilePollMs with no file open, kHoldPollMs while held, otherwise
 * PlaybackPacingMs. OnTimer and ReadNow share inTurn_, so neither starts a read while the other is
 * inside one. Played calls recordPlayed while the lock is still held, then counts the record.
 */
#include "ui/playback_driver.h"

#include "state/sonar_state.h"
#include "engine/batch_conversion.h"
#include "engine/playback_step.h"
#include "ui/state_lock.h"

namespace varnok {

PlaybackDriver::PlaybackDriver(SonarState& state, QObject* parent) : QObject(parent), state_(state) {
    // Single-shot, so each turn sets its own interval; OnTimer restarts it.
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &PlaybackDriver::OnTimer);
}

void PlaybackDriver::Follow() {
    bool playback;
    {
        UiStateLock lock(state_);
        playback = state_.settings.RunMode == kFileRunMode;
    }
    if (!playback) {
        timer_.stop();
    } else if (!timer_.isActive()) {
        // Starts only when idle, so repeated Follow calls do not cut short a paced wait already
        // pending.
        timer_.start(0);
    }
}

void PlaybackDriver::Stop() { timer_.stop(); }

void PlaybackDriver::Played() {
    if (recordPlayed) recordPlayed();
    ++recordsPlayed_;
    RequestRepaint(state_.host, RepaintArea::SideWindows);
}

PlaybackDriver::Turn PlaybackDriver::RunTurn() {
    Turn turn;
    UiStateLock lock(state_);
    if (state_.settings.RunMode != kFileRunMode) {
        turn.kind = Turn::Kind::NotPlayback;
        return turn;
    }
    // While held no record is read; the timer just polls Hold again.
    if (state_.Hold.load() == 1) {
        turn.kind = Turn::Kind::Held;
        turn.nextMs = kHoldPollMs;
        return turn;
    }
    switch (RunPlaybackStep(state_, &lock.Get()).read) {
        case RecordRead::NotOpen:
            turn.kind = Turn::Kind::Idle;
            turn.nextMs = kNoFilePollMs;
            return turn;
        case RecordRead::Play:
            turn.kind = Turn::Kind::Played;
            Played();
            break;
        case RecordRead::Skipped: turn.kind = Turn::Kind::Skipped; break;
        case RecordRead::EndOfFile:
            turn.kind = Turn::Kind::EndOfFile;
            ConversionEndOfPlayback(state_);
            break;
    }
    // Played, Skipped and EndOfFile all wait the pacing interval; NotOpen returned earlier with
    // its own poll interval.
    turn.nextMs = PlaybackPacingMs(state_);
    return turn;
}

void PlaybackDriver::OnTimer() {
    // A dialog opened by the pipeline runs its own event loop; this timer must not re-enter.
    if (inTurn_) return;
    inTurn_ = true;
    const Turn turn = RunTurn();
    inTurn_ = false;
    // After NotPlayback the timer stays stopped until Follow starts it again.
    if (turn.kind != Turn::Kind::NotPlayback) timer_.start(turn.nextMs);
}

void PlaybackDriver::ReadNow(int count) {
    if (inTurn_) return;
    inTurn_ = true;
    for (int i = 0; i < count; ++i) {
        UiStateLock lock(state_);
        const RecordRead read = RunPlaybackStep(state_, &lock.Get()).read;
        if (read == RecordRead::Play) Played();
        if (read == RecordRead::EndOfFile) ConversionEndOfPlayback(state_);
        // Reading goes on only through Play and Skipped; EndOfFile or NotOpen ends the batch
        // early. Unlike RunTurn, this loop checks neither RunMode nor Hold.
        if (read != RecordRead::Play && read != RecordRead::Skipped) break;
    }
    inTurn_ = false;
}

}  // namespace varnok
