#pragma once
// The Playback window: the speed scale (slow to fast, or "Realtime Speed") and
// the position bar of the file being played; both answer left clicks.

#include <functional>

#include "engine/playback.h"
#include "ui/captioned_window.h"

namespace varnok {

struct SonarState;

inline constexpr int kPlaybackClientSize = 170;

class PlaybackWindow : public CaptionedWindow {
    Q_OBJECT
public:
    PlaybackWindow(SonarState& state, QWidget* parent);
    // Reads the marks (takes the state lock) and repaints.
    void Refresh();
    ClientRect Client() const;
    // A left click at client coordinates (x, y), as the mouse delivers it.
    void Click(int x, int y);
    int PositionMark() const { return positionMark_; }
    int SpeedMark() const { return speedMark_; }
    bool Realtime() const { return realtime_; }

    // Reads the records a repositioning asks for (with Hold pressed) through the
    // program's playback, so that they take the same road as every other record.
    // Called without the state lock. Unset: they are read here.
    std::function<void(int records)> readRecords;

protected:
    void paintClient(QPainter& painter, const QRect& client) override;
    void clientMousePress(QMouseEvent* event, QPoint at) override;

private:
    SonarState& state_;
    int positionMark_ = 0;
    int speedMark_ = 0;
    bool realtime_ = true;
};

}  // namespace varnok
