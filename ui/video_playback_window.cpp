/*
 * Turns the BMP images stored with played records into pictures for the Video Playback window.
 * PresentRecord lets the shared playback logic decide whether to show and place the window or only
 * redraw it, and decodes a new frame into frame_ only then; paintEvent draws frame_ unscaled at
 * the top-left on black. Closing the window clears the playback flags under the state lock.
 */
#include "ui/video_playback_window.h"

#include <QPainter>
#include <algorithm>
#include <mutex>
#include <span>

#include "core/byte_order.h"
#include "state/sonar_state.h"
#include "ui/video_window.h"
#include "ui/state_lock.h"

namespace varnok {
namespace {

constexpr size_t kBmpHeaderBytes = 54;
constexpr int64_t kMaxFrameSide = 8192;

}  // namespace

QImage DecodeBmp24(const std::vector<uint8_t>& bytes) {
    if (bytes.size() < kBmpHeaderBytes || bytes[0] != 'B' || bytes[1] != 'M') return {};
    using namespace bytes;
    const std::span<const uint8_t> b(bytes);
    const int64_t width = GetI32LE(b, 18);
    const int64_t signedHeight = GetI32LE(b, 22);
    // Only uncompressed 24-bit images are accepted; the pixels are always read from byte 54,
    // whatever offset the header names.
    if (GetU16LE(b, 28) != 24 || GetU32LE(b, 30) != 0) return {};
    const int64_t height = signedHeight < 0 ? -signedHeight : signedHeight;
    if (width <= 0 || height <= 0 || width > kMaxFrameSide || height > kMaxFrameSide) return {};
    // Rows are padded to four bytes: width 641 gives 1923 bytes, rounded up to 1924.
    const int64_t stride = (width * 3 + 3) / 4 * 4;
    if (int64_t(bytes.size()) - int64_t(kBmpHeaderBytes) < stride * height) return {};
    QImage image(int(width), int(height), QImage::Format_RGB888);
    for (int64_t row = 0; row < height; ++row) {
        // A positive height means the file stores the bottom row first.
        const int64_t source = signedHeight > 0 ? height - 1 - row : row;
        const uint8_t* in = bytes.data() + kBmpHeaderBytes + size_t(source * stride);
        uint8_t* out = image.scanLine(int(row));
        for (int64_t x = 0; x < width; ++x) {
            out[3 * x] = in[3 * x + 2];  // stored blue, green, red
            out[3 * x + 1] = in[3 * x + 1];
            out[3 * x + 2] = in[3 * x];
        }
    }
    return image;
}

VideoPlaybackWindow::VideoPlaybackWindow(SonarState& state, QWidget* mainWindow)
    : OwnedWindow(kVideoPlaybackWindowTitle, mainWindow), state_(state) {
    SetOuterGeometry(this, VideoPlaybackInitialGeometry(mainWindow ? MainWindowScreenRect(mainWindow)
                                                                   : QRect(0, 0, 1034, 778)));
    // paintEvent covers the whole window, so Qt need not erase it first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    onClosed = [this] {
        // No frames until the operator asks for them again or opens another file.
        UiStateLock guard(state_);
        VideoPlaybackWindowClosed(state_);
    };
}

void VideoPlaybackWindow::PresentRecord() {
    // With None, frame_ keeps the previous picture.
    if (PresentPlaybackFrame(this, mainWindow_, state_) == PlaybackFrameAction::None) return;
    frame_ = DecodeBmp24(state_.recording.video.PlaybackFrame);
}

void VideoPlaybackWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    if (!frame_.isNull()) p.drawImage(QPoint(0, 0), frame_);
}

}  // namespace varnok
