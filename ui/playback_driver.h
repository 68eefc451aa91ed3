#pragma once
// Drives playback on the user-interface thread: one record per turn of a
// zero- or short-interval timer, so window events are handled between records
// and the thread never sleeps. Pacing (recorded ping rate, playback delay, the
// Hold poll) is done with the timer's interval.

#include <QObject>
#include <QTimer>
#include <functional>


namespace varnok {

struct SonarState;

// Interval of a turn while no file is open.
inline constexpr int kNoFilePollMs = 50;

class PlaybackDriver : public QObject {
    Q_OBJECT
public:
    explicit PlaybackDriver(SonarState& state, QObject* parent = nullptr);

    // Runs while `RunMode` is 1; call after every data-source change.
    void Follow();
    void Stop();
    bool Running() const { return timer_.isActive(); }

    // Reads `count` records at once (the repositioning of a held display).
    void ReadNow(int count);

    // One turn: what it did and how long the timer waits before the next.
    struct Turn {
        enum class Kind { Idle, Held, Played, Skipped, EndOfFile, NotPlayback } kind = Kind::Idle;
        int nextMs = 0;
    };
    Turn RunTurn();

    int RecordsPlayed() const { return recordsPlayed_; }

    // Called after the pipeline has run for a played record, with the state lock
    // held (the recorded camera frame is shown from here).
    std::function<void()> recordPlayed;

private:
    void OnTimer();
    void Played();

    SonarState& state_;
    QTimer timer_;
    bool inTurn_ = false;
    int recordsPlayed_ = 0;
};

}  // namespace varnok
