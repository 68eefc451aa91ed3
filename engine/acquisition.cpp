/*
 * Runs the acquisition thread: it connects to the sonar head, requests each ping packet by packet,
 * assembles the ping record and hands it to the ping pipeline. StartAcquisition and
 * StopAcquisition own the thread and an eventfd that cuts its sleeps short. The thread holds
 * state.Lock and lends it to the waits, sends and receives it calls. Each loop pass idles
 * (playback or hold), makes at most one connection attempt per wall-clock second, or runs one
 * normal or overlapped exchange step. Head loss, reconnection and silence are logged once per
 * transition and shown by SilentHeadBanner.
 */
#include "engine/acquisition.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <system_error>
#include <thread>

#include "core/event_log.h"
#include "link/return_decoding.h"
#include "link/sonar_link.h"
#include "state/sonar_state.h"
#include "link/switch_command.h"
#include "core/timing.h"
#include "imaging/display_tables.h"
#include "sensors/gps_display.h"
#include "sensors/sensor_ping.h"
#include "engine/apply_range_frequency.h"
#include "engine/ping_pipeline.h"

namespace varnok {
namespace {

// Every command goes out with the frequency a fixed-frequency head needs.
int SendHeadCommand(SonarState& state, std::unique_lock<std::mutex>& lock) {
    ApplyFixedFrequencyHead(state);
    return SendCommand(state, lock);
}

constexpr auto kIdleSleep = std::chrono::milliseconds(250);
// While disconnected the thread checks the wall-clock second this often.
constexpr auto kSecondPoll = std::chrono::milliseconds(20);

// Every sleep of the thread ends at once on Stop acquisition.
void SleepUnlocked(SonarState& state, std::unique_lock<std::mutex>& lock, std::chrono::milliseconds duration) {
    WaitUnlessStopped(state, lock, int(duration.count()));
}

// Waits in 1 ms sleeps until the rebuild flag clears, and gives up at once if acquisition stops.
void WaitWhileDisplayTablesRebuild(SonarState& state, std::unique_lock<std::mutex>& lock) {
    while (state.display.DisplayRebuildBusy && state.link.AcquisitionRunning)
        SleepUnlocked(state, lock, std::chrono::milliseconds(1));
}

void RebuildDisplayTablesOnChange(SonarState& state, bool channelCountToo) {
    LinkState& link = state.link;
    // Overlapped steps pass false, so there only a display-type change triggers a rebuild. Storing
    // the new values keeps it to one rebuild per change.
    const bool channels = channelCountToo && state.geometry.ChannelCount != link.LastChannelCount;
    const bool mode = state.settings.DisplayType != link.LastDisplayType;
    if (!channels && !mode) return;
    link.LastChannelCount = state.geometry.ChannelCount;
    link.LastDisplayType = state.settings.DisplayType;
    RebuildDisplayTables(state);
}

void BeginPing(SonarState& state, std::unique_lock<std::mutex>& lock) {
    // The motion data for the ping comes first, then its start time, then the Send and Cycle
    // stopwatches. GPS age ticks only when the wall-clock second changed.
    MotionPingStartAndWait(state, lock);
    if (UpdatePingStartClock(state)) GpsAgeTick(state);
    StartStopwatch(state, Stopwatch::Send);
    StartStopwatch(state, Stopwatch::Cycle);
}

enum class PacketCheck { Dropped, OutOfSequence, Appended };

// Header check, sequence check and append of the packet just received.
PacketCheck TakePacket(SonarState& state) {
    PingExchange& x = state.exchange;
    const uint8_t* p = x.PacketBuffer.data();
    // The first four bytes must be 'Q', the return type, 'K', 'U'; other packets are dropped and
    // no counter changes. The number is little-endian in bytes 8 and 9: 0x03, 0x01 gives 259.
    if (p[0] != 'Q' || p[1] != uint8_t(x.ReturnType) || p[2] != 'K' || p[3] != 'U') return PacketCheck::Dropped;
    x.ReceivedPacketNumber = p[8] | (p[9] << 8);
    // On a mismatch the error is counted and the ping restarts from packet 0; the partial record
    // is not finished.
    if (x.ReceivedPacketNumber != x.PacketNumber) {
        ++x.PacketSequenceErrors;
        x.PacketNumber = 0;
        return PacketCheck::OutOfSequence;
    }
    x.AppendToRecord(p, x.PacketSize);
    // Packet 0 ends the response wait and starts timing the rest. Reaching the last index stops
    // it, so a one-packet ping starts and stops Packets in the same call.
    if (x.ReceivedPacketNumber == 0) {
        StopStopwatch(state, Stopwatch::Response);
        StartStopwatch(state, Stopwatch::Packets);
    }
    if (x.ReceivedPacketNumber >= x.LastPacketIndex) StopStopwatch(state, Stopwatch::Packets);
    return PacketCheck::Appended;
}

bool PingComplete(const SonarState& state) {
    // With LastPacketIndex 0, the first appended packet completes the ping.
    return state.exchange.ReceivedPacketNumber >= state.exchange.LastPacketIndex;
}

// The wait for a ping starts again now.
void RestartPingWait(SonarState& state) {
    LinkState& link = state.link;
    link.AwaitingPingSince = state.timing.Clock();
    // Falls back to system UTC when no clock is injected. The text is the "since" time that
    // SilentHeadBanner shows.
    const UtcTime t = state.timing.UtcNow ? state.timing.UtcNow() : SystemUtcNow();
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", t.Hour, t.Minute, t.Second);
    link.AwaitingPingSinceText = text;
}

void NoteHeadRegained(SonarState& state);

// Before attitude and the return frame are taken, this marks the head as back, fixes the record
// length at RecordFill, counts the ping and restarts the silence timer.
void FinishPingRecord(SonarState& state) {
    NoteHeadRegained(state);
    state.exchange.PingRecordLength = state.exchange.RecordFill;
    ++state.link.PingsCompleted;
    RestartPingWait(state);
    TakeAttitude(state);
    BuildReturnFrame(state);
}

std::string HeadAddressText(const SonarState& state) {
    return state.settings.IPAddress_Sonar1 + ":" + std::to_string(state.link.SonarPort);
}

void NoteHeadLost(SonarState& state, const char* why) {
    LinkState& link = state.link;
    // Logged once per loss. LostAt feeds the "away" time of the regained line and the delay before
    // the first no-answer line.
    if (link.HeadLost) return;
    link.HeadLost = true;
    link.LostAt = state.timing.Clock();
    LogEvent("head", "lost " + HeadAddressText(state) + ": " + why);
}

void NoteHeadConnected(SonarState& state) {
    LinkState& link = state.link;
    // A connection to a frozen head lands in its backlog: the head is back
    // only once a ping of it has arrived.
    if (!link.HeadLost) LogEvent("head", "connected " + HeadAddressText(state));
    link.HeadSeen = true;
}

void NoteHeadRegained(SonarState& state) {
    LinkState& link = state.link;
    if (!link.HeadLost) return;
    char away[32];
    std::snprintf(away, sizeof away, "%.1f s", state.timing.Clock() - link.LostAt);
    LogEvent("head", "regained " + HeadAddressText(state) + " after " + away + " away");
    link.HeadLost = false;
}

// A failed send or receive closes the link at the end of the step.
void CloseOnNewErrors(SonarState& state, std::unique_lock<std::mutex>& lock) {
    LinkState& link = state.link;
    // Errors are compared with the counts last seen, so each new error closes the link once. A
    // receive error decides the reason given in the log.
    if (link.SendErrors == link.SeenSendErrors && link.ReceiveErrors == link.SeenReceiveErrors) return;
    NoteHeadLost(state, link.ReceiveErrors != link.SeenReceiveErrors ? "connection closed by the head" : "send failed");
    link.SeenSendErrors = link.SendErrors;
    link.SeenReceiveErrors = link.ReceiveErrors;
    CloseConnection(state, lock);
}

// "no answer from ADDRESS:PORT": once, then every kNoAnswerLogSeconds. After
// a "lost" line the first repeat waits the interval too.
void NoteNoAnswer(SonarState& state) {
    LinkState& link = state.link;
    const double now = state.timing.Clock();
    if (!link.NoAnswerLogged) {
        link.NoAnswerSince = now;
        // Back-dating by the interval makes the first line immediate, while starting from LostAt
        // delays it a full interval after a loss.
        link.NoAnswerLoggedAt = link.HeadLost ? link.LostAt : now - kNoAnswerLogSeconds;
        link.NoAnswerLogged = true;
    }
    if (now - link.NoAnswerLoggedAt < kNoAnswerLogSeconds) return;
    std::string line = "no answer from " + HeadAddressText(state);
    if (now - link.NoAnswerSince >= 1.0) line += " for " + std::to_string(int(now - link.NoAnswerSince)) + " s";
    LogEvent("head", line);
    link.NoAnswerLoggedAt = now;
}

void TryToConnect(SonarState& state, std::unique_lock<std::mutex>& lock) {
    LinkState& link = state.link;
    if (UpdateIdleWallClock(state)) GpsAgeTick(state);
    // At most one attempt per wall-clock second.
    if (state.timing.CurrentSecond == link.LastAttemptSecond) {
        SleepUnlocked(state, lock, kSecondPoll);
        return;
    }
    link.LastAttemptSecond = state.timing.CurrentSecond;
    ++link.NoConnectionPhase;
    RequestRepaint(state.host, RepaintArea::StatusIndicators);
    // A connection is opened only after the probe answers. Success clears the no-answer state, so
    // a later silence starts a new series of lines.
    if (ProbeHead(state, lock, 0, 500)) {
        if (OpenConnection(state, lock)) {
            NoteHeadConnected(state);
            link.NoAnswerLogged = false;
        }
    } else {
        NoteNoAnswer(state);
        SleepUnlocked(state, lock, kIdleSleep);
    }
}

void RunAcquisitionThread(SonarState& state) {
    std::unique_lock<std::mutex> lock(state.Lock);
    // The first step waits one second, or less if acquisition is stopped.
    SleepUnlocked(state, lock, std::chrono::seconds(1));
    LinkState& link = state.link;
    while (link.AcquisitionRunning) {
        // Restarting the wait on each idle pass keeps playback or hold time out of the silence
        // banner.
        if (state.settings.RunMode == kFileRunMode || state.Hold) {
            // Nothing is asked of the head, so its silence means nothing.
            RestartPingWait(state);
            SleepUnlocked(state, lock, kIdleSleep);
            continue;
        }
        if (!link.Connected) {
            TryToConnect(state, lock);
            continue;
        }
        const int ok = state.settings.OverlappedIO == 1 ? OverlappedExchangeStep(state, lock)
                                                        : NormalExchangeStep(state, lock);
        // A failed step caused by a receive timeout counts as a stall: the link is closed and the
        // next pass reconnects through TryToConnect. Other failures just go round again.
        if (!ok && link.ReceiveTimedOut) {
            LogEvent("acquisition", "stalled: no packet within 3 s, closing the link to start again");
            NoteHeadLost(state, "no answer");
            CloseConnection(state, lock);
        }
    }
    CloseConnection(state, lock);
    link.ThreadActive = false;
}

}  // namespace

int NormalExchangeStep(SonarState& state, std::unique_lock<std::mutex>& lock) {
    PingExchange& x = state.exchange;
    WaitWhileDisplayTablesRebuild(state, lock);
    // A step with PacketNumber 0 begins a new ping. The Response stopwatch starts only after its
    // first command went out.
    const bool start = x.PacketNumber == 0;
    RebuildDisplayTablesOnChange(state, true);
    if (start) BeginPing(state, lock);

    if (SendHeadCommand(state, lock)) {
        if (start) {
            StopStopwatch(state, Stopwatch::Send);
            StartStopwatch(state, Stopwatch::Response);
        }
        if (!ReceivePacket(state, lock)) return 0;
        switch (TakePacket(state)) {
            case PacketCheck::OutOfSequence: return 0;
            case PacketCheck::Dropped: break;  // the same number is requested again
            case PacketCheck::Appended:
                if (PingComplete(state)) {
                    FinishPingRecord(state);
                    // In normal mode the pipeline runs on the ping just completed, before the next
                    // command is sent.
                    RunPingPipeline(state, &lock);
                    x.PacketNumber = 0;
                } else {
                    x.PacketNumber = x.PacketNumber + 1 > x.LastPacketIndex ? 0 : x.PacketNumber + 1;
                }
                break;
        }
    }
    CloseOnNewErrors(state, lock);
    return 1;
}

int OverlappedExchangeStep(SonarState& state, std::unique_lock<std::mutex>& lock) {
    PingExchange& x = state.exchange;
    WaitWhileDisplayTablesRebuild(state, lock);
    // Phase 1 sends the command that starts the next ping, then processes the previous record
    // while the head pings. Phase 2 receives the new ping packet by packet.
    if (x.PacketNumber == 0 && x.OverlapPhase == 1) {
        RebuildDisplayTablesOnChange(state, false);
        BeginPing(state, lock);
        // The head starts the next ping on this command while the previous one
        // is processed here.
        if (SendHeadCommand(state, lock)) {
            StopStopwatch(state, Stopwatch::Send);
            StartStopwatch(state, Stopwatch::Response);
            // The pipeline is skipped if a sequence error happened since the last phase 1, so a
            // broken record is not processed.
            if (x.PacketSequenceErrors == state.link.SequenceErrorsAtPhase1) {
                StartStopwatch(state, Stopwatch::OverlappedPipeline);
                RunPingPipeline(state, &lock);
                StopStopwatch(state, Stopwatch::OverlappedPipeline);
            }
            state.link.SequenceErrorsAtPhase1 = x.PacketSequenceErrors;
            x.OverlapPhase = 2;
        }
    } else if (SendHeadCommand(state, lock)) {
        if (!ReceivePacket(state, lock)) return 0;
        switch (TakePacket(state)) {
            // A sequence error returns to phase 1, so the next step starts a new ping.
            case PacketCheck::OutOfSequence: x.OverlapPhase = 1; return 0;
            case PacketCheck::Dropped: break;
            case PacketCheck::Appended:
                if (PingComplete(state)) {
                    FinishPingRecord(state);
                    x.PacketNumber = 0;
                    x.OverlapPhase = 1;
                } else if (++x.PacketNumber > x.LastPacketIndex) {
                    x.PacketNumber = 0;
                    x.OverlapPhase = 1;
                }
                break;
        }
    }
    CloseOnNewErrors(state, lock);
    return 1;
}

void StartAcquisition(SonarState& state) {
    {
        std::lock_guard<std::mutex> guard(state.Lock);
        SettlePacketGeometry(state);
        RestartPingWait(state);
    }
    // Any running thread is stopped and joined first, so only one acquisition thread runs at a
    // time.
    if (state.link.AcquisitionThread.joinable()) StopAcquisition(state);
    // Each start gets a new eventfd. The flags are set before the thread exists, so its first
    // check of AcquisitionRunning sees 1.
    state.link.StopEvent = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    state.link.AcquisitionRunning = 1;
    state.link.ThreadActive = true;
    LogEvent("acquisition", "started");
    try {
        state.link.AcquisitionThread = std::thread(RunAcquisitionThread, std::ref(state));
    } catch (const std::system_error&) {
        state.link.AcquisitionRunning = 0;
        state.link.ThreadActive = false;
        ShowWarning(state.host, "CreteThread Error!", "Failed to create thread!");
    }
}

std::string SilentHeadBanner(const SonarState& state) {
    const LinkState& link = state.link;
    if (state.settings.RunMode != kHeadRunMode || !link.AcquisitionRunning || state.Hold) return {};
    // Non-empty only while a head run is active and not on hold, and only after more than
    // kSilentHeadSeconds without a ping.
    if (state.timing.Clock() - link.AwaitingPingSince <= kSilentHeadSeconds) return {};
    return "No answer from the sonar head at " + HeadAddressText(state) + " since " + link.AwaitingPingSinceText +
           " \u2014 retrying";
}

void StopAcquisition(SonarState& state) {
    LinkState& link = state.link;
    // Cleared before the wake-up, so the thread sees it as soon as its wait ends.
    link.AcquisitionRunning = 0;
    if (link.StopEvent >= 0) {
        const uint64_t one = 1;
        // Stays readable until closed, so every later wait ends at once too.
        [[maybe_unused]] const ssize_t n = write(link.StopEvent, &one, sizeof one);
    }
    if (link.AcquisitionThread.joinable()) {
        link.AcquisitionThread.join();
        LogEvent("acquisition", "stopped");
    }
    // Closed only after the join, so the thread never waits on a closed descriptor.
    if (link.StopEvent >= 0) {
        close(link.StopEvent);
        link.StopEvent = -1;
    }
}

}  // namespace varnok
