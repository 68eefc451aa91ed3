#pragma once
// The TCP link to the head and the state of the acquisition thread.

#include <atomic>
#include <string>
#include <thread>

namespace varnok {

inline constexpr int kSonarPort = 4040;
inline constexpr int kErrorCounterWrap = 100000;

struct LinkState {
    int SonarPort = kSonarPort;  // the head listens on 4040; tests point it at a simulator
    int SonarSocket = -1;
    std::atomic<int> Connected{0};
    int ReceiveTimedOut = 0;
    std::atomic<int> Receiving{0};
    int SendErrors = 0;
    int ReceiveErrors = 0;
    int SeenSendErrors = 0;
    int SeenReceiveErrors = 0;
    int LastAttemptSecond = -1;

    std::atomic<int> AcquisitionRunning{0};
    // eventfd made readable by Stop acquisition; every wait of the thread
    // polls it too, so a stop never waits for the head. -1 when not running.
    int StopEvent = -1;
    std::atomic<bool> ThreadActive{false};  // cleared by the thread itself when it ends
    std::thread AcquisitionThread;

    // Status indicators of the main panel.
    int NoConnectionPhase = 0;  // advanced once per connection attempt
    bool PingActivity = false;  // toggled for every received ping
    int XmitDisabledPhase = 0;

    // Seen by the exchange step to rebuild display tables on a change.
    int LastChannelCount = 16;
    int LastDisplayType = -1;
    int SequenceErrorsAtPhase1 = 0;

    // For the event log: the head was reached once, and is away since `LostAt`
    // (seconds of the timing clock).
    bool HeadSeen = false;
    bool HeadLost = false;
    double LostAt = 0.0;
    // Connection attempts nobody answers: said once, then at a slow interval.
    bool NoAnswerLogged = false;
    double NoAnswerSince = 0.0;
    double NoAnswerLoggedAt = 0.0;

    // Since when the program has been waiting for a ping (timing clock seconds),
    // and that moment's wall-clock time "HH:MM:SS": moved on by every complete
    // ping, and while nothing is asked of the head (Hold, playback).
    double AwaitingPingSince = 0.0;
    std::string AwaitingPingSinceText;

    // Pings whose packets all arrived, and pings the pipeline decoded.
    std::atomic<long> PingsCompleted{0};
    std::atomic<long> PingsDecoded{0};
};

}  // namespace varnok
