#pragma once
// The Video Playback window: shows the camera frames stored in the file being
// played, one BMP image read with a record.

#include <QImage>
#include <cstdint>
#include <vector>

#include "ui/captioned_window.h"

namespace varnok {

struct SonarState;

// A 24-bit BMP image (14-byte file header, 40-byte information header, pixels
// from byte 54, rows padded to four bytes, bottom-up unless the height is
// negative). A null image for anything else or for bytes too short for the
// size the header gives.
QImage DecodeBmp24(const std::vector<uint8_t>& bytes);

class VideoPlaybackWindow : public OwnedWindow {
    Q_OBJECT
public:
    VideoPlaybackWindow(SonarState& state, QWidget* mainWindow);
    // After a record was read in playback: places and shows the window with the
    // first requested frame, draws every further one. Called with the state lock
    // held, as the pipeline holds it.
    void PresentRecord();
    // Draws the last frame again.
    void Refresh() { update(); }
    const QImage& Frame() const { return frame_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    SonarState& state_;
    QImage frame_;
};

}  // namespace varnok
