/*
 * Draws the Playback window and handles its clicks. Refresh copies the two mark positions and the
 * realtime flag out of the state under the lock, and paintClient draws only from those copies, so
 * painting never takes the lock. Click offers a left click to the speed scale first and only then
 * to the position scale; a position click returns how many records to read. Those records go
 * through readRecords after the lock is released, or through a local loop when readRecords is
 * unset. Refresh runs after every click, so the marks follow the new position.
 */
#include "ui/playback_window.h"

#include <QMouseEvent>
#include <QPainter>
#include <mutex>

#include "engine/playback_step.h"
#include "state/sonar_state.h"
#include "ui/state_lock.h"

namespace varnok {
namespace {

const QColor kBackground(144, 144, 144);

void CentredText(QPainter& p, int centreX, int top, const QString& text) {
    // Centres the text on centreX; adding the ascent turns `top` into the top edge of the text
    // rather than its baseline.
    const int w = p.fontMetrics().horizontalAdvance(text);
    p.drawText(centreX - w / 2, top + p.fontMetrics().ascent(), text);
}

}  // namespace

PlaybackWindow::PlaybackWindow(SonarState& state, QWidget* parent)
    : CaptionedWindow(kPlaybackWindow, parent), state_(state) {
    setClientSize(QSize(kPlaybackClientSize, kPlaybackClientSize));
    move(840, 2);
}

ClientRect PlaybackWindow::Client() const {
    const QRect c = clientRect();
    return {0, 0, c.width(), c.height()};
}

void PlaybackWindow::Refresh() {
    const ClientRect rect = Client();
    {
        UiStateLock guard(state_);
        // Marks are computed from the same client rectangle that clicks use, so a mark and a click
        // on it agree in coordinates.
        positionMark_ = PositionMarkX(state_, rect);
        speedMark_ = SpeedMarkX(state_, rect);
        realtime_ = state_.settings.RealtimePlayback == 1;
    }
    update();
}

void PlaybackWindow::Click(int x, int y) {
    const ClientRect rect = Client();
    int records = 0;
    {
        UiStateLock guard(state_);
        // With Hold pressed the new place is read at once, so the paused display shows it.
        if (!SpeedScaleClick(state_, rect, x, y)) records = PositionScaleClick(state_, rect, x, y);
    }
    // The guard's scope has ended here, so readRecords runs without the state lock, as its
    // contract requires.
    if (records > 0) {
        if (readRecords) {
            readRecords(records);
        } else {
            UiStateLock guard(state_);
            for (int i = 0; i < records; ++i) {
                const RecordRead read = RunPlaybackStep(state_, &guard.Get()).read;
                // Play and Skipped keep the loop going; a missing file or the end of the file
                // stops it before `records` are read.
                if (read == RecordRead::EndOfFile || read == RecordRead::NotOpen) break;
            }
        }
    }
    Refresh();
}

void PlaybackWindow::clientMousePress(QMouseEvent* event, QPoint at) {
    if (event->button() == Qt::LeftButton) Click(at.x(), at.y());
}

void PlaybackWindow::paintClient(QPainter& p, const QRect& client) {
    p.fillRect(client, kBackground);
    // Coordinates are relative to the client origin; both scales run 15 px in from each edge, e.g.
    // from 15 to 155 at the default width of 170.
    const int L = 0, T = 0, R = client.width();
    p.setPen(Qt::black);
    // Speed scale.
    p.drawLine(L + 15, T + 25, R - 15, T + 25);
    p.drawLine(L + 15, T + 21, L + 15, T + 30);
    p.drawLine(R - 15, T + 21, R - 15, T + 30);
    CentredText(p, L + 15, T + 7, "Slow");
    CentredText(p, R - 15, T + 7, "Fast");
    // In realtime mode the caption replaces the speed mark.
    if (realtime_)
        CentredText(p, (L + R) / 2, T + 18 - p.fontMetrics().ascent() / 2, "  Realtime Speed  ");
    else
        p.fillRect(speedMark_, T + 20, 2, 12, Qt::black);
    // Position scale and mark.
    p.drawLine(L + 15, T + 65, R - 15, T + 65);
    p.drawLine(L + 15, T + 61, L + 15, T + 70);
    p.drawLine(R - 15, T + 61, R - 15, T + 70);
    CentredText(p, L + 15, T + 47, "0");
    CentredText(p, R - 15, T + 47, "100");
    // The 2-by-12 px mark spans 60 to 72, straddling the scale line at 65.
    p.fillRect(positionMark_, T + 60, 2, 12, Qt::black);
}

}  // namespace varnok
